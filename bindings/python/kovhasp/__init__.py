"""The protection keys and licensed features that the local licence manager
reports, read through the Kovhasp library.

    import kovhasp
    with kovhasp.scan() as found:
        for f in found.features(product="Reporting"):
            print(f.key, f.feature, f.licence.kind, f.licence.end)

The library is Kovhasp-1_1_1.dll on Windows and libkovhasp.so.1 elsewhere,
found where the system's loader looks, or the file that KOVHASP_LIBRARY
names.  Every block the library returns is freed through the library itself
(KovHASPfreeFeatList, KovHASPfreeSList), never by this runtime's heap.
"""

import ctypes
import datetime
import os
import sys
from ctypes import POINTER, Structure, c_char_p, c_int, c_int16, c_int32, c_uint, c_uint8, c_uint16, c_uint32, c_void_p

__all__ = ["scan", "FeatureList", "Feature", "Licence", "library"]
__version__ = "1.1.1"

# ---- The structures, exactly as kovhasp.h lays them out (4-byte packing;
# the offsets are those of 32-bit hosts, where pointers are 4 bytes). -------


class LicDate(Structure):
    _pack_ = 4
    _fields_ = [
        ("wday", c_int32),  # 0: 0 Sunday .. 6 Saturday, -1 none
        ("mday", c_int32),  # 4
        ("mon", c_int32),  # 8: 0 January .. 11 December
        ("year", c_int32),  # 12
        ("hour", c_int32),  # 16
        ("min", c_int32),  # 20
    ]  # 24 bytes


class LicTerms(Structure):
    _pack_ = 4
    _fields_ = [
        ("kind", c_int32),  # 0: LIC_*
        ("count", c_int32),  # 4: executions or days; -1 none
        ("start", LicDate),  # 8
        ("end", LicDate),  # 32
    ]  # 56 bytes


class FeatRecord(Structure):
    _pack_ = 4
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
        ("haspid", c_void_p),  # 84
        ("ven", c_void_p),  # 88 (64-bit: 92)
        ("prname", c_void_p),  # 92 (64-bit: 100)
    ]  # 96 bytes (64-bit: 108)


class FeatList(Structure):
    _pack_ = 4
    _fields_ = [
        ("slots", c_uint32),  # 0
        ("count", c_uint32),  # 4: records that follow at offset 8
    ]  # 8 bytes


class FeatDesc(Structure):
    _pack_ = 4
    _fields_ = [
        ("fid", c_int32),  # 0
        ("acc", c_uint16),  # 4
        ("unusable", c_int16),  # 6
        ("lic", LicTerms),  # 8
    ]  # 64 bytes


class FeatFilter(Structure):
    _pack_ = 4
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


def library():
    """The loaded library, its thirteen exports declared (cdecl)."""
    global _library
    if _library is None:
        name = os.environ.get("KOVHASP_LIBRARY") or (
            "Kovhasp-1_1_1.dll" if sys.platform == "win32" else "libkovhasp.so.1"
        )
        lib = ctypes.CDLL(name)
        for export, (restype, argtypes) in _EXPORTS.items():
            fn = getattr(lib, export)
            fn.restype, fn.argtypes = restype, argtypes
        _library = lib
    return _library


# Texts cross the boundary as bytes; names come back as str, and bytes that
# are no UTF-8 survive the round trip as surrogates.
def _text(b):
    return b.decode("utf-8", "surrogateescape")


def _bytes(s):
    return None if s is None else s.encode("utf-8", "surrogateescape")


# ---- What a host reads --------------------------------------------------------


class Licence:
    """A feature's licence terms: kind is "perpetual", "executions", "period"
    or "other"; count the executions or days (None when the text gives none);
    start and end the dates of a period, as datetime (no zone), or None."""

    __slots__ = ("kind", "count", "start", "end")
    _KINDS = {LIC_PERPETUAL: "perpetual", LIC_EXECUTION: "executions", LIC_PERIOD: "period"}

    def __init__(self, terms):
        self.kind = self._KINDS.get(terms.kind, "other")
        self.count = None if terms.kind == LIC_PERPETUAL or terms.count < 0 else terms.count
        self.start = self._date(terms, terms.start)
        self.end = self._date(terms, terms.end)

    @staticmethod
    def _date(terms, d):
        if terms.kind != LIC_PERIOD:
            return None
        try:
            return datetime.datetime(d.year, d.mon + 1, d.mday, d.hour, d.min)
        except ValueError:  # not looked for, not found, or numbers that form no date
            return None

    def __repr__(self):
        return f"Licence(kind={self.kind!r}, count={self.count!r}, start={self.start!r}, end={self.end!r})"


