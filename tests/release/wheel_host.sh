#!/bin/sh
# wheel_host.sh DIST: installs the pure wheel with pip into a plain virtual
# environment that sees none of the system's packages, offline (no index),
# and lists the sample page through it with the release's Linux libraries
# (LIBRARY, SCAN_LIBRARY); the lines must be sample-features-scan.tsv (the
# scan module's kinds).  Then checks that the Windows wheels carry the DLLs
# of their tag.  Runs inside the test's own
# namespace, where isolate serves the sample page.
set -eu
dist=$1
. "$SOURCE/scripts/lib/version.sh"
version=$(product_version "$SOURCE") abi=$(abi_version "$SOURCE")
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-wheel.XXXXXX")
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 -m venv "$dir/venv"
"$dir/venv/bin/python" -m pip install --quiet --no-index --no-cache-dir "$dist/kovhasp-$version-py3-none-any.whl"
cd "$dir"
KOVHASP_LIBRARY=$LIBRARY KOVSCAN_LIBRARY=$SCAN_LIBRARY "$dir/venv/bin/python" -c '
import kovhasp
with kovhasp.scan() as found:
    for f in found.features():
        print(f.key, f.vendor, f.product, f.feature, f.licence.kind, sep="\t")
' >"$dir/actual"
diff -u "$SOURCE/tests/release/sample-features-scan.tsv" "$dir/actual"
"$dir/venv/bin/python" -c 'import kovhasp, sys; sys.exit(kovhasp.__version__ != sys.argv[1])' "$version"
for tag in win32:i386 win_amd64:x86-64; do
  /usr/bin/python3 - "$dist/kovhasp-$version-py3-none-${tag%%:*}.whl" "${tag#*:}" "$version" "$abi" <<'PY'
import sys, zipfile
wheel, machine, version, abi = sys.argv[1:]
with zipfile.ZipFile(wheel) as z:
    names = z.namelist()
    dll = "kovhasp/Kovhasp-" + abi.replace(".", "_") + ".dll"
    pe = z.read(dll)
    scan_pe = z.read("kovhasp/Kovscan-1.dll")
    wheel_file = z.read(f"kovhasp-{version}.dist-info/WHEEL").decode()
at = int.from_bytes(pe[0x3C:0x40], "little")
kind = {0x14C: "i386", 0x8664: "x86-64"}[int.from_bytes(pe[at + 4:at + 6], "little")]
assert kind == machine, (wheel, kind)
at = int.from_bytes(scan_pe[0x3C:0x40], "little")
assert {0x14C: "i386", 0x8664: "x86-64"}[int.from_bytes(scan_pe[at + 4:at + 6], "little")] == machine, wheel
assert "Root-Is-Purelib: false" in wheel_file and "Tag: py3-none-" in wheel_file, wheel_file
print(f"{wheel.rsplit('/', 1)[-1]}: {dll} for {kind}")
PY
done
echo "wheel_host: the pure wheel lists the sample page in a plain offline venv"
