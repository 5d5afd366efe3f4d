#!/usr/bin/env python3
"""The kovhasp tool as a user runs it, against pages of our own.

    cli_test.py CASE --tool PATH --isolate PATH [--wine] --sample PAGE --example PAGE
                --work DIR

Every run of the tool goes through tests/isolate, so 127.0.0.1:1947 is the
test's own: served by the licence manager emulator (--serve PAGE) or by nothing.
Exits 0 when every check of CASE holds, 1 otherwise.
"""
import argparse
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import time

ARGS = None
# The versions where each is written: the product's in CMakeLists.txt, the
# library ABI's in the header.
_TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
VERSION = re.search(rb'project\(Kovhasp VERSION ([0-9.]+) ',
                    open(os.path.join(_TOP, "CMakeLists.txt"), "rb").read()).group(1)
ABI_VERSION = re.search(rb'#define KOVHASP_VERSION_STRING "([^"]+)"',
                        open(os.path.join(_TOP, "include", "kovhasp.h"), "rb").read()).group(1)
VERSION_LINE = b"kovhasp " + VERSION + b" (library " + ABI_VERSION + b")\n"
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


def command(args, serve=None):
    cmd = [ARGS.isolate] + (["--wine64"] if ARGS.wine64 else ["--wine"] if ARGS.wine else [])
    if serve:
        cmd += ["--serve", serve]
    return cmd + [ARGS.tool] + args


def tool_path(path):
    """A file name as the tool sees it (Wine shows the Unix tree as Z:)."""
    return "Z:" + path if ARGS.wine else path


def environment(lm_options=None):
    env = dict(os.environ)
    if lm_options:
        env["KOVHASP_LM_OPTIONS"] = lm_options
    return env


def run(args, serve=None, lm_options=None):
    """Runs the tool once; returns (status, stdout bytes, stderr text).  The
    emulator serving `serve` gets `lm_options` ("--deaf 5000")."""
    p = subprocess.run(command(args, serve), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120, env=environment(lm_options))
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def run_all(jobs):
    """Runs (args, serve[, lm_options]) jobs side by side, each in its own namespace."""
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


def entry(key, vendor, product, feature, local, address, access, unusable, kind, count=None,
          start=None, end=None, days_left=None, expired=None, text=None, repeat=1, state="ok"):
    return {"key": key, "vendor": vendor, "product": product, "feature": feature, "local": local,
            "address": address, "access": access, "unusable": unusable,
            "licence": {"kind": kind, "count": count, "start": start, "end": end, "text": text},
            "repeat": repeat, "days_left": days_left, "expired": expired, "state": state}


# As of SAMPLE_NOW, feature 11's licence has 7 days and 23 hours left.
SAMPLE_NOW = "2026-02-20T10:00"
SAMPLE_FEATURES = [
    entry("314159265", "48213", "Kovhasp Demo", 0, True, "127.0.0.1", ["Loc", "Net"], False,
          "perpetual", text="Perpetual"),
    entry("314159265", "48213", "Kovhasp Demo", 10, True, "127.0.0.1", ["Loc"], False,
          "executions", 25, text="Execution counter;25"),
    entry("314159265", "48213", "Reporting", 11, True, "127.0.0.1", ["Loc", "Net", "Disp"], False,
          "period", 30, "2026-01-29T15:46", "2026-02-28T09:05", 7, False,
          text="Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2026 9:05", state="warning"),
    entry("271828182", "42", "Reporting", 5, False, "192.168.1.20", ["Net"], True, "other", 7,
          text="Time Period (7 days)", state="unusable"),
    entry("271828182", "42", "", 6, False, "192.168.1.20", ["Net", "Disp"], False, "expired",
          expired=True, text="Expired", state="ended"),
]


def local_seconds(iso):
    """Unix time of "YYYY-MM-DDTHH:MM" read in local time, by Python's clock."""
    return int(time.mktime(time.strptime(iso, "%Y-%m-%dT%H:%M")))


def licence_of(text):
    """The licence a well-formed licence text states, read here by other means
    than the library's: fixed forms and Python's own date parsing."""
    def date(t):
        return datetime.datetime.strptime(t.strip(), "%a %b %d, %Y %H:%M").strftime("%Y-%m-%dT%H:%M")

    def terms(kind, count=None, start=None, end=None):
        return {"kind": kind, "count": count, "start": start, "end": end, "text": text}

    if text is None:
        return {"kind": "other", "count": None, "start": None, "end": None, "text": None}

    if text.startswith("Perpetual"):
        return terms("perpetual")
    m = re.match(r"Execution[^;]*;(\d+)$", text)
    if m:
        return terms("executions", int(m.group(1)))
    m = re.match(r"Time Period \((\d+) days\)(?: Start: (.*) End: (.*))?$", text)
    if m and m.group(2):
        return terms("period", int(m.group(1)), date(m.group(2)), date(m.group(3)))
    if m:
        return terms("other", int(m.group(1)))
    if text.strip() == "Expired":
        return terms("expired")
    m = re.match(r"Expiration Date: (.*)$", text.strip())
    if m:
        try:
            return terms("expiration", end=date(m.group(1)))
        except ValueError:
            pass
    return terms("other")


