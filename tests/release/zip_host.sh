#!/bin/sh
# zip_host.sh mingw|msvc x86|x64 ZIP: unpacks the Windows zip into an empty
# folder, builds a host for the DLL of that bitness against nothing but what
# the zip holds, and runs it under Wine (its 64-bit part for x64) against
# the sample page the zip carries, served by the zip's own emulator.
#   mingw: the zip's examples/kovhasp-list.c with MinGW's gcc and
#          lib/ARCH/libKovhasp-1_1_1.dll.a; it must print what the Linux
#          build of the same host prints.  And the zip's
#          examples/kovscan-list.c, as C89, with lib/ARCH/libKovscan-1.dll.a:
#          the same rows as its Linux build (SCAN_LISTER), licence words
#          included.
#   msvc:  nocrt_host.c with clang for i686- or x86_64-pc-windows-msvc and
#          lld-link, no C runtime, lib/ARCH/Kovhasp-1_1_1.lib; it must print
#          sample-features.tsv.
# Needs SOURCE (the source tree), ISOLATE, KOVHASP_LM_EMULATOR (the Linux
# emulator, which serves the page while Wine runs the host) and LISTER (the
# Linux kovhasp-list).
set -eu
kind=$1 arch=$2 zip=$3
case $arch in
  x86) gnu=i686-w64-mingw32 msvc=i686-pc-windows-msvc machine=i386 wine=--wine ;;
  x64) gnu=x86_64-w64-mingw32 msvc=x86_64-pc-windows-msvc machine=i386:x86-64 wine=--wine64 ;;
  *) echo "usage: zip_host.sh mingw|msvc x86|x64 ZIP" >&2; exit 2 ;;
esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-zip.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/kit" "$dir/host"
unzip -q "$zip" -d "$dir/kit"
kit=$dir/kit
page=$kit/bin/feature-table.http

case $kind in
  mingw)
    $gnu-gcc -std=c99 -Wall -Wextra -Werror -I"$kit/include" \
      -o "$dir/host/host.exe" "$kit/examples/kovhasp-list.c" -L"$kit/lib/$arch" -lKovhasp-1_1_1
    "$ISOLATE" --serve "$page" "$LISTER" >"$dir/expected"
    $gnu-gcc -std=c89 -pedantic -Wall -Wextra -Werror -I"$kit/include" \
      -o "$dir/host/scan.exe" "$kit/examples/kovscan-list.c" -L"$kit/lib/$arch" -lKovscan-1
    "$ISOLATE" --serve "$page" "$SCAN_LISTER" >"$dir/expected_scan"
    ;;
  msvc)
    # kernel32.lib as the Windows SDK has it, for the three calls the host makes.
    if [ $arch = x86 ]; then
      printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  ExitProcess@4\n' >"$dir/kernel32.def"
    else
      printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle\n  WriteFile\n  ExitProcess\n' >"$dir/kernel32.def"
    fi
    llvm-dlltool -m $machine -k -d "$dir/kernel32.def" -l "$dir/kernel32.lib"
    clang --target=$msvc -std=c99 -Wall -Wextra -Werror -O2 -ffreestanding \
      -fno-builtin -fno-stack-protector -mno-stack-arg-probe -I"$kit/include" \
      -c "$SOURCE/tests/release/nocrt_host.c" -o "$dir/host.obj"
    lld-link /nologo /entry:start /subsystem:console /nodefaultlib /out:"$dir/host/host.exe" \
      "$dir/host.obj" "$kit/lib/$arch/Kovhasp-1_1_1.lib" "$dir/kernel32.lib"
    cp "$SOURCE/tests/release/sample-features.tsv" "$dir/expected"
    ;;
  *) echo "usage: zip_host.sh mingw|msvc x86|x64 ZIP" >&2; exit 2 ;;
esac

# The DLL and the zip's emulator beside the host, as a user would put them;
# isolate runs both under Wine in the test's namespace.
cp "$kit/bin/$arch/Kovhasp-1_1_1.dll" "$kit/bin/$arch/Kovscan-1.dll" "$kit/bin/kovhasp-lm-emulator.exe" "$dir/host/"
env -u KOVHASP_LM_EMULATOR "$ISOLATE" $wine --serve "$page" "$dir/host/host.exe" | tr -d '\r' >"$dir/actual"
diff -u "$dir/expected" "$dir/actual"
if [ -e "$dir/host/scan.exe" ]; then
  env -u KOVHASP_LM_EMULATOR "$ISOLATE" $wine --serve "$page" "$dir/host/scan.exe" | tr -d '\r' >"$dir/actual_scan"
  diff -u "$dir/expected_scan" "$dir/actual_scan"
fi
echo "zip_host $kind $arch: $(wc -l <"$dir/actual") lines as expected"
