{ Kovscan.pas: the scan module (kovscan.h) for Free Pascal and Delphi, one
  declaration for each of the header's.  Every record has one layout on
  every target but kovscan_report, whose two pointers end it.  KovhaspList
  reads it into Pascal values. }
unit Kovscan;

{$IFDEF FPC}{$MODE DELPHI}{$PACKRECORDS C}{$ELSE}{$ALIGN 8}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KovscanLibrary = 'Kovscan-1.dll';
{$ELSE}
  KovscanLibrary = 'kovscan';
{$ENDIF}

  KOVSCAN_LISTED = 0;
  KOVSCAN_EMPTY = 1;

  KOVSCAN_PERPETUAL = 1;
  KOVSCAN_EXECUTIONS = 2;
  KOVSCAN_OTHER = 3;
  KOVSCAN_PERIOD = 4;
  KOVSCAN_EXPIRATION = 5;
  KOVSCAN_EXPIRED = 6;

  KOVSCAN_HAS_START = 1;
  KOVSCAN_HAS_END = 2;
  KOVSCAN_HAS_TEXT = 4;

  KOVSCAN_ACCESS_LOC = 1;
  KOVSCAN_ACCESS_NET = 2;
  KOVSCAN_ACCESS_DISP = 4;
  KOVSCAN_ACCESS_NONE = $FFFF;

type
  TKovscanOptions = record
    size: UInt32;       {  0: SizeOf(TKovscanOptions) }
    local_only: Int32;  {  4 }
    deadline_ms: Int32; {  8: 0 none }
    stall_ms: Int32;    { 12: 0 the default }
    page_cap: UInt32;   { 16: 0 the default }
  end;                  { 20 bytes }
  PKovscanOptions = ^TKovscanOptions;

  TKovscanDate = record
    year, month, day, hour, minute, weekday: Int32; { month 1 .. 12; weekday -1 none }
  end;                                             { 24 bytes }

  TKovscanLicence = record
    kind: Int32;          {  0: KOVSCAN_PERPETUAL .. KOVSCAN_EXPIRED }
    count: Int32;         {  4: -1 none }
    has: UInt32;          {  8: KOVSCAN_HAS_* }
    text_at: UInt32;      { 12 }
    text_len: UInt32;     { 16 }
    reserved: UInt32;     { 20 }
    start: TKovscanDate;  { 24 }
    &end: TKovscanDate;   { 48 }
    start_seconds: Int64; { 72 }
    end_seconds: Int64;   { 80 }
  end;                    { 88 bytes }

  TKovscanFeature = record
    ndx: UInt32;        {   0 }
    feature: Int32;     {   4 }
    access: UInt32;     {   8 }
    unusable: Int32;    {  12 }
    local: Int32;       {  16: 1, 0, -1 not said }
    address: array[0..3] of Byte; { 20 }
    key_at, key_len: UInt32;         { 24, 28 }
    vendor_at, vendor_len: UInt32;   { 32, 36 }
    product_at, product_len: UInt32; { 40, 44 }
    licence: TKovscanLicence;        { 48 }
  end;                               { 136 bytes }
  PKovscanFeature = ^TKovscanFeature;

  TKovscanReport = record
    size: UInt32;         {  0 }
    outcome: Int32;       {  4 }
    http_status: Int32;   {  8 }
    count: UInt32;        { 12 }
    record_size: UInt32;  { 16 }
    page_bytes: UInt32;   { 20 }
    text_bytes: UInt32;   { 24 }
    reserved: UInt32;     { 28 }
    features: Pointer;    { 32 }
    texts: PAnsiChar;     { 36 (64-bit: 40) }
  end;
  PKovscanReport = ^TKovscanReport;

function kovscan_scan(options: PKovscanOptions; out report: PKovscanReport): Int32; cdecl;
  external KovscanLibrary;
procedure kovscan_free(report: PKovscanReport); cdecl; external KovscanLibrary;
function kovscan_outcome_word(outcome: Int32): PAnsiChar; cdecl; external KovscanLibrary;
function kovscan_kind_word(kind: Int32): PAnsiChar; cdecl; external KovscanLibrary;
function kovscan_version: PAnsiChar; cdecl; external KovscanLibrary;

{ Record i of a report, stepping by its record_size. }
function KovscanRecord(report: PKovscanReport; i: UInt32): PKovscanFeature;

implementation

function KovscanRecord(report: PKovscanReport; i: UInt32): PKovscanFeature;
begin
  Result := PKovscanFeature(PByte(report^.features) + NativeUInt(i) * report^.record_size);
end;

end.
