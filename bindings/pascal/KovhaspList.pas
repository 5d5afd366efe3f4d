{ KovhaspList.pas: the keys and features the licence manager reports, as
  Pascal values, over the scan module's raw unit Kovscan.

    try
      Features := KovhaspScan(False, 5000);
      for I := 0 to High(Features) do
        WriteLn(Features[I].Key, ' ', Features[I].Id, ' ', DateTimeToStr(Features[I].Licence.Finish), ' ',
          Features[I].Licence.Text);
    except
      on E: EKovhaspScan do WriteLn('no list: ', E.Outcome);
    end;

  KovhaspScan scans once within TimeoutMs milliseconds (0: no limit beyond
  ten seconds without a byte) and reads the report's records in one walk,
  one TKovhaspFeature per record, in the order of `kovhasp features`: keys
  as the page first names them, a key's products likewise, each product's
  records in page order.  Repeats and keys split across the page are kept;
  nothing is capped.  Each licence has its kind as the service means it
  (the tool's "expiration" and "expired" included) and its own words.
  Texts are UTF8String holding the bytes the service sent, unchanged (they
  need not be valid UTF-8).  The report is freed through the module before
  KovhaspScan returns.  The raw unit Kovhasp stays for hosts that want the
  1.1.1 library's own semantics. }
unit KovhaspList;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

uses
  SysUtils, Kovscan;

type
  { The tool's words, in this order: 'perpetual', 'executions', 'period',
    'other', 'expiration', 'expired'. }
  TKovhaspLicenceKind = (lkPerpetual, lkExecutions, lkPeriod, lkOther, lkExpiration, lkExpired);
  TKovhaspAccessWord = (acLoc, acNet, acDisp);
  TKovhaspAccess = set of TKovhaspAccessWord;

  TKovhaspLicence = record
    Kind: TKovhaspLicenceKind;
    Count: Integer;     { executions or days; -1 when the text gives none }
    HasStart, HasEnd: Boolean;
    Start, Finish: TDateTime; { the dates, when Has*: the service's local time, no zone }
    HasText: Boolean;   { false when the record had no licence words }
    Text: UTF8String;   { the service's own words }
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

  { A scan that got no whole page; Outcome is the tool's word ('refused',
    'closed', 'reset', 'truncated', 'http_error', 'stalled', 'timeout',
    'too_large', 'no_memory'). }
  EKovhaspScan = class(Exception)
  public
    Outcome: string;
    HttpStatus: Integer;
    constructor Create(const AOutcome: string; AStatus: Integer);
  end;

{ One scan: every record (none when the page lists none); raises
  EKovhaspScan when the service answered no whole page. }
function KovhaspScan(LocalOnly: Boolean; TimeoutMs: Integer = 0): TKovhaspFeatures;
{ The features of All that match: Key, Product, Vendor when not '' (whole
  texts, byte for byte), local keys only when LocalOnly. }
function KovhaspSelect(const All: TKovhaspFeatures; const Key, Product, Vendor: UTF8String;
  LocalOnly: Boolean): TKovhaspFeatures;

implementation

constructor EKovhaspScan.Create(const AOutcome: string; AStatus: Integer);
begin
  inherited Create(AOutcome);
  Outcome := AOutcome;
  HttpStatus := AStatus;
end;

function Text(p: PAnsiChar; n: UInt32): UTF8String;
begin
  SetLength(Result, n);
  if n > 0 then
    Move(p^, Result[1], n);
end;

function DateOf(const d: TKovscanDate; out at: TDateTime): Boolean;
begin
  Result := (d.year >= 1) and (d.year <= 9999) and (d.month >= 1) and (d.month <= 12) and (d.day >= 1) and
    (d.day <= MonthDays[IsLeapYear(d.year)][d.month]) and (d.hour >= 0) and (d.hour <= 23) and
    (d.minute >= 0) and (d.minute <= 59);
  if Result then
    at := EncodeDate(d.year, d.month, d.day) + EncodeTime(d.hour, d.minute, 0, 0)
  else
    at := 0;
end;

function FeatureOf(report: PKovscanReport; const r: TKovscanFeature): TKovhaspFeature;
begin
  Result.Key := Text(report^.texts + r.key_at, r.key_len);
  Result.Vendor := Text(report^.texts + r.vendor_at, r.vendor_len);
  Result.Product := Text(report^.texts + r.product_at, r.product_len);
  Result.Id := r.feature;
  Result.Local := r.local <> 0;
  if (r.address[0] or r.address[1] or r.address[2] or r.address[3]) = 0 then
    Result.Address := ''
  else
    Result.Address := UTF8String(Format('%d.%d.%d.%d', [r.address[0], r.address[1], r.address[2], r.address[3]]));
  Result.HasAccess := r.access <> KOVSCAN_ACCESS_NONE;
  Result.Access := [];
  if Result.HasAccess then
  begin
    if r.access and KOVSCAN_ACCESS_LOC <> 0 then Include(Result.Access, acLoc);
    if r.access and KOVSCAN_ACCESS_NET <> 0 then Include(Result.Access, acNet);
    if r.access and KOVSCAN_ACCESS_DISP <> 0 then Include(Result.Access, acDisp);
  end;
  Result.Unusable := r.unusable <> 0;
  case r.licence.kind of
    KOVSCAN_PERPETUAL: Result.Licence.Kind := lkPerpetual;
    KOVSCAN_EXECUTIONS: Result.Licence.Kind := lkExecutions;
    KOVSCAN_PERIOD: Result.Licence.Kind := lkPeriod;
    KOVSCAN_EXPIRATION: Result.Licence.Kind := lkExpiration;
    KOVSCAN_EXPIRED: Result.Licence.Kind := lkExpired;
  else
    Result.Licence.Kind := lkOther;
  end;
  Result.Licence.Count := r.licence.count;
  Result.Licence.HasStart := (r.licence.has and KOVSCAN_HAS_START <> 0) and DateOf(r.licence.start, Result.Licence.Start);
  Result.Licence.HasEnd := (r.licence.has and KOVSCAN_HAS_END <> 0) and DateOf(r.licence.&end, Result.Licence.Finish);
  Result.Licence.HasText := r.licence.has and KOVSCAN_HAS_TEXT <> 0;
  if Result.Licence.HasText then
    Result.Licence.Text := Text(report^.texts + r.licence.text_at, r.licence.text_len)
  else
    Result.Licence.Text := '';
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

function KovhaspScan(LocalOnly: Boolean; TimeoutMs: Integer): TKovhaspFeatures;
var
  options: TKovscanOptions;
  report: PKovscanReport;
  outcome, status: Int32;
  word: string;
  page: TKovhaspFeatures;
  keys, groups: TTextIds; { distinct keys; distinct key + #0 + product }
  groupKey, recGroup, firstOfKey, nextInKey, firstOfGroup, nextInGroup, lastOfKey, lastOfGroup: array of Integer;
  i, k, g, n, at: Integer;
begin
  Result := nil;
  page := nil;
  if TimeoutMs < 0 then
    raise EArgumentOutOfRangeException.Create('TimeoutMs must be 0 or more');
  FillChar(options, SizeOf(options), 0);
  options.size := SizeOf(options);
  options.local_only := Ord(LocalOnly);
  options.deadline_ms := TimeoutMs;
  report := nil;
  outcome := kovscan_scan(@options, report);
  try
    if (outcome <> KOVSCAN_LISTED) and (outcome <> KOVSCAN_EMPTY) then
    begin
      status := 0;
      if report <> nil then status := report^.http_status;
      word := string(kovscan_outcome_word(outcome));
      raise EKovhaspScan.Create(word, status);
    end;
    n := report^.count;
    SetLength(page, n);
    for i := 0 to n - 1 do
      page[i] := FeatureOf(report, KovscanRecord(report, i)^);
  finally
    kovscan_free(report);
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
