#!/usr/bin/env python3
"""The kovhasp tool as a user runs it, against pages of our own.

    cli_test.py CASE --tool PATH --isolate PATH [--wine] --sample PAGE --example PAGE
                --work DIR

Every run of the tool goes through tests/isolate, so 127.0.0.1:1947 is the
test's own: served by the licence manager emulator (--serve PAGE) or by nothing.
Exits 0 when every check of CASE holds, 1 otherwise.
"""
import argparse
import calendar
import concurrent.futures
import datetime
import json
import os
import re
import subprocess
import sys

ARGS = None
FAILURES = []

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return ok


def page(name, body):
    """Writes HEAD + body (bytes) to a page file of this case; returns its path."""
    path = os.path.join(ARGS.work, name)
    with open(path, "wb") as f:
        f.write(HEAD + body)
    return path


def run(args, serve=None):
    """Runs the tool once; returns (status, stdout bytes, stderr text)."""
    cmd = [ARGS.isolate] + (["--wine"] if ARGS.wine else [])
    if serve:
        cmd += ["--serve", serve]
    cmd += [ARGS.tool] + args
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def run_all(jobs):
    """Runs (args, serve) jobs side by side, each in its own namespace."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(lambda j: run(*j), jobs))


def parse_json(out, what):
    try:
        # Strict: bytes that are no UTF-8 fail here.
        return json.loads(out.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        check(False, "%s: not JSON (%s): %r" % (what, e, out[:200]))
        return None


def objects(path):
    """The feature objects of a page whose body is a JSON array."""
    with open(path, "rb") as f:
        text = f.read()
    return json.loads(text[text.index(b"\r\n\r\n" if b"\r\n\r\n" in text else b"\n\n"):])


def entry(key, vendor, product, feature, local, access, unusable, kind, count=None, start=None,
          end=None):
    return {"key": key, "vendor": vendor, "product": product, "feature": feature, "local": local,
            "access": access, "unusable": unusable,
            "licence": {"kind": kind, "count": count, "start": start, "end": end}}


SAMPLE_FEATURES = [
    entry("314159265", "48213", "Kovhasp Demo", 0, True, ["Loc", "Net"], False, "perpetual"),
    entry("314159265", "48213", "Kovhasp Demo", 10, True, ["Loc"], False, "executions", 25),
    entry("314159265", "48213", "Reporting", 11, True, ["Loc", "Net", "Disp"], False, "period", 30,
          "2026-01-29T15:46", "2026-02-28T09:05"),
    entry("271828182", "42", "Reporting", 5, False, ["Net"], True, "other", 7),
    entry("271828182", "42", "", 6, False, ["Net", "Disp"], False, "other"),
]


def licence_of(text):
    """The licence a well-formed licence text states, read here by other means
    than the library's: fixed forms and Python's own date parsing."""
    def date(t):
        return datetime.datetime.strptime(t.strip(), "%a %b %d, %Y %H:%M").strftime("%Y-%m-%dT%H:%M")

    if text.startswith("Perpetual"):
        return {"kind": "perpetual", "count": None, "start": None, "end": None}
    m = re.match(r"Execution[^;]*;(\d+)$", text)
    if m:
        return {"kind": "executions", "count": int(m.group(1)), "start": None, "end": None}
    m = re.match(r"Time Period \((\d+) days\)(?: Start: (.*) End: (.*))?$", text)
    if m and m.group(2):
        return {"kind": "period", "count": int(m.group(1)), "start": date(m.group(2)),
                "end": date(m.group(3))}
    if m:
        return {"kind": "other", "count": int(m.group(1)), "start": None, "end": None}
    return {"kind": "other", "count": None, "start": None, "end": None}


def same_features(page_objects, entries, what):
    """Every object of the page with a feature number is one entry, with the
    page's texts, locality, access words, unusable flag and licence."""
    def from_page(o):
        return (o.get("haspid", ""), o.get("ven", ""), o.get("prname", ""), int(o["fid"]),
                o.get("isloc", "1") != "0", o.get("acc", "").split() if "acc" in o else None,
                o.get("unusable", "0") != "0", json.dumps(licence_of(o.get("lic", ""))))

    def from_entry(e):
        return (e["key"], e["vendor"], e["product"], e["feature"], e["local"], e["access"],
                e["unusable"], json.dumps(e["licence"]))

    want = sorted(from_page(o) for o in page_objects if "fid" in o)
    got = sorted(from_entry(e) for e in entries)
    check(want == got, "%s: entries differ from the page's features:\n  want %s\n  got  %s"
          % (what, want, got))


