# Sourced by scripts/release: Kovhasp-VERSION-x86.msi, the Windows
# installer (deploy/windows/kovhasp.wxs), built with wixl from the Windows
# build and the zip's import libraries in $z.
#
# wixl dates the package by the clock and gives it a random package code:
# it runs at SOURCE_DATE_EPOCH (faketime), and the package code is set
# afterwards from the version and the files' own digest.  The product code
# follows the version, so that each version upgrades the one before.
#
# Uses $root, $work, $z, $out, $version, $module, settle, fail and logged
# from scripts/release; adds the MSI's name to $artefacts.

msi_name=Kovhasp-$version-x86.msi
echo "== $msi_name"
m=$work/msi
mkdir -p "$m/bin" "$m/lib" "$m/include" "$m/prometheus" "$m/docs" "$m/actions"
cp "$work/windows-install/bin/$module.dll" "$work/windows-install/bin/kovhasp.exe" "$m/bin/"
# The custom actions' DLL goes into the package's Binary table only.
cp "$work/windows/bin/kovhasp-msi-actions.dll" "$m/actions/"
cp "$z/lib/x86/$module.def" "$z/lib/x86/$module.lib" "$z/lib/x86/lib$module.dll.a" "$m/lib/"
cp "$root/include/kovhasp.h" "$root/include/kovhasp.hpp" "$m/include/"
cp "$root/deploy/prometheus/kovhasp-rules.yml" "$root/deploy/prometheus/prometheus.yml" "$m/prometheus/"
cp "$root/README.md" "$root/CHANGELOG.md" "$root/LICENSE" "$m/"
cp "$root"/docs/* "$m/docs/"

# The docs folder holds whatever docs/ holds: one component of its files.
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment><DirectoryRef Id="DocsDir">'
  echo '<Component Id="Docs" Guid="0feefbe2-b7e0-440a-a5ed-cd990cb4b85f">'
  key=' KeyPath="yes"'
  for f in $(cd "$m/docs" && ls); do
    echo "<File Id=\"doc_$(echo "$f" | tr -c 'A-Za-z0-9\n' '_')\" Name=\"$f\" Source=\"docs/$f\"$key/>"
    key=
  done
  echo '</Component></DirectoryRef></Fragment></Wix>'
} >"$work/msi-docs.wxs"
settle "$m"

# Codes as UUIDs named within the upgrade code's namespace.
upgrade_code=a804c12f-b7cd-42c9-9dfe-412f36ccb3b0
digest=$(cd "$m" && find . -type f | sort | xargs sha256sum | sha256sum | cut -c1-64)
product_code=$(python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), "product " + sys.argv[2]))' \
  "$upgrade_code" "$version")
package_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "package " + sys.argv[2])).upper())' \
  "$upgrade_code" "$version $digest")
msi_time=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
rm -f "$out/$msi_name"
(cd "$m" && KOVHASP_LOGS=$root/build/logs logged release-wixl faketime -f "$msi_time" wixl -a x86 -D Version="$version" -D Module="$module" \
  -D ProductCode="$product_code" -o "$work/$msi_name" "$root/deploy/windows/kovhasp.wxs" "$work/msi-docs.wxs")
# The properties the command line gives reach the deferred actions (wixl
# has no Secure attribute).
secure="WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;LISTEN_ADDR;LISTEN_PORT;REMOTE_ADDR;WEB_CONFIG;EXTRA_FLAGS;RESET_CONFIG"
logged release-msibuild faketime -f "$msi_time" msibuild "$work/$msi_name" \
  -q "UPDATE Property SET Value = '$secure' WHERE Property = 'SecureCustomProperties'" \
  -s "Kovhasp $version" "The Kovhasp developers" "Intel;1033" "{$package_code}"
touch -d "@$SOURCE_DATE_EPOCH" "$work/$msi_name"
chmod 644 "$work/$msi_name"
mv "$work/$msi_name" "$out/$msi_name"
artefacts+=("$msi_name")

# ---- checks of the MSI ----
msi_files=$(msiinfo export "$out/$msi_name" File | cut -f3)
for f in kovhasp.exe "$module.dll" kovhasp.h "$module.lib" kovhasp-rules.yml README.md; do
  grep -q "|$f$\|^$f$" <<<"$msi_files" || fail "$msi_name lacks $f"
done
msiinfo suminfo "$out/$msi_name" | grep -q "{$package_code}" || fail "$msi_name has another package code"
