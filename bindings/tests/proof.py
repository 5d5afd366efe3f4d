"""proof.py --tool TOOL --emulator EMULATOR LISTER...: serves each page of
pages/ in turn (inside the test's own network namespace) and checks that
LISTER, a binding's program that scans once within 5 seconds and prints
the features one row a line, prints exactly the rows of `kovhasp features
--json` on that page, the licence's kind, dates and own words included.
Last, a service that sends a few bytes and goes quiet: LISTER must print
"outcome", a tab and the word the tool gives (its kovhasp_scan_failed
reason) for that scan.

A row is tab-separated: key, vendor, product, feature, local, address,
access, unusable, licence kind, count, start, end, licence text; texts as
UTF-8 with U+FFFD for bytes that are not (one for each maximal ill-formed
subpart, as the tool writes them); "null" for a missing value, access words
joined by ",", booleans as true/false, dates as YYYY-MM-DDTHH:MM."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = ["many-products.http", "repeated-feature.http", "split-key.http", "not-utf8.http", "licence-words.http"]
# The stalled service: the page's first bytes, then nothing for longer than
# the scan's 5 seconds.
STALLED = ("split-key.http", ["--piece", "16", "--stall", "60000"])
TIMEOUT = "5"


def word(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, list):
        return ",".join(v)
    return str(v)


def tool_row(r):
    lic = r["licence"]
    return "\t".join(word(v) for v in (r["key"], r["vendor"], r["product"], r["feature"], r["local"], r["address"],
                                        r["access"], r["unusable"], lic["kind"], lic["count"], lic["start"], lic["end"],
                                        lic["text"]))


def tool_outcome(tool):
    """The tool's word for a scan that lists nothing, from its metrics."""
    out = subprocess.run([tool, "features", "--format", "prometheus", "--timeout", TIMEOUT],
                         capture_output=True).stdout.decode()
    for line in out.splitlines():
        if line.startswith("kovhasp_scan_failed{") and line.endswith(" 1"):
            return line.split('"')[1]
    return "(none)"


def serve(emulator, page, options=()):
    ready = os.path.join(tempfile.mkdtemp(), "ready")
    proc = subprocess.Popen([emulator, *options, "--ready", ready, page])
    deadline = time.monotonic() + 30
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("proof: the emulator did not start on " + page)
        time.sleep(0.02)
    shutil.rmtree(os.path.dirname(ready), ignore_errors=True)
    return proc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("lister", nargs="+")
    args = ap.parse_args()
    failed = 0
    for name in PAGES + ["stalled"]:
        page, options = STALLED if name == "stalled" else (name, [])
        proc = serve(args.emulator, os.path.join(HERE, "pages", page), options)
        try:
            if name == "stalled":
                want = ["outcome\t" + tool_outcome(args.tool)]
                # It serves one connection at a time, and holds this one a minute.
                proc.kill()
                proc.wait()
                proc = serve(args.emulator, os.path.join(HERE, "pages", page), options)
            else:
                tool = json.loads(subprocess.run([args.tool, "features", "--json", "--timeout", TIMEOUT], check=True,
                                                 capture_output=True).stdout)
                want = [tool_row(r) for r in tool]
            listed = subprocess.run(args.lister, capture_output=True)
        finally:
            if options:
                proc.kill()
            else:
                proc.terminate()
            proc.wait()
        got = listed.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        if listed.returncode != 0 or got != want:
            failed += 1
            print(f"proof: {name}: the binding's rows differ from the tool's (status {listed.returncode})")
            sys.stderr.write(listed.stderr.decode("utf-8", "replace"))
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else "(none)"
                w = want[i] if i < len(want) else "(none)"
                if g != w:
                    print(f"  row {i}: got  {g!r}\n  row {i}: want {w!r}")
                    break
        else:
            print(f"proof: {name}: {len(got)} rows as the tool's")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
