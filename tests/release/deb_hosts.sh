#!/bin/sh
# deb_hosts.sh DIST VERSION ARCH: installs the four Debian packages from
# DIST with dpkg into a throwaway root (its own dpkg database; the
# machine's libraries stand in for their packages), then checks them as an
# administrator and a developer meet them there:
#   - dpkg lists libkovhasp1, libkovscan1, libkovhasp-dev and kovhasp as
#     installed;
#   - systemd-analyze verify passes on the installed units (with the
#     machine's own units beside them, as on a system with systemd), their
#     ExecStart and their man: page found in the root;
#   - man kovhasp, from the root, documents serve and service;
#   - the example host builds against the root alone, once with pkg-config
#     and once with find_package(Kovhasp), and both, and the packaged tool,
#     print what the build's own kovhasp-list prints of the sample page;
#   - the scan module's example host builds with pkg-config kovscan and
#     prints the packaged tool's rows.
# Needs SOURCE, ISOLATE, KOVHASP_LM_EMULATOR and LISTER, as zip_host.sh.
set -eu
dist=$1 version=$2 arch=$3
page=$SOURCE/examples/feature-table.http
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-deb.XXXXXX")
trap 'rm -rf "$dir"' EXIT
root=$dir/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i \
  "$dist/libkovhasp1_${version}_$arch.deb" "$dist/libkovscan1_${version}_$arch.deb" \
  "$dist/libkovhasp-dev_${version}_$arch.deb" \
  "$dist/kovhasp_${version}_$arch.deb" >"$dir/dpkg.log" 2>&1 || { cat "$dir/dpkg.log" >&2; exit 1; }
for p in libkovhasp1 libkovscan1 libkovhasp-dev kovhasp; do
  dpkg --root="$root" -s "$p" 2>/dev/null | grep -qx "Status: install ok installed" ||
    { echo "dpkg does not list $p as installed" >&2; exit 1; }
done

units=$(cd "$root/usr/lib/systemd/system" && ls kovhasp-*)
[ "$(echo $units)" = "kovhasp-serve.service kovhasp-textfile.service kovhasp-textfile.timer" ] ||
  { echo "installed units: $units" >&2; exit 1; }
for unit in $units; do grep -q '^ExecStart=/usr/bin/kovhasp \|^\[Timer\]' "$root/usr/lib/systemd/system/$unit" ||
  { echo "$unit does not run /usr/bin/kovhasp" >&2; exit 1; }; done
# Installed, not enabled: nothing links them into a target.
[ ! -e "$root/etc/systemd" ] || { echo "the packages enable units: $(find "$root/etc/systemd")" >&2; exit 1; }
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
# shellcheck disable=SC2086
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" $units

man_text=$(LC_ALL=C MANWIDTH=120 man -M "$root/usr/share/man" kovhasp 2>/dev/null | col -bx | tr -s '[:blank:]' ' ')
for section in "kovhasp serve" "kovhasp service" "--remote-addr" "systemctl enable --now kovhasp-serve"; do
  case $man_text in *"$section"*) ;; *) echo "man kovhasp lacks '$section'" >&2; exit 1 ;; esac
done

libdir=$(dirname "$(find "$root/usr/lib" -name kovhasp.pc)")/..
libdir=$(cd "$libdir" && pwd)
"$ISOLATE" --serve "$page" "$LISTER" >"$dir/expected"

# The hosts find libkovhasp.so.1 in the root, as they would in /usr.
run() {
  LD_LIBRARY_PATH=$libdir "$ISOLATE" --serve "$page" "$@"
}
uses_root() {
  LD_LIBRARY_PATH=$libdir ldd "$1" | grep -q "libkovhasp.so.1 => $libdir/libkovhasp.so.1 " ||
    { echo "$1 does not load the packaged library:" >&2; ldd "$1" >&2; exit 1; }
}

# pkg-config, with the search path pointing into the root only.
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs kovhasp)
case $flags in *"$root/"*) ;; *) echo "kovhasp.pc gives '$flags'" >&2; exit 1 ;; esac
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$dir/host_pc" "$SOURCE/examples/kovhasp-list.c" $flags
uses_root "$dir/host_pc"
run "$dir/host_pc" >"$dir/actual_pc"
diff -u "$dir/expected" "$dir/actual_pc"

# find_package(Kovhasp), with CMAKE_PREFIX_PATH the root's /usr.
cmake -S "$SOURCE/tests/release/find_package_host" -B "$dir/cmake_host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DKOVHASP_SOURCE="$SOURCE" >"$dir/cmake.log" ||
  { cat "$dir/cmake.log" >&2; exit 1; }
cmake --build "$dir/cmake_host" >>"$dir/cmake.log" || { cat "$dir/cmake.log" >&2; exit 1; }
uses_root "$dir/cmake_host/kovhasp-list"
run "$dir/cmake_host/kovhasp-list" >"$dir/actual_cmake"
diff -u "$dir/expected" "$dir/actual_cmake"

# The packaged tool lists the same ten features.
run "$root/usr/bin/kovhasp" features --json >"$dir/tool.json"
features=$(grep -o '"feature":' "$dir/tool.json" | wc -l)
[ "$features" = 10 ] || { echo "packaged kovhasp listed $features features" >&2; exit 1; }
# The scan module's host: the tool's rows, licence words and kinds included.
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs kovscan)
# shellcheck disable=SC2086
cc -std=c89 -pedantic -Wall -Wextra -Werror -o "$dir/scan_host" "$SOURCE/examples/kovscan-list.c" $flags
LD_LIBRARY_PATH=$libdir ldd "$dir/scan_host" | grep -q "libkovscan.so.1 => $libdir/libkovscan.so.1 " ||
  { echo "the scan host does not load the packaged module" >&2; exit 1; }
run "$dir/scan_host" >"$dir/actual_scan"
/usr/bin/python3 -c '
import json, sys
rows = json.load(open(sys.argv[1]))
got = open(sys.argv[2], encoding="utf-8").read().splitlines()
word = lambda v: "null" if v is None else ("true" if v is True else "false" if v is False else ",".join(v) if isinstance(v, list) else str(v))
want = ["\t".join(word(v) for v in (r["key"], r["vendor"], r["product"], r["feature"], r["local"], r["address"], r["access"],
        r["unusable"], r["licence"]["kind"], r["licence"]["count"], r["licence"]["start"], r["licence"]["end"],
        r["licence"]["text"])) for r in rows]
sys.exit(0 if got == want else "the scan host differs from the packaged tool:\n" + "\n".join(got))
' "$dir/tool.json" "$dir/actual_scan"
echo "deb_hosts: installed; units verified; man page; pkg-config host, find_package host, the scan module's host and the packaged tool as expected"
