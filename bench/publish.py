#!/usr/bin/env python3
"""publish.py ROOT [BLOCK...]: writes the measured figures into docs/performance.md and
docs/reliability.md, between their "figures: NAME" marker comments, from
what the last runs left behind; no figure in those pages is written by hand.
BLOCK names the blocks to write (bench, fuzz, hostile, attacks, dll, exe); none:
every block.

  performance   build/bench/summary.json and figures.json (scripts/bench)
  fuzz          build/fuzz/run/stats.json (scripts/fuzz)
  hostile       build/linux32/reliability/hostile_test.json (the hostile_test
                of the linux32 preset; that of native where linux32 has none)
  attacks       build/release/tests/serve/work/table/attack-table.json (the
                attack table, serve_attack_table of the release preset)
  dll           build/mingw32/bin/Kovhasp-1_1_1.dll and build/mingw64/bin/'s:
                their size, code, unwind tables and imports, into docs/library.md
  exe           build/mingw32/bin/kovhasp.exe and build/mingw64/bin/kovhasp.exe,
                and the one in dist/'s zip (scripts/release): their size
                stripped and the DLLs they import, into docs/monitoring.md

A block whose input is missing is left as it was, and said so.  Every block
carries the date and the machine it was measured on.
"""
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
import zipfile

root = sys.argv[1] if len(sys.argv) > 1 else "."
only = set(sys.argv[2:])  # block names: these alone (the others need builds this tree may not have)


def load(path):
    try:
        with open(os.path.join(root, path)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def cpu_model():
    try:
        return re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read()).group(1)
    except (OSError, AttributeError):
        return "unknown processor"


def stamp_of(path, stamp=None):
    """'Measured on DATE on MACHINE': the run's own stamp, or the file's time
    and this machine for inputs that carry none."""
    if stamp:
        return (f"Measured {stamp['date']} on {stamp['cpu']}, {stamp['nproc']} processors "
                f"(`nproc`), {stamp['system']}; {stamp['compiler']}; {stamp['wine']}.")
    import datetime
    when = datetime.datetime.fromtimestamp(os.path.getmtime(os.path.join(root, path)), datetime.timezone.utc)
    return (f"Measured {when:%Y-%m-%d %H:%M} UTC on {cpu_model()}, {len(os.sched_getaffinity(0))} processors "
            f"(`nproc`), {platform.system()} {platform.release()}.")


def number(v):
    return f"{v:,.3f}" if abs(v) < 1000 else f"{v:,.0f}"


def performance():
    summary, figures = load("build/bench/summary.json"), load("build/bench/figures.json")
    if summary is None or figures is None:
        return None
    out = [stamp_of("build/bench/summary.json", figures.get("stamp")), "",
           "| figure | value | target | met | note |", "|---|---:|---|---|---|"]
    for r in figures["rows"]:
        if r["name"] in summary:
            met = "" if r["met"] is None else ("yes" if r["met"] else "no")
            out.append(f"| `{r['name']}` | {number(summary[r['name']])} | {r['target']} | {met} | {r['note']} |")
    sizes = (10, 100, 1000, 10000, 100000)
    out += ["", "By page size (features), the ratios the headlines above take the worst of:", "",
            "| figure | " + " | ".join(f"{n:,}" for n in sizes) + " |", "|---|" + "---:|" * len(sizes)]
    for name in ("parse_vs_simdjson", "parse_avx2_vs_simdjson_haswell", "parse_sse2_vs_simdjson_westmere",
                 "parse_bytes_vs_simdjson", "parse_text_vs_simdjson", "parse_vs_rapidjson", "parse_vs_nlohmann",
                 "parse_vs_strlen", "scan_vs_curl_simdjson", "serve_vs_scan"):
        cells = [number(summary[f"{name}_{n}"]) if f"{name}_{n}" in summary else "" for n in sizes]
        if any(cells):
            out.append(f"| `{name}` | " + " | ".join(cells) + " |")
    queries = sorted({k[len("query_vs_bare_"):].rsplit("_", 1)[0] for k in summary
                      if k.startswith("query_vs_bare_")})
    if queries:
        out += ["", "Each query export against the bare loop (`query_vs_bare`), by list size (records):", "",
                "| export | 1,000 | 100,000 |", "|---|---:|---:|"]
        for q in queries:
            cells = [number(summary[f"query_vs_bare_{q}_{n}"]) if f"query_vs_bare_{q}_{n}" in summary else ""
                     for n in (1000, 100000)]
            out.append(f"| `KovHASP{q}` | " + " | ".join(cells) + " |")
    ways = ("scan", "read512_exact", "read512_double", "read64k_exact", "read64k_double")
    if any(f"seconds_{w}_native_16m" in summary for w in ways):
        out += ["", "Seconds to fetch and parse a 16 MB page, by reading rule (`fetch_cost`):", "",
                "| where | scan | 512-byte reads, exact growth | 512, doubling | 64 KiB, exact | 64 KiB, doubling |",
                "|---|---:|---:|---:|---:|---:|"]
        for where in ("native", "wine"):
            cells = [number(summary[f"seconds_{w}_{where}_16m"]) if f"seconds_{w}_{where}_16m" in summary else ""
                     for w in ways]
            if any(cells):
                out.append(f"| {'Linux' if where == 'native' else 'the DLL under Wine'} | " + " | ".join(cells) + " |")
    return "\n".join(out)


