# Sourced by scripts/release: dist/Kovhasp.VERSION.nupkg, the documented
# zip layout of a NuGet package (a .nuspec, [Content_Types].xml and the
# package relationship that names the manifest):
#   lib/netstandard2.0/Kovhasp.dll           the binding, built with Mono's mcs
#   runtimes/win-x86/native/Kovhasp-*.dll, Kovscan-*.dll    the 32-bit DLLs
#   runtimes/win-x64/native/Kovhasp-*.dll, Kovscan-*.dll    the 64-bit DLLs
#   runtimes/linux-x64/native/libkovhasp.so.1, libkovscan.so.1
# Entries are sorted and dated SOURCE_DATE_EPOCH.  Needs $root, $work, $out,
# $version, $abi, $module, $scan_abi, $scan_module, $z (the zip's tree) and the
# libraries as release-deb.sh left them in $work/deb-lib and $work/deb-scan.
echo "== Kovhasp.$version.nupkg"
n=$work/nuget
rm -rf "$n"
mkdir -p "$n/lib/netstandard2.0" "$n/runtimes/win-x86/native" "$n/runtimes/win-x64/native" \
  "$n/runtimes/linux-x64/native" "$n/_rels"
# The assembly's version is the product's.  mcs writes no time stamp and
# takes its module id from the -deterministic switch.
printf '[assembly: System.Reflection.AssemblyVersion("%s.0")]\n[assembly: System.Reflection.AssemblyInformationalVersion("%s")]\n' \
  "$version" "$version" >"$work/AssemblyVersion.cs"
logged release-nuget-mcs mcs -nologo -warnaserror -deterministic -optimize+ -target:library -sdk:4.7.2 \
  -out:"$n/lib/netstandard2.0/Kovhasp.dll" "$root/bindings/dotnet/Kovhasp.cs" "$work/AssemblyVersion.cs"
cp "$z/bin/x86/$module.dll" "$z/bin/x86/$scan_module.dll" "$n/runtimes/win-x86/native/"
cp "$z/bin/x64/$module.dll" "$z/bin/x64/$scan_module.dll" "$n/runtimes/win-x64/native/"
cp "$(find "$work/deb-lib/usr/lib" -name "libkovhasp.so.$abi" -print -quit)" "$n/runtimes/linux-x64/native/libkovhasp.so.1"
cp "$(find "$work/deb-scan/usr/lib" -name "libkovscan.so.$scan_abi" -print -quit)" \
  "$n/runtimes/linux-x64/native/libkovscan.so.${scan_abi%%.*}"
cat >"$n/Kovhasp.nuspec" <<NUSPEC
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2010/07/nuspec.xsd">
  <metadata>
    <id>Kovhasp</id>
    <version>$version</version>
    <authors>The Kovhasp developers</authors>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>The protection keys and licensed features the local licence manager reports, through the Kovhasp library: FeatureList.Scan(), then Features().</description>
    <tags>licence protection-key</tags>
  </metadata>
</package>
NUSPEC
cat >"$n/[Content_Types].xml" <<'TYPES'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" /><Default Extension="nuspec" ContentType="application/octet" /><Default Extension="dll" ContentType="application/octet" /><Default Extension="1" ContentType="application/octet" /></Types>
TYPES
cat >"$n/_rels/.rels" <<'RELS'
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Kovhasp.nuspec" Id="R0" /></Relationships>
RELS
settle "$n"
rm -f "$out/Kovhasp.$version.nupkg"
(cd "$n" && find . -type f -printf '%P\n' | LC_ALL=C sort | zip -q -X -D -9 "$out/Kovhasp.$version.nupkg" -@)
artefacts+=("Kovhasp.$version.nupkg")