# ---- Cases ------------------------------------------------------------------

def case_sample_json():
    """features --json on the sample: one entry per feature, right licences."""
    status, out, err = run(["features", "--json"], ARGS.sample)
    check(status == 0, "status %d, stderr %r" % (status, err))
    entries = parse_json(out, "features --json")
    if entries is None:
        return
    check(entries == SAMPLE_FEATURES, "entries:\n  want %s\n  got  %s" % (SAMPLE_FEATURES, entries))
    same_features(objects(ARGS.sample), entries, "sample")

    (ks, kout, _), (ps, pout, _) = run_all([(["keys", "--json"], ARGS.sample),
                                            (["products", "--format=json"], ARGS.sample)])
    check(ks == 0 and parse_json(kout, "keys") == [
        {"key": "314159265", "vendor": "48213", "local": True, "products": 2, "features": 3},
        {"key": "271828182", "vendor": "42", "local": False, "products": 2, "features": 2},
    ], "keys --json: %r" % kout)
    check(ps == 0 and parse_json(pout, "products") == [
        {"key": "314159265", "product": "Kovhasp Demo", "features": 2},
        {"key": "314159265", "product": "Reporting", "features": 1},
        {"key": "271828182", "product": "Reporting", "features": 1},
        {"key": "271828182", "product": "", "features": 1},
    ], "products --json: %r" % pout)


def case_example_json():
    """features --json on the rich example page: one entry per feature."""
    status, out, err = run(["features", "--json"], ARGS.example)
    check(status == 0, "status %d, stderr %r" % (status, err))
    entries = parse_json(out, "features --json")
    if entries is not None:
        same_features(objects(ARGS.example), entries, "example")


def case_selection():
    """--key, --product, --vendor and --local reach the library's queries."""
    def ids(out):
        entries = parse_json(out, "selection") or []
        return [(e["key"], e["feature"]) for e in entries]

    cases = [
        (["--key", "271828182"], [("271828182", 5), ("271828182", 6)]),
        (["--product=Reporting"], [("314159265", 11), ("271828182", 5)]),
        (["--vendor", "48213"], [("314159265", 0), ("314159265", 10), ("314159265", 11)]),
        (["--local", "--product", "Reporting"], [("314159265", 11)]),
        (["--key", "271828182", "--product", ""], [("271828182", 6)]),
    ]
    results = run_all([(["features", "--json"] + a, ARGS.sample) for a, _ in cases])
    for (args, want), (status, out, err) in zip(cases, results):
        check(status == 0 and ids(out) == want,
              "features %s: status %d, %s, want %s" % (args, status, ids(out), want))


def case_table():
    """Aligned columns; long texts cut with a mark; --wide shows them whole."""
    long_product = "A product name far too long for its column"
    p = page("long.http", json.dumps([
        {"fid": "1", "haspid": "7", "ven": "v", "prname": long_product, "isloc": "1", "acc": "Loc",
         "lic": "Perpetual"},
        {"fid": "200", "haspid": "7", "ven": "v", "prname": "B", "isloc": "1", "acc": "Net",
         "lic": "Execution;3"},
    ]).encode())
    (s1, out, _), (s2, wide, _) = run_all([(["features"], p), (["features", "--wide"], p)])
    lines = out.decode("utf-8").splitlines()
    check(s1 == 0 and len(lines) == 3, "features: status %d, %r" % (s1, out))
    if len(lines) == 3:
        # Every column starts at the same place on every line.
        head = lines[0]
        for title in ("PRODUCT", "FEATURE", "WHERE", "ACCESS", "LICENCE"):
            col = head.index(title)
            for line in lines[1:]:
                check(line[col - 1] == " " and line[col] != " " or title == "FEATURE",
                      "column %s misplaced: %r" % (title, line))
        check(long_product not in out.decode() and re.search(r"A product name far[a-z ]*\.\.\. ", lines[1]),
              "long product not cut with a mark: %r" % out)
        # Numbers are aligned to the right.
        feat_end = head.index("FEATURE") + len("FEATURE")
        check(lines[1][feat_end - 1] == "1" and lines[2][feat_end - 3:feat_end] == "200",
              "feature numbers not right-aligned: %r" % lines)
    check(s2 == 0 and long_product in wide.decode(), "--wide cut the product: %r" % wide)


