"""The protection keys and licensed features that the local licence manager
reports, read through the Kovhasp library.

    import kovhasp
    with kovhasp.scan() as found:
        for f in found.features(product="Reporting"):
            print(f.key, f.feature, f.licence.kind, f.licence.end)

Two layers:

- The list's own walk: features(), records(), keys(), products() and the
  list itself as a sequence read the FeatList block's records directly, in
  one pass, one row per record as `kovhasp features` shows them: repeats
  and keys split across the page are kept, nothing is capped.
- The exports, one call each, with the library's own semantics: count()
  (KovHASPcountFeats_f: a run of one feature number counts once),
  devnames() (KovHASPdevnames: a key once per run), prodnames()
  (KovHASPprodnames: at most 255 names), devcount(), keyserie(); and
  library() for the thirteen exports as ctypes functions.

Texts are the bytes the service sent.  Every text attribute is str, decoded
as UTF-8 with U+FFFD for bytes that are not (as the tool's JSON shows
them); the exact bytes are in `raw`.

The library is Kovhasp-<version>.dll on Windows (the wheel's own, for the
process's bitness, when the wheel carries one) and libkovhasp.so.1
elsewhere, or the file that KOVHASP_LIBRARY names.  Every block it returns
is freed through the library itself, never by this runtime's heap, and
nothing this module hands out points into a block.
"""

import collections.abc
import contextlib
import ctypes
import datetime
import gc
import os
import struct
import sys
from ctypes import POINTER, Structure, c_char_p, c_int, c_int16, c_int32, c_uint, c_uint8, c_uint16, c_uint32, c_void_p
from dataclasses import dataclass
from typing import Iterator, List, Optional, Tuple, Union, overload

from ._version import LIBRARY_VERSION, __version__

__all__ = ["scan", "FeatureList", "Feature", "Record", "Licence", "Raw", "library"]

MODULE = "Kovhasp-" + LIBRARY_VERSION.replace(".", "_") + ".dll"  # the ABI's name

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

_library = None


def _library_path():
    named = os.environ.get("KOVHASP_LIBRARY")
    if named:
        return named
    if sys.platform != "win32":
        return "libkovhasp.so.1"
    # A platform wheel carries the DLL of its bitness beside this file.
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), MODULE)
    return here if os.path.exists(here) else MODULE


def library():
    """The loaded library, its thirteen exports declared (cdecl)."""
    global _library
    if _library is None:
        lib = ctypes.CDLL(_library_path())
        for export, (restype, argtypes) in _EXPORTS.items():
            fn = getattr(lib, export)
            fn.restype, fn.argtypes = restype, argtypes
        _library = lib
    return _library


Text = Union[str, bytes]


def _bytes(s: Optional[Text]) -> Optional[bytes]:
    """A selection as the library compares it: str as UTF-8, bytes as given."""
    if s is None or isinstance(s, bytes):
        return s
    return s.encode("utf-8")


# ---- What a host reads --------------------------------------------------------

_KINDS = {LIC_PERPETUAL: "perpetual", LIC_EXECUTION: "executions", LIC_PERIOD: "period"}


def _date(kind: int, d: Tuple[int, ...]) -> Optional[datetime.datetime]:
    if kind != LIC_PERIOD:
        return None
    _, mday, mon, year, hour, minute = d
    try:
        return datetime.datetime(year, mon + 1, mday, hour, minute)
    except (ValueError, OverflowError):  # not looked for, not found, or numbers that form no date
        return None


@dataclass(frozen=True)
class Licence:
    """A record's licence terms: kind is "perpetual", "executions", "period"
    or "other"; count the executions or days (None when the text gives
    none); start and end the dates of a period (no zone), or None."""

    kind: str
    count: Optional[int]
    start: Optional[datetime.datetime]
    end: Optional[datetime.datetime]

    @staticmethod
    def _of(kind: int, count: int, start: Tuple[int, ...], end: Tuple[int, ...]) -> "Licence":
        return Licence(_KINDS.get(kind, "other"), None if kind == LIC_PERPETUAL or count < 0 else count,
                       _date(kind, start), _date(kind, end))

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


@dataclass(frozen=True)
class Record:
    """One FeatRecord, copied: every number as the library stores it, the
    texts as bytes."""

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


def scan(local_only: bool = False) -> "FeatureList":
    """Asks the licence manager for its feature table once.  The result is
    empty when the licence manager is unreachable or lists no feature."""
    lib = library()
    return FeatureList(lib, lib.KovHASPscandev(1 if local_only else 0))