def fuzz_targets():
    """The fuzz targets fuzz/CMakeLists.txt builds, as scripts/fuzz runs them."""
    try:
        text = open(os.path.join(root, "fuzz/CMakeLists.txt")).read()
    except OSError:
        return []
    m = re.search(r"^set\(KOVHASP_FUZZ_TARGETS ([^)]*)\)$", text, re.M)
    return [f"{t}_fuzz" for t in m.group(1).split()] if m else []


def fuzz():
    stats = load("build/fuzz/run/stats.json")
    if not stats:
        return None
    out = [stamp_of("build/fuzz/run/stats.json"), "",
           "| target | seconds | inputs | a second | findings |", "|---|---:|---:|---:|---|"]
    for target in sorted(set(stats) | set(fuzz_targets())):
        s = stats.get(target)
        if s is None:
            out.append(f"| `{target}` | | | | not run |")
            continue
        out.append(f"| `{target}` | {s['seconds']:,} | {s['inputs']:,} | {s['per_second']:,} | "
                   f"{'none' if s['ok'] else 'see build/fuzz/run/crashes/'} |")
    return "\n".join(out)


# hostile_test's cases, as the page names them.
HOSTILE = [
    ("GarbageBytes", "peak_heap_bytes_without_zeros", "256 KiB of random non-zero bytes", "the parser's reading of them"),
    ("GarbageBytes", "peak_heap_bytes_with_zeros", "256 KiB of random bytes with zeros", "the reading up to the first zero"),
    ("EmbeddedZeroBytesEndThePage", "peak_heap_bytes", "a page with a zero byte inside its second object", "the first record only"),
    ("OneByteAtATime", "peak_heap_bytes", "the sample page one byte per send, 1 ms apart", "the same list as sent whole"),
    ("HundredThousandOneMemberObjects", "peak_heap_bytes", "100,000 one-member objects (10,000 under ASan and TSan)", "every record, in order"),
    ("SixtyFourMebibytePage", "peak_heap_bytes", "a 64 MiB page (2 MiB under ASan and TSan), one object at its very end", "that record"),
    ("ResetInMidPage", "peak_heap_bytes", "half a page, then a reset", "null (under Wine, where the reset may read as a close: null or the half page's records)"),
    ("AcceptsAndNeverReads", "peak_heap_bytes", "accepts, never reads, closes after 1.5 s", "null"),
]


def hostile():
    for preset in ("linux32", "native"):
        path = f"build/{preset}/reliability/hostile_test.json"
        report = load(path)
        if report:
            break
    else:
        return None
    cases = {t["name"]: t for suite in report.get("testsuites", []) for t in suite.get("testsuite", [])}
    out = [stamp_of(path) + f" The `{preset}` build's `hostile_test`.", "",
           "| service | result | peak heap |", "|---|---|---:|"]
    for test, prop, service, result in HOSTILE:
        t = cases.get(test, {})
        failed = bool(t.get("failures"))
        peak = t.get(prop)
        shown = f"{int(peak):,} B" if peak is not None else "not run"
        out.append(f"| {service} | {'FAILED: ' if failed else ''}{result} | {shown} |")
    return "\n".join(out)


def attacks():
    path = "build/release/tests/serve/work/table/attack-table.json"
    table = load(path)
    if not table or not table.get("rows"):
        return None
    out = [stamp_of(path) + f" The `{table.get('build', 'release')}` build's `serve_attack_table`.", "",
           "| # | attack | honest scraper answered in time | resident peak | resident at the end | what it showed |",
           "|---|---|---:|---:|---:|---|"]
    for r in sorted(table["rows"], key=lambda r: (len(r["row"]), r["row"])):
        share = f"{r['legit']} of {r['tries']}" if r.get("tries") else "-"
        peak = f"{r['resident_peak_mb']:,.1f} MB" if r.get("resident_peak_mb") else "-"
        end = f"{r['resident_end_mb']:,.1f} MB" if r.get("resident_end_mb") else "-"
        out.append(f"| {r['row']} | {r['attack']} | {share} | {peak} | {end} | {r['note']} |")
    return "\n".join(out)


# Why kovhasp.exe imports each system DLL.
IMPORTS = {
    "ADVAPI32.dll": "the service manager, the Event Log and the registry",
    "KERNEL32.dll": "the system",
    "msvcrt.dll": "the C runtime",
    "MSWSOCK.dll": "Winsock's extensions (Asio)",
    "ole32.dll": "the firewall rule (COM)",
    "OLEAUT32.dll": "the firewall rule (COM)",
    "USER32.dll": "OpenSSL's test whether it runs as a service, and its last-resort message box",
    "WS2_32.dll": "Winsock",
}