# Texts that a page may hold: control bytes, quotes (a double quote inside a
# single-quoted value), backslashes, UTF-8, and bytes that are no UTF-8.
HOSTILE = [
    # (field, raw bytes as the page holds them)
    (b"haspid", b"k\x01\x1b[31m\x7f"),
    (b"ven", b'v"q\\z\t'),
    (b"prname", b"caf\xc3\xa9 \xff\xc3 \xed\xa0\x80 \xe2\x82 \xf0\x9f\x98\x80 \xc2\x9b"),
]


def hostile_page():
    members = b",".join(b"'%s':'%s'" % (k, v) for k, v in HOSTILE)
    return page("hostile.http", b"[{'fid':'3','isloc':'1','acc':'Loc','lic':'Perpetual',"
                + members + b"}]")


def case_hostile_json():
    """JSON stays valid whatever bytes the texts hold; ill-formed UTF-8 is replaced."""
    p = hostile_page()
    (s1, out, err), (s2, kout, _), (s3, pout, _) = run_all(
        [(["features", "--json"], p), (["keys", "--json"], p), (["products", "--json"], p)])
    check(s1 == 0 and s2 == 0 and s3 == 0, "status %d %d %d, %r" % (s1, s2, s3, err))
    for raw in (out, kout, pout):
        check(all(0x20 <= b < 0x7F or b == 0x0A for b in raw), "JSON output not ASCII: %r" % raw)
    entries = parse_json(out, "hostile features")
    want = {k.decode(): v.decode("utf-8", "replace") for k, v in HOSTILE}
    if entries is not None and check(len(entries) == 1, "entries: %r" % entries):
        e = entries[0]
        got = {"haspid": e["key"], "ven": e["vendor"], "prname": e["product"]}
        check(got == want, "texts:\n  want %r\n  got  %r" % (want, got))
    keys = parse_json(kout, "hostile keys")
    check(keys is not None and [k["key"] for k in keys] == [want["haspid"]], "keys: %r" % keys)
    products = parse_json(pout, "hostile products")
    check(products is not None and [p["product"] for p in products] == [want["prname"]],
          "products: %r" % products)


