{ Kovhasp.pas: the Kovhasp library for Delphi and Free Pascal hosts.  The
  protection keys and licensed features that the local licence manager
  reports.

    List := KovHASPscandev(0);
    Keys := KovhaspNames(KovHASPdevnames(List, 0, nil));
    for Key in Keys do ...KovHASPgetFeatdescs(List, 0, PAnsiChar(Key), nil, ...);
    KovHASPfreeFeatList(List);

  The records' fields sit at exactly the offsets kovhasp.h gives: packed to
  4 bytes on 32-bit hosts and x86-64 Linux (a 108-byte TFeatRecord, its
  pointers at 84, 92, 100), C's natural layout on x64 Windows (112 bytes,
  pointers at 88, 96, 104).  Every
  export is cdecl.  The module is Kovhasp-1_1_1.dll on Windows and
  libkovhasp.so.1 elsewhere (linked as -lkovhasp).  Free every block the
  library returns through KovHASPfreeFeatList / KovHASPfreeSList, never
  through this runtime's heap. }
unit Kovhasp;

{ Packed to 4 bytes as the library is, except on x64 Windows, whose DLL has
  the natural C layout. }
{$IFDEF FPC}{$MODE DELPHI}{$IFDEF WIN64}{$PACKRECORDS C}{$ELSE}{$PACKRECORDS 4}{$ENDIF}
{$ELSE}{$IFDEF WIN64}{$ALIGN 8}{$ELSE}{$ALIGN 4}{$ENDIF}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KovhaspLibrary = 'Kovhasp-1_1_1.dll';
{$ELSE}
  KovhaspLibrary = 'kovhasp';
{$ENDIF}

  ACC_LOC = 1;  { "Loc" }
  ACC_NET = 2;  { "Net" }
  ACC_DISP = 4; { "Disp" }

  LIC_PERPETUAL = 1;
  LIC_EXECUTION = 2; { count: executions }
  LIC_OTHER = 3;     { no recognised form, or a time period without dates }
  LIC_PERIOD = 4;    { a time period with a start or an end date }

  FF_LOCALITY = 1;
  FF_HASPID = 2;
  FF_VEN = 4;
  FF_PRNAME = 8;

type
  { A date as the licence text writes it; numbers are not range-checked. }
  TLicDate = record
    wday: Int32; {  0: 0 Sunday .. 6 Saturday, -1 none }
    mday: Int32; {  4 }
    mon: Int32;  {  8: 0 January .. 11 December }
    year: Int32; { 12 }
    hour: Int32; { 16 }
    min: Int32;  { 20 }
  end;           { 24 bytes }

  TLicTerms = record
    kind: Int32;     {  0: LIC_* }
    count: Int32;    {  4: executions or days; -1 none }
    start: TLicDate; {  8 }
    &end: TLicDate;  { 32 }
  end;               { 56 bytes }

  TFeatRecord = record
    ndx: UInt32;              {  0 }
    fid: Int32;               {  4 }
    acc: UInt16;              {  8: ACC_* flags; $FFFF absent }
    unusable: UInt8;          { 10 }
    isloc: UInt8;             { 11: 1 local, 0 remote, $FF absent }
    ip: array[0..3] of UInt8; { 12: IPv4 address, first octet first }
    lic: TLicTerms;           { 16 }
    haspidLen: Int32;         { 72 }
    venLen: Int32;            { 76 }
    prnameLen: Int32;         { 80 }
    haspid: PAnsiChar;        { 84 (x64 Windows: 88) }
    ven: PAnsiChar;           { 88 (x86-64 Linux: 92; x64 Windows: 96) }
    prname: PAnsiChar;        { 92 (x86-64 Linux: 100; x64 Windows: 104) }
  end;                        { 96 bytes (x86-64 Linux: 108; x64 Windows: 112) }
  PFeatRecord = ^TFeatRecord;
  TFeatRecordArray = array[0..(MaxInt div SizeOf(TFeatRecord)) - 1] of TFeatRecord;
  PFeatRecordArray = ^TFeatRecordArray;

  { The result of a scan: this header, count records at offset 8, then the
    texts they point to. }
  TFeatList = record
    slots: UInt32; { 0 }
    count: UInt32; { 4 }
  end;             { 8 bytes }
  PFeatList = ^TFeatList;

  TFeatDesc = record
    fid: Int32;     { 0 }
    acc: UInt16;    { 4 }
    unusable: Int16; { 6 }
    lic: TLicTerms; { 8 }
  end;              { 64 bytes }
  PFeatDesc = ^TFeatDesc;

  TFeatFilter = record
    mask: UInt32;      {  0: FF_* bits }
    locality: Int32;   {  4 }
    haspid: PAnsiChar; {  8 }
    ven: PAnsiChar;    { 12 (64-bit: 16) }
    prname: PAnsiChar; { 16 (64-bit: 24) }
  end;                 { 20 bytes (64-bit: 32) }
  PFeatFilter = ^TFeatFilter;

  { A name list: null-terminated text pointers, then the texts. }
  PSList = ^PAnsiChar;
  PInt32 = ^Int32;

