{ The Pascal binding's tests, run by the build (bindings/CMakeLists.txt),
  compiled for x86-64 against the release library and for i386 against the
  32-bit one:
    kovhasp_test sample       the emulator serves the sample page
    kovhasp_test unreachable  nothing listens on 127.0.0.1:1947
  The records' sizes and offsets are checked against KOVHASP_LAYOUT, the
  header's table for the target compiled for; the features against
  KOVHASP_EXPECTED. }
program kovhasp_test;

{$MODE DELPHI}

uses
  Classes, SysUtils, Kovhasp, KovhaspList;

var
  Passed, Failed: Integer;

procedure Check(ok: Boolean; const what: string);
begin
  if ok then
    Inc(Passed)
  else
  begin
    Inc(Failed);
    WriteLn('FAILED: ', what);
  end;
end;

procedure Same(expected, actual: TStrings; const what: string);
begin
  Check(expected.Text = actual.Text, what + LineEnding + '  expected:' + LineEnding + expected.Text +
    '  actual:' + LineEnding + actual.Text);
end;

procedure Layouts;
var
  table, ours: TStringList;

  procedure Row(const name: string; value: PtrUInt);
  begin
    ours.Add(name + ' ' + IntToStr(value));
  end;

begin
  ours := TStringList.Create;
  table := TStringList.Create;
  try
    Row('LicDate', SizeOf(TLicDate));
    Row('LicDate.wday', PtrUInt(@TLicDate(nil^).wday));
    Row('LicDate.mday', PtrUInt(@TLicDate(nil^).mday));
    Row('LicDate.mon', PtrUInt(@TLicDate(nil^).mon));
    Row('LicDate.year', PtrUInt(@TLicDate(nil^).year));
    Row('LicDate.hour', PtrUInt(@TLicDate(nil^).hour));
    Row('LicDate.min', PtrUInt(@TLicDate(nil^).min));
    Row('LicTerms', SizeOf(TLicTerms));
    Row('LicTerms.kind', PtrUInt(@TLicTerms(nil^).kind));
    Row('LicTerms.count', PtrUInt(@TLicTerms(nil^).count));
    Row('LicTerms.start', PtrUInt(@TLicTerms(nil^).start));
    Row('LicTerms.end', PtrUInt(@TLicTerms(nil^).&end));
    Row('FeatRecord', SizeOf(TFeatRecord));
    Row('FeatRecord.ndx', PtrUInt(@TFeatRecord(nil^).ndx));
    Row('FeatRecord.fid', PtrUInt(@TFeatRecord(nil^).fid));
    Row('FeatRecord.acc', PtrUInt(@TFeatRecord(nil^).acc));
    Row('FeatRecord.unusable', PtrUInt(@TFeatRecord(nil^).unusable));
    Row('FeatRecord.isloc', PtrUInt(@TFeatRecord(nil^).isloc));
    Row('FeatRecord.ip', PtrUInt(@TFeatRecord(nil^).ip));
    Row('FeatRecord.lic', PtrUInt(@TFeatRecord(nil^).lic));
    Row('FeatRecord.haspidLen', PtrUInt(@TFeatRecord(nil^).haspidLen));
    Row('FeatRecord.venLen', PtrUInt(@TFeatRecord(nil^).venLen));
    Row('FeatRecord.prnameLen', PtrUInt(@TFeatRecord(nil^).prnameLen));
    Row('FeatRecord.haspid', PtrUInt(@TFeatRecord(nil^).haspid));
    Row('FeatRecord.ven', PtrUInt(@TFeatRecord(nil^).ven));
    Row('FeatRecord.prname', PtrUInt(@TFeatRecord(nil^).prname));
    Row('FeatList', SizeOf(TFeatList));
    Row('FeatList.slots', PtrUInt(@TFeatList(nil^).slots));
    Row('FeatList.count', PtrUInt(@TFeatList(nil^).count));
    Row('FeatDesc', SizeOf(TFeatDesc));
    Row('FeatDesc.fid', PtrUInt(@TFeatDesc(nil^).fid));
    Row('FeatDesc.acc', PtrUInt(@TFeatDesc(nil^).acc));
    Row('FeatDesc.unusable', PtrUInt(@TFeatDesc(nil^).unusable));
    Row('FeatDesc.lic', PtrUInt(@TFeatDesc(nil^).lic));
    Row('FeatFilter', SizeOf(TFeatFilter));
    Row('FeatFilter.mask', PtrUInt(@TFeatFilter(nil^).mask));
    Row('FeatFilter.locality', PtrUInt(@TFeatFilter(nil^).locality));
    Row('FeatFilter.haspid', PtrUInt(@TFeatFilter(nil^).haspid));
    Row('FeatFilter.ven', PtrUInt(@TFeatFilter(nil^).ven));
    Row('FeatFilter.prname', PtrUInt(@TFeatFilter(nil^).prname));
    table.LoadFromFile(GetEnvironmentVariable('KOVHASP_LAYOUT'));
    table.Sort;
    ours.Sort;
    Same(table, ours, Format('the records equal the header''s %d-bit layouts', [SizeOf(Pointer) * 8]));
  finally
    ours.Free;
    table.Free;
  end;
