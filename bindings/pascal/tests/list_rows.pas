{ Prints the features of one scan through KovhaspList, a row a line, as
  bindings/tests/proof.py reads them. }
program list_rows;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  SysUtils, KovhaspList;

const
  Kinds: array[TKovhaspLicenceKind] of string = ('perpetual', 'executions', 'period', 'other', 'expiration',
    'expired');
  Words: array[TKovhaspAccessWord] of string = ('Loc', 'Net', 'Disp');

function Bool(b: Boolean): string;
begin
  if b then Result := 'true' else Result := 'false';
end;

function Date(has: Boolean; at: TDateTime): string;
begin
  if has then Result := FormatDateTime('yyyy"-"mm"-"dd"T"hh":"nn', at) else Result := 'null';
end;

{ Texts as proof.py reads them: UTF-8, with U+FFFD for each maximal part
  that is not. }
function Utf8(const s: UTF8String): RawByteString;
var
  i, n, need, j: Integer;
  c: Byte;
  lo, hi: Byte;
begin
  Result := '';
  i := 1;
  n := Length(s);
  while i <= n do
  begin
    c := Ord(s[i]);
    need := 0;
    lo := $80; hi := $BF;
    if c < $80 then need := 0
    else if (c >= $C2) and (c <= $DF) then need := 1
    else if (c >= $E0) and (c <= $EF) then
    begin
      need := 2;
      if c = $E0 then lo := $A0;
      if c = $ED then hi := $9F;
    end
    else if (c >= $F0) and (c <= $F4) then
    begin
      need := 3;
      if c = $F0 then lo := $90;
      if c = $F4 then hi := $8F;
    end
    else need := -1;
    if need < 0 then
    begin
      Result := Result + #$EF#$BF#$BD;
      Inc(i);
      Continue;
    end;
    j := 1;
    while (j <= need) and (i + j <= n) and (Ord(s[i + j]) >= lo) and (Ord(s[i + j]) <= hi) do
    begin
      lo := $80; hi := $BF;
      Inc(j);
    end;
    if j <= need then
    begin
      Result := Result + #$EF#$BF#$BD;
      Inc(i, j);
    end
    else
    begin
      Result := Result + Copy(s, i, need + 1);
      Inc(i, need + 1);
    end;
  end;
end;

var
  all: TKovhaspFeatures;
  i: Integer;
  w: TKovhaspAccessWord;
  accText, countText, addrText, textText: RawByteString;
begin
  try
    all := KovhaspScan(False, 5000);
  except
    on E: EKovhaspScan do
    begin
      WriteLn('outcome', #9, E.Outcome);
      Exit;
    end;
  end;
  for i := 0 to High(all) do
    with all[i] do
    begin
      if HasAccess then
      begin
        accText := '';
        for w := Low(w) to High(w) do
          if w in Access then
          begin
            if accText <> '' then accText := accText + ',';
            accText := accText + Words[w];
          end;
      end
      else
        accText := 'null';
      if Licence.Count < 0 then countText := 'null' else countText := IntToStr(Licence.Count);
      if Address = '' then addrText := 'null' else addrText := string(Address);
      if Licence.HasText then textText := Utf8(Licence.Text) else textText := 'null';
      WriteLn(Utf8(Key), #9, Utf8(Vendor), #9, Utf8(Product), #9, Id, #9, Bool(Local), #9, addrText, #9, accText, #9,
        Bool(Unusable), #9, Kinds[Licence.Kind], #9, countText, #9, Date(Licence.HasStart, Licence.Start), #9,
        Date(Licence.HasEnd, Licence.Finish), #9, textText);
    end;
end.
