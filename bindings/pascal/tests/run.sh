#!/bin/sh
# run.sh WORKDIR sample|unreachable|proof: compiles the tests with the binding for
# the library of this build (KOVHASP_LIBRARY) and runs them.  A 32-bit library
# is compiled for with Free Pascal's i386 compiler, which scripts/deps
# unpacks into build/deps/fpc-i386 (FPC386 names that folder).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1 mode=$2
libdir=$(dirname "$KOVHASP_LIBRARY")
mkdir -p "$work"
case $(od -An -tx1 -j4 -N1 "$KOVHASP_LIBRARY" | tr -d ' ') in
  01) # ELFCLASS32
    root=$(echo "$FPC386"/usr/lib/i386-linux-gnu/fpc/*)
    [ -x "$root/ppc386" ] || { echo "no i386 Free Pascal compiler in $FPC386 (scripts/deps unpacks it)" >&2; exit 1; }
    set -- "$root/ppc386" -n "-Fu$root/units/i386-linux/*" -FD/usr/bin -XP -Fl/usr/lib32 ;;
  *) set -- fpc ;;
esac
"$@" -Mdelphi -vew -Sew -FU"$work" -FE"$work" -Fu"$here/.." -Fl"$libdir" "$here/kovhasp_test.pas" \
  >"$work/compile.log" 2>&1 || { cat "$work/compile.log" >&2; exit 1; }
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
if [ "$mode" = proof ]; then
  # KovhaspList, through the rows of bindings/tests/proof.py.
  "$@" -Mdelphi -vew -Sew -FU"$work" -FE"$work" -Fu"$here/.." -Fl"$libdir" "$here/list_rows.pas" \
    >"$work/compile-rows.log" 2>&1 || { cat "$work/compile-rows.log" >&2; exit 1; }
  exec /usr/bin/python3 "$here/../../tests/proof.py" --tool "$KOVHASP_TOOL" --emulator "$KOVHASP_LM_EMULATOR" \
    "$work/list_rows"
fi
exec "$work/kovhasp_test" "$mode"
