"""The protection keys and licensed features that the local licence manager
reports, read through the Kovhasp libraries.

    import kovhasp
    try:
        with kovhasp.scan(timeout=5) as found:
            for f in found.features(product="Reporting"):
                print(f.key, f.feature, f.licence.kind, f.licence.end, f.licence.text)
    except kovhasp.ScanError as e:
        print("no list:", e.outcome)        # "refused", "timeout", ...

Two layers:

- The scan and its rows, through the scan module (Kovscan): scan() asks
  the licence manager once, within `timeout` seconds, and raises ScanError
  with the outcome's word when it answered no whole page.  features(),
  keys(), products() and the list itself as a sequence give one row per
  record as `kovhasp features` shows them: repeats and keys split across
  the page are kept, nothing is capped, and each licence comes with the
  service's own words and its kinds "expiration" and "expired".
- The exports of Kovhasp-1_1_1.dll, one call each, with the library's own
  semantics: count() (KovHASPcountFeats_f: a run of one feature number
  counts once), devnames() (KovHASPdevnames: a key once per run),
  prodnames() (KovHASPprodnames: at most 255 names), devcount(),
  keyserie(), records() (copies of the FeatRecord block); and library()
  for the thirteen exports as ctypes functions.  They read a scan of their
  own through that library (KovHASPscandev), made at the first such call.

Texts are the bytes the service sent.  Every text attribute is str, decoded
as UTF-8 with U+FFFD for each ill-formed part (as the tool's JSON shows
them); the exact bytes are in `raw`.  A text passed in must be str or bytes
without a NUL.

The libraries are Kovscan-1.dll and Kovhasp-1_1_1.dll on Windows (the
wheel's own, for the process's bitness, when the wheel carries them),
libkovscan.so.1 and libkovhasp.so.1 elsewhere, or the files that
KOVSCAN_LIBRARY and KOVHASP_LIBRARY name.  Every block they return is freed
through the library itself, never by this runtime's heap, and nothing this
module hands out points into a block.  A list may be shared between
threads: close() in one makes every later use in the others raise
ValueError.
"""

import collections.abc
import contextlib
import ctypes
import datetime
import gc
import os
import math
import re
import struct
import sys
import threading
from ctypes import POINTER, Structure, c_char_p, c_int, c_int16, c_int32, c_uint, c_uint8, c_uint16, c_uint32, c_void_p
from dataclasses import dataclass
from typing import Iterator, List, Optional, Tuple, Union, overload


def _tree_versions():
    """The versions as the source tree writes them, for the package imported
    from the tree itself (an installed one carries _version.py)."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
    product, abi = "0+unknown", "1.1.1"
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            m = re.search(r"^project\(Kovhasp VERSION ([0-9][0-9.]*)", f.read(), re.M)
            product = m.group(1) if m else product
        with open(os.path.join(root, "include", "kovhasp.h"), encoding="utf-8") as f:
            m = re.search(r'^#define KOVHASP_VERSION_STRING "([^"]*)"', f.read(), re.M)
            abi = m.group(1) if m else abi
    except OSError:
        pass
    return product, abi


try:
    from ._version import LIBRARY_VERSION, __version__
except ImportError:
    __version__, LIBRARY_VERSION = _tree_versions()

__all__ = ["scan", "ScanError", "FeatureList", "Feature", "Record", "Licence", "Raw", "library", "scan_library"]

MODULE = "Kovhasp-" + LIBRARY_VERSION.replace(".", "_") + ".dll"  # the ABI's name
SCAN_MODULE = "Kovscan-1.dll"  # the scan module's, whose name carries its major version

# ---- The structures, exactly as kovhasp.h lays them out: packed to 4 bytes
# (32-bit: 96-byte records; x86-64 Linux: 108, pointers at 84), except on x64
# Windows, whose natural layout pads them to 112, pointers at 88. ----


def _packing(platform: str, pointer_size: int) -> int:
    """The structures' packing on a platform (sys.platform) and bitness."""
    return 8 if platform == "win32" and pointer_size == 8 else 4


