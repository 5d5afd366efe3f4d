#!/bin/sh
# run.sh WORKDIR sample|unreachable|proof: builds the binding as Kovhasp.dll
# and the tests against it with Mono's compiler; runs them with Mono,
# loading the library of this build (KOVHASP_LIBRARY).  proof: the rows of
# every page of bindings/tests/pages against the tool's (proof.py).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1 mode=$2
mkdir -p "$work"
mcs -nologo -warnaserror -target:library -out:"$work/Kovhasp.dll" "$here/../Kovhasp.cs"
mcs -nologo -warnaserror -out:"$work/KovhaspTest.exe" -r:"$work/Kovhasp.dll" "$here/KovhaspTest.cs"
LD_LIBRARY_PATH=$(dirname "$KOVHASP_LIBRARY")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
if [ "$mode" = proof ]; then
  exec /usr/bin/python3 "$here/../../tests/proof.py" --tool "$KOVHASP_TOOL" --emulator "$KOVHASP_LM_EMULATOR" \
    mono "$work/KovhaspTest.exe" rows
fi
exec mono "$work/KovhaspTest.exe" "$mode"
