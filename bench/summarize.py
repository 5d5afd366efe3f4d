#!/usr/bin/env python3
"""summarize.py OUT-DIR: reads the benchmark results that scripts/bench left in
OUT-DIR, prints one table of ratios and writes OUT-DIR/summary.json (a flat
object of named numbers), OUT-DIR/table.md and OUT-DIR/scan-growth.png.

Every ratio named *_vs_* is a time ratio, ours / theirs: below 1 we are the
faster.  A headline ratio over several page sizes is the least favourable
one (the largest).  Exponents are least-squares slopes of log time against
log page size.
"""
import glob
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys
from collections import defaultdict

out = sys.argv[1]


def gbench(name):
    """Median real time (seconds) and counters of every benchmark in the
    Google Benchmark JSON files NAME.json and NAME.N.json (runs of separate
    processes, whose memory layouts differ), by run name."""
    paths = sorted(glob.glob(os.path.join(out, f"{name}.json")) + glob.glob(os.path.join(out, f"{name}.*.json")))
    times, counters = defaultdict(list), {}
    for b in (b for path in paths for b in json.load(open(path))["benchmarks"]):
        if b.get("error_occurred"):
            failed.append(f"{b['name']}: {b.get('error_message', 'error')}")
            continue
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        run = b["run_name"].replace("/real_time", "")
        times[run].append(b["real_time"] * scale)
        counters[run] = b
    return {k: (statistics.median(v), counters[k]) for k, v in times.items()}


def selftimed(name):
    """fetch_cost's lines: {case: [(bytes, seconds)]}."""
    path = os.path.join(out, name)
    cases = defaultdict(list)
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line.startswith("{"):
                r = json.loads(line)
                cases[r["case"]].append((r["bytes"], r["seconds"]))
    return cases


def selftimedCases(name):
    """wine_scrape.sh's lines: {case: seconds}."""
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return {}
    return {r["case"]: r["seconds"] for r in (json.loads(l) for l in open(path) if l.strip().startswith("{"))}