_PACK = _packing(sys.platform, ctypes.sizeof(c_void_p))


class LicDate(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("wday", c_int32),  # 0: 0 Sunday .. 6 Saturday, -1 none
        ("mday", c_int32),  # 4
        ("mon", c_int32),  # 8: 0 January .. 11 December
        ("year", c_int32),  # 12
        ("hour", c_int32),  # 16
        ("min", c_int32),  # 20
    ]  # 24 bytes


class LicTerms(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("kind", c_int32),  # 0: LIC_*
        ("count", c_int32),  # 4: executions or days; -1 none
        ("start", LicDate),  # 8
        ("end", LicDate),  # 32
    ]  # 56 bytes


class FeatRecord(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("ndx", c_uint32),  # 0
        ("fid", c_int32),  # 4
        ("acc", c_uint16),  # 8: ACC_* flags; 0xFFFF absent
        ("unusable", c_uint8),  # 10
        ("isloc", c_uint8),  # 11: 1 local, 0 remote, 0xFF absent
        ("ip", c_uint8 * 4),  # 12
        ("lic", LicTerms),  # 16
        ("haspidLen", c_int32),  # 72
        ("venLen", c_int32),  # 76
        ("prnameLen", c_int32),  # 80
        ("haspid", c_void_p),  # 84 (x64 Windows: 88)
        ("ven", c_void_p),  # 88 (x86-64 Linux: 92; x64 Windows: 96)
        ("prname", c_void_p),  # 92 (x86-64 Linux: 100; x64 Windows: 104)
    ]  # 96 bytes (x86-64 Linux: 108; x64 Windows: 112)


class FeatList(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("slots", c_uint32),  # 0
        ("count", c_uint32),  # 4: records that follow at offset 8
    ]  # 8 bytes


class FeatDesc(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("fid", c_int32),  # 0
        ("acc", c_uint16),  # 4
        ("unusable", c_int16),  # 6
        ("lic", LicTerms),  # 8
    ]  # 64 bytes


class FeatFilter(Structure):
    _pack_ = _PACK
    _fields_ = [
        ("mask", c_uint32),  # 0: FF_* bits
        ("locality", c_int32),  # 4
        ("haspid", c_char_p),  # 8
        ("ven", c_char_p),  # 12 (64-bit: 16)
        ("prname", c_char_p),  # 16 (64-bit: 24)
    ]  # 20 bytes (64-bit: 32)


STRUCTURES = (LicDate, LicTerms, FeatRecord, FeatList, FeatDesc, FeatFilter)

ACC_LOC, ACC_NET, ACC_DISP = 1, 2, 4
LIC_PERPETUAL, LIC_EXECUTION, LIC_OTHER, LIC_PERIOD = 1, 2, 3, 4
FF_LOCALITY, FF_HASPID, FF_VEN, FF_PRNAME = 1, 2, 4, 8

# ---- The exports ------------------------------------------------------------

_SLIST = POINTER(c_char_p)
_EXPORTS = {
    "KovHASPscandev": (c_void_p, [c_int]),
    "KovHASPfreeFeatList": (None, [c_void_p]),
    "KovHASPfreeSList": (None, [c_void_p]),
    "KovHASPgetFeats": (c_int, [c_void_p, c_int, c_char_p, c_char_p, c_char_p, c_uint, POINTER(c_int), c_uint]),
    "KovHASPgetFeatdescs": (c_int, [c_void_p, c_int, c_char_p, c_char_p, c_char_p, c_uint, POINTER(FeatDesc), c_uint]),
    "KovHASPcountFeats": (c_int, [c_void_p, c_int, c_char_p, c_char_p]),
    "KovHASPgetFeats_f": (c_int, [c_void_p, POINTER(FeatFilter), POINTER(c_int), c_uint]),
    "KovHASPgetFeatdescs_f": (c_int, [c_void_p, POINTER(FeatFilter), POINTER(FeatDesc), c_uint]),
    "KovHASPcountFeats_f": (c_int, [c_void_p, POINTER(FeatFilter)]),
    "KovHASPdevcount": (c_int, [c_void_p, c_int]),
    "KovHASPdevnames": (c_void_p, [c_void_p, c_int, POINTER(c_int)]),
    "KovHASPprodnames": (c_void_p, [c_void_p, c_int, c_char_p, POINTER(c_int)]),
    "KovHASPkeyserie": (c_int, [c_void_p, c_int, c_char_p, c_char_p, c_uint]),
}

