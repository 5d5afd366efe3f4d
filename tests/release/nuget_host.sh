#!/bin/sh
# nuget_host.sh DIST: restores Kovhasp from DIST as a folder source with
# Debian's nuget, offline, compiles a host against the package's
# lib/netstandard2.0 assembly with Mono's mcs and runs it with Mono from the
# package as restored: nothing copied, no config, no library path; the
# binding finds the package's runtimes/linux-x64/native libraries itself.
# The lines must be sample-features-scan.tsv.  Runs inside the test's own
# namespace, where isolate serves the sample page.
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
    runtimes/win-x64/native/Kovhasp-1_1_1.dll runtimes/linux-x64/native/libkovhasp.so.1 \
    runtimes/win-x86/native/Kovscan-1.dll runtimes/win-x64/native/Kovscan-1.dll \
    runtimes/linux-x64/native/libkovscan.so.1; do
  [ -f "$pkg/$f" ] || { echo "nuget_host: the package lacks $f" >&2; exit 1; }
done
cat >"$dir/Host.cs" <<'CS'
using System;
using Kovhasp;

static class Host
{
    static void Main()
    {
        using (var found = FeatureList.Scan(timeout: TimeSpan.FromSeconds(10)))
            foreach (var f in found)
                Console.Write(string.Join("\t", f.Key, f.Vendor, f.Product, f.Id.ToString(),
                                          f.Licence.Kind.ToString().ToLowerInvariant()) + "\n");
        // The export-shaped calls load the 1.1.1 library from the package too.
        using (var found = FeatureList.Scan())
            if (found.DevNames().Count != 3) throw new Exception("DevNames: " + found.DevNames().Count);
    }
}
CS
mkdir "$dir/app"
mcs -nologo -warnaserror -out:"$dir/app/Host.exe" -r:"$pkg/lib/netstandard2.0/Kovhasp.dll" "$dir/Host.cs"
env -u LD_LIBRARY_PATH MONO_PATH="$pkg/lib/netstandard2.0" mono "$dir/app/Host.exe" >"$dir/actual"
diff -u "$SOURCE/tests/release/sample-features-scan.tsv" "$dir/actual"
echo "nuget_host: Kovhasp.$version.nupkg restored from a folder lists the sample page under Mono"