end;

function KindWord(kind: Int32): string;
begin
  case kind of
    LIC_PERPETUAL: Result := 'perpetual';
    LIC_EXECUTION: Result := 'executions';
    LIC_PERIOD: Result := 'period';
  else
    Result := 'other';
  end;
end;

{ Features of a filter: "key:fid" words. }
function Selected(list: PFeatList; mask: UInt32; locality: Int32; key, product, vendor: PAnsiChar): string;
var
  filter: TFeatFilter;
  fids: array[0..31] of Int32;
  n, i: Integer;
begin
  filter.mask := mask;
  filter.locality := locality;
  filter.haspid := key;
  filter.prname := product;
  filter.ven := vendor;
  n := KovHASPgetFeats_f(list, @filter, @fids[0], Length(fids));
  Result := IntToStr(n) + ':';
  for i := 0 to n - 1 do
    Result := Result + ' ' + IntToStr(fids[i]);
end;

procedure Sample;
var
  list: PFeatList;
  keys, products: TKovhaspNames;
  k, p, i, n: Integer;
  descs: array[0..31] of TFeatDesc;
  ven: array[0..63] of AnsiChar;
  expected, actual: TStringList;
  recs: PFeatRecordArray;
begin
  list := KovHASPscandev(0);
  Check(list <> nil, 'the sample page gives a list');
  if list = nil then
    Exit;
  expected := TStringList.Create;
  actual := TStringList.Create;
  try
    Check(list^.count = 10, 'the sample page has 10 records');
    recs := KovhaspRecords(list);
    Check((recs^[2].fid = 11) and (recs^[2].lic.kind = LIC_PERIOD) and (recs^[2].lic.start.year = 2026) and
      (recs^[2].lic.&end.mon = 1) and (recs^[2].lic.&end.mday = 28) and (recs^[4].ip[0] = 192) and
      (recs^[4].ip[3] = 20) and (recs^[4].isloc = 0) and (recs^[5].unusable = 1) and
      (AnsiString(recs^[9].prname) = 'Field Service') and (recs^[9].prnameLen = 13),
      'records read in place');

    keys := KovhaspNames(KovHASPdevnames(list, 0, nil));
    for k := 0 to High(keys) do
    begin
      products := KovhaspNames(KovHASPprodnames(list, 0, PAnsiChar(keys[k]), nil));
      for p := 0 to High(products) do
      begin
        n := KovHASPgetFeatdescs(list, 0, PAnsiChar(keys[k]), PAnsiChar(products[p]), @ven[0], SizeOf(ven),
          @descs[0], Length(descs));
        for i := 0 to n - 1 do
          actual.Add(keys[k] + #9 + AnsiString(PAnsiChar(@ven[0])) + #9 + products[p] + #9 +
            IntToStr(descs[i].fid) + #9 + KindWord(descs[i].lic.kind));
      end;
    end;
    expected.LoadFromFile(GetEnvironmentVariable('KOVHASP_EXPECTED'));
    Same(expected, actual, 'features of the sample page, key by key and product by product');

    Check(Selected(list, FF_VEN, 0, nil, nil, '1001') = '2: 1 2', 'by vendor');
    Check(Selected(list, FF_LOCALITY or FF_PRNAME, 1, nil, 'Reporting', nil) = '1: 20', 'local, by product');
    Check(Selected(list, FF_HASPID or FF_PRNAME, 0, '271828182', 'Analytics', nil) = '2: 6 7', 'by key and product');
    Check(KovHASPcountFeats(list, 1, nil, nil) = 4, 'local count');
    FillChar(ven, SizeOf(ven), 'x');
    Check((KovHASPkeyserie(list, 0, '314159265', @ven[0], 4) = 0) and (ven[2] = '2') and (ven[3] = #0),
      'key vendor, cut to fit');
  finally
    expected.Free;
    actual.Free;
    KovHASPfreeFeatList(list);
  end;
end;

begin
  Passed := 0;
  Failed := 0;
  Layouts;
  if ParamStr(1) = 'sample' then
    Sample
  else
  begin
    Check(KovHASPscandev(0) = nil, 'an unreachable licence manager gives no list');
    try
      KovhaspScan(False, 2000);
      Check(False, 'an unreachable licence manager raises');
    except
      on E: EKovhaspScan do
        Check((E.Outcome = 'refused') and (E.HttpStatus = 0), 'an unreachable licence manager is refused');
    end;
    Check(KovHASPdevcount(nil, 0) = -1, 'a nil list counts -1');
  end;
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed > 0 then
    Halt(1);
end.