# ---- The scan module's structures, as kovscan.h lays them out: no pointer
# in a record, so one layout on every target. ----


class ScanOptions(Structure):
    _fields_ = [
        ("size", c_uint32),  # 0: sizeof
        ("local_only", c_int32),  # 4
        ("deadline_ms", c_int32),  # 8: 0 none
        ("stall_ms", c_int32),  # 12: 0 the default
        ("page_cap", c_uint32),  # 16: 0 the default
    ]  # 20 bytes


class ScanReport(Structure):
    _fields_ = [
        ("size", c_uint32),  # 0
        ("outcome", c_int32),  # 4
        ("http_status", c_int32),  # 8
        ("count", c_uint32),  # 12
        ("record_size", c_uint32),  # 16
        ("page_bytes", c_uint32),  # 20
        ("text_bytes", c_uint32),  # 24
        ("reserved", c_uint32),  # 28
        ("features", c_void_p),  # 32
        ("texts", c_void_p),  # 36 (64-bit: 40)
    ]  # 40 bytes (64-bit: 48)


# kovscan_feature, 136 bytes: ndx, feature, access, unusable, local, address,
# three (offset, length) texts, then the licence: kind, count, has, text_at,
# text_len, reserved, start and end (six int32 each), start and end seconds.
_SCAN_RECORD = struct.Struct("<IiIii4s6I" + "iiIIII" + "6i6i" + "qq")
assert _SCAN_RECORD.size == 136
_SCAN_HEAD = struct.Struct("<4xiIii4s6I")  # the record's members before its licence, ndx skipped
_TEXT_AT = struct.Struct("<II")  # the licence's text_at and text_len

KOVSCAN_LISTED, KOVSCAN_EMPTY = 0, 1
KOVSCAN_HAS_START, KOVSCAN_HAS_END, KOVSCAN_HAS_TEXT = 1, 2, 4
KOVSCAN_ACCESS_NONE = 0xFFFF
_SCAN_EXPORTS = {
    "kovscan_scan": (c_int, [POINTER(ScanOptions), POINTER(POINTER(ScanReport))]),
    "kovscan_free": (None, [POINTER(ScanReport)]),
    "kovscan_outcome_word": (c_char_p, [c_int]),
    "kovscan_kind_word": (c_char_p, [c_int]),
    "kovscan_version": (c_char_p, []),
}

_library = None
_scan_library = None
_loading = threading.Lock()


def _module_path(variable, linux, windows):
    named = os.environ.get(variable)
    if named:
        return named
    if sys.platform != "win32":
        return linux
    # A platform wheel carries the DLLs of its bitness beside this file.
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), windows)
    return here if os.path.exists(here) else windows


def _load(path, exports):
    lib = ctypes.CDLL(path)
    for export, (restype, argtypes) in exports.items():
        fn = getattr(lib, export)
        fn.restype, fn.argtypes = restype, argtypes
    return lib


def library():
    """The loaded 1.1.1 library, its thirteen exports declared (cdecl)."""
    global _library
    with _loading:
        if _library is None:
            _library = _load(_module_path("KOVHASP_LIBRARY", "libkovhasp.so.1", MODULE), _EXPORTS)
    return _library


