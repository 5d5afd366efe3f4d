#!/usr/bin/env python3
"""binding_bench.py BIN OUT [--quick]: times how the bindings list every
feature of pages of 1,000 to 20,000 records, and a C host's walk of the
same page, and writes OUT/binding_bench.json:
{"python": [[records, seconds]...], "csharp": [...], "c_walk": [...],
 "c_report_walk": [...]}.

Each page is served by the emulator (BIN/kovhasp-lm-emulator) inside the
namespace that tests/isolate gives this script.  Python's figure is one
scan() through the scan module and its features(), in this process; C#'s
one Scan() and its Features() in Mono (KovhaspTest.exe time); the
C report walk's one scan through the scan module and a walk of its report,
in its own process (report_walk); the C walk's a whole scan_walk process
(scan, walk, free, through the 1.1.1 library).  Every figure is the best of
a few runs, and each run's row count is checked against the page's."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

bin_dir, out = sys.argv[1], sys.argv[2]
quick = "--quick" in sys.argv
sizes = [1000, 2000, 5000, 10000, 20000]
runs = 2 if quick else 9
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
LICS = [b"Perpetual", b"Execution counter;25", b"Expired",
        b"Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2026 9:05"]


def page(n):
    """n records: 20 keys of n/20 records each, 50 products per key."""
    rows = []
    for i in range(n):
        key, prod = i * 20 // n, i % 50
        rows.append(b'{"ndx":"%d","fid":"%d","haspid":"%d","ven":"%d","prname":"Product %d","isloc":"%d",'
                    b'"ip":"10.0.%d.%d","unusable":"0","acc":"Loc Net","lic":"%s"}'
                    % (i + 1, i % 1000, 500000000 + key, 7000 + key, prod, key % 2, key, prod, LICS[i % 4]))
    return HEAD + b"[\n" + b",\n".join(rows) + b"\n]\n"


def serve(path):
    ready = os.path.join(tempfile.mkdtemp(), "ready")
    proc = subprocess.Popen([os.path.join(bin_dir, "kovhasp-lm-emulator"), "--ready", ready, path])
    while not os.path.exists(ready):
        if proc.poll() is not None:
            sys.exit("binding_bench: the emulator did not start")
        time.sleep(0.02)
    shutil.rmtree(os.path.dirname(ready), ignore_errors=True)
    return proc


# The Python binding, as the tests install it: a copy with its version file.
work = tempfile.mkdtemp()
subprocess.run(["cp", "-r", os.path.join(root, "bindings/python/kovhasp"), work], check=True)
subprocess.run(["sh", "-c", f'. "{root}/scripts/lib/python-version.sh" && python_version_file "$1" "$2"', "-",
                root, work], check=True)
sys.path.insert(0, work)
os.environ["KOVHASP_LIBRARY"] = os.path.join(bin_dir, "libkovhasp.so.1")
os.environ["KOVSCAN_LIBRARY"] = os.path.join(bin_dir, "libkovscan.so.1")
import kovhasp  # noqa: E402

cs = os.path.join(work, "cs")
os.makedirs(cs)
subprocess.run(["mcs", "-nologo", "-optimize+", "-target:library", "-out:" + os.path.join(cs, "Kovhasp.dll"),
                os.path.join(root, "bindings/dotnet/Kovhasp.cs")], check=True)
subprocess.run(["mcs", "-nologo", "-optimize+", "-out:" + os.path.join(cs, "KovhaspTest.exe"),
                "-r:" + os.path.join(cs, "Kovhasp.dll"), os.path.join(root, "bindings/dotnet/tests/KovhaspTest.cs")],
               check=True)
env = dict(os.environ, LD_LIBRARY_PATH=bin_dir)

result = {"python": [], "csharp": [], "c_walk": [], "c_report_walk": []}
for n in sizes:
    path = os.path.join(work, f"page-{n}.http")
    with open(path, "wb") as f:
        f.write(page(n))
    proc = serve(path)
    try:
        best = float("inf")
        for _ in range(runs):
            t0 = time.perf_counter()
            with kovhasp.scan() as found:
                rows = found.features()
            t = time.perf_counter() - t0
            if len(rows) != n:
                sys.exit(f"binding_bench: Python listed {len(rows)} of {n} records")
            best = min(best, t)
        result["python"].append([n, best])
        listed = subprocess.run(["mono", os.path.join(cs, "KovhaspTest.exe"), "time", str(runs)], env=env,
                                capture_output=True, text=True, check=True).stdout.split()
        if int(listed[0]) != n:
            sys.exit(f"binding_bench: C# listed {listed[0]} of {n} records")
        result["csharp"].append([n, float(listed[1])])
        best = float("inf")
        for _ in range(runs):
            t0 = time.perf_counter()
            walked = subprocess.run([os.path.join(bin_dir, "scan_walk")], capture_output=True, text=True, check=True)
            t = time.perf_counter() - t0
            if int(walked.stdout.split()[0]) != n:
                sys.exit("binding_bench: the C walk found another count")
            best = min(best, t)
        result["c_walk"].append([n, best])
        walked = subprocess.run([os.path.join(bin_dir, "report_walk"), str(runs)], capture_output=True, text=True,
                                check=True).stdout.split()
        if int(walked[0]) != n:
            sys.exit("binding_bench: the C report walk found another count")
        result["c_report_walk"].append([n, float(walked[1])])
        print(f"{n} records: Python {result['python'][-1][1] * 1e3:.1f} ms, C# {float(listed[1]) * 1e3:.1f} ms, "
              f"C scan and walk {best * 1e3:.1f} ms, C scan and report walk {float(walked[1]) * 1e3:.1f} ms")
    finally:
        proc.terminate()
        proc.wait()
shutil.rmtree(work, ignore_errors=True)
with open(os.path.join(out, "binding_bench.json"), "w") as f:
    json.dump(result, f)
