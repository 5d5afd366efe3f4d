{ KovhaspList.pas: the keys and features the licence manager reports, as
  Pascal values, over the raw unit Kovhasp.

    Features := KovhaspScan(False);
    for I := 0 to High(Features) do
      WriteLn(Features[I].Key, ' ', Features[I].Id, ' ', DateTimeToStr(Features[I].Licence.Finish));

  KovhaspScan reads the list's records in one walk, one TKovhaspFeature
  per record, in the order of `kovhasp features`: keys as the page first
  names them, a key's products likewise, each product's records in page
  order.  Repeats and keys split across the page are kept; nothing is
  capped.  Texts are UTF8String holding the bytes the service sent,
  unchanged (they need not be valid UTF-8).  The list block is freed
  through the library before KovhaspScan returns.  The raw unit's
  functions stay for hosts that want the library's own semantics. }
unit KovhaspList;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

uses
  Kovhasp;

type
  TKovhaspLicenceKind = (lkPerpetual, lkExecutions, lkPeriod, lkOther);
  TKovhaspAccessWord = (acLoc, acNet, acDisp);
  TKovhaspAccess = set of TKovhaspAccessWord;

  TKovhaspLicence = record
    Kind: TKovhaspLicenceKind;
    Count: Integer;     { executions or days; -1 when the text gives none }
    HasStart, HasEnd: Boolean;
    Start, Finish: TDateTime; { a period's dates, when Has*; no zone }
  end;

  TKovhaspFeature = record
    Key, Vendor, Product: UTF8String;
    Id: Integer;        { the feature number }
    Local: Boolean;     { true unless the page marks the key remote }
    Address: UTF8String; { dotted IPv4; '' when the page gives none }
    HasAccess: Boolean; { false when the page gives no access at all }
    Access: TKovhaspAccess;
    Unusable: Boolean;
    Licence: TKovhaspLicence;
  end;
  TKovhaspFeatures = array of TKovhaspFeature;

{ One scan: every record, or an empty array when the licence manager is
  unreachable or lists no feature. }
function KovhaspScan(LocalOnly: Boolean): TKovhaspFeatures;
{ The features of All that match: Key, Product, Vendor when not '' (whole
  texts, byte for byte), local keys only when LocalOnly. }
function KovhaspSelect(const All: TKovhaspFeatures; const Key, Product, Vendor: UTF8String;
  LocalOnly: Boolean): TKovhaspFeatures;

implementation

uses
  SysUtils;

function Text(p: PAnsiChar; n: Int32): UTF8String;
begin
  SetLength(Result, n);
  if n > 0 then
    Move(p^, Result[1], n);
end;

function DateOf(const d: TLicDate; out at: TDateTime): Boolean;
begin
  Result := (d.year >= 1) and (d.year <= 9999) and (d.mon >= 0) and (d.mon <= 11) and (d.mday >= 1) and
    (d.mday <= MonthDays[IsLeapYear(d.year)][d.mon + 1]) and (d.hour >= 0) and (d.hour <= 23) and
    (d.min >= 0) and (d.min <= 59);
  if Result then
    at := EncodeDate(d.year, d.mon + 1, d.mday) + EncodeTime(d.hour, d.min, 0, 0)
  else
    at := 0;
end;

function FeatureOf(const r: TFeatRecord): TKovhaspFeature;
begin
  Result.Key := Text(r.haspid, r.haspidLen);
  Result.Vendor := Text(r.ven, r.venLen);
  Result.Product := Text(r.prname, r.prnameLen);
  Result.Id := r.fid;
  Result.Local := r.isloc <> 0;
  if (r.ip[0] or r.ip[1] or r.ip[2] or r.ip[3]) = 0 then
    Result.Address := ''
  else
    Result.Address := UTF8String(Format('%d.%d.%d.%d', [r.ip[0], r.ip[1], r.ip[2], r.ip[3]]));
  Result.HasAccess := r.acc <> $FFFF;
  Result.Access := [];
  if Result.HasAccess then
  begin
    if r.acc and ACC_LOC <> 0 then Include(Result.Access, acLoc);
    if r.acc and ACC_NET <> 0 then Include(Result.Access, acNet);
    if r.acc and ACC_DISP <> 0 then Include(Result.Access, acDisp);
  end;
  Result.Unusable := r.unusable <> 0;
  case r.lic.kind of
    LIC_PERPETUAL: Result.Licence.Kind := lkPerpetual;
    LIC_EXECUTION: Result.Licence.Kind := lkExecutions;
    LIC_PERIOD: Result.Licence.Kind := lkPeriod;
  else
    Result.Licence.Kind := lkOther;
  end;
  if (r.lic.kind = LIC_PERPETUAL) or (r.lic.count < 0) then
    Result.Licence.Count := -1
  else
    Result.Licence.Count := r.lic.count;
  Result.Licence.HasStart := (r.lic.kind = LIC_PERIOD) and DateOf(r.lic.start, Result.Licence.Start);
  Result.Licence.HasEnd := (r.lic.kind = LIC_PERIOD) and DateOf(r.lic.&end, Result.Licence.Finish);
end;

{ A set of texts, each with the number of the order it was first added
  in: open addressing over FNV-1a hashes, so finding is linear in all. }
type
  TTextIds = record
    Texts: array of UTF8String;
    Slots: array of Integer; { index into Texts + 1; 0 free }
    Count: Integer;
  end;

function Hash(const s: UTF8String): UInt32;
var
  i: Integer;
begin
  Result := 2166136261;
  for i := 1 to Length(s) do
    Result := (Result xor Ord(s[i])) * 16777619;
end;

procedure InitIds(var t: TTextIds; n: Integer);
var
  size: Integer;
begin
  size := 16;
  while size < 2 * n do
    size := size * 2;
  t.Texts := nil;
  t.Slots := nil;
  SetLength(t.Texts, n);
  SetLength(t.Slots, size);
  t.Count := 0;
end;

{ The text's number, adding it when new. }
function IdOf(var t: TTextIds; const s: UTF8String): Integer;
var
  at: Integer;
begin
  at := Integer(Hash(s) and UInt32(Length(t.Slots) - 1));
  while t.Slots[at] <> 0 do
  begin
    if t.Texts[t.Slots[at] - 1] = s then
    begin
      Result := t.Slots[at] - 1;
      Exit;
    end;
    at := (at + 1) and (Length(t.Slots) - 1);
  end;
  Result := t.Count;
  t.Texts[Result] := s;
  t.Slots[at] := Result + 1;
  Inc(t.Count);
end;

function KovhaspScan(LocalOnly: Boolean): TKovhaspFeatures;
var
  list: PFeatList;
  recs: PFeatRecordArray;
  page: TKovhaspFeatures;
  keys, groups: TTextIds; { distinct keys; distinct key + #0 + product }
  groupKey, recGroup, firstOfKey, nextInKey, firstOfGroup, nextInGroup, lastOfKey, lastOfGroup: array of Integer;
  i, k, g, n, at: Integer;
begin
  Result := nil;
  page := nil;
  list := KovHASPscandev(Ord(LocalOnly));
  if list = nil then
    Exit;
  try
    recs := KovhaspRecords(list);
    n := list^.count;
    SetLength(page, n);
    for i := 0 to n - 1 do
      page[i] := FeatureOf(recs^[i]);
  finally
    KovHASPfreeFeatList(list);
  end;
  { The tool's order: groups of one key and product, keys and groups as
    the page first names them, each group's records in page order; every
    step linear in the records. }
  InitIds(keys, n);
  InitIds(groups, n);
  groupKey := nil; recGroup := nil; firstOfKey := nil; nextInKey := nil;
  firstOfGroup := nil; nextInGroup := nil; lastOfKey := nil; lastOfGroup := nil;
  SetLength(groupKey, n); SetLength(recGroup, n);
  SetLength(firstOfKey, n); SetLength(lastOfKey, n); SetLength(nextInKey, n);
  SetLength(firstOfGroup, n); SetLength(lastOfGroup, n); SetLength(nextInGroup, n);
  for i := 0 to n - 1 do
  begin
    k := keys.Count;
    if IdOf(keys, page[i].Key) = k then
    begin
      firstOfKey[k] := -1;
      lastOfKey[k] := -1;
    end;
    k := IdOf(keys, page[i].Key);
    g := groups.Count;
    if IdOf(groups, page[i].Key + #0 + page[i].Product) = g then
    begin
      { A new group: the last of its key's groups. }
      groupKey[g] := k;
      firstOfGroup[g] := -1;
      lastOfGroup[g] := -1;
      nextInKey[g] := -1;
      if lastOfKey[k] < 0 then firstOfKey[k] := g else nextInKey[lastOfKey[k]] := g;
      lastOfKey[k] := g;
    end;
    g := IdOf(groups, page[i].Key + #0 + page[i].Product);
    recGroup[i] := g;
    nextInGroup[i] := -1;
    if lastOfGroup[g] < 0 then firstOfGroup[g] := i else nextInGroup[lastOfGroup[g]] := i;
    lastOfGroup[g] := i;
  end;
  SetLength(Result, n);
  at := 0;
  for k := 0 to keys.Count - 1 do
  begin
    g := firstOfKey[k];
    while g >= 0 do
    begin
      i := firstOfGroup[g];
      while i >= 0 do
      begin
        Result[at] := page[i];
        Inc(at);
        i := nextInGroup[i];
      end;
      g := nextInKey[g];
    end;
  end;
end;

function KovhaspSelect(const All: TKovhaspFeatures; const Key, Product, Vendor: UTF8String;
  LocalOnly: Boolean): TKovhaspFeatures;
var
  i, n: Integer;
begin
  Result := nil;
  SetLength(Result, Length(All));
  n := 0;
  for i := 0 to High(All) do
    if (not LocalOnly or All[i].Local) and ((Key = '') or (All[i].Key = Key)) and
      ((Product = '') or (All[i].Product = Product)) and ((Vendor = '') or (All[i].Vendor = Vendor)) then
    begin
      Result[n] := All[i];
      Inc(n);
    end;
  SetLength(Result, n);
end;

end.