{ Scan and release }
function KovHASPscandev(localOnly: Int32): PFeatList; cdecl; external KovhaspLibrary;
procedure KovHASPfreeFeatList(block: Pointer); cdecl; external KovhaspLibrary;
procedure KovHASPfreeSList(block: Pointer); cdecl; external KovhaspLibrary;

{ Features by key and product }
function KovHASPgetFeats(list: PFeatList; localOnly: Int32; haspid, prname: PAnsiChar;
  venBuf: PAnsiChar; venBufLen: UInt32; fids: PInt32; maxFids: UInt32): Int32; cdecl; external KovhaspLibrary;
function KovHASPgetFeatdescs(list: PFeatList; localOnly: Int32; haspid, prname: PAnsiChar;
  venBuf: PAnsiChar; venBufLen: UInt32; descs: PFeatDesc; maxDescs: UInt32): Int32; cdecl; external KovhaspLibrary;
function KovHASPcountFeats(list: PFeatList; localOnly: Int32; haspid, prname: PAnsiChar): Int32;
  cdecl; external KovhaspLibrary;

{ Features through a filter record }
function KovHASPgetFeats_f(list: PFeatList; filter: PFeatFilter; fids: PInt32; maxFids: UInt32): Int32;
  cdecl; external KovhaspLibrary;
function KovHASPgetFeatdescs_f(list: PFeatList; filter: PFeatFilter; descs: PFeatDesc;
  maxDescs: UInt32): Int32; cdecl; external KovhaspLibrary;
function KovHASPcountFeats_f(list: PFeatList; filter: PFeatFilter): Int32; cdecl; external KovhaspLibrary;

{ Keys and products }
function KovHASPdevcount(list: PFeatList; localOnly: Int32): Int32; cdecl; external KovhaspLibrary;
function KovHASPdevnames(list: PFeatList; localOnly: Int32; countOut: PInt32): PSList; cdecl; external KovhaspLibrary;
function KovHASPprodnames(list: PFeatList; localOnly: Int32; haspid: PAnsiChar; countOut: PInt32): PSList;
  cdecl; external KovhaspLibrary;
function KovHASPkeyserie(list: PFeatList; localOnly: Int32; haspid: PAnsiChar; buf: PAnsiChar;
  bufLen: UInt32): Int32; cdecl; external KovhaspLibrary;

type
  TKovhaspNames = array of AnsiString;

{ The records of a list (nil for a nil list). }
function KovhaspRecords(list: PFeatList): PFeatRecordArray;
{ Copies the names of an SList, then frees it through the library. }
function KovhaspNames(block: PSList): TKovhaspNames;

implementation

function KovhaspRecords(list: PFeatList): PFeatRecordArray;
begin
  if list = nil then
    Result := nil
  else
    Result := PFeatRecordArray(PAnsiChar(list) + SizeOf(TFeatList));
end;

function KovhaspNames(block: PSList): TKovhaspNames;
var
  p: PSList;
  n: Integer;
begin
  Result := nil;
  if block = nil then
    Exit;
  n := 0;
  p := block;
  while p^ <> nil do
  begin
    Inc(n);
    Inc(p);
  end;
  SetLength(Result, n);
  p := block;
  for n := 0 to High(Result) do
  begin
    Result[n] := AnsiString(p^);
    Inc(p);
  end;
  KovHASPfreeSList(block);
end;

end.
