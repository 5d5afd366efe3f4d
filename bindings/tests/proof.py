"""proof.py --tool TOOL --emulator EMULATOR LISTER...: serves each page of
pages/ in turn (inside the test's own network namespace) and checks that
LISTER, a binding's program that prints the features of the scan one row a
line, prints exactly the rows of `kovhasp features --json` on that page (as
the library's terms give them: the tool's "expiration" and "expired" kinds,
read from the service's words, are the library's "other").

A row is tab-separated: key, vendor, product, feature, local, address,
access, unusable, licence kind, count, start, end; texts as UTF-8 with
U+FFFD for bytes that are not; "null" for a missing value, access words
joined by ",", booleans as true/false, dates as YYYY-MM-DDTHH:MM."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = ["many-products.http", "repeated-feature.http", "split-key.http", "not-utf8.http"]


def word(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, list):
        return ",".join(v)
    return str(v)


def tool_row(r):
    lic = dict(r["licence"])
    # The tool also reads two forms of the service's own licence words that
    # the exports do not carry; the library, and so every binding, gives
    # those records its own terms: "other", no dates.
    if lic["kind"] in ("expiration", "expired"):
        lic.update(kind="other", start=None, end=None)
    return "\t".join(word(v) for v in (r["key"], r["vendor"], r["product"], r["feature"], r["local"], r["address"],
                                        r["access"], r["unusable"], lic["kind"], lic["count"], lic["start"], lic["end"]))


def serve(emulator, page):
    ready = os.path.join(tempfile.mkdtemp(), "ready")
    proc = subprocess.Popen([emulator, "--ready", ready, page])
    deadline = time.monotonic() + 30
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            sys.exit("proof: the emulator did not start on " + page)
        time.sleep(0.02)
    return proc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("lister", nargs="+")
    args = ap.parse_args()
    failed = 0
    for name in PAGES:
        proc = serve(args.emulator, os.path.join(HERE, "pages", name))
        try:
            tool = json.loads(subprocess.run([args.tool, "features", "--json"], check=True,
                                             capture_output=True).stdout)
            listed = subprocess.run(args.lister, capture_output=True)
        finally:
            proc.terminate()
            proc.wait()
        want = [tool_row(r) for r in tool]
        got = listed.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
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
