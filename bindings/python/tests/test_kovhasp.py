import ctypes
import datetime
import json
import os
import subprocess
import sys
import threading

import pytest

import kovhasp


def layout_of(struct, pointer_size, platform):
    """{name: size or offset} of a binding structure as ctypes lays it out
    for platform (sys.platform), with every pointer field taken as
    pointer_size bytes wide and the packing the binding takes there."""
    stand_in = {4: ctypes.c_uint32, 8: ctypes.c_uint64}[pointer_size]
    pack = kovhasp._packing(platform, pointer_size)

    def rebuilt(s):
        fields = []
        for name, ctype in s._fields_:
            if ctype in (ctypes.c_void_p, ctypes.c_char_p):
                ctype = stand_in
            elif isinstance(ctype, type) and issubclass(ctype, ctypes.Structure):
                ctype = rebuilt(ctype)
            fields.append((name, ctype))
        return type(s.__name__, (ctypes.Structure,), {"_pack_": pack, "_fields_": fields})

    r = rebuilt(struct)
    table = {struct.__name__: ctypes.sizeof(r)}
    for name, _ in struct._fields_:
        table[f"{struct.__name__}.{name}"] = getattr(r, name).offset
    return table


def test_structures_match_the_header_on_each_target(layouts):
    native, bits32, win64 = layouts
    ours = {}
    for s in kovhasp.STRUCTURES:
        ours[s.__name__] = ctypes.sizeof(s)
        ours.update({f"{s.__name__}.{n}": getattr(s, n).offset for n, _ in s._fields_})
    assert ours == native
    targets = {"linux 32": ("linux", 4, bits32), "windows 32": ("win32", 4, bits32), "windows 64": ("win32", 8, win64)}
    for target, (platform, pointer_size, table) in targets.items():
        modelled = {}
        for s in kovhasp.STRUCTURES:
            modelled.update(layout_of(s, pointer_size, platform))
        assert modelled == table, target
    # The released offsets, written out so that no table can move them.
    released = {
        "linux 32": ("linux", 4, 84, 88, 92, 96, 20),
        "linux 64": ("linux", 8, 84, 92, 100, 108, 32),
        "windows 32": ("win32", 4, 84, 88, 92, 96, 20),
        "windows 64": ("win32", 8, 88, 96, 104, 112, 32),
    }
    for target, (platform, pointer_size, haspid, ven, prname, size, filter_size) in released.items():
        record = layout_of(kovhasp.FeatRecord, pointer_size, platform)
        got = (record["FeatRecord.haspid"], record["FeatRecord.ven"], record["FeatRecord.prname"], record["FeatRecord"])
        assert got == (haspid, ven, prname, size), target
        assert layout_of(kovhasp.FeatFilter, pointer_size, platform)["FeatFilter"] == filter_size, target


def test_lists_the_sample_page_as_the_tool_does(sample, env):
    with open(env("KOVHASP_EXPECTED_SCAN")) as f:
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
                "local": f.local, "address": f.address, "access": None if f.access is None else list(f.access),
                "unusable": f.unusable, "licence": {"kind": lic.kind, "count": lic.count, "start": d(lic.start),
                                                    "end": d(lic.end), "text": lic.text}}

    # The members the binding mirrors; the tool adds others.
    def mirrored(row):
        kept = {k: row[k] for k in ("key", "vendor", "product", "feature", "local", "address", "access", "unusable")}
        kept["licence"] = {k: row["licence"][k] for k in ("kind", "count", "start", "end", "text")}
        return kept

    assert [as_json(f) for f in features] == [mirrored(row) for row in tool]
    period = features[2]
    assert period.licence.start == datetime.datetime(2026, 1, 29, 15, 46)
    assert period.licence.end == datetime.datetime(2026, 2, 28, 9, 5)
    assert [f.address for f in features[::4]] == ["127.0.0.1", "192.168.1.20", "10.0.0.7"]
    ends = features[8].licence
    assert (ends.kind, ends.end, ends.text) == ("expiration", datetime.datetime(2027, 1, 31, 23, 59),
                                                "Expiration Date: Sun Jan 31, 2027 23:59")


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


def test_unreachable_licence_manager_raises_its_outcome():
    with pytest.raises(kovhasp.ScanError) as e:
        kovhasp.scan()
    assert e.value.outcome == "refused" and e.value.http_status == 0


@pytest.mark.parametrize("options, outcome", [
    (["--piece", "16", "--stall", "30000"], "timeout"),  # a few bytes, then quiet past the deadline
    (["--deaf", "30000"], "timeout"),
    (["--close"], "closed"),
])
def test_a_failed_scan_raises_its_outcome_within_the_timeout(serve, env, options, outcome):
    serve(env("KOVHASP_BINDING_PAGES") + "/split-key.http", *options)
    with pytest.raises(kovhasp.ScanError) as e:
        kovhasp.scan(timeout=1)
    assert e.value.outcome == outcome


