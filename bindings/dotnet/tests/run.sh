#!/bin/sh
# run.sh WORKDIR sample|unreachable: builds the binding as Kovhasp.dll with its
# dllmap, and the tests against it, with Mono's compiler; runs them with
# Mono, loading the library of this build (KOVHASP_LIBRARY).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1 mode=$2
mkdir -p "$work"
mcs -nologo -warnaserror -target:library -out:"$work/Kovhasp.dll" "$here/../Kovhasp.cs"
cp "$here/../Kovhasp.dll.config" "$work/"
mcs -nologo -warnaserror -out:"$work/KovhaspTest.exe" -r:"$work/Kovhasp.dll" "$here/KovhaspTest.cs"
LD_LIBRARY_PATH=$(dirname "$KOVHASP_LIBRARY")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
exec mono "$work/KovhaspTest.exe" "$mode"