def scan_library():
    """The loaded scan module, its five functions declared (cdecl)."""
    global _scan_library
    with _loading:
        if _scan_library is None:
            _scan_library = _load(_module_path("KOVSCAN_LIBRARY", "libkovscan.so.1", SCAN_MODULE), _SCAN_EXPORTS)
    return _scan_library


Text = Union[str, bytes]


def _bytes(s: Optional[Text], name: str = "text") -> Optional[bytes]:
    """A selection as the libraries compare it: str as UTF-8, bytes as
    given; TypeError for any other type, ValueError for a NUL, which no C
    text can hold."""
    if s is None:
        return None
    if isinstance(s, str):
        s = s.encode("utf-8", "surrogateescape")
    elif not isinstance(s, bytes):
        raise TypeError(f"{name} must be str, bytes or None, not {type(s).__name__}")
    if b"\0" in s:
        raise ValueError(f"{name} holds a NUL")
    return s


def _flag(v, name: str = "local_only") -> int:
    """A yes or no: a bool or an int; TypeError for anything else."""
    if not isinstance(v, int):
        raise TypeError(f"{name} must be a bool or an int, not {type(v).__name__}")
    return 1 if v else 0


# ---- What a host reads --------------------------------------------------------

_KINDS = {LIC_PERPETUAL: "perpetual", LIC_EXECUTION: "executions", LIC_PERIOD: "period"}


class ScanError(Exception):
    """The licence manager answered no whole page.  `outcome` is the word
    the kovhasp tool gives: "refused", "closed", "reset", "truncated",
    "http_error", "stalled", "timeout", "too_large" or "no_memory";
    `http_status` the answer's status (0 without one)."""

    def __init__(self, outcome: str, http_status: int = 0):
        super().__init__(outcome if not http_status else f"{outcome} (HTTP {http_status})")
        self.outcome = outcome
        self.http_status = http_status


@dataclass(frozen=True)
class Licence:
    """A record's licence as the service means it: kind is "perpetual",
    "executions", "period", "expiration" (end is the date), "expired" or
    "other"; count the executions or days (None when the page gives none);
    start and end naive datetimes in the service's local time, or None;
    text the service's own words (None when the record had none)."""

    kind: str
    count: Optional[int]
    start: Optional[datetime.datetime]
    end: Optional[datetime.datetime]
    text: Optional[str] = None

    def __str__(self) -> str:
        words = [self.kind] + ([str(self.count)] if self.count is not None else [])
        words += [f"from {self.start:%Y-%m-%dT%H:%M}"] if self.start else []
        words += [f"until {self.end:%Y-%m-%dT%H:%M}"] if self.end else []
        return " ".join(words)


@dataclass(frozen=True)
class Raw:
    """A record's texts, the bytes exactly as the service sent them."""

    key: bytes
    vendor: bytes
    product: bytes
    licence: Optional[bytes] = None


@dataclass(frozen=True)
class Record:
    """One FeatRecord of the 1.1.1 library, copied: every number as the
    library stores it, the texts as bytes."""

    ndx: int
    fid: int
    acc: int  # ACC_* flags; 0xFFFF when the page gives no access
    unusable: int
    isloc: int  # 1 local, 0 remote, 0xFF when the page does not say
    ip: bytes  # four bytes, first octet first
    kind: int  # LicTerms.kind
    count: int  # LicTerms.count
    start: Tuple[int, int, int, int, int, int]  # wday, mday, mon, year, hour, min
    end: Tuple[int, int, int, int, int, int]
    haspid: bytes
    ven: bytes
    prname: bytes