class Feature:
    """One feature of one key, named like the members of `kovhasp features
    --json`; address is the key's IPv4 address as text, None when the page
    gives none; access the words "Loc", "Net", "Disp" it has, or None when
    the page gives no access at all."""

    __slots__ = ("key", "vendor", "product", "feature", "local", "address", "access", "unusable", "licence")

    def __init__(self, key, vendor, product, desc, local, address):
        self.key, self.vendor, self.product = key, vendor, product
        self.feature = desc.fid
        self.local = local
        self.address = address
        self.access = (
            None
            if desc.acc == 0xFFFF
            else [w for bit, w in ((ACC_LOC, "Loc"), (ACC_NET, "Net"), (ACC_DISP, "Disp")) if desc.acc & bit]
        )
        self.unusable = bool(desc.unusable)
        self.licence = Licence(desc.lic)

    def __repr__(self):
        return f"Feature(key={self.key!r}, product={self.product!r}, feature={self.feature})"


def scan(local_only=False):
    """Asks the licence manager for its feature table once.  The result is
    empty when the licence manager is unreachable or lists no feature."""
    lib = library()
    return FeatureList(lib, lib.KovHASPscandev(1 if local_only else 0))


def _distinct(names):
    return list(dict.fromkeys(names))


class FeatureList:
    """The result of one scan; frees itself (close(), the end of a with
    block, or when collected).  len() is the number of records."""

    def __init__(self, lib, block):
        self._lib = lib
        self._block = block

    def close(self):
        if self._block:
            self._lib.KovHASPfreeFeatList(self._block)
            self._block = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_block", None):
            self.close()

    def __len__(self):
        return FeatList.from_address(self._block).count if self._block else 0

    def records(self):
        """The records as the library laid them out (FeatRecord views into
        the list: valid until it is closed)."""
        if not self._block:
            return []
        return list((FeatRecord * len(self)).from_address(self._block + ctypes.sizeof(FeatList)))

    def _names(self, block, found):
        if not block:
            if found.value > 0:
                raise MemoryError("the library could not allocate a name list")
            return []
        try:
            names = ctypes.cast(block, _SLIST)
            out = []
            while names[len(out)] is not None:
                out.append(_text(names[len(out)]))
            return out
        finally:
            self._lib.KovHASPfreeSList(block)

    def keys(self, local_only=False):
        """The key identifiers, each once, first seen first."""
        found = c_int(0)
        return _distinct(self._names(self._lib.KovHASPdevnames(self._block, int(local_only), found), found))

    def products(self, key=None, local_only=False):
        """The product names (of one key, or of all), each once."""
        found = c_int(0)
        block = self._lib.KovHASPprodnames(self._block, int(local_only), _bytes(key), found)
        return _distinct(self._names(block, found))

    def _filter(self, key, product, vendor, local_only):
        f = FeatFilter(FF_LOCALITY, 1 if local_only else 0)
        for bit, field, value in ((FF_HASPID, "haspid", key), (FF_PRNAME, "prname", product), (FF_VEN, "ven", vendor)):
            if value is not None:
                f.mask |= bit
                setattr(f, field, _bytes(value))
        return f

    def count(self, key=None, product=None, vendor=None, local_only=False):
        """The number of features the selection matches."""
        if not self._block:
            return 0
        return self._lib.KovHASPcountFeats_f(self._block, self._filter(key, product, vendor, local_only))

    def _descs(self, selection):
        n = self._lib.KovHASPcountFeats_f(self._block, selection)
        descs = (FeatDesc * max(n, 1))()
        got = self._lib.KovHASPgetFeatdescs_f(self._block, selection, descs, n)
        return descs[: min(got, n)]

    def features(self, key=None, product=None, vendor=None, local_only=False):
        """The features the selection matches, by key, product and vendor
        text, key by key and product by product, as the library's feature
        queries count them: a run of records with one feature number is one
        feature (where `kovhasp features` shows every record)."""
        if not self._block:
            return []
        records = self.records()
        # Vendor texts belong to records, and no query lists them: take them
        # from the records, then let the library select by each in turn.
        if vendor is not None:
            vendors = [vendor]
        else:
            vendors = _distinct(_text(ctypes.string_at(r.ven, r.venLen)) for r in records)
        local = set(self.keys(local_only=True))
        address = {}
        for r in records:
            address.setdefault(_text(ctypes.string_at(r.haspid, r.haspidLen)), bytes(r.ip))
        rows = []
        for k in [key] if key is not None else self.keys(local_only):
            key_vendors = [v for v in vendors if self.count(k, None, v, local_only) > 0]
            ip = address.get(k, b"\0\0\0\0")
            dotted = None if ip == b"\0\0\0\0" else ".".join(str(b) for b in ip)
            for p in [product] if product is not None else self.products(k, local_only):
                for v in key_vendors:
                    for d in self._descs(self._filter(k, p, v, local_only)):
                        rows.append(Feature(k, v, p, d, k in local, dotted))
        return rows
