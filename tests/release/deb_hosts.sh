#!/bin/sh
# deb_hosts.sh DEB: unpacks the Debian package into a throwaway root, builds
# the example host against that root alone, once with pkg-config and once
# with find_package(Kovhasp), and runs both and the packaged tool against the
# sample page; each host must print what the build's own kovhasp-list prints.
# Needs SOURCE, ISOLATE, KOVHASP_LM_EMULATOR and LISTER, as zip_host.sh.
set -eu
deb=$1
page=$SOURCE/examples/feature-table.http
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-deb.XXXXXX")
trap 'rm -rf "$dir"' EXIT
dpkg-deb -x "$deb" "$dir/root"
libdir=$(dirname "$(find "$dir/root/usr/lib" -name kovhasp.pc)")/..
libdir=$(cd "$libdir" && pwd)
"$ISOLATE" --serve "$page" "$LISTER" >"$dir/expected"

# The hosts find libkovhasp.so.1 in the unpacked root, as they would in /usr
# once the package is installed.
run() {
  LD_LIBRARY_PATH=$libdir "$ISOLATE" --serve "$page" "$@"
}
uses_root() {
  LD_LIBRARY_PATH=$libdir ldd "$1" | grep -q "libkovhasp.so.1 => $libdir/libkovhasp.so.1 " ||
    { echo "$1 does not load the packaged library:" >&2; ldd "$1" >&2; exit 1; }
}

# pkg-config, with the search path pointing into the root only.
flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs kovhasp)
case $flags in *"$dir/root/"*) ;; *) echo "kovhasp.pc gives '$flags'" >&2; exit 1 ;; esac
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$dir/host_pc" "$SOURCE/examples/kovhasp-list.c" $flags
uses_root "$dir/host_pc"
run "$dir/host_pc" >"$dir/actual_pc"
diff -u "$dir/expected" "$dir/actual_pc"

# find_package(Kovhasp), with CMAKE_PREFIX_PATH the root's /usr.
cmake -S "$SOURCE/tests/release/find_package_host" -B "$dir/cmake_host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$dir/root/usr" -DKOVHASP_SOURCE="$SOURCE" >"$dir/cmake.log" ||
  { cat "$dir/cmake.log" >&2; exit 1; }
cmake --build "$dir/cmake_host" >>"$dir/cmake.log" || { cat "$dir/cmake.log" >&2; exit 1; }
uses_root "$dir/cmake_host/kovhasp-list"
run "$dir/cmake_host/kovhasp-list" >"$dir/actual_cmake"
diff -u "$dir/expected" "$dir/actual_cmake"

# The packaged tool lists the same ten features.
run "$dir/root/usr/bin/kovhasp" features --json >"$dir/tool.json"
features=$(grep -o '"feature":' "$dir/tool.json" | wc -l)
[ "$features" = 10 ] || { echo "packaged kovhasp listed $features features" >&2; exit 1; }
[ -s "$dir/root/usr/share/man/man1/kovhasp.1.gz" ]
echo "deb_hosts: pkg-config host, find_package host and the packaged tool as expected"