def test_an_empty_page_gives_an_empty_list(serve, tmp_path):
    page = tmp_path / "empty.http"
    page.write_bytes(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[\n]\n")
    serve(str(page))
    with kovhasp.scan(timeout=5) as found:
        assert len(found) == 0 and not found.keys() and not found.products() and not found.features()
        assert found.count() == 0 and found.devnames() == [] and found.records() == []


def test_licences_in_the_services_own_words(serve, env):
    serve(env("KOVHASP_BINDING_PAGES") + "/licence-words.http")
    with kovhasp.scan(timeout=5) as found:
        lic = [f.licence for f in found]
    day = datetime.datetime
    assert lic == [
        kovhasp.Licence("expiration", None, None, day(2027, 1, 31, 23, 59), "Expiration Date: Sun Jan 31, 2027 23:59"),
        kovhasp.Licence("expired", None, None, None, "Expired"),
        kovhasp.Licence("period", 14, day(2027, 3, 1, 8, 0), day(2027, 3, 15, 8, 0),
                        "Time Period (14 days) Start: Mon Mar 1, 2027 8:00 End: Mon Mar 15, 2027 8:00"),
        kovhasp.Licence("other", None, None, None, "Subscription pending"),
        kovhasp.Licence("other", None, None, None, None),  # no lic member at all
    ]


@pytest.mark.parametrize("call, error", [
    (lambda: kovhasp.scan(local_only="no"), TypeError),
    (lambda: kovhasp.scan(local_only=None), TypeError),
    (lambda: kovhasp.scan(timeout="5"), TypeError),
    (lambda: kovhasp.scan(timeout=True), TypeError),
    (lambda: kovhasp.scan(timeout=0), ValueError),
    (lambda: kovhasp.scan(timeout=-1), ValueError),
    (lambda: kovhasp.scan(timeout=float("nan")), ValueError),
])
def test_scan_refuses_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


def test_queries_refuse_wrong_types_and_nul(sample):
    with kovhasp.scan(timeout=5) as found:
        for query in (found.features, found.count, found.records):
            for bad in (1, 3.5, ["314159265"], object()):
                with pytest.raises(TypeError):
                    query(key=bad)
            with pytest.raises(TypeError):
                query(local_only="no")
            # A NUL would cut the text in C: the key would read as "3141".
            for nul in ("3141\x0059265", b"3141\x0059265"):
                with pytest.raises(ValueError):
                    query(key=nul)
        for query in (lambda k: found.prodnames(k), lambda k: found.keyserie(k)):
            with pytest.raises(TypeError):
                query(42)
            with pytest.raises(ValueError):
                query("3141\x00")
        with pytest.raises(TypeError):
            found.keyserie(None)
        assert found.count(local_only=1) == found.count(local_only=True) == 4


def test_close_racing_queries_raises_value_error_in_the_other_threads(sample):
    # Each round: 8 threads query one list while this thread closes it;
    # every query returns or raises ValueError, and the process lives.
    for _ in range(20):
        found = kovhasp.scan(timeout=5)
        start = threading.Barrier(9)
        errors, others = [], []

        def query(i):
            start.wait()
            calls = (found.count, found.devnames, found.prodnames, found.features, found.records,
                     found.devcount, lambda: found.keyserie("314159265"), lambda: len(found))
            try:
                for _ in range(200):
                    calls[i % len(calls)]()
            except ValueError:
                errors.append(i)
            except Exception as e:  # anything else is a fault
                others.append(repr(e))

        threads = [threading.Thread(target=query, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        start.wait()
        found.close()
        for t in threads:
            t.join()
        assert others == []
        with pytest.raises(ValueError):
            found.count()


def test_the_source_tree_imports_as_it_is(env):
    # No _version.py there: the versions come from the tree's own files.
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    assert not os.path.exists(os.path.join(source, "kovhasp", "_version.py"))
    out = subprocess.run([sys.executable, "-c", "import kovhasp; print(kovhasp.__version__, kovhasp.MODULE)"],
                         capture_output=True, text=True, cwd=source, check=True,
                         env={**os.environ, "PYTHONPATH": source}).stdout.split()
    assert out == [kovhasp.__version__, kovhasp.MODULE]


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
    found.devnames(), found.prodnames(), found.features(), found.count()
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
        assert kinds == [(3, "expired"), (3, "period"), (4, "perpetual")]
        assert found.count() == 2  # the library counts the run of feature 3 once


def test_texts_that_are_not_utf8_keep_their_bytes(serve, env):
    serve(env("KOVHASP_BINDING_PAGES") + "/not-utf8.http")
    with kovhasp.scan() as found:
        rows = found.features()
        assert [f.raw for f in rows] == [
            kovhasp.Raw(b"6180\x80339", b"7005", b"Caf\xe9", b"Perpetual"),
            kovhasp.Raw(b"618033988", b"70\xc3", b"Plain", b"Perpetual"),
            kovhasp.Raw(b"618033988", b"7005", b"\xff\xfeWide", b"Perpetual"),
            kovhasp.Raw(b"618033988", b"7005", b"Sur\xed\xa0\x80rogate", b"Perpetual"),
        ]
        assert rows[3].product == "Sur\ufffd\ufffd\ufffdrogate"  # one for each maximal ill-formed part
        assert [f.key for f in rows][0] == "6180\ufffd339" and rows[1].vendor == "70\ufffd"
        # Selections by the exact bytes find each record; by its decoded text, not.
        assert [f.feature for f in found.features(key=b"6180\x80339")] == [1]
        assert [f.feature for f in found.features(vendor=b"70\xc3")] == [2]
        assert [f.feature for f in found.features(product=b"\xff\xfeWide")] == [3]
        assert found.features(key="6180\ufffd339") == []
        assert found.count(vendor=b"70\xc3") == 1