@dataclass(frozen=True)
class Feature:
    """One record as `kovhasp features --json` shows it, with the members
    of the same names: address is the dotted IPv4 address, None for
    0.0.0.0; access the words "Loc", "Net", "Disp" it has, None when the
    page gives no access at all; local is true unless the page marks the
    key remote."""

    key: str
    vendor: str
    product: str
    feature: int
    local: bool
    address: Optional[str]
    access: Optional[Tuple[str, ...]]
    unusable: bool
    licence: Licence
    raw: Raw

    def __str__(self) -> str:
        return f"{self.key}\t{self.vendor}\t{self.product}\t{self.feature}\t{self.licence}"


@contextlib.contextmanager
def _no_collection():
    """The walk makes objects and frees none: the collector's passes over
    them would only make listing superlinear."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if collecting:
            gc.enable()


def _make(cls, names, values):
    """A frozen dataclass instance, its fields set without one
    object.__setattr__ call each: the walk makes two per record."""
    obj = object.__new__(cls)
    obj.__dict__.update(zip(names, values))
    return obj


_RECORD_FIELDS = tuple(Record.__dataclass_fields__)
_FEATURE_FIELDS = tuple(Feature.__dataclass_fields__)
_RAW_FIELDS = tuple(Raw.__dataclass_fields__)
_LICENCE_FIELDS = tuple(Licence.__dataclass_fields__)

_ACCESS_WORDS = ((ACC_LOC, "Loc"), (ACC_NET, "Net"), (ACC_DISP, "Disp"))
_ACCESS = {acc: tuple(w for bit, w in _ACCESS_WORDS if acc & bit) for acc in range(8)}


def _record_format() -> Tuple[struct.Struct, int]:
    """The FeatRecord layout as a struct format, checked against ctypes'."""
    p = "I" if ctypes.sizeof(c_void_p) == 4 else "Q"
    pad = "" if FeatRecord.haspid.offset == 84 else "x" * (FeatRecord.haspid.offset - 84)
    fmt = struct.Struct("<IiHBB4s" + "ii" + "6i" * 2 + "iii" + pad + p * 3)
    assert fmt.size == ctypes.sizeof(FeatRecord)
    return fmt, ctypes.sizeof(FeatList)


_RECORD, _HEADER = _record_format()


def _minute(year, month, day, hour, minute):
    try:
        return datetime.datetime(year, month, day, hour, minute)
    except (ValueError, OverflowError):  # the module gives real minutes only; kept safe all the same
        return None


def _read_report(lib, report) -> List[Feature]:
    """Every record of a report, copied into Features in page order."""
    r = report.contents
    n, step = r.count, r.record_size
    if n == 0:
        return []
    if step < _SCAN_RECORD.size:
        raise RuntimeError(f"the scan module's records are {step} bytes, fewer than {_SCAN_RECORD.size}")
    pool = ctypes.string_at(r.texts, r.text_bytes)
    block = ctypes.string_at(r.features, n * step)
    head = _SCAN_HEAD.unpack_from
    texts = {}  # offset -> (bytes, str): records with equal texts share an offset
    by_bytes = {}  # bytes -> (bytes, str): equal texts at two offsets share their decoding

    def text(at, length):
        raw = pool[at:at + length]
        pair = by_bytes.get(raw)
        if pair is None:
            pair = by_bytes[raw] = (raw, raw.decode("utf-8", "replace"))
        texts[at] = pair
        return pair

    dotted = {}
    licences = {}  # the licence's bytes -> (Licence, its text's bytes)
    raws = {}
    access_words = _ACCESS
    new, feature_type, set_dict = object.__new__, Feature, object.__setattr__
    assert _FEATURE_FIELDS == ("key", "vendor", "product", "feature", "local", "address", "access", "unusable",
                               "licence", "raw")
    rows = []
    append = rows.append
    for at in range(0, n * step, step):
        (fid, acc, unusable, local, ip, kat, klen, vat, vlen, pat, plen) = head(block, at)
        key_raw, key = texts.get(kat) or text(kat, klen)
        ven_raw, ven = texts.get(vat) or text(vat, vlen)
        prod_raw, prod = texts.get(pat) or text(pat, plen)
        # The module writes each distinct text once: equal licences have
        # equal bytes, their text's offset included.
        lic_key = block[at + 48:at + 136]
        lic = licences.get(lic_key)
        if lic is None:
            if block[at + 56] & KOVSCAN_HAS_TEXT:
                tat, tlen = _TEXT_AT.unpack_from(block, at + 60)
                lic_raw, lic_text = texts.get(tat) or text(tat, tlen)
            else:
                lic_raw = lic_text = None
            lic = licences[lic_key] = (_licence(lib, block, at + 48, lic_text), lic_raw)
        lic, lic_raw = lic
        address = dotted.get(ip)
        if address is None:
            address = dotted[ip] = None if ip == b"\0\0\0\0" else ".".join(str(b) for b in ip)
        raw_key = (key_raw, ven_raw, prod_raw, lic_raw)
        raw = raws.get(raw_key)
        if raw is None:
            raw = raws[raw_key] = _make(Raw, _RAW_FIELDS, raw_key)
        feat = new(feature_type)
        set_dict(feat, "__dict__", {
            "key": key, "vendor": ven, "product": prod, "feature": fid, "local": local != 0, "address": address,
            "access": None if acc == KOVSCAN_ACCESS_NONE else access_words[acc & 7], "unusable": unusable != 0,
            "licence": lic, "raw": raw})
        append(feat)
    return rows


