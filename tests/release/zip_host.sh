#!/bin/sh
# zip_host.sh mingw|msvc ZIP: unpacks the Windows zip into an empty folder,
# builds a host against nothing but what the zip holds, and runs it under
# Wine against the sample page.
#   mingw: examples/kovhasp-list.c with MinGW's gcc and libKovhasp-1_1_1.dll.a;
#          it must print what the Linux build of the same host prints.
#   msvc:  nocrt_host.c with clang for i686-pc-windows-msvc and lld-link, no C
#          runtime, Kovhasp-1_1_1.lib; it must print sample-features.tsv.
# Needs SOURCE (the source tree), ISOLATE, KOVHASP_LM_EMULATOR (the Linux
# emulator, which serves the page while Wine runs the host) and LISTER (the
# Linux kovhasp-list).
set -eu
kind=$1 zip=$2
page=$SOURCE/examples/feature-table.http
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-zip.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/kit" "$dir/host"
unzip -q "$zip" -d "$dir/kit"
kit=$dir/kit

case $kind in
  mingw)
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -I"$kit/include" \
      -o "$dir/host/host.exe" "$SOURCE/examples/kovhasp-list.c" -L"$kit/lib" -lKovhasp-1_1_1
    "$ISOLATE" --serve "$page" "$LISTER" >"$dir/expected"
    ;;
  msvc)
    # kernel32.lib as the Windows SDK has it, for the three calls the host makes.
    printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  ExitProcess@4\n' >"$dir/kernel32.def"
    llvm-dlltool -m i386 -k -d "$dir/kernel32.def" -l "$dir/kernel32.lib"
    clang --target=i686-pc-windows-msvc -std=c99 -Wall -Wextra -Werror -O2 -ffreestanding \
      -fno-builtin -fno-stack-protector -mno-stack-arg-probe -I"$kit/include" \
      -c "$SOURCE/tests/release/nocrt_host.c" -o "$dir/host.obj"
    lld-link /nologo /entry:start /subsystem:console /nodefaultlib /out:"$dir/host/host.exe" \
      "$dir/host.obj" "$kit/lib/Kovhasp-1_1_1.lib" "$dir/kernel32.lib"
    cp "$SOURCE/tests/release/sample-features.tsv" "$dir/expected"
    ;;
  *) echo "usage: zip_host.sh mingw|msvc ZIP" >&2; exit 2 ;;
esac

# The DLL beside the host, as a user would put it.  The Linux emulator serves
# in the namespace the first runner makes; the second (--loopback: no
# namespace of its own) runs Wine in that same namespace.
cp "$kit/bin/Kovhasp-1_1_1.dll" "$dir/host/"
"$ISOLATE" --serve "$page" "$ISOLATE" --loopback --wine "$dir/host/host.exe" | tr -d '\r' >"$dir/actual"
diff -u "$dir/expected" "$dir/actual"
echo "zip_host $kind: $(wc -l <"$dir/actual") lines as expected"
