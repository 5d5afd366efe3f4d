import ctypes
import datetime
import json
import os
import subprocess

import pytest

import kovhasp


def layout_of(struct, pointer_size):
    """{name: size or offset} of a binding structure as ctypes lays it out,
    with every pointer field taken as pointer_size bytes wide."""
    stand_in = {4: ctypes.c_uint32, 8: ctypes.c_uint64}[pointer_size]

    def rebuilt(s):
        fields = []
        for name, ctype in s._fields_:
            if ctype in (ctypes.c_void_p, ctypes.c_char_p):
                ctype = stand_in
            elif isinstance(ctype, type) and issubclass(ctype, ctypes.Structure):
                ctype = rebuilt(ctype)
            fields.append((name, ctype))
        return type(s.__name__, (ctypes.Structure,), {"_pack_": s._pack_, "_fields_": fields})

    r = rebuilt(struct)
    table = {struct.__name__: ctypes.sizeof(r)}
    for name, _ in struct._fields_:
        table[f"{struct.__name__}.{name}"] = getattr(r, name).offset
    return table


def test_structures_match_the_header_on_this_host_and_on_32_bit_hosts(layouts):
    native, bits32 = layouts
    ours, ours32 = {}, {}
    for s in kovhasp.STRUCTURES:
        ours[s.__name__] = ctypes.sizeof(s)
        ours.update({f"{s.__name__}.{n}": getattr(s, n).offset for n, _ in s._fields_})
        ours32.update(layout_of(s, 4))
    assert ours == native
    assert ours32 == bits32
    assert ours32["FeatRecord"] == 96 and ours32["FeatFilter"] == 20


def test_lists_the_sample_page_as_the_tool_does(sample, env):
    with open(env("KOVHASP_EXPECTED")) as f:
        expected = [line.rstrip("\n").split("\t") for line in f]
    tool = json.loads(subprocess.run([env("KOVHASP_TOOL"), "features", "--json"], check=True,
                                     capture_output=True).stdout)

    with kovhasp.scan() as found:
        features = found.features()
        assert len(found) == 10
        assert found.keys() == ["314159265", "271828182", "161803398"]
        assert found.products("271828182") == ["Reporting", "Analytics"]

    assert [[f.key, f.vendor, f.product, str(f.feature), f.licence.kind] for f in features] == expected

    def as_json(f):
        d = lambda t: t and t.strftime("%Y-%m-%dT%H:%M")
        lic = f.licence
        return {"key": f.key, "vendor": f.vendor, "product": f.product, "feature": f.feature,
                "local": f.local, "access": f.access, "unusable": f.unusable,
                "licence": {"kind": lic.kind, "count": lic.count, "start": d(lic.start), "end": d(lic.end)}}

    # The members the binding mirrors; the tool may add others.
    def mirrored(row):
        kept = {k: row[k] for k in ("key", "vendor", "product", "feature", "local", "access", "unusable")}
        kept["licence"] = {k: row["licence"][k] for k in ("kind", "count", "start", "end")}
        return kept

    assert [as_json(f) for f in features] == [mirrored(row) for row in tool]
    period = features[2]
    assert period.licence.start == datetime.datetime(2026, 1, 29, 15, 46)
    assert period.licence.end == datetime.datetime(2026, 2, 28, 9, 5)
    assert [f.address for f in features[::4]] == ["127.0.0.1", "192.168.1.20", "10.0.0.7"]


@pytest.mark.parametrize("selection, expected", [
    ({"key": "271828182"}, [("271828182", 0), ("271828182", 5), ("271828182", 6), ("271828182", 7)]),
    ({"product": "Reporting"}, [("314159265", 20), ("271828182", 0), ("271828182", 5)]),
    ({"vendor": "1001"}, [("161803398", 1), ("161803398", 2)]),
    ({"local_only": True}, [("314159265", 0), ("314159265", 10), ("314159265", 11), ("314159265", 20)]),
    ({"key": "314159265", "product": "Reporting", "vendor": "48213"}, [("314159265", 20)]),
    ({"key": "271828182", "local_only": True}, []),
    ({"key": "no such key"}, []),
    ({"vendor": "4821"}, []),  # whole texts only
])
def test_selections(sample, selection, expected):
    with kovhasp.scan() as found:
        got = [(f.key, f.feature) for f in found.features(**selection)]
        assert got == expected
        assert found.count(**selection) == len(expected)


def test_local_scan_keeps_local_keys_only(sample):
    with kovhasp.scan(local_only=True) as found:
        assert found.keys() == ["314159265"]
        assert all(f.local for f in found.features())


def test_unreachable_licence_manager_gives_an_empty_list():
    with kovhasp.scan() as found:
        assert len(found) == 0 and not found.keys() and not found.products() and not found.features()


class Recording:
    """The library, with every block it returns and every free recorded."""

    def __init__(self, lib):
        self._lib, self.returned, self.freed = lib, [], []

    def __getattr__(self, name):
        fn = getattr(self._lib, name)
        if name.startswith("KovHASPfree"):
            return lambda block: (self.freed.append(block), fn(block))[1]
        if name in ("KovHASPscandev", "KovHASPdevnames", "KovHASPprodnames"):
            def call(*args):
                block = fn(*args)
                if block:
                    self.returned.append(block)
                return block
            return call
        return fn


def test_every_block_is_freed_once_through_the_library(sample, monkeypatch):
    recording = Recording(kovhasp.library())
    monkeypatch.setattr(kovhasp, "_library", recording)
    found = kovhasp.scan()
    found.keys(), found.products(), found.features()
    found.close()
    found.close()
    assert len(recording.returned) > 3
    assert sorted(recording.freed) == sorted(recording.returned)
    assert found.features() == [] and len(found) == 0

    # Collected without close(): freed all the same.
    kovhasp.scan().keys()
    import gc
    gc.collect()
    assert sorted(recording.freed) == sorted(recording.returned)


def test_loads_the_library_that_KOVHASP_LIBRARY_names(env):
    assert os.path.realpath(kovhasp.library()._name) == os.path.realpath(env("KOVHASP_LIBRARY"))