def _licence(lib, block, at, text) -> Licence:
    """The Licence of the kovscan_licence at `at` in block."""
    kind, count, has = struct.unpack_from("<iiI", block, at)
    start = struct.unpack_from("<6i", block, at + 24)
    end = struct.unpack_from("<6i", block, at + 48)
    return _make(Licence, _LICENCE_FIELDS, (
        lib.kovscan_kind_word(kind).decode("ascii"), None if count < 0 else count,
        _minute(*start[:5]) if has & KOVSCAN_HAS_START else None,
        _minute(*end[:5]) if has & KOVSCAN_HAS_END else None, text))


def _tool_order(rows: List[Feature]) -> List[Feature]:
    """The tool's order: keys as the page first names them, a key's
    products likewise, each product's records in page order."""
    groups: dict = {}
    for row in rows:
        groups.setdefault(row.raw.key, {}).setdefault(row.raw.product, []).append(row)
    return [row for products in groups.values() for group in products.values() for row in group]


def scan(local_only: bool = False, timeout: Optional[float] = None) -> "FeatureList":
    """Asks the licence manager for its feature table once, through the
    scan module, within `timeout` seconds (None: no limit beyond the wait
    of ten seconds without a byte).  local_only keeps the records of keys
    the service does not mark remote.  Raises ScanError with the outcome
    when the service answered no whole page; a page that lists nothing
    gives an empty list."""
    local = _flag(local_only)
    deadline = 0
    if timeout is not None:
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
            raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
        if not timeout > 0 or timeout > 2_000_000:
            raise ValueError("timeout must be above 0 and at most 2,000,000 seconds")
        deadline = max(1, math.ceil(timeout * 1000))
    lib = scan_library()
    options = ScanOptions(ctypes.sizeof(ScanOptions), local, deadline, 0, 0)
    report = POINTER(ScanReport)()
    outcome = lib.kovscan_scan(ctypes.byref(options), ctypes.byref(report))
    try:
        if outcome not in (KOVSCAN_LISTED, KOVSCAN_EMPTY):
            status = report.contents.http_status if report else 0
            raise ScanError(lib.kovscan_outcome_word(outcome).decode("ascii"), status)
        with _no_collection():
            rows = _read_report(lib, report)
    finally:
        lib.kovscan_free(report)
    return FeatureList(rows, local)


