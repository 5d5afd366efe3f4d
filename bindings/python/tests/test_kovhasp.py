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
        return type(s.__name__, (ctypes.Structure,), {"_fields_": fields})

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
    # x64 Windows, as the 64-bit DLL lays them out.
    assert layout_of(kovhasp.FeatRecord, 8)["FeatRecord.haspid"] == 88
    assert layout_of(kovhasp.FeatRecord, 8)["FeatRecord"] == 112


def test_lists_the_sample_page_as_the_tool_does(sample, env):
    with open(env("KOVHASP_EXPECTED")) as f:
        expected = [line.rstrip("\n").split("\t") for line in f]
    tool = json.loads(subprocess.run([env("KOVHASP_TOOL"), "features", "--json"], check=True,
                                     capture_output=True).stdout)

    with kovhasp.scan() as found:
        features = found.features()
        assert len(found) == 10 and list(found) == features and found[2] == features[2]
        assert found.keys() == ["314159265", "271828182", "161803398"]
        assert found.products("271828182") == ["Reporting", "Analytics"]
        assert found.devnames() == [b"314159265", b"271828182", b"161803398"]
        assert found.prodnames("271828182") == [b"Reporting", b"Analytics"]
        assert found.keyserie("161803398") == b"1001" and found.keyserie("none") is None
        assert found.devcount() == 3

    assert [[f.key, f.vendor, f.product, str(f.feature), f.licence.kind] for f in features] == expected

    def as_json(f):
        d = lambda t: t and t.strftime("%Y-%m-%dT%H:%M")
        lic = f.licence
        return {"key": f.key, "vendor": f.vendor, "product": f.product, "feature": f.feature,
                "local": f.local, "access": None if f.access is None else list(f.access), "unusable": f.unusable,
                "licence": {"kind": lic.kind, "count": lic.count, "start": d(lic.start), "end": d(lic.end)}}

    # The members the binding mirrors; the tool may add others.
    def mirrored(row):
        kept = {k: row[k] for k in ("key", "vendor", "product", "feature", "local", "access", "unusable")}
        kept["licence"] = {k: row["licence"][k] for k in ("kind", "count", "start", "end")}
        # The tool reads the service's own words for two more kinds; the
        # library's terms, which the binding gives, call them "other".
        if kept["licence"]["kind"] in ("expiration", "expired"):
            kept["licence"].update(kind="other", start=None, end=None)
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
        assert [(r.haspid.decode(), r.fid) for r in found.records(**selection)] == expected
        assert found.count(**selection) == len(expected)  # no repeats on this page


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
    found.devnames(), found.prodnames(), found.features()
    found.close()
    found.close()
    assert len(recording.returned) == 3
    assert sorted(recording.freed) == sorted(recording.returned)

    # Collected without close(): freed all the same.
    kovhasp.scan().devnames()
    import gc
    gc.collect()
    assert sorted(recording.freed) == sorted(recording.returned)


def test_loads_the_library_that_KOVHASP_LIBRARY_names(env):
    assert os.path.realpath(kovhasp.library()._name) == os.path.realpath(env("KOVHASP_LIBRARY"))


def test_every_use_of_a_closed_list_raises(sample):
    found = kovhasp.scan()
    kept = found.features()
    record = found.records()[0]
    found.close()
    uses = [len, list, iter, lambda f: f[0], lambda f: f[1:3], lambda f: kept[0] in f,
            lambda f: f.features(), lambda f: f.records(), lambda f: f.keys(), lambda f: f.products(),
            lambda f: f.count(), lambda f: f.devcount(), lambda f: f.devnames(), lambda f: f.prodnames(),
            lambda f: f.keyserie("314159265"), lambda f: f.index(kept[0]), lambda f: f.__enter__()]
    for use in uses:
        with pytest.raises(ValueError):
            use(found)
    # What was read before stays readable: copies, not views of the block.
    assert kept[0].key == "314159265" and record.haspid == b"314159265"
    assert found.closed and repr(found) == "<FeatureList closed>"


def test_rows_are_frozen_and_typed(sample):
    with kovhasp.scan() as found:
        f = found[0]
    with pytest.raises(AttributeError):
        f.key = "another"
    assert isinstance(f.raw.key, bytes) and isinstance(f.access, tuple)
    assert str(f) == "314159265\t48213\tKovhasp Demo\t0\tperpetual"
    import importlib.resources
    assert (importlib.resources.files("kovhasp") / "py.typed").is_file()


def test_thin_functions_keep_the_library_semantics(serve, env):
    # Split key: the walk lists each key once, the export once per run.
    serve(env("KOVHASP_BINDING_PAGES") + "/split-key.http")
    with kovhasp.scan() as found:
        assert found.keys() == ["173205080", "223606797"]
        assert found.devnames() == [b"173205080", b"223606797", b"173205080"]
        assert found.devcount() == 3


def test_many_products_and_repeats(serve, env):
    serve(env("KOVHASP_BINDING_PAGES") + "/many-products.http")
    with kovhasp.scan() as found:
        assert len(found.products()) == 300 and len(found.prodnames()) == 255
        assert found.count() == 300 == len(found.features())

def test_a_repeated_feature_keeps_both_records(serve, env):
    serve(env("KOVHASP_BINDING_PAGES") + "/repeated-feature.http")
    with kovhasp.scan() as found:
        kinds = [(f.feature, f.licence.kind) for f in found.features()]
        assert kinds == [(3, "other"), (3, "period"), (4, "perpetual")]
        assert found.count() == 2  # the library counts the run of feature 3 once


def test_texts_that_are_not_utf8_keep_their_bytes(serve, env):
    serve(env("KOVHASP_BINDING_PAGES") + "/not-utf8.http")
    with kovhasp.scan() as found:
        rows = found.features()
        assert [f.raw for f in rows] == [
            kovhasp.Raw(b"6180\x80339", b"7005", b"Caf\xe9"),
            kovhasp.Raw(b"618033988", b"70\xc3", b"Plain"),
            kovhasp.Raw(b"618033988", b"7005", b"\xff\xfeWide"),
        ]
        assert [f.key for f in rows][0] == "6180\ufffd339" and rows[1].vendor == "70\ufffd"
        # Selections by the exact bytes find each record; by its decoded text, not.
        assert [f.feature for f in found.features(key=b"6180\x80339")] == [1]
        assert [f.feature for f in found.features(vendor=b"70\xc3")] == [2]
        assert [f.feature for f in found.features(product=b"\xff\xfeWide")] == [3]
        assert found.features(key="6180\ufffd339") == []
        assert found.count(vendor=b"70\xc3") == 1
