# Sourced by scripts/release: the Debian packages, split as Debian splits a
# library and its tool, from the Linux build in $work/linux (installed with
# the prefix /usr), each checked with lintian:
#
#   libkovhasp1_VERSION_ARCH.deb      libkovhasp.so.1
#   libkovscan1_VERSION_ARCH.deb      libkovscan.so.1, the scan module: a soname of its own, so a
#                                     package of its own
#   libkovhasp-dev_VERSION_ARCH.deb   the headers, kovhasp.pc, kovscan.pc, the CMake package, the
#                                     .so links
#   kovhasp_VERSION_ARCH.deb          the tool, its manual page, the systemd units (installed,
#                                     not enabled), the alert rules and a scrape configuration
#                                     in /usr/share/kovhasp/, the README and docs/
#
# Uses $root, $work, $out, $version, $abi, $arch, $multiarch, settle, fail and
# logged from scripts/release; adds the packages' names to $artefacts.

deb_maintainer="The Kovhasp developers <developers@kovhasp.example.org>"
deb_soversion=${abi%%.*}  # the ABI's, as the soname
deb_lib=libkovhasp$deb_soversion
deb_scan_soversion=${scan_abi%%.*}
deb_scan_lib=libkovscan$deb_scan_soversion

# deb_docs ROOT PACKAGE: the copyright and changelog every package carries.
deb_docs() {
  local doc=$1/usr/share/doc/$2
  mkdir -p "$doc"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s: see /usr/share/doc/kovhasp/CHANGELOG.md.gz.\n\n -- %s  %s\n' \
    "$2" "$version" "$version" "$deb_maintainer" "$(date -R -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$doc/changelog.gz"
  {
    printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
    printf 'Upstream-Name: Kovhasp\n\nFiles: *\nCopyright: %s The Kovhasp developers\nLicense: Expat\n' \
      "$(date -d "@$SOURCE_DATE_EPOCH" +%Y)"
    sed -n '/^Permission/,$p' "$root/LICENSE" | sed 's/^$/./; s/^/ /'
  } >"$doc/copyright"
}

