"""docs_examples_test.py CC CXX LIBDIR TOOL EMULATOR SOURCE WORK: builds the
host examples of README.md (C, "Using the library from a host") and
docs/library.md (C++, "C++ hosts") exactly as the pages print them, against
this build's library, and checks that each prints the rows of `kovhasp
features --json` (key, vendor, product, feature) on pages where the
library's own name lists would mislead: 300 products on one key, a key the
page splits, a repeated feature.  Runs inside the test's own network
namespace (tests/isolate), where it serves each page with the emulator."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

cc, cxx, libdir, tool, emulator, source, work = sys.argv[1:8]
PAGES = ["bindings/tests/pages/many-products.http", "bindings/tests/pages/split-key.http",
         "bindings/tests/pages/repeated-feature.http", "examples/feature-table.http"]


def block(page, heading, language):
    """The first ```language block after the heading."""
    with open(os.path.join(source, page), encoding="utf-8") as f:
        text = f.read()
    at = text.index(heading)
    m = re.compile(r"^```" + language + r"\n(.*?)^```", re.M | re.S).search(text, at)
    return m.group(1)


def build(name, compiler, code, flags):
    os.makedirs(work, exist_ok=True)
    src = os.path.join(work, name)
    with open(src, "w", encoding="utf-8") as f:
        f.write(code)
    exe = src + ".exe"
    subprocess.run([compiler, *flags, "-Wall", "-Werror", "-I", os.path.join(source, "include"), src, "-o", exe,
                    "-L", libdir, "-lkovhasp", "-Wl,-rpath," + libdir], check=True)
    return exe


def serve(page):
    ready = os.path.join(tempfile.mkdtemp(), "ready")
    proc = subprocess.Popen([emulator, "--ready", ready, os.path.join(source, page)])
    while not os.path.exists(ready):
        if proc.poll() is not None:
            sys.exit("docs_examples_test: the emulator did not start")
        time.sleep(0.02)
    shutil.rmtree(os.path.dirname(ready), ignore_errors=True)
    return proc


hosts = {
    "README.md": build("readme.c", cc, block("README.md", "## Using the library from a host", "c"), ["-std=c99"]),
    "docs/library.md": build("library.cpp", cxx, block("docs/library.md", "## C++ hosts", "cpp"), ["-std=c++17"]),
}
failed = 0
for page in PAGES:
    proc = serve(page)
    try:
        rows = json.loads(subprocess.run([tool, "features", "--json"], check=True, capture_output=True).stdout)
        want = ["\t".join((r["key"], r["vendor"], r["product"], str(r["feature"]))) for r in rows]
        for doc, exe in hosts.items():
            got = subprocess.run([exe], capture_output=True, check=True).stdout.decode().splitlines()
            if got != want:
                failed += 1
                print(f"FAILED: {doc}'s example on {page}: {len(got)} rows, the tool's {len(want)}")
            else:
                print(f"{doc}'s example on {page}: {len(got)} rows as the tool's")
    finally:
        proc.terminate()
        proc.wait()
sys.exit(1 if failed else 0)
