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

function KovhaspScan(LocalOnly: Boolean): TKovhaspFeatures;
var
  list: PFeatList;
  recs: PFeatRecordArray;
  page: TKovhaspFeatures;
  keys, groups: array of UTF8String; { distinct keys; distinct key + #0 + product }
  groupKey, recGroup: array of Integer;
  i, j, k, g, n, at: Integer;
begin
  Result := nil;
  keys := nil;
  groups := nil;
  groupKey := nil;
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
    the page first names them. }
  SetLength(recGroup, n);
  for i := 0 to n - 1 do
  begin
    g := -1;
    for j := High(groups) downto 0 do
      if groups[j] = page[i].Key + #0 + page[i].Product then
      begin
        g := j;
        Break;
      end;
    if g < 0 then
    begin
      k := -1;
      for j := 0 to High(keys) do
        if keys[j] = page[i].Key then
        begin
          k := j;
          Break;
        end;
      if k < 0 then
      begin
        k := Length(keys);
        SetLength(keys, k + 1);
        keys[k] := page[i].Key;
      end;
      g := Length(groups);
      SetLength(groups, g + 1);
      SetLength(groupKey, g + 1);
      groups[g] := page[i].Key + #0 + page[i].Product;
      groupKey[g] := k;
    end;
    recGroup[i] := g;
  end;
  SetLength(Result, n);
  at := 0;
  for k := 0 to High(keys) do
    for g := 0 to High(groups) do
      if groupKey[g] = k then
        for i := 0 to n - 1 do
          if recGroup[i] = g then
          begin
            Result[at] := page[i];
            Inc(at);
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