# deb_build ROOT PACKAGE SECTION DEPENDS SUMMARY (the long description on
# standard input) [EXECUTABLE...]: writes the control file and md5sums, and
# builds $out/PACKAGE_VERSION_ARCH.deb.
deb_build() {
  local r=$1 package=$2 section=$3 depends=$4 summary=$5 multi=
  shift 5
  [ "$package" = kovhasp ] || multi="Multi-Arch: same"
  mkdir -p "$r/DEBIAN"
  (cd "$r" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
  # Installed-Size as dpkg counts it: a KiB for each started KiB of a file,
  # one for every other entry; du's figure would depend on the file system.
  local size
  size=$(cd "$r" && find usr \( -type f -printf '%s\n' \) -o -printf '1\n' |
    awk '{ kib += $1 == 1 ? 1 : int(($1 + 1023) / 1024) } END { print kib }')
  {
    echo "Package: $package"
    echo "Source: kovhasp"
    echo "Version: $version"
    echo "Architecture: $arch"
    [ -z "$multi" ] || echo "$multi"
    echo "Maintainer: $deb_maintainer"
    echo "Installed-Size: $size"
    echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Homepage: https://kovhasp.example.org/"
    echo "Description: $summary"
    sed 's/^$/./; s/^/ /'
  } >"$r/DEBIAN/control"
  settle "$r" "$@"
  rm -f "$out/${package}_${version}_$arch.deb"
  logged "release-dpkg-deb-$package" dpkg-deb --root-owner-group -Zxz --build "$r" "$out/${package}_${version}_$arch.deb"
  artefacts+=("${package}_${version}_$arch.deb")
}

# shlibs_of FILE...: the Depends that dpkg-shlibdeps finds FILE... need.
shlibs_of() {
  local s=$work/shlibdeps
  mkdir -p "$s/debian"
  printf 'Source: kovhasp\n\nPackage: kovhasp\nArchitecture: any\n' >"$s/debian/control"
  {
    echo "libkovhasp $deb_soversion $deb_lib (= $version)"
    echo "libkovscan $deb_scan_soversion $deb_scan_lib (= $version)"
  } >"$s/debian/shlibs.local"
  local args=() f
  for f in "$@"; do args+=("-e$f"); done
  (cd "$s" && dpkg-shlibdeps -O -l"$lib/usr/lib/$multiarch" "${args[@]}" 2>>"$root/build/logs/release-shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p')
}

echo "== $deb_lib, libkovhasp-dev, kovhasp (.deb)"
staged=$work/deb-staged
DESTDIR=$staged logged release-linux-install cmake --install "$work/linux" --strip
# As dh_strip leaves them: no compiler notes either.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$staged/usr/lib/$multiarch/libkovhasp.so.$abi"
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$staged/usr/lib/$multiarch/libkovscan.so.$scan_abi"
strip --remove-section=.comment --remove-section=.note "$staged/usr/bin/kovhasp"
lib=$work/deb-lib
dev=$work/deb-dev
tool=$work/deb-tool
libdir=usr/lib/$multiarch

# libkovhasp1: the shared library, with the symbols and shlibs files that
# let hosts' packages depend on it.
mkdir -p "$lib/$libdir"
mv "$staged/$libdir/libkovhasp.so.$deb_soversion" "$staged/$libdir/libkovhasp.so.$abi" "$lib/$libdir/"
deb_docs "$lib" "$deb_lib"
mkdir -p "$lib/DEBIAN"
echo "libkovhasp $deb_soversion $deb_lib (>= $version)" >"$lib/DEBIAN/shlibs"
{
  echo "libkovhasp.so.$deb_soversion $deb_lib #MINVER#"
  echo "* Build-Depends-Package: libkovhasp-dev"
  sed -n "s/^ *\\(KovHASP[A-Za-z_]*\\).*/ \\1@Base $version/p" "$root/src/dll/kovhasp.def" | sort -u
} >"$lib/DEBIAN/symbols"
echo "activate-noawait ldconfig" >"$lib/DEBIAN/triggers"
lib_depends=$(shlibs_of "$lib/$libdir/libkovhasp.so.$abi")
[ -n "$lib_depends" ] || fail "dpkg-shlibdeps found no dependency (build/logs/release-shlibdeps.log)"
deb_build "$lib" "$deb_lib" libs "$lib_depends" \
  "read-only view of the protection keys the licence manager reports" <<'TEXT'
Kovhasp asks the local licence manager's web interface on 127.0.0.1:1947
for its feature table and gives a host program a read-only view of the
protection keys, products and licensed features it lists, with their
licence terms.

This package holds the shared library.
TEXT

# libkovscan1: the scan module, likewise.
scan=$work/deb-scan
mkdir -p "$scan/$libdir"
mv "$staged/$libdir/libkovscan.so.$deb_scan_soversion" "$staged/$libdir/libkovscan.so.$scan_abi" "$scan/$libdir/"
deb_docs "$scan" "$deb_scan_lib"
mkdir -p "$scan/DEBIAN"
echo "libkovscan $deb_scan_soversion $deb_scan_lib (>= $version)" >"$scan/DEBIAN/shlibs"
{
  echo "libkovscan.so.$deb_scan_soversion $deb_scan_lib #MINVER#"
  echo "* Build-Depends-Package: libkovhasp-dev"
  echo " KOVSCAN_1@KOVSCAN_1 $version"
  sed -n "s/^ *\(kovscan_[a-z_]*\).*/ \1@KOVSCAN_1 $version/p" "$root/src/scanapi/kovscan.def" | sort -u
} >"$scan/DEBIAN/symbols"
echo "activate-noawait ldconfig" >"$scan/DEBIAN/triggers"
scan_depends=$(shlibs_of "$scan/$libdir/libkovscan.so.$scan_abi")
[ -n "$scan_depends" ] || fail "dpkg-shlibdeps found no dependency of libkovscan (build/logs/release-shlibdeps.log)"
deb_build "$scan" "$deb_scan_lib" libs "$scan_depends" \
  "whole scan of the licence manager's keys, with outcomes" <<'TEXT'
Kovscan asks the local licence manager's web interface on 127.0.0.1:1947
for its feature table within a deadline and a size cap, tells how the
exchange ended in one word, and reports every record with its licence as
the service means it, its own words and dates included.

This package holds the shared library.
TEXT

# libkovhasp-dev: what a host is built with.
mkdir -p "$dev/usr"
mv "$staged/usr/include" "$dev/usr/"
mkdir -p "$dev/$libdir"
mv "$staged/$libdir/libkovhasp.so" "$staged/$libdir/libkovscan.so" "$staged/$libdir/pkgconfig" \
  "$staged/$libdir/cmake" "$dev/$libdir/"
deb_docs "$dev" libkovhasp-dev
deb_build "$dev" libkovhasp-dev libdevel "$deb_lib (= $version), $deb_scan_lib (= $version)" \
  "read-only view of the licence manager's keys - development files" <<'TEXT'
Kovhasp asks the local licence manager's web interface on 127.0.0.1:1947
for its feature table and gives a host program a read-only view of the
protection keys, products and licensed features it lists, with their
licence terms.

This package holds the C header and its header-only C++ layer, the scan
module's C header, the links to both shared libraries, and the pkg-config
and CMake files for building hosts.
TEXT

# kovhasp: the tool, and what runs it as a service.
mkdir -p "$tool/usr/bin" "$tool/usr/share/man/man1" "$tool/usr/lib/systemd/system" "$tool/usr/share/kovhasp"
mv "$staged/usr/bin/kovhasp" "$tool/usr/bin/"
gzip -9nc "$staged/usr/share/man/man1/kovhasp.1" >"$tool/usr/share/man/man1/kovhasp.1.gz"
rm "$staged/usr/share/man/man1/kovhasp.1"
for unit in "$root"/deploy/systemd/*.service "$root"/deploy/systemd/*.timer; do
  sed 's|/usr/local/bin/kovhasp|/usr/bin/kovhasp|g' "$unit" >"$tool/usr/lib/systemd/system/$(basename "$unit")"
done
cp "$root/deploy/prometheus/kovhasp-rules.yml" "$root/deploy/prometheus/prometheus.yml" "$tool/usr/share/kovhasp/"
deb_docs "$tool" kovhasp
tool_doc=$tool/usr/share/doc/kovhasp
gzip -9nc "$root/README.md" >"$tool_doc/README.md.gz"
gzip -9nc "$root/CHANGELOG.md" >"$tool_doc/CHANGELOG.md.gz"
mkdir -p "$tool_doc/docs"
for page in "$root"/docs/*; do
  case $page in
    *.md) gzip -9nc "$page" >"$tool_doc/docs/$(basename "$page").gz" ;;
    *) cp "$page" "$tool_doc/docs/" ;;
  esac
done
leftover=$(cd "$staged" && find . -type f -o -type l)
[ -z "$leftover" ] || fail "no package takes: $leftover"
tool_depends=$(shlibs_of "$tool/usr/bin/kovhasp")
[ -n "$tool_depends" ] || fail "dpkg-shlibdeps found no dependency of the tool"
deb_build "$tool" kovhasp utils "$tool_depends" \
  "lists, checks and exports the licences the licence manager reports" "$tool/usr/bin/kovhasp" <<'TEXT'
The kovhasp tool asks the local licence manager's web interface on
127.0.0.1:1947 for its feature table and prints the protection keys,
products and licensed features it lists, with their licence terms and the
days left: as a table, as JSON, as a monitoring plugin's status line, or
in the Prometheus text format.

kovhasp serve is an exporter for Prometheus with an inventory page.  The
package installs systemd units for it and for the node exporter's textfile
collector, without enabling them (systemctl enable --now kovhasp-serve),
and alert rules and a scrape configuration in /usr/share/kovhasp/.
TEXT

# ---- checks of the .debs ----
# deb_has PACKAGE FILE...: fails unless the package holds every FILE.
deb_has() {
  local listed f
  listed=$(dpkg-deb -c "$out/${1}_${version}_$arch.deb" | awk '{print $6}')
  for f in "${@:2}"; do grep -qx "\./$f" <<<"$listed" || fail "$1 lacks $f"; done
}
deb_has "$deb_lib" "$libdir/libkovhasp.so.$deb_soversion" "$libdir/libkovhasp.so.$abi"
deb_has "$deb_scan_lib" "$libdir/libkovscan.so.$deb_scan_soversion" "$libdir/libkovscan.so.$scan_abi"
deb_has libkovhasp-dev usr/include/kovhasp.h usr/include/kovhasp.hpp usr/include/kovscan.h "$libdir/libkovhasp.so" \
  "$libdir/libkovscan.so" "$libdir/pkgconfig/kovhasp.pc" "$libdir/pkgconfig/kovscan.pc" \
  "$libdir/cmake/Kovhasp/KovhaspConfig.cmake"
deb_has kovhasp usr/bin/kovhasp usr/share/man/man1/kovhasp.1.gz usr/lib/systemd/system/kovhasp-serve.service \
  usr/lib/systemd/system/kovhasp-textfile.service usr/lib/systemd/system/kovhasp-textfile.timer \
  usr/share/kovhasp/kovhasp-rules.yml usr/share/kovhasp/prometheus.yml usr/share/doc/kovhasp/README.md.gz
for package in "$deb_lib" "$deb_scan_lib" libkovhasp-dev kovhasp; do
  deb=$out/${package}_${version}_$arch.deb
  lintian_out=$(lintian --fail-on error,warning "$deb") || { echo "$lintian_out" >&2; fail "lintian: $package has errors or warnings"; }
  [ -z "$lintian_out" ] || echo "$lintian_out"
done