def slope(points):
    """Least-squares exponent of time against size."""
    if len(points) < 2:
        return float("nan")
    xs = [math.log(b) for b, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


summary = {}
rows = []  # (figure, value, target, met, note)
failed = []  # benchmarks that stopped on a wrong result


def put(name, value, target=None, met=None, note="", shown=True):
    """A named figure for the summary, and a row of the table when shown."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return
    summary[name] = round(value, 4)
    if shown:
        rows.append((name, value, target, met, note))


def ratios(results, pairs, name, target=None, limit=None, note=""):
    """Time ratios ours/peer for each (suffix, ours, peer) run-name pair, as
    name_suffix, and the worst as the headline."""
    worst = None
    for suffix, ours, peer in pairs:
        a, b = results.get(ours), results.get(peer)
        if a and b:
            r = a[0] / b[0]
            summary[f"{name}_{suffix}"] = round(r, 4)
            worst = r if worst is None else max(worst, r)
    if worst is not None:
        put(name, worst, target, None if limit is None else worst <= limit, note)


def bySize(ours, peer, sizes):
    return [(n.split(":")[1], f"{ours}/{n}", f"{peer}/{n}") for n in sizes]


features = [f"features:{n}" for n in (10, 100, 1000, 10000, 100000)]

# Parse and pack, queries.
p = gbench("parse_bench")
def label(results, run):
    r = results.get(run)
    return r[1].get("label", "?") if r else "?"


ratios(p, bySize("BM_Parse", "BM_Simdjson", features), "parse_vs_simdjson", "<= 0.6", 0.6,
       "ours on " + ", ".join(f"{label(p, f'BM_Parse/{n}')} at {n.split(':')[1]}" for n in features)
       + f" features; simdjson on {label(p, 'BM_Simdjson/features:1000')}")
ratios(p, bySize("BM_ParseAvx2", "BM_Simdjson_haswell", features), "parse_avx2_vs_simdjson_haswell", "<= 1", 1.0,
       "our AVX2 kernel / simdjson forced to haswell")
ratios(p, bySize("BM_ParseSse2", "BM_Simdjson_westmere", features), "parse_sse2_vs_simdjson_westmere", "<= 1", 1.0,
       "our SSE2 kernel / simdjson forced to westmere")
ratios(p, bySize("BM_ParseBytes", "BM_Simdjson", features), "parse_bytes_vs_simdjson", None, None,
       "the byte-at-a-time reference / simdjson on its best")
ratios(p, bySize("BM_ParseText", "BM_Simdjson", features), "parse_text_vs_simdjson", None, None,
       "ours finding the text's end itself, as for a bare text, where the scan hands on the fetch's length "
       "(simdjson is given its input's)")
choice = p.get("BM_KernelChoice")
if choice:
    put("kernel_choice_us", choice[0] * 1e6, None, None,
        f"choosing the parse kernel, once per parse (on Linux from the C library's record of cpuid); "
        f"{choice[1].get('label', '?')} here")
asked = p.get("BM_KernelAsked")
if asked:
    put("kernel_asked_us", asked[0] * 1e6, None, None,
        "asking cpuid itself, as the Windows DLL does for a page of 128 KiB and more")
ratios(p, bySize("BM_Parse", "BM_RapidjsonInsitu", features), "parse_vs_rapidjson")
ratios(p, bySize("BM_Parse", "BM_Nlohmann", features), "parse_vs_nlohmann", "<= 0.333", 1 / 3)
ratios(p, bySize("BM_Parse", "BM_Strlen", features), "parse_vs_strlen")
lic = p.get("BM_ParseLicTexts/features:1000")
if lic:
    put("lic_text_ns", lic[0] * 1e9 / 1000, None, None,
        "reading one licence text into its terms, over the mix of forms of a page of 1,000 features")
big = p.get("BM_Parse/features:100000")
if big:
    put("parse_ns_per_byte", big[0] * 1e9 / big[1]["bytes"])
queries = sorted({k.split("/")[0][len("BM_Query_"):] for k in p if k.startswith("BM_Query_")})
ratios(p, [(f"{q}_{n}", f"BM_Query_{q}/records:{n}", f"BM_Bare_{q}/records:{n}")
           for q in queries for n in (1000, 100000)],
       "query_vs_bare", "<= 2 each", 2.0, "worst export and list size")

# Whole scans.
s = gbench("scan_bench")
ratios(s, bySize("BM_Scan", "BM_CurlSimdjson", features), "scan_vs_curl_simdjson", "<= 1.3", 1.3)
for n in (10, 100):
    a, b = s.get(f"BM_Scan/features:{n}"), s.get(f"BM_CurlSimdjson/features:{n}")
    if a and b:
        put(f"scan_vs_curl_simdjson_{n}", a[0] / b[0], None, None, f"{n} features, beside the parse figures")
growth = sorted((v[1]["bytes"], v[0]) for k, v in s.items() if k.startswith("BM_ScanGrowth/"))
e = slope(growth)
put("growth_exponent_native", e, "<= 1.1", e <= 1.1, "1 KB to 16 MB")
put("growth_exponent_native_1m_16m", slope([g for g in growth if g[0] >= 1 << 20]))
if growth:
    put("scan_ns_per_byte_native_16m", growth[-1][1] * 1e9 / growth[-1][0])

# The tool against the scan and one bare walk of the records, both as
# processes; and against the same within the benchmark's process, whose heap
# is warm.
c = gbench("cli_bench")


def cli_ratio(n, peer):
    a, b = c.get(f"BM_CliFeaturesJson/features:{n}"), c.get(f"{peer}/features:{n}")
    return a[0] / b[0] if a and b else None


r = cli_ratio(36000, "BM_ScanWalkProcess")
put("cli_vs_scan", r, "<= 1.5", r is not None and r <= 1.5,
    "features --json / scan_walk, both processes; 36,000 features over 1,200 keys")
put("cli_vs_scan_72000", cli_ratio(72000, "BM_ScanWalkProcess"), None, None, "the same, 72,000 features")
put("cli_vs_scan_in_process", cli_ratio(36000, "BM_ScanAndWalk"), None, None,
    "features --json / scan and walk within the benchmark's process")
put("cli_vs_scan_in_process_72000", cli_ratio(72000, "BM_ScanAndWalk"), None, None, "the same, 72,000 features")
cli = sorted((int(k.split(":")[1]), v[0]) for k, v in c.items() if k.startswith("BM_CliFeaturesJson/"))
if len(cli) == 2:
    put("cli_growth_exponent", slope(cli), None, None, "features --json, 36,000 to 72,000 features")
    put("cli_features_json_seconds_36000", cli[0][1], shown=False)

# kovhasp serve: one scrape over the loopback against the scan alone.
v = gbench("serve_bench")
ratios(v, [(n, f"BM_ServeScrape/features:{n}", f"BM_ServeScan/features:{n}") for n in (100, 10000)],
       "serve_vs_scan", "<= 1.3", 1.3, "100 and 10,000 features")
# The p99 of each run of 1,000 scrapes; the median over the runs.
p99 = [b["p99_ms"] for path in glob.glob(os.path.join(out, "serve_bench.*.json"))
       for b in json.load(open(path))["benchmarks"]
       if b["run_name"].startswith("BM_ServeConcurrent") and b.get("run_type") == "iteration" and "p99_ms" in b]
if p99:
    put("serve_concurrent_p99_ms", statistics.median(p99), note="50 scrapers at once, 100 features")

# The inventory page against /api/features, 40,000 features.
page, api = v.get("BM_ServePage/features:40000"), v.get("BM_ServeApi/features:40000")
if page:
    put("page_ms_40000", page[0] * 1e3, None, None, "GET / on 40,000 features")
    put("page_bytes_40000", page[1]["page_bytes"], "<= 1,048,576", page[1]["page_bytes"] <= 1 << 20,
        "the default view of that page")
if api:
    put("api_ms_40000", api[0] * 1e3, None, None, "GET /api/features on the same page")

# kovhasp serve against the node exporter serving the same series from a
# textfile, both over kept connections; against its floor (the scan and a
# bare exchange on the same server); gzip; resident size.
def serve_time(name):
    return v.get(name, (None, None))[0]


for n in (100, 40000):
    ours, node = serve_time(f"BM_ServeScrape/features:{n}"), serve_time(f"BM_NodeTextfile/features:{n}")
    if ours and node:
        put(f"serve_vs_textfile_{n}", ours / node, "<= 0.5", ours / node <= 0.5,
            f"a /metrics scrape / the node exporter's of the same textfile, {n:,} features")
scrape, scan, bare = serve_time("BM_ServeScrape/features:100"), serve_time("BM_ServeScan/features:100"), serve_time("BM_Serve404/features:100")
if scrape and scan and bare:
    put("serve_vs_floor_100", scrape / (scan + bare), "<= 1.3", scrape / (scan + bare) <= 1.3,
        "a scrape / (the scan + a 404 exchange on the same server), 100 features")
gz = v.get("BM_ServeScrapeGzip/features:40000")
if gz:
    put("serve_gzip_bytes_ratio_40000", gz[1]["sent_bytes"] / gz[1]["text_bytes"], None, None,
        "bytes sent gzipped / the exposition's, 40,000 features")
    plain = serve_time("BM_ServeScrape/features:40000")
    if plain:
        put("serve_gzip_time_ratio_40000", gz[0] / plain, None, None,
            "scrape time with gzip (inflating included) / without, 40,000 features")
rss = v.get("BM_ServeResident/iterations:1")
if rss:
    one, fifty = rss[1]["rss_mb_1"], rss[1]["rss_mb_50"]
    put("serve_rss_mb_1x10000", one, None, None, "resident 3 s after one scrape of 10,000 features", shown=False)
    put("serve_rss_mb_50x10000", fifty, f"<= 3 x {one:.1f}", fifty <= 3 * one,
        "resident 3 s after 50 concurrent scrapes of 10,000 features")
for level in range(1, 10):
    g = v.get(f"BM_GzipLevel/level:{level}")
    if g:
        put(f"gzip_level_{level}_ms_40000", g[0] * 1e3, shown=False)
        put(f"gzip_level_{level}_ratio_40000", g[1]["ratio"], shown=False)

# kovhasp serve over TLS, on a kept connection, against plain HTTP; and
# the login check for a name that is no user's against a wrong password.
t = gbench("tls_bench")
ratios(t, [("100", "BM_ServeTls/features:100", "BM_ServePlain/features:100")],
       "serve_tls_vs_plain", "<= 1.5", 1.5, "a scrape over TLS / over HTTP, 100 features, kept connections")
ratios(t, [("100", "BM_ServeTlsLogin/features:100", "BM_ServePlain/features:100")],
       "serve_tls_login_vs_plain", None, None, "the same with basic auth, its bcrypt remembered")
login = {k.split("/")[0]: v for k, v in t.items() if k.startswith("BM_Login")}
if "BM_LoginUnknownUser" in login and "BM_LoginWrongPassword" in login:
    r = login["BM_LoginUnknownUser"][0] / login["BM_LoginWrongPassword"][0]
    put("login_unknown_user_vs_wrong_password", r, ">= 0.95", r >= 0.95,
        "a refused name / a refused password, bcrypt cost 10")
if "BM_LoginUnknownUser" in login and "BM_LoginWrongPasswordCheapUser" in login:
    r = login["BM_LoginWrongPasswordCheapUser"][0] / login["BM_LoginUnknownUser"][0]
    put("login_cheap_user_vs_unknown_user", r, "0.9 to 1.1", 0.9 <= r <= 1.1,
        "a refused password of a cost-4 user beside a cost-10 one / a refused name")

# Memory.
m = gbench("memory_bench")
lists = [v[1] for k, v in m.items() if k.startswith("BM_ListBytes/")]
if lists:
    put("list_bytes_vs_formula", max(c["list_bytes"] / c["formula_bytes"] for c in lists), "= 1",
        all(c["list_bytes"] == c["formula_bytes"] for c in lists))
peaks = [v[1] for k, v in m.items() if k.startswith("BM_ScanPeakHeap/")]
if peaks:
    put("peak_heap_vs_page", max(c["peak_per_page_byte"] for c in peaks), None, None, "bytes held at the peak / page bytes")

# The fetch's reading rule, natively and under Wine.
curves = {}
for where, file in (("native", "fetch_cost_native.txt"), ("wine", "fetch_cost_wine.txt")):
    cases = selftimed(file)
    if not cases:
        continue
    curves[where] = cases["scan"]
    last = {k: v[-1][1] for k, v in cases.items() if v}
    if where == "wine":  # natively, the Google Benchmark figures above stand
        e = slope(cases["scan"])
        put("growth_exponent_wine", e, "none set for Wine", None, "1 KB to 16 MB")
        put("growth_exponent_wine_1m_16m", slope([c for c in cases["scan"] if c[0] >= 1 << 20]))
        put("scan_ns_per_byte_wine_16m", last["scan"] * 1e9 / cases["scan"][-1][0])
        tool = [c for c in cases["tool_scan"] if c[0] >= 1 << 20]
        if tool:
            e = slope(tool)
            put("tool_growth_exponent_wine_1m_16m", e, "<= 1.1", e <= 1.1, "the tool's scan, 1 MB to 16 MB")
            put("tool_scan_ns_per_byte_wine_16m", last["tool_scan"] * 1e9 / cases["tool_scan"][-1][0])
    for k in ("scan", "tool_scan", "read512_exact", "read512_double", "read64k_exact", "read64k_double"):
        if k in last:
            put(f"seconds_{k}_{where}_16m", last[k], shown=False)
    for k in ("read512_double", "read64k_exact", "read64k_double"):
        if k in last:
            put(f"fetch_rule_vs_{k}_{where}_16m", last["read512_exact"] / last[k], None, None,
                "512-byte reads, exact growth / this way")

# The bindings: listing every feature from 1,000 to 20,000 records.
path = os.path.join(out, "binding_bench.json")
if os.path.exists(path):
    b = json.load(open(path))
    for lang in ("python", "csharp"):
        e = slope(b[lang])
        put(f"binding_{lang}_growth_exponent", e, "<= 1.1", e <= 1.1,
            ("scan() and features()" if lang == "python" else "Scan() and Features()") + ", 1,000 to 20,000 records")
    at = {n: t for n, t in b["python"]}
    walk = {n: t for n, t in b["c_walk"]}
    if 10000 in at and 10000 in walk:
        put("binding_python_features_vs_c_walk_10000", at[10000] / walk[10000], None, None,
            "Python's scan() and features() / a C host's whole scan and walk (a process)")
        put("binding_python_features_seconds_10000", at[10000], shown=False)
    report = {n: t for n, t in b.get("c_report_walk", [])}
    for n in (10000, 20000):
        if n in at and n in report:
            r = at[n] / report[n]
            put(f"binding_python_vs_c_report_walk_{n // 1000}k", r, "<= 3", r <= 3,
                "Python's scan() and features() / a C host's scan and walk of the scan module's report")

# The tool under Wine, whole, on 40,000 features.
for case, r in selftimedCases("wine_scrape.txt").items():
    put(f"{case}_seconds_40k", r, None, None, "kovhasp.exe, Wine's start included" if case != "wine_scrape" else "one /metrics scrape of kovhasp.exe serve")

# The table.
lines = ["| figure | value | target | met | note |", "|---|---:|---|---|---|"]
for name, value, target, met, note in rows:
    mark = "" if met is None else ("yes" if met else "no")
    lines.append(f"| `{name}` | {value:.3f} | {target or ''} | {mark} | {note} |")
table = "\n".join(lines)

cpu = "unknown processor"
try:
    cpu = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read()).group(1)
except (OSError, AttributeError):
    pass
def version(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


machine = (f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}; "
           f"{version(['c++', '--version'])}; {version(['wine', '--version'])}")
legend = ("Time ratios are ours / theirs: below 1 we are faster. A headline over page sizes "
          "is the least favourable size; per-size figures are in summary.json.")
print(f"machine: {machine}\n{legend}\n\n{table}")
with open(os.path.join(out, "summary.json"), "w") as f:
    json.dump(summary, f, indent=1, sort_keys=True)
with open(os.path.join(out, "table.md"), "w") as f:
    f.write(f"Measured on: {machine}\n\n{legend}\n\n{table}\n")
# What bench/publish.py needs besides summary.json: each table row's target,
# mark and note, and when and on what the figures were measured.
with open(os.path.join(out, "figures.json"), "w") as f:
    json.dump({"rows": [{"name": n, "target": t or "", "met": m, "note": note} for n, _, t, m, note in rows],
               "stamp": {"date": subprocess.run(["date", "-u", "+%Y-%m-%d %H:%M UTC"], capture_output=True,
                                                text=True).stdout.strip(),
                         "nproc": len(os.sched_getaffinity(0)), "cpu": cpu,
                         "system": f"{platform.system()} {platform.release()}",
                         "compiler": version(["c++", "--version"]), "wine": version(["wine", "--version"])}},
              f, indent=1)

# Scan time against page size, both builds.
if growth:
    data = os.path.join(out, "scan-growth.dat")
    with open(data, "w") as f:
        series = [("Linux x86-64, libkovhasp.so", growth)]
        if "wine" in curves:
            series.append(("Windows DLL under Wine", curves["wine"]))
        for title, points in series:
            f.write(f'"{title}"\n')
            for b, t in points:
                f.write(f"{b} {t * 1e3}\n")
            f.write("\n\n")
    plot = "; ".join([
        "set terminal pngcairo size 800,500" if subprocess.run(
            ["gnuplot", "-e", "set terminal pngcairo"], capture_output=True).returncode == 0
        else "set terminal png size 800,500",
        f"set output '{os.path.join(out, 'scan-growth.png')}'",
        "set logscale xy", "set grid", "set key top left",
        "set xtics (" + ", ".join(f'"{n} KB" {n << 10}' if n < 1024 else f'"{n >> 10} MB" {n << 10}'
                                  for n in (1, 4, 16, 64, 256, 1024, 4096, 16384)) + ")",
        "set xrange [800:22000000]",
        "set xlabel 'page size (bytes)'", "set ylabel 'scan time (ms)'",
        "set title 'Whole scan against the emulator on 127.0.0.1:1947'",
        f"plot for [i=0:{len(series) - 1}] '{data}' index i with linespoints title columnheader(1)",
    ])
    if subprocess.run(["gnuplot", "-e", plot]).returncode != 0:
        print("summarize: gnuplot failed", file=sys.stderr)

if failed:
    print("summarize: these benchmarks reported a wrong result, so their figures are missing:", file=sys.stderr)
    for f in sorted(set(failed)):
        print(f"  {f}", file=sys.stderr)
    sys.exit(1)