def case_hostile_text():
    """Tables and the Prometheus text carry no control byte from the page."""
    p = hostile_page()
    (s1, table, _), (s2, prom, _) = run_all(
        [(["features", "--wide"], p), (["features", "--format", "prometheus"], p)])
    check(s1 == 0 and s2 == 0, "status %d %d" % (s1, s2))
    check(not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", table), "control byte in table: %r" % table)
    check(b"k\\x01\\x1b[31m\\x7f" in table and b"\\xff\\xc3" in table,
          "hostile bytes not shown as escapes: %r" % table)
    try:
        prom.decode("utf-8")
    except UnicodeDecodeError:
        check(False, "Prometheus text is not UTF-8: %r" % prom)
    check(not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", prom), "control byte in Prometheus: %r" % prom)
    check(b'vendor="v\\"q\\\\z\xef\xbf\xbd"' in prom, "vendor label not escaped: %r" % prom)


def case_prometheus():
    """One info series per feature, the end time where there is one."""
    status, out, err = run(["features", "--format", "prometheus"], ARGS.sample)
    check(status == 0, "status %d, %r" % (status, err))
    text = out.decode("utf-8")
    sample = re.compile(r'^([a-z_]+)\{((?:[a-z_]+="(?:[^"\\]|\\.)*",?)*)\} (-?[0-9]+)$')
    families, series = {}, []
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            check(name not in families and kind == "gauge", "TYPE line: %r" % line)
            families[name] = kind
        elif line.startswith("# HELP ") or line == "":
            continue
        elif line.startswith("kovhasp_features "):
            check(line == "kovhasp_features 5", "count: %r" % line)
        else:
            m = sample.match(line)
            if check(m is not None and m.group(1) in families, "sample line: %r" % line):
                labels = dict(re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', m.group(2)))
                series.append((m.group(1), labels, int(m.group(3))))
    info = [l for n, l, v in series if n == "kovhasp_feature_info" and v == 1]
    check(sorted(int(l["feature"]) for l in info) == [0, 5, 6, 10, 11], "info series: %r" % info)
    ends = [(l["feature"], v) for n, l, v in series if n == "kovhasp_feature_licence_end_seconds"]
    check(ends == [("11", calendar.timegm((2026, 2, 28, 9, 5, 0)))], "end times: %r" % ends)
    execs = [(l["feature"], v) for n, l, v in series if n == "kovhasp_feature_executions"]
    check(execs == [("10", 25)], "executions: %r" % execs)


def case_exit_status():
    """0 found, 1 nothing found (with the reason), 2 usage error; --help for each command."""
    empty = page("no-feature.http", b'[{"ndx":"1","haspid":"9"}]')
    remote = page("remote.http", b'[{"fid":"1","haspid":"9","isloc":"0"}]')
    unreachable = "licence manager at 127.0.0.1:1947 is unreachable or lists no feature"
    cases = [
        # (args, page or None, status, in stderr, stdout: b"..." exactly, or ("has", b"..."))
        (["keys"], ARGS.sample, 0, None, ("has", b"314159265")),
        (["products"], ARGS.sample, 0, None, ("has", b"Kovhasp Demo")),
        (["features"], ARGS.sample, 0, None, ("has", b"LICENCE")),
        (["features"], None, 1, unreachable, b""),
        (["keys", "--json"], None, 1, unreachable, b"[]\n"),
        (["features", "--format", "prometheus"], None, 1, unreachable,
         ("has", b"\nkovhasp_features 0\n")),
        (["products"], empty, 1, unreachable, b""),
        (["features", "--key", "nosuch"], ARGS.sample, 1, "no feature matches", b""),
        (["keys", "--local"], remote, 1, "no feature matches", b""),
        (["features", "--json", "--vendor", "nosuch"], ARGS.sample, 1, "no feature matches",
         b"[]\n"),
        # Usage errors come before any scan, so no service is needed.
        ([], None, 2, "Usage: kovhasp COMMAND", b""),
        (["licences"], None, 2, "unknown command 'licences'", b""),
        (["keys", "--key", "1"], None, 2, "unknown option '--key'", b""),
        (["products", "--vendor", "1"], None, 2, "unknown option '--vendor'", b""),
        (["features", "--key"], None, 2, "'--key' needs a value", b""),
        (["features", "--format", "xml"], None, 2, "unknown format 'xml'", b""),
        (["keys", "--format", "prometheus"], None, 2, "unknown format 'prometheus'", b""),
        (["features", "--local=1"], None, 2, "takes no value", b""),
        (["features", "extra"], None, 2, "unknown option 'extra'", b""),
        (["features", "--jsn"], None, 2, "Try 'kovhasp features --help'", b""),
        # Help asks for no scan either.
        (["--help"], None, 0, None, ("has", b"Usage: kovhasp COMMAND")),
        (["keys", "--help"], None, 0, None, ("has", b"Usage: kovhasp keys")),
        (["products", "--help"], None, 0, None, ("has", b"--key ID")),
        (["features", "-h"], None, 0, None, ("has", b"--vendor TEXT")),
        (["features", "--key", "1", "--help"], None, 0, None, ("has", b"prometheus")),
        (["--version"], None, 0, None, b"kovhasp 1.1.1\n"),
    ]
    results = run_all([(c[0], c[1]) for c in cases])
    for (args, _, status, in_err, want_out), (got, out, err) in zip(cases, results):
        what = "kovhasp %s" % " ".join(args)
        check(got == status, "%s: status %d, want %d (stderr %r)" % (what, got, status, err))
        if in_err is not None:
            check(in_err in err, "%s: stderr %r lacks %r" % (what, err, in_err))
        if isinstance(want_out, tuple):
            check(want_out[1] in out, "%s: stdout lacks %r: %r" % (what, want_out[1], out))
        else:
            check(out == want_out, "%s: stdout %r, want %r" % (what, out, want_out))


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--tool", required=True)
    ap.add_argument("--isolate", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--sample", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--work", required=True)
    ARGS = ap.parse_args()
    ARGS.work = os.path.join(ARGS.work, ARGS.case)
    os.makedirs(ARGS.work, exist_ok=True)
    CASES[ARGS.case]()
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