def measure(machine, full):
    """(size stripped, the DLLs imported) of a Windows program."""
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "kovhasp.exe")
        subprocess.run([f"{machine}-w64-mingw32-strip", "-o", stripped, full], check=True)
        size = os.path.getsize(stripped)
    dump = subprocess.run([f"{machine}-w64-mingw32-objdump", "-p", full], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return size, sorted(set(re.findall(r"DLL Name: (\S+)", dump)), key=str.upper)


def exe():
    rows, shipped = [], None
    for preset, machine in (("mingw32", "i686"), ("mingw64", "x86_64")):
        path = f"build/{preset}/bin/kovhasp.exe"
        if os.path.exists(os.path.join(root, path)):
            size, dlls = measure(machine, os.path.join(root, path))
            rows.append((f"the `{preset}` preset", path, size, dlls))
            if preset == "mingw32":
                shipped = dlls
    zips = sorted(f for f in os.listdir(os.path.join(root, "dist")) if f.endswith("-win32.zip")) \
        if os.path.isdir(os.path.join(root, "dist")) else []
    if zips:
        path = os.path.join("dist", zips[-1])
        with tempfile.TemporaryDirectory() as tmp, zipfile.ZipFile(os.path.join(root, path)) as z:
            z.extract("bin/x86/kovhasp.exe", tmp)
            size, dlls = measure("i686", os.path.join(tmp, "bin/x86/kovhasp.exe"))
        rows.append((f"`{zips[-1]}` (`scripts/release`)", path, size, dlls))
        shipped = dlls
    if not rows:
        return None
    out = [stamp_of(rows[0][1]) + " Stripped, as `scripts/release` installs it.", "",
           "| build | `kovhasp.exe` | imports |", "|---|---:|---|"]
    for what, _, size, dlls in rows:
        out.append(f"| {what} | {size:,} bytes ({size / 1048576:.1f} MiB) | {', '.join(dlls)} |")
    if shipped:
        why = "; ".join(f"{d}: {IMPORTS.get(d, 'unexplained')}" for d in shipped)
        out += ["", "Imports of `kovhasp.exe`: " + ", ".join(f"`{d}`" for d in shipped) +
                f" (the system's own libraries only; {why})."]
    return "\n".join(out)


def dll():
    """The library's DLLs as the presets build them: the tests hold the
    1.1.1 library at most 32 KiB and the scan module at most 64 KiB
    (tests/check_small.cmake)."""
    rows = []
    for preset, machine in (("mingw32", "i686"), ("mingw64", "x86_64")):
        for module in ("Kovhasp-1_1_1.dll", "Kovscan-1.dll"):
            path = f"build/{preset}/bin/{module}"
            full = os.path.join(root, path)
            if not os.path.exists(full):
                continue
            heads = subprocess.run([f"{machine}-w64-mingw32-objdump", "-h", full], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout
            sections = {m.group(1): int(m.group(2), 16)
                        for m in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)", heads, re.M)}
            dump = subprocess.run([f"{machine}-w64-mingw32-objdump", "-p", full], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout
            dlls = sorted(set(re.findall(r"DLL Name: (\S+)", dump)), key=str.upper)
            unwind = sections.get(".eh_fram", 0) + sections.get(".pdata", 0) + sections.get(".xdata", 0)
            rows.append((f"`{preset}` ({machine})", f"`{module}`", path, os.path.getsize(full),
                         sections.get(".text", 0), unwind, dlls))
    if not rows:
        return None
    out = [stamp_of(rows[0][2]) + " As the presets build them (MinSizeRel, stripped); the tests fail above 32 KiB"
           " for `Kovhasp-1_1_1.dll`, above 64 KiB for `Kovscan-1.dll`.",
           "", "| build | module | size | code (`.text`) | unwind tables | imports |", "|---|---|---:|---:|---:|---|"]
    for what, module, _, size, text, unwind, dlls in rows:
        out.append(f"| {what} | {module} | {size:,} bytes ({size / 1024:.1f} KiB) | {text:,} bytes | {unwind:,} bytes | "
                   f"{', '.join(dlls)} |")
    return "\n".join(out)


def splice(page, name, text):
    path = os.path.join(root, page)
    body = open(path).read()
    begin, end = f"<!-- figures: {name} (bench/publish.py writes this block) -->", f"<!-- figures: {name} end -->"
    if begin not in body or end not in body:
        sys.exit(f"publish: {page} has no markers for {name}")
    if text is None:
        print(f"publish: {page}: {name}: no results to publish; left as it was", file=sys.stderr)
        return
    head, rest = body.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(f"{head}{begin}\n{text}\n{end}{tail}")
    print(f"publish: {page}: {name}")


for page, name, make in (("docs/performance.md", "bench", performance), ("docs/reliability.md", "fuzz", fuzz),
                         ("docs/reliability.md", "hostile", hostile), ("docs/reliability.md", "attacks", attacks),
                         ("docs/library.md", "dll", dll), ("docs/monitoring.md", "exe", exe)):
    if not only or name in only:
        splice(page, name, make())