def same_features(page_objects, entries, what):
    """Every object of the page with a feature number is one entry, with the
    page's texts, locality, access words, unusable flag and licence."""
    def from_page(o):
        return (o.get("haspid", ""), o.get("ven", ""), o.get("prname", ""), int(o["fid"]),
                o.get("isloc", "1") != "0", o.get("ip") if o.get("ip", "0.0.0.0") != "0.0.0.0" else None,
                o.get("acc", "").split() if "acc" in o else None,
                o.get("unusable", "0") != "0", json.dumps(licence_of(o.get("lic"))))

    def from_entry(e):
        return (e["key"], e["vendor"], e["product"], e["feature"], e["local"], e["address"],
                e["access"], e["unusable"], json.dumps(e["licence"]))

    want = sorted(from_page(o) for o in page_objects if "fid" in o)
    got = sorted(from_entry(e) for e in entries)
    check(want == got, "%s: entries differ from the page's features:\n  want %s\n  got  %s"
          % (what, want, got))


# ---- Cases ------------------------------------------------------------------

def case_sample_json():
    """features --json on the sample: one entry per feature, right licences."""
    status, out, err = run(["features", "--json", "--now", SAMPLE_NOW], ARGS.sample)
    check(status == 0, "status %d, stderr %r" % (status, err))
    entries = parse_json(out, "features --json")
    if entries is None:
        return
    check(entries == SAMPLE_FEATURES, "entries:\n  want %s\n  got  %s" % (SAMPLE_FEATURES, entries))
    same_features(objects(ARGS.sample), entries, "sample")

    (ks, kout, _), (ps, pout, _) = run_all([(["keys", "--json"], ARGS.sample),
                                            (["products", "--format=json"], ARGS.sample)])
    check(ks == 0 and parse_json(kout, "keys") == [
        {"key": "314159265", "vendor": "48213", "local": True, "address": "127.0.0.1",
         "products": 2, "features": 3},
        {"key": "271828182", "vendor": "42", "local": False, "address": "192.168.1.20",
         "products": 2, "features": 2},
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
    """--key, --product, --vendor and --local select the records the tool shows."""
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
    promtool_accepts(prom, "hostile")


def exposition(text):
    """Parses the text format strictly: {family: kind}, [(name, labels, value)]."""
    sample = re.compile(r'^([a-z_]+)(?:\{((?:[a-z_]+="(?:[^"\\]|\\.)*",?)*)\})? (-?[0-9.]+)$')
    families, series = {}, []
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            check(name not in families and kind == "gauge", "TYPE line: %r" % line)
            families[name] = kind
        elif line.startswith("# HELP "):
            continue
        else:
            m = sample.match(line)
            if check(m is not None and m.group(1) in families, "sample line: %r" % line):
                labels = dict(re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
                series.append((m.group(1), labels, float(m.group(3))))
    return families, series


def promtool_accepts(text, what):
    p = subprocess.run([ARGS.promtool, "check", "metrics"], input=text, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    # promtool's lint asks for a _total suffix on counters only; ours are gauges.
    check(p.returncode == 0, "%s: promtool check metrics: %s" % (what, p.stdout.decode()))


def case_prometheus():
    """Every family with HELP and TYPE; one info series per record; end and
    start times read in local time; promtool accepts it."""
    status, out, err = run(["features", "--format", "prometheus"], ARGS.sample)
    check(status == 0, "status %d, %r" % (status, err))
    promtool_accepts(out, "sample")
    families, series = exposition(out.decode("utf-8"))
    check(sorted(families) == sorted([
        "kovhasp_up", "kovhasp_scan_failed", "kovhasp_scan_duration_seconds", "kovhasp_features",
        "kovhasp_features_in_state", "kovhasp_feature_info",
        "kovhasp_feature_licence_start_seconds", "kovhasp_feature_licence_end_seconds",
        "kovhasp_feature_executions", "kovhasp_feature_unusable"]), "families: %s" % families)

    def of(name):
        return [(l, v) for n, l, v in series if n == name]

    check(of("kovhasp_up") == [({}, 1)], "up: %r" % of("kovhasp_up"))
    check(of("kovhasp_features") == [({}, 5)], "features: %r" % of("kovhasp_features"))
    states = {l["state"]: v for l, v in of("kovhasp_features_in_state")}
    check(sorted(states) == sorted(["ended", "critical", "warning", "unusable", "executions", "ok"])
          and sum(states.values()) == 5 and states["ended"] >= 1 and states["unusable"] == 1, "states: %r" % states)
    duration = of("kovhasp_scan_duration_seconds")
    check(len(duration) == 1 and 0 < duration[0][1] < 60, "duration: %r" % duration)
    info = of("kovhasp_feature_info")
    check(sorted(int(l["feature"]) for l, v in info) == [0, 5, 6, 10, 11], "info: %r" % info)
    remote = [l for l, v in info if l["feature"] == "5"]
    check(remote == [{"key": "271828182", "vendor": "42", "product": "Reporting", "feature": "5",
                      "local": "0", "address": "192.168.1.20", "access": "Net", "unusable": "1",
                      "licence": "other", "licence_text": "Time Period (7 days)"}],
          "info of feature 5: %r" % remote)
    expired = [l for l, v in info if l["feature"] == "6"]
    check([(l["licence"], l["licence_text"]) for l in expired] == [("expired", "Expired")],
          "info of feature 6: %r" % expired)
    check(all(l["licence_text"] == "" for l, v in info if l["feature"] in ("0", "10", "11")),
          "the library's forms carry no licence_text: %r" % info)
    ends = [(l["feature"], v) for l, v in of("kovhasp_feature_licence_end_seconds")]
    check(ends == [("11", local_seconds("2026-02-28T09:05"))], "end times: %r" % ends)
    starts = [(l["feature"], v) for l, v in of("kovhasp_feature_licence_start_seconds")]
    check(starts == [("11", local_seconds("2026-01-29T15:46"))], "start times: %r" % starts)
    execs = [(l["feature"], v) for l, v in of("kovhasp_feature_executions")]
    check(execs == [("10", 25)], "executions: %r" % execs)
    unusable = sorted((l["feature"], v) for l, v in of("kovhasp_feature_unusable"))
    check(unusable == [("0", 0), ("10", 0), ("11", 0), ("5", 1), ("6", 0)], "unusable: %r" % unusable)

    check(sorted(l["reason"] for l, v in of("kovhasp_scan_failed") if v == 0)
          == ["closed", "http_error", "no_memory", "refused", "reset", "stalled", "stopped", "timeout",
              "too_large", "truncated"],
          "scan_failed: %r" % of("kovhasp_scan_failed"))

    # Unreachable: a valid file that says so, and why.
    status, out, _ = run(["features", "--format", "prometheus"])
    check(status == 4, "unreachable: status %d" % status)
    promtool_accepts(out, "unreachable")
    families, series = exposition(out.decode("utf-8"))
    check(("kovhasp_up", {}, 0) in series and ("kovhasp_features", {}, 0) in series
          and ("kovhasp_scan_failed", {"reason": "refused"}, 1) in series, "unreachable: %r" % series)


def case_exit_status():
    """0 found, 1 nothing found, 4 nothing listens (saying why), 2 usage error;
    help and version for each command."""
    empty = page("no-feature.http", b'[{"ndx":"1","haspid":"9"}]')
    remote = page("remote.http", b'[{"fid":"1","haspid":"9","isloc":"0"}]')
    nothing = "nothing listens on 127.0.0.1:1947"
    no_feature = "the licence manager at 127.0.0.1:1947 answered but lists no feature"
    cases = [
        # (args, page or None, status, in stderr, stdout: b"..." exactly, or ("has", b"..."))
        (["keys"], ARGS.sample, 0, None, ("has", b"314159265")),
        (["products"], ARGS.sample, 0, None, ("has", b"Kovhasp Demo")),
        (["features"], ARGS.sample, 0, None, ("has", b"LICENCE")),
        (["features"], None, 4, nothing, b""),
        (["keys", "--json"], None, 4, nothing, b"[]\n"),
        (["features", "--format", "prometheus"], None, 4, nothing,
         ("has", b"\nkovhasp_features 0\n")),
        (["products"], empty, 1, no_feature, b""),
        (["features", "--format", "prometheus"], empty, 1, no_feature, ("has", b"\nkovhasp_up 1\n")),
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
        (["features", "--timeout", "0"], None, 2, "'--timeout' takes a number of seconds", b""),
        (["features", "--timeout", "nan"], None, 2, "'--timeout' takes a number of seconds", b""),
        (["features", "--now", "2026-02-30T10:00"], None, 2, "'--now' takes a local time", b""),
        (["keys", "--output", ""], None, 2, "'--output' needs a file name", b""),
        (["--version", "extra"], None, 2, "unexpected argument 'extra'", b""),
        (["--help", "licences"], None, 2, "unknown command 'licences'", b""),
        (["service"], None, 2, "service needs install, uninstall or run", b""),
        (["service", "start"], None, 2, "unknown service action 'start'", b""),
        (["service", "uninstall", "--local"], None, 2, "'service uninstall' takes no option", b""),
        (["service", "run", "--remote-addr", "192.0.2.7"], None, 2, "belongs to 'service install'", b""),
        (["serve", "--remote-addr", "192.0.2.7"], None, 2, "unknown option '--remote-addr'", b""),
        # Help asks for no scan either.
        (["--help"], None, 0, None, ("has", b"Usage: kovhasp COMMAND")),
        (["keys", "--help"], None, 0, None, ("has", b"Usage: kovhasp keys")),
        (["--help", "keys"], None, 0, None, ("has", b"Usage: kovhasp keys")),
        (["help", "check"], None, 0, None, ("has", b"--min-executions N")),
        (["products", "--help"], None, 0, None, ("has", b"--key ID")),
        (["features", "-h"], None, 0, None, ("has", b"kovhasp_feature_executions")),
        (["features", "--key", "1", "--help"], None, 0, None, ("has", b"prometheus")),
        (["service", "--help"], None, 0, None, ("has", b"install [OPTION...] | uninstall")),
        (["service", "install", "--help"], None, 0, None, ("has", b"--remote-addr LIST")),
        (["--version"], None, 0, None, VERSION_LINE),
        (["-V"], None, 0, None, VERSION_LINE),
        (["check", "-V"], None, 0, None, VERSION_LINE),
        (["features", "--version"], None, 0, None, VERSION_LINE),
        (["check", "-h"], None, 0, None, ("has", b"-w, --warning RANGE")),
        (["features", "-w", "3"], None, 2, "unknown option '-w'", b""),
        (["features", "-t"], None, 2, "option '-t' needs a value", b""),
        (["features", "-Vx"], None, 2, "unknown option '-Vx'", b""),
        (["serve", "-w", "3", "-c", "7"], None, 2, "fewer than the critical days", b""),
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
    # The three ways of asking for a command's help give the same text.
    helps = run_all([(["features", "--help"], None), (["--help", "features"], None),
                     (["help", "features"], None)])
    check(len(set(out for _, out, _ in helps)) == 1, "help texts differ: %r" % helps)
    check(helps[0][1].count(b"Exit status") == 1, "exit status told twice: %r" % helps[0][1])


def record(key, product, fid, lic="Perpetual", ven="48213", **more):
    o = {"fid": str(fid), "haspid": key, "ven": ven, "prname": product, "isloc": "1",
         "acc": "Loc", "lic": lic}
    o.update(more)
    return o


def case_repeats():
    """Every record shows once, a repeated feature with each of its licences;
    keys, products and features agree; no product past the 255th is lost."""
    page_objects = [
        record("7", "P", 1, "Expired"),
        record("7", "P", 1, "Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Tue Dec 28, 2027 9:05"),
        record("7", "P", 2, "Execution counter;5"),
        record("7", "P", 2, "Execution counter;9"),
        record("8", "Q", 3),
        record("7", "P", 1, "Perpetual", ven="48214"),  # apart, under another vendor
    ] + [record("9", "product %03d" % i, i) for i in range(300)]
    p = page("repeats.http", json.dumps(page_objects).encode())
    (s1, fout, _), (s2, kout, _), (s3, pout, _), (s4, prom, _), (s5, table, _) = run_all([
        (["features", "--json"], p), (["keys", "--json"], p), (["products", "--json"], p),
        (["features", "--format", "prometheus"], p), (["features"], p)])
    check(s1 == s2 == s3 == s4 == s5 == 0, "status %d %d %d %d %d" % (s1, s2, s3, s4, s5))
    entries = parse_json(fout, "features") or []
    check(len(entries) == 306, "features: %d entries" % len(entries))
    same_features(page_objects, entries, "repeats")
    key7 = [(e["feature"], e["licence"]["kind"], e["licence"]["count"], e["vendor"])
            for e in entries if e["key"] == "7"]
    check(key7 == [(1, "expired", None, "48213"), (1, "period", 30, "48213"),
                   (2, "executions", 5, "48213"), (2, "executions", 9, "48213"),
                   (1, "perpetual", None, "48214")], "key 7 in page order: %r" % key7)
    check([e["repeat"] for e in entries if e["key"] == "7"] == [1, 2, 1, 2, 1],
          "repeat numbers of key 7: %r" % [e["repeat"] for e in entries if e["key"] == "7"])
    keys = parse_json(kout, "keys") or []
    products = parse_json(pout, "products") or []
    check([(k["key"], k["products"], k["features"]) for k in keys]
          == [("7", 1, 5), ("8", 1, 1), ("9", 300, 300)], "keys: %r" % keys)
    check(len(products) == 302 and sum(x["features"] for x in products) == 306,
          "products: %d rows, %d features" % (len(products), sum(x["features"] for x in products)))
    for k in keys:
        check(sum(x["features"] for x in products if x["key"] == k["key"]) == k["features"]
              and sum(1 for e in entries if e["key"] == k["key"]) == k["features"],
              "counts of key %s disagree" % k["key"])
    check(len(table.decode().splitlines()) == 307, "table: %d lines" % len(table.decode().splitlines()))
    promtool_accepts(prom, "repeats")
    _, series = exposition(prom.decode("utf-8"))
    info7 = [l.get("repeat") for n, l, v in series if n == "kovhasp_feature_info" and l["key"] == "7"]
    check(info7 == [None, "2", None, "2", None], "repeat labels of key 7: %r" % info7)
    check(sum(1 for n, l, v in series if n == "kovhasp_feature_info") == 306, "info series")


def columns(text):
    """Display columns of a line, as a terminal counts them."""
    import unicodedata
    n = 0
    for ch in text:
        if unicodedata.category(ch) in ("Mn", "Me"):
            continue
        n += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return n


def case_non_ascii():
    """Non-ASCII selections match (the Windows command line is read as
    UTF-16); wide characters keep the columns aligned; bidirectional controls
    are shown escaped."""
    p = page("non-ascii.http", json.dumps([
        record("7", "Caf\u00e9 Pro", 1),
        record("7", "\u65e5\u672c\u8a9e", 2),
        record("7", "evil\u202eorp", 3),
        record("7", "plain", 4),
    ], ensure_ascii=False).encode("utf-8"))
    (s1, sel, err), (s2, table, _) = run_all([(["features", "--json", "--product", "Caf\u00e9 Pro"], p),
                                              (["features"], p)])
    entries = parse_json(sel, "selection") or []
    check(s1 == 0 and [e["feature"] for e in entries] == [1],
          "--product 'Caf\u00e9 Pro': status %d, %r, %r" % (s1, entries, err))
    lines = table.decode("utf-8").splitlines()
    check(s2 == 0 and len(lines) == 5, "table: %r" % table)
    if len(lines) == 5:
        # WHERE starts at the same screen column on every line.
        where = columns(lines[0][:lines[0].index("WHERE")])
        for line in lines[1:]:
            check(columns(line[:line.index("local")]) == where, "columns misaligned: %r" % lines)
    check("\u202e" not in table.decode("utf-8") and b"evil\\xe2\\x80\\xaeorp" in table,
          "bidirectional control reached the terminal: %r" % table)


def case_timeout():
    """A service that holds the connection: the tool gives up at --timeout
    with its own message and status; Prometheus output says the service is down."""
    (s1, out, err), (s2, prom, _) = run_all([
        (["features", "--timeout", "2"], ARGS.sample, "--deaf 4000"),
        (["features", "--format", "prometheus", "--timeout", "1.5"], ARGS.sample, "--deaf 4000")])
    check(s1 == 3 and "did not answer within 2 s" in err, "status %d, %r" % (s1, err))
    check(s2 == 3 and b"\nkovhasp_up 0\n" in prom and b"\nkovhasp_features 0\n" in prom,
          "prometheus: status %d, %r" % (s2, prom))


def case_cut_short():
    """A page whose head declares its length, cut short: a clean close is
    truncated; a reset is reset natively.  Under Wine, whose recv reports a
    reset that comes after the bytes it has taken in as an orderly close, a
    reset reads as truncated, or as reset when Wine catches it.  Whole, it
    lists."""
    body = json.dumps([record("9020", "Drafting", 1), record("9020", "Drafting", 2)]).encode()
    path = os.path.join(ARGS.work, "measured.http")
    with open(path, "wb") as f:
        f.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    cut = os.path.getsize(path) - len(body) // 2
    reset = ("truncated", "reset") if ARGS.wine or ARGS.wine64 else ("reset",)
    said = {"truncated": "closed the connection before its page ended", "reset": "reset the connection"}
    rows = [("a clean close in mid-page", "--stall 50 --piece %d" % cut, ("truncated",)),
            ("a reset in mid-page", "--reset --piece %d" % cut, reset)]
    results = run_all([(["features", "--format", "prometheus"], path, o) for _, o, _ in rows]
                      + [(["features", "--json"], path)])
    for (what, _, reasons), (status, out, err) in zip(rows, results):
        # The reason the text gives is the one the metrics give.
        told = [r for r in reasons if said[r] in err]
        check(status == 5 and len(told) == 1, "%s: status %d, %r" % (what, status, err))
        reason = told[0] if told else reasons[0]
        check(b"\nkovhasp_up 0\n" in out and b'\nkovhasp_scan_failed{reason="%s"} 1\n' % reason.encode() in out,
              "%s: %r" % (what, out))
    status, out, err = results[-1]
    check(status == 0 and [r["feature"] for r in json.loads(out)] == [1, 2],
          "whole: status %d, %r %r" % (status, out, err))


def case_output():
    """--output replaces the file whole: the old one stays while a deaf
    service holds the scan; no temporary file is left."""
    odd = os.path.join(ARGS.work, "odd")
    shutil.rmtree(odd, ignore_errors=True)
    target = os.path.join(ARGS.work, "kovhasp.prom")
    with open(target, "w") as f:
        f.write("old\n")
    os.chmod(target, 0o600)
    proc = subprocess.Popen(command(["features", "--format", "prometheus", "--output", tool_path(target),
                                     "--timeout", "3"], ARGS.sample),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment("--deaf 4000"))
    seen = set()
    while proc.poll() is None:
        with open(target) as f:
            seen.add(f.read())
        time.sleep(0.02)
    out, err = proc.communicate()
    check(seen == {"old\n"} or seen - {"old\n"} == {open(target).read()},
          "readers saw %r while the scan was held" % seen)
    check("old\n" in seen, "the old file was gone while the scan was held")
    check(proc.returncode == 3 and out == b"", "deaf: status %d, stdout %r" % (proc.returncode, out))
    with open(target) as f:
        text = f.read()
    check("kovhasp_up 0" in text, "after giving up: %r" % text)

    status, out, err = run(["features", "--format", "prometheus", "--output", tool_path(target)], ARGS.sample)
    with open(target) as f:
        text = f.read()
    check(status == 0 and out == b"" and "kovhasp_features 5" in text, "status %d, %r" % (status, err))
    check(os.stat(target).st_mode & 0o044 == 0o044 or ARGS.wine,
          "the new file is not readable by the collector: %o" % os.stat(target).st_mode)
    # JSON replaces the file only when something was found.
    listing = os.path.join(ARGS.work, "features.json")
    with open(listing, "w") as f:
        f.write("[]\n")
    (s1, _, _), (s2, _, err2) = run_all([(["features", "--json", "--output", tool_path(listing)], ARGS.sample),
                                          (["features", "--json", "--output", tool_path(target + ".x")], None)])
    check(s1 == 0 and len(json.load(open(listing))) == 5, "json output: %d" % s1)
    check(s2 == 4 and not os.path.exists(target + ".x"), "nothing found wrote a file: %d %r" % (s2, err2))
    bad = os.path.join(ARGS.work, "no-such-dir", "f.prom")
    s3, _, err3 = run(["features", "--format", "prometheus", "--output", tool_path(bad)], ARGS.sample)
    check(s3 == 6 and "cannot create a temporary file" in err3, "bad path: %d %r" % (s3, err3))
    check(sorted(os.listdir(ARGS.work)) == ["features.json", "kovhasp.prom"],
          "left behind: %r" % os.listdir(ARGS.work))

    # A target that is no regular file is refused and left as it was, for
    # root too (renaming over a device node would replace the node).
    os.mkdir(odd)
    os.mkfifo(os.path.join(odd, "fifo"))
    unix = socket.socket(socket.AF_UNIX)
    unix.bind(os.path.join(odd, "socket"))
    os.symlink("/dev/full", os.path.join(odd, "device"))  # only its type is read
    os.mkdir(os.path.join(odd, "folder"))
    targets = [
        # (target as the tool sees it, the file whose type must stay, what the message says)
        (tool_path(os.path.join(odd, "folder")), os.path.join(odd, "folder"), "is a folder" if ARGS.wine else
         "is a directory"),
    ]
    if ARGS.wine:
        targets.append(("NUL", None, "is a device"))
    else:
        targets += [(os.path.join(odd, n), os.path.join(odd, n), "is a " + what)
                    for n, what in (("fifo", "FIFO"), ("socket", "socket"), ("device", "device"))]
    kinds = {p: stat.S_IFMT(os.stat(p).st_mode) for _, p, _ in targets if p}
    results = run_all([(["features", "--format", "prometheus", "--output", t], ARGS.sample) for t, _, _ in targets])
    for (target, _, says), (status, out, err) in zip(targets, results):
        print("--output %s: %d, %s" % (target, status, err.strip()))
        check(status == 6 and says + ", not a regular file" in err, "--output %s: %d %r" % (target, status, err))
    check(kinds == {p: stat.S_IFMT(os.stat(p).st_mode) for p in kinds}, "a target that is no regular file changed")
    check(os.readlink(os.path.join(odd, "device")) == "/dev/full", "the link to the device was replaced")
    check(sorted(os.listdir(odd)) == ["device", "fifo", "folder", "socket"], "left behind: %r" % os.listdir(odd))
    unix.close()


def case_check():
    """check gives each of its four statuses, on pages with dates relative to --now."""
    now = datetime.datetime(2026, 3, 1, 12, 0)

    def period(days):
        end = now + datetime.timedelta(days=days, hours=2)
        start = now - datetime.timedelta(days=10)
        fmt = lambda d: d.strftime("%a %b %d, %Y %H:%M")
        return "Time Period (40 days) Start: %s End: %s" % (fmt(start), fmt(end))

    far = page("far.http", json.dumps([record("7", "R", 1, period(90)), record("7", "R", 2)]).encode())
    near = page("near.http", json.dumps([record("7", "R", 1, period(12)), record("7", "R", 2)]).encode())
    soon = page("soon.http", json.dumps([record("7", "R", 1, period(3)), record("8", "S", 2, period(-5))]).encode())
    runs = page("runs.http", json.dumps([record("7", "R", 1, "Execution counter;2")]).encode())
    odd = page("unusable.http", json.dumps([record("7", "R", 1, unusable="1")]).encode())
    at = ["--now", now.strftime("%Y-%m-%dT%H:%M")]
    cases = [
        # (args, page, status, status line starts with)
        (["check"] + at, far, 0, "KOVHASP OK - 2 features, none ending within 30 days | days_left_min=90;30:;7: features=2 ended=0 unusable=0 unknown_licences=0\n"),
        (["check", "-w", "100", "-c14"] + at, far, 1, "KOVHASP WARNING - 1 of 2 features ends within 100 days: 7/R/1 in 90 days | days_left_min=90;100:;14:"),
        (["check"] + at, near, 1, "KOVHASP WARNING - 1 of 2 features ends within 30 days: 7/R/1 in 12 days |"),
        (["check", "--warning", "10"] + at, near, 0, "KOVHASP OK"),
        (["check", "--critical", "14"] + at, near, 2, "KOVHASP CRITICAL - 1 of 2 features ends within 14 days"),
        (["check"] + at, soon, 2, "KOVHASP CRITICAL - 1 of 2 features has ended: 8/S/2 on 2026-02-24 14:00; 1 of 2 features ends within 7 days: 7/R/1 in 3 days"),
        (["check", "--key", "7"] + at, soon, 2, "KOVHASP CRITICAL - 1 of 1 feature ends within 7 days"),
        (["check", "--min-executions", "5"] + at, runs, 1, "KOVHASP WARNING - 1 of 1 feature has fewer than 5 executions left: 7/R/1 2 executions"),
        (["check"] + at, odd, 1, "KOVHASP WARNING - 1 of 1 feature is unusable: 7/R/1"),
        (["check", "--unusable", "ignore"] + at, odd, 0, "KOVHASP OK"),
        (["check", "--unusable=critical"] + at, odd, 2, "KOVHASP CRITICAL"),
        (["check", "--product", "nosuch"] + at, far, 2, "KOVHASP CRITICAL - no feature matches the selection | features=0\n"),
        (["check"], None, 2, "KOVHASP CRITICAL - refused: nothing listens on 127.0.0.1:1947"),
        (["check"], page("empty.http", b"[]"), 2, "KOVHASP CRITICAL - empty: the licence manager at 127.0.0.1:1947 answered but lists no feature"),
        (["check", "--warning", "7", "--critical", "30"], None, 3, "KOVHASP UNKNOWN - the warning days (7) are fewer than the critical days (30)"),
        (["check", "--unknown-licence", "critical"], None, 3, "KOVHASP UNKNOWN - option '--unknown-licence' takes warning or ignore"),
        (["check", "--warning", "soon"], None, 3, "KOVHASP UNKNOWN - option '--warning' takes days as N, N:, ~:N, N:M or @N:M"),
        (["check", "-w", "5:2"], None, 3, "KOVHASP UNKNOWN - option '--warning' takes days as"),
        # ranges as the plugins write them, printed as given; an ended licence rated apart
        (["check", "-w", "@80:100", "-c", "~:200"] + at, far, 1, "KOVHASP WARNING - 1 of 2 features ends in 80 to 100 days: 7/R/1 in 90 days | days_left_min=90;@80:100;~:200 features=2 ended=0 "),
        (["check", "-w", "30:", "-c", "7:", "--ended=warning"] + at, soon, 2, "KOVHASP CRITICAL - 1 of 2 features ends within 7 days: 7/R/1 in 3 days; 1 of 2 features has ended: 8/S/2 on 2026-02-24 14:00 | days_left_min=3;30:;7: features=2 ended=1 "),
        (["check", "-w", "30:", "-c", "7:", "--ended=warning", "--exclude", "7"] + at, soon, 1, "KOVHASP WARNING - 1 of 1 feature has ended: 8/S/2 on 2026-02-24 14:00 | features=1 ended=1 "),
        (["check", "--ended", "ok", "--exclude=7/R/1"] + at, soon, 0, "KOVHASP OK - 1 feature, none ending within 30 days, 1 ended (--ended=ok) | features=1 ended=1 "),
        (["check", "--exclude", "8", "--exclude", "7/R"] + at, soon, 2, "KOVHASP CRITICAL - no feature matches the selection"),
        (["check", "--exclude", "/R"], None, 3, "KOVHASP UNKNOWN - option '--exclude' takes KEY, KEY/PRODUCT or KEY/PRODUCT/FEATURE"),
        (["check", "--ended", "ignore"], None, 3, "KOVHASP UNKNOWN - option '--ended' takes critical, warning or ok"),
        (["check", "--unusable", "maybe"], None, 3, "KOVHASP UNKNOWN - option '--unusable' takes warning, critical or ignore"),
        (["check", "--json"], None, 3, "KOVHASP UNKNOWN - unknown option '--json'"),
    ]
    results = run_all([(c[0], c[1]) for c in cases])
    for (args, _, status, line), (got, out, err) in zip(cases, results):
        text = out.decode("utf-8", "replace")
        check(got == status and text.startswith(line) and text.count("\n") == 1,
              "kovhasp %s: status %d (want %d), %r (want %r...)" % (" ".join(args), got, status, text, line))
    s, out, err = run(["check", "-t", "1"], ARGS.sample, "--deaf 4000")
    check(s == 2 and out.startswith(b"KOVHASP CRITICAL - timeout: the licence manager at 127.0.0.1:1947 did not answer within 1 s"),
          "deaf: %d %r" % (s, out))


def case_licence_words():
    """The service's own words: an "Expiration Date:" two days ahead is an end
    (check CRITICAL, the end series, days left), "Expired" has ended, other
    words are kept whole and, as asked, a finding."""
    now = datetime.datetime(2026, 3, 1, 12, 0)
    ends = now + datetime.timedelta(days=2, hours=3)
    expiration = "Expiration Date: " + ends.strftime("%a %b %d, %Y %H:%M")
    words = 'Ask <b>"the vendor"</b> \x1b[31m'
    # In the page's own notation: a value in single quotes may hold double ones.
    p = page("words.http", b"[" + b",".join(json.dumps(o).encode() for o in (
        record("7", "R", 1, expiration), record("7", "R", 2, "Expired"))) +
        b",{'fid':'3','haspid':'7','ven':'48213','prname':'R','isloc':'1','acc':'Loc','lic':'"
        + words.encode() + b"'}]")
    at = ["--now", now.strftime("%Y-%m-%dT%H:%M")]
    (s1, line, _), (s2, prom, _), (s3, out, _), (s4, table, _), (s5, warned, _) = run_all([
        (["check"] + at, p), (["features", "--format", "prometheus"] + at, p),
        (["features", "--json"] + at, p), (["features", "--wide"] + at, p),
        (["check", "--unknown-licence", "warning", "--key", "7", "--product", "R"] + at, p)])
    check(s1 == 2 and line.decode().startswith(
        "KOVHASP CRITICAL - 1 of 3 features has ended: 7/R/2 (no date given); "
        "1 of 3 features ends within 7 days: 7/R/1 in 2 days | days_left_min=2;30:;7: features=3 "
        "ended=1 unusable=0 unknown_licences=1\n"), "check: %d %r" % (s1, line))
    check(s5 == 2 and "1 of 3 features has a licence in words of no known form: 7/R/3" in warned.decode(),
          "check --unknown-licence warning: %d %r" % (s5, warned))
    _, series = exposition(prom.decode("utf-8"))
    end = [(l["feature"], v) for n, l, v in series if n == "kovhasp_feature_licence_end_seconds"]
    check(end == [("1", local_seconds(ends.strftime("%Y-%m-%dT%H:%M")))], "end series: %r" % end)
    info = {l["feature"]: (l["licence"], l["licence_text"]) for n, l, v in series if n == "kovhasp_feature_info"}
    check(info == {"1": ("expiration", expiration), "2": ("expired", "Expired"),
                   "3": ("other", 'Ask <b>\\"the vendor\\"</b> \ufffd[31m')}, "info labels: %r" % info)
    promtool_accepts(prom, "licence words")
    entries = parse_json(out, "licence words") or []
    check([(e["licence"]["kind"], e["licence"]["text"], e["days_left"], e["expired"]) for e in entries]
          == [("expiration", expiration, 2, False), ("expired", "Expired", None, True), ("other", words, None, None)],
          "json: %r" % entries)
    text = table.decode("utf-8")
    check("expires " + ends.strftime("%Y-%m-%d %H:%M") in text and "expired" in text
          and 'Ask <b>"the vendor"</b> \\x1b[31m' in text, "table: %r" % text)


def case_emulator_usage():
    """The emulator takes 0 for its defaults and refuses a second page."""
    emulator = os.path.join(os.path.dirname(ARGS.tool), "kovhasp-lm-emulator")
    if ARGS.wine:
        return
    two = subprocess.run([emulator, ARGS.sample, ARGS.example], stderr=subprocess.PIPE, timeout=30)
    check(two.returncode == 2 and b"one page only" in two.stderr, "two pages: %r" % (two.stderr,))
    status, out, err = run(["keys"], ARGS.sample, "--connections 0 --piece 0")
    check(status == 0 and b"314159265" in out, "--connections 0 --piece 0: %d %r" % (status, err))


def verifies(hash_, password):
    """Whether Apache's htpasswd, another reader of bcrypt, takes password for hash_."""
    path = os.path.join(ARGS.work, "verify.htpasswd")
    with open(path, "w") as f:
        f.write("u:%s\n" % hash_)
    return subprocess.run(["htpasswd", "-vb", path, "u", password], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def case_hash():
    """kovhasp hash: the password from standard input (a pipe) or typed at a
    terminal twice without echo; the hash verifies; the cost as asked."""
    rows = [
        # (why, arguments, standard input, status, the cost of the hash, the password it must take)
        ("a line", [], b"kov-word-1\n", 0, 10, "kov-word-1"),
        ("no line end", ["--cost", "4"], b"kov-word-1", 0, 4, "kov-word-1"),
        ("a Windows line end", ["--cost=5"], b"kov-word-1\r\n", 0, 5, "kov-word-1"),
        ("only the first line", ["--cost", "4"], b"kov-word-1\nkov-word-2\n", 0, 4, "kov-word-1"),
        ("UTF-8", ["--cost", "4"], "k\u00f6v-w\u00f6rd\n".encode(), 0, 4, "k\u00f6v-w\u00f6rd"),
        ("an empty line", [], b"\n", 1, None, None),
        ("nothing", [], b"", 1, None, None),
        ("cost 3", ["--cost", "3"], b"kov-word-1\n", 2, None, None),
        ("cost 32", ["--cost", "32"], b"kov-word-1\n", 2, None, None),
        ("a cost in words", ["--cost", "ten"], b"kov-word-1\n", 2, None, None),
        ("an option of another command", ["--local"], b"kov-word-1\n", 2, None, None),
    ]
    for why, args, given, want, cost, password in rows:
        p = subprocess.run(command(["hash"] + args), input=given, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        out = p.stdout.decode()
        print("hash, %s: %d %r" % (why, p.returncode, out.strip()))
        check(p.returncode == want, "hash, %s: status %d, %r" % (why, p.returncode, p.stderr))
        if want == 0:
            check(re.fullmatch(r"\$2y\$%02d\$[./A-Za-z0-9]{53}\n" % cost, out) is not None, "hash, %s: %r" % (why, out))
            check(verifies(out.strip(), password), "hash, %s: htpasswd does not take it" % why)
            check(not verifies(out.strip(), password + "x"), "hash, %s: a wrong password verifies" % why)
        else:
            check(out == "", "hash, %s: wrote %r" % (why, out))
    # At a terminal (under Wine: the console Wine makes of it): asked twice,
    # nothing echoed; two that differ give none.
    import pty
    import select
    cmd, prefix = [ARGS.tool, "hash", "--cost", "4"], None
    if ARGS.wine:
        # Wine itself, not through isolate (whose Wine runs as a background
        # job, and a background job's console cannot take the terminal):
        # in a prefix of its own, copied from the build's template.
        import tempfile
        template = os.environ["KOVHASP_WINE_TEMPLATE"] + ("-64" if ARGS.wine64 else "")
        prefix = tempfile.mkdtemp(prefix="kovhasp-hash-wine-")
        subprocess.run(["cp", "-al", template + "/.", prefix + "/"], check=True)
        for reg in [r for r in os.listdir(prefix) if r.endswith(".reg")]:
            os.unlink(os.path.join(prefix, reg))
            shutil.copy(os.path.join(template, reg), os.path.join(prefix, reg))
        cmd = ["/usr/bin/env", "WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEARCH=" + ("win64" if ARGS.wine64 else
                                                                                    "win32"), "wine"] + cmd
    for why, typed, want in (("the same twice", [b"kov-word-3", b"kov-word-3"], 0),
                             ("two that differ", [b"kov-word-3", b"kov-word-4"], 1)):
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(cmd[0], cmd)
        seen, end = b"", time.monotonic() + 120

        def more():
            """Reads what came; false once the terminal is closed or time is up."""
            nonlocal seen
            if time.monotonic() > end or not select.select([fd], [], [], 1)[0]:
                return time.monotonic() <= end
            try:
                got = os.read(fd, 1024)
            except OSError:
                return False
            seen += got
            return bool(got)

        # Each line once its prompt is out: before it the echo is turned off,
        # and what was typed ahead dropped, as password prompts do.
        for prompt, line in zip((b"Password:", b"Again:"), typed):
            while prompt not in seen and more():
                pass
            if ARGS.wine:
                # Wine's console takes the terminal (no echo) when the read
                # begins, just after the prompt; a person types later.
                time.sleep(1)
            os.write(fd, line + b"\r")
        while more():
            pass
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        text = seen.decode("utf-8", "replace")
        print("hash at a terminal, %s: %r" % (why, text))
        check(os.waitstatus_to_exitcode(status) == want, "hash at a terminal, %s: status %r" % (why, status))
        check("Password:" in text and "Again:" in text, "hash at a terminal, %s: no prompts: %r" % (why, text))
        check(b"kov-word" not in seen, "hash at a terminal, %s: the password was echoed: %r" % (why, text))
        hashes = re.findall(r"\$2y\$04\$[./A-Za-z0-9]{53}", text)
        if want == 0:
            check(len(hashes) == 1 and verifies(hashes[0], "kov-word-3"), "hash at a terminal: %r" % text)
        else:
            check(not hashes and "differ" in text, "hash at a terminal, %s: %r" % (why, text))
    if prefix:
        subprocess.run(["env", "WINEPREFIX=" + prefix, "wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["env", "WINEPREFIX=" + prefix, "wineserver", "-w"], stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--tool", required=True)
    ap.add_argument("--isolate", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--wine64", action="store_true")
    ap.add_argument("--sample", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--promtool", default="promtool")
    ARGS = ap.parse_args()
    ARGS.wine = ARGS.wine or ARGS.wine64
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
