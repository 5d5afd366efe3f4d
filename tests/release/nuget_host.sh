#!/bin/sh
# nuget_host.sh DIST: restores Kovhasp from DIST as a folder source with
# Debian's nuget, offline, compiles a host against the package's
# lib/netstandard2.0 assembly with Mono's mcs and runs it with Mono, which
# loads the package's runtimes/linux-x64/native library; the lines must be
# sample-features.tsv.  Runs inside the test's own namespace, where isolate
# serves the sample page.
set -eu
dist=$1
. "$SOURCE/scripts/lib/version.sh"
version=$(product_version "$SOURCE")
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-nuget.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export HOME=$dir  # nuget's own caches and settings stay in the test's folder
nuget install Kovhasp -Version "$version" -Source "$dist" -OutputDirectory "$dir/packages" -NonInteractive \
  >"$dir/restore.log" 2>&1 || { cat "$dir/restore.log" >&2; exit 1; }
pkg=$dir/packages/Kovhasp.$version
for f in lib/netstandard2.0/Kovhasp.dll runtimes/win-x86/native/Kovhasp-1_1_1.dll \
    runtimes/win-x64/native/Kovhasp-1_1_1.dll runtimes/linux-x64/native/libkovhasp.so.1; do
  [ -f "$pkg/$f" ] || { echo "nuget_host: the package lacks $f" >&2; exit 1; }
done
cat >"$dir/Host.cs" <<'CS'
using System;
using Kovhasp;

static class Host
{
    static void Main()
    {
        using (var found = FeatureList.Scan())
            foreach (var f in found)
                Console.Write(string.Join("\t", f.Key, f.Vendor, f.Product, f.Id.ToString(),
                                          f.Licence.Kind.ToString().ToLowerInvariant()) + "\n");
    }
}
CS
mkdir "$dir/app"
cp "$pkg/lib/netstandard2.0/Kovhasp.dll" "$dir/app/"
mcs -nologo -warnaserror -out:"$dir/app/Host.exe" -r:"$dir/app/Kovhasp.dll" "$dir/Host.cs"
LD_LIBRARY_PATH=$pkg/runtimes/linux-x64/native mono "$dir/app/Host.exe" >"$dir/actual"
diff -u "$SOURCE/tests/release/sample-features.tsv" "$dir/actual"
echo "nuget_host: Kovhasp.$version.nupkg restored from a folder lists the sample page under Mono"