@contextlib.contextmanager
def _no_collection():
    """The walk and the selections make objects and free none: the
    collector's passes over them would only make listing superlinear."""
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


class FeatureList(collections.abc.Sequence):
    """The result of one scan: a sequence of Feature, one per record, in
    the order of features().  It
    frees its block on close(), at the end of a with block, or when
    collected; after close() every use raises ValueError."""

    def __init__(self, lib, block):
        self._lib = lib
        self._block = block
        self._closed = False
        self._rows: Optional[List[Tuple[tuple, Feature]]] = None
        self._table: List[Tuple[tuple, Feature]] = []

    # ---- life ------------------------------------------------------------

    def close(self) -> None:
        if self._block:
            self._lib.KovHASPfreeFeatList(self._block)
        self._block = None
        self._closed = True
        self._rows = None
        self._table = []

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

    # ---- the walk --------------------------------------------------------

    def _walk(self) -> List[Tuple[tuple, Feature]]:
        """Every record, read once from the block: its Record and Feature."""
        self._open()
        if self._rows is not None:
            return self._rows
        with _no_collection():
            return self._read()

    def _read(self) -> List[Tuple[tuple, Feature]]:
        rows: List[Tuple[tuple, Feature]] = []
        if self._block:
            n = FeatList.from_address(self._block).count
            first = self._block + _HEADER
            records = ctypes.string_at(first, n * _RECORD.size)
            # The texts lie in one pool after the records: copy it once.
            pool_start = first + n * _RECORD.size
            fields = list(_RECORD.iter_unpack(records))
            pool_end = pool_start + 1
            for f in fields:
                for ptr, length in ((f[23], f[20]), (f[24], f[21]), (f[25], f[22])):
                    if ptr + length + 1 > pool_end:
                        pool_end = ptr + length + 1
            pool = ctypes.string_at(pool_start, pool_end - pool_start)
            texts = {}  # bytes -> str, as many records share a key or vendor

            def text(ptr, length):
                raw = pool[ptr - pool_start: ptr - pool_start + length]
                pair = texts.get(raw)
                if pair is None:
                    pair = texts[raw] = (raw, raw.decode("utf-8", "replace"))
                return pair

            dotted = {}
            licences = {}  # equal terms share one (frozen) Licence, equal texts one Raw
            raws = {}
            for f in fields:
                (ndx, fid, acc, unusable, isloc, ip, kind, count) = f[:8]
                start, end = tuple(f[8:14]), tuple(f[14:20])
                hl, vl, pl, hp, vp, pp = f[20], f[21], f[22], f[23], f[24], f[25]
                key_raw, key = text(hp, hl)
                ven_raw, ven = text(vp, vl)
                prod_raw, prod = text(pp, pl)
                address = dotted.get(ip)
                if address is None:
                    address = dotted[ip] = "" if ip == b"\0\0\0\0" else ".".join(str(b) for b in ip)
                lic_key = (kind, count, start, end)
                lic = licences.get(lic_key)
                if lic is None:
                    lic = licences[lic_key] = Licence._of(kind, count, start, end)
                raw_key = (key_raw, ven_raw, prod_raw)
                raw = raws.get(raw_key)
                if raw is None:
                    raw = raws[raw_key] = _make(Raw, _RAW_FIELDS, raw_key)
                feat = _make(Feature, _FEATURE_FIELDS,
                             (key, ven, prod, fid, isloc != 0, address or None,
                              None if acc == 0xFFFF else _ACCESS[acc & 7], unusable != 0, lic,
                              raw))
                rows.append((f, feat))
        # The tool's order: keys as the page first names them, a key's
        # products likewise, each product's records in page order.
        groups: dict = {}
        for row in rows:
            groups.setdefault(row[1].raw.key, {}).setdefault(row[1].raw.product, []).append(row)
        self._table = [row for products in groups.values() for group in products.values() for row in group]
        self._rows = rows
        return rows

    def _select(self, key, product, vendor, local_only, table=True) -> Iterator[Tuple[tuple, Feature]]:
        k, p, v = _bytes(key), _bytes(product), _bytes(vendor)
        rows = self._walk()
        for fields, feat in self._table if table else rows:
            raw = feat.raw
            if (local_only and not feat.local) or (k is not None and raw.key != k) or \
                    (p is not None and raw.product != p) or (v is not None and raw.vendor != v):
                continue
            yield fields, feat

    def features(self, key: Optional[Text] = None, product: Optional[Text] = None,
                 vendor: Optional[Text] = None, local_only: bool = False) -> List[Feature]:
        """The records the selection matches (whole texts, byte for byte),
        one Feature each, in the order of `kovhasp features`: keys as the
        page first names them, a key's products likewise, each product's
        records in page order."""
        with _no_collection():
            return [f for _, f in self._select(key, product, vendor, local_only)]

    def records(self, key: Optional[Text] = None, product: Optional[Text] = None,
                vendor: Optional[Text] = None, local_only: bool = False) -> List[Record]:
        """The same selection as copies of the records, in page order (as
        the block holds them)."""
        return [_make(Record, _RECORD_FIELDS, f[:8] + (tuple(f[8:14]), tuple(f[14:20]), feat.raw.key, feat.raw.vendor,
                                                       feat.raw.product))
                for f, feat in self._select(key, product, vendor, local_only, table=False)]

    def keys(self, local_only: bool = False) -> List[str]:
        """The key identifiers, each once, first seen first."""
        return list(dict.fromkeys(f.key for f in self.features(local_only=local_only)))

    def products(self, key: Optional[Text] = None, local_only: bool = False) -> List[str]:
        """The product names (of one key, or of all), each once, first seen first."""
        return list(dict.fromkeys(f.product for f in self.features(key=key, local_only=local_only)))

    # ---- the sequence ----------------------------------------------------

    def __len__(self) -> int:
        return len(self._walk())

    @overload
    def __getitem__(self, i: int) -> Feature: ...

    @overload
    def __getitem__(self, i: slice) -> List[Feature]: ...

    def __getitem__(self, i):
        self._walk()
        if isinstance(i, slice):
            return [f for _, f in self._table[i]]
        return self._table[i][1]

    def __iter__(self) -> Iterator[Feature]:
        return iter(self.features())

    def __contains__(self, item) -> bool:
        return item in self.features()

    def __repr__(self) -> str:
        if self._closed:
            return "<FeatureList closed>"
        return f"<FeatureList of {len(self)} records>"

    # ---- the exports, one call each ----------------------------------------

    def _filter(self, key, product, vendor, local_only) -> FeatFilter:
        f = FeatFilter(FF_LOCALITY, 1 if local_only else 0)
        for bit, field, value in ((FF_HASPID, "haspid", key), (FF_PRNAME, "prname", product), (FF_VEN, "ven", vendor)):
            if value is not None:
                f.mask |= bit
                setattr(f, field, _bytes(value))
        return f

    def count(self, key: Optional[Text] = None, product: Optional[Text] = None,
              vendor: Optional[Text] = None, local_only: bool = False) -> int:
        """KovHASPcountFeats_f: the features the selection matches, a run of
        records with one feature number counted once; 0 for an empty list."""
        self._open()
        if not self._block:
            return 0
        return self._lib.KovHASPcountFeats_f(self._block, self._filter(key, product, vendor, local_only))

    def devcount(self, local_only: bool = False) -> int:
        """KovHASPdevcount: runs of records of one key; 0 for an empty list."""
        self._open()
        return self._lib.KovHASPdevcount(self._block, int(local_only)) if self._block else 0

    def _names(self, block, found) -> List[bytes]:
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
            self._lib.KovHASPfreeSList(block)

    def devnames(self, local_only: bool = False) -> List[bytes]:
        """KovHASPdevnames: a key once per run of its records (A, B, A)."""
        self._open()
        found = c_int(0)
        return self._names(self._lib.KovHASPdevnames(self._block, int(local_only), found), found)

    def prodnames(self, key: Optional[Text] = None, local_only: bool = False) -> List[bytes]:
        """KovHASPprodnames: distinct product names, at most 255."""
        self._open()
        found = c_int(0)
        return self._names(self._lib.KovHASPprodnames(self._block, int(local_only), _bytes(key), found), found)

    def keyserie(self, key: Text, local_only: bool = False) -> Optional[bytes]:
        """KovHASPkeyserie: the vendor text of the key's first record (cut
        to 255 bytes, as the library's buffer here holds), or None."""
        self._open()
        buf = ctypes.create_string_buffer(256)
        if not self._block or self._lib.KovHASPkeyserie(self._block, int(local_only), _bytes(key), buf, 256) != 0:
            return None
        return buf.value