class FeatureList(collections.abc.Sequence):
    """The result of one scan: a sequence of Feature, one per record, in
    the order of features().  The export-shaped calls hold a FeatList block
    of the 1.1.1 library, scanned at the first of them; close(), the end of
    a with block, or collection frees it.  After close() every use raises
    ValueError, in any thread."""

    def __init__(self, rows: List[Feature], local_only: int = 0):
        self._rows = rows  # page order
        self._table = _tool_order(rows)
        self._local_only = local_only
        self._lock = threading.Lock()  # over the block: no export runs on a freed one
        self._lib = None
        self._block = None
        self._scanned = False
        self._closed = False
        self._records: Optional[List[Record]] = None

    # ---- life ------------------------------------------------------------

    def close(self) -> None:
        with self._lock:
            if self._block:
                self._lib.KovHASPfreeFeatList(self._block)
            self._block = None
            self._closed = True
            self._records = None

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> "FeatureList":
        self._open()
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_block", None):
            self.close()

    def _open(self):
        if self._closed:
            raise ValueError("use of a closed FeatureList")

    def _features(self) -> List[Feature]:
        self._open()
        return self._table

    # ---- the rows ----------------------------------------------------------

    def features(self, key: Optional[Text] = None, product: Optional[Text] = None,
                 vendor: Optional[Text] = None, local_only: bool = False) -> List[Feature]:
        """The records the selection matches (whole texts, byte for byte),
        one Feature each, in the order of `kovhasp features`: keys as the
        page first names them, a key's products likewise, each product's
        records in page order."""
        k, p, v = _bytes(key, "key"), _bytes(product, "product"), _bytes(vendor, "vendor")
        local = _flag(local_only)
        rows = self._features()
        if k is None and p is None and v is None and not local:
            return list(rows)
        return [f for f in rows if not ((local and not f.local) or (k is not None and f.raw.key != k) or
                                        (p is not None and f.raw.product != p) or
                                        (v is not None and f.raw.vendor != v))]

    def keys(self, local_only: bool = False) -> List[str]:
        """The key identifiers, each once, first seen first."""
        return list(dict.fromkeys(f.key for f in self.features(local_only=local_only)))

    def products(self, key: Optional[Text] = None, local_only: bool = False) -> List[str]:
        """The product names (of one key, or of all), each once, first seen first."""
        return list(dict.fromkeys(f.product for f in self.features(key=key, local_only=local_only)))

    # ---- the sequence ----------------------------------------------------

    def __len__(self) -> int:
        return len(self._features())

    @overload
    def __getitem__(self, i: int) -> Feature: ...

    @overload
    def __getitem__(self, i: slice) -> List[Feature]: ...

    def __getitem__(self, i):
        return self._features()[i]

    def __iter__(self) -> Iterator[Feature]:
        return iter(self.features())

    def __contains__(self, item) -> bool:
        return item in self._features()

    def __repr__(self) -> str:
        if self._closed:
            return "<FeatureList closed>"
        return f"<FeatureList of {len(self._table)} records>"

    # ---- the exports, one call each ----------------------------------------

    @contextlib.contextmanager
    def _held(self):
        """The 1.1.1 library and its FeatList block (null when it lists
        nothing), held for the call: close() waits for it."""
        with self._lock:
            self._open()
            if not self._scanned:
                self._lib = library()
                self._block = self._lib.KovHASPscandev(self._local_only)
                self._scanned = True
            yield self._lib, self._block

    def _filter(self, key, product, vendor, local_only) -> FeatFilter:
        f = FeatFilter(FF_LOCALITY, _flag(local_only))
        for bit, field, name, value in ((FF_HASPID, "haspid", "key", key), (FF_PRNAME, "prname", "product", product),
                                        (FF_VEN, "ven", "vendor", vendor)):
            value = _bytes(value, name)
            if value is not None:
                f.mask |= bit
                setattr(f, field, value)
        return f

    def records(self, key: Optional[Text] = None, product: Optional[Text] = None,
                vendor: Optional[Text] = None, local_only: bool = False) -> List[Record]:
        """The 1.1.1 library's records the selection matches, copied, in
        page order (as its block holds them)."""
        k, p, v = _bytes(key, "key"), _bytes(product, "product"), _bytes(vendor, "vendor")
        local = _flag(local_only)
        with self._held() as (_, block):
            if self._records is None:
                self._records = self._copy(block)
            records = self._records
        return [r for r in records if not ((local and r.isloc == 0) or (k is not None and r.haspid != k) or
                                           (p is not None and r.prname != p) or (v is not None and r.ven != v))]

    @staticmethod
    def _copy(block) -> List[Record]:
        if not block:
            return []
        n = FeatList.from_address(block).count
        first = block + _HEADER
        fields = list(_RECORD.iter_unpack(ctypes.string_at(first, n * _RECORD.size)))
        # The texts lie in one pool after the records: copy it once.
        pool_start = first + n * _RECORD.size
        pool_end = pool_start + 1
        for f in fields:
            for ptr, length in ((f[23], f[20]), (f[24], f[21]), (f[25], f[22])):
                pool_end = max(pool_end, ptr + length + 1)
        pool = ctypes.string_at(pool_start, pool_end - pool_start)
        cut = lambda ptr, length: pool[ptr - pool_start: ptr - pool_start + length]
        return [_make(Record, _RECORD_FIELDS, f[:8] + (tuple(f[8:14]), tuple(f[14:20]), cut(f[23], f[20]),
                                                       cut(f[24], f[21]), cut(f[25], f[22])))
                for f in fields]

    def count(self, key: Optional[Text] = None, product: Optional[Text] = None,
              vendor: Optional[Text] = None, local_only: bool = False) -> int:
        """KovHASPcountFeats_f: the features the selection matches, a run of
        records with one feature number counted once; 0 for an empty list."""
        f = self._filter(key, product, vendor, local_only)
        with self._held() as (lib, block):
            return lib.KovHASPcountFeats_f(block, f) if block else 0

    def devcount(self, local_only: bool = False) -> int:
        """KovHASPdevcount: runs of records of one key; 0 for an empty list."""
        local = _flag(local_only)
        with self._held() as (lib, block):
            return lib.KovHASPdevcount(block, local) if block else 0

    @staticmethod
    def _names(lib, block, found) -> List[bytes]:
        if not block:
            if found.value > 0:
                raise MemoryError("the library could not allocate a name list")
            return []
        try:
            names = ctypes.cast(block, _SLIST)
            out = []
            while names[len(out)] is not None:
                out.append(names[len(out)])
            return out
        finally:
            lib.KovHASPfreeSList(block)

    def devnames(self, local_only: bool = False) -> List[bytes]:
        """KovHASPdevnames: a key once per run of its records (A, B, A)."""
        local = _flag(local_only)
        found = c_int(0)
        with self._held() as (lib, block):
            return self._names(lib, lib.KovHASPdevnames(block, local, found) if block else None, found)

    def prodnames(self, key: Optional[Text] = None, local_only: bool = False) -> List[bytes]:
        """KovHASPprodnames: distinct product names, at most 255."""
        k, local = _bytes(key, "key"), _flag(local_only)
        found = c_int(0)
        with self._held() as (lib, block):
            return self._names(lib, lib.KovHASPprodnames(block, local, k, found) if block else None, found)

    def keyserie(self, key: Text, local_only: bool = False) -> Optional[bytes]:
        """KovHASPkeyserie: the vendor text of the key's first record (cut
        to 255 bytes, as the library's buffer here holds), or None."""
        k, local = _bytes(key, "key"), _flag(local_only)
        if k is None:
            raise TypeError("key must be str or bytes, not None")
        buf = ctypes.create_string_buffer(256)
        with self._held() as (lib, block):
            if not block or lib.KovHASPkeyserie(block, local, k, buf, 256) != 0:
                return None
        return buf.value
