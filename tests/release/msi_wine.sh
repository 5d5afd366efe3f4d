#!/bin/sh
# msi_wine.sh MSI: the Windows installer as an administrator uses it, under
# Wine in a fresh prefix, inside the network namespace tests/isolate gives
# (run it through isolate), with the licence manager emulator serving the
# sample page on 127.0.0.1:1947:
#   msiexec /i MSI /qn LISTEN_PORT=19947   installs, and the service runs:
#                                          /metrics lists the page's features;
#   the licence manager stops, then comes back: /metrics says kovhasp_up 0,
#                                          then 1 again;
#   net stop kovhasp                       stops it, exit code 0, also while a
#                                          scrape waits on a licence manager
#                                          that does not answer;
#   msiexec /i of a later version          replaces it in place: one product,
#   (this MSI, renumbered 9.9.9)           the service on its new port;
#   the event log                          holds the start, the failure, the
#                                          recovery and the stop (Wine keeps no
#                                          log: its +eventlog trace shows each
#                                          entry as it is reported);
#   service install on a port that is taken
#                                          fails, saying so, and logs why;
#   msiexec /x MSI /qn                     leaves no file, service or
#                                          registry key of ours;
#   msiexec /i MSI WEB_CONFIG=(no file)    fails, and its rollback leaves
#                                          nothing either.
# Needs KOVHASP_LM_EMULATOR (the Linux build's) and SOURCE.
set -eu
msi=$1
[ -n "${KOVHASP_ISOLATED:-}" ] || { echo "msi_wine: run me through tests/isolate" >&2; exit 1; }
page=$SOURCE/examples/feature-table.http
dir=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-msi.XXXXXX")
export WINEPREFIX=$dir/prefix WINEARCH=win32 WINEDEBUG=-all,+eventlog WINEDLLOVERRIDES="mscoree,mshtml="
log=$dir/wine.log
# Every Wine program's error output goes to this log, where the service's
# event log entries appear too (services.exe and its services inherit it).
exec 3>&2 2>>"$log"
emulator=
cleanup() {
  [ -z "$emulator" ] || kill "$emulator" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP INT TERM
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# start_emulator [OPTION...]: serves the page with these emulator options.
start_emulator() {
  rm -f "$dir/ready"
  "$KOVHASP_LM_EMULATOR" "$@" --ready "$dir/ready" "$page" &
  emulator=$!
  i=0
  until [ -e "$dir/ready" ]; do
    i=$((i + 1)); [ $i -lt 200 ] || { echo "msi_wine: the emulator did not start"; exit 1; }
    sleep 0.05
  done
}
# metrics [PORT]: /metrics of the service, waiting up to 30 s for it to answer.
metrics() {
  i=0
  until curl -sf --max-time 10 "http://127.0.0.1:${1:-19947}/metrics"; do
    i=$((i + 1)); [ $i -lt 60 ] || return 1
    sleep 0.5
  done
}
installed() { [ -e "$WINEPREFIX/drive_c/Program Files/Kovhasp" ]; }

wineboot -i >>"$log" 2>&1
wineserver -w
start_emulator
wine msiexec /i "$(winepath -w "$msi")" /qn LISTEN_PORT=19947 >>"$log" 2>&1 || fail "msiexec /i: status $?"
top="$WINEPREFIX/drive_c/Program Files/Kovhasp"
for f in bin/kovhasp.exe bin/Kovhasp-1_1_1.dll include/kovhasp.h include/kovhasp.hpp lib/Kovhasp-1_1_1.lib \
    lib/Kovhasp-1_1_1.def prometheus/kovhasp-rules.yml README.md LICENSE.txt docs/monitoring.md; do
  [ -e "$top/$f" ] || fail "not installed: $f"
done

out=$(metrics) || fail "the service does not answer on 127.0.0.1:19947"
echo "$out" | grep -qx 'kovhasp_up 1' || fail "kovhasp_up is not 1: $(echo "$out" | grep ^kovhasp_up)"
n=$(echo "$out" | grep -c '^kovhasp_feature_info{' || true)
[ "$n" = 10 ] || fail "/metrics lists $n features, not the page's 10"
echo "$out" | grep -q '^kovhasp_feature_info{.*key="314159265"' || fail "/metrics lacks key 314159265"

kill "$emulator"; wait "$emulator" 2>/dev/null || true; emulator=
metrics | grep -qx 'kovhasp_up 0' || fail "kovhasp_up is not 0 with no licence manager"
start_emulator
metrics | grep -qx 'kovhasp_up 1' || fail "kovhasp_up is not 1 once the licence manager is back"

# A scrape in flight when the stop comes: the licence manager holds it.
kill "$emulator"; wait "$emulator" 2>/dev/null || true
start_emulator --deaf 10000
curl -s --max-time 20 http://127.0.0.1:19947/metrics >"$dir/inflight" &
scrape=$!
sleep 1
status=0
wine net stop kovhasp >"$dir/stop" 2>>"$log" || status=$?
[ $status = 0 ] || fail "net stop kovhasp: status $status: $(cat "$dir/stop")"
# Asked at once: once no program of its own runs, Wine ends its services
# and starts them again, as at a boot, with the next one.
wine sc query kovhasp >"$dir/query" 2>>"$log" || true
grep -q 'STATE *: 1 *STOPPED' "$dir/query" || fail "not stopped: $(cat "$dir/query")"
grep -q 'WIN32_EXIT_CODE *: 0 ' "$dir/query" || fail "exit code not 0: $(cat "$dir/query")"
curl -s --max-time 5 http://127.0.0.1:19947/metrics >/dev/null && fail "still answering after net stop"
wait $scrape || true
# It is answered (kovhasp_up 0) or closed, never left hanging.
if [ -s "$dir/inflight" ] && ! grep -qx 'kovhasp_up 0' "$dir/inflight"; then
  fail "the scrape in flight at the stop got: $(head -c 300 "$dir/inflight")"
fi
# A deaf emulator sleeps through SIGTERM.
kill -KILL "$emulator"; wait "$emulator" 2>/dev/null || true
start_emulator

for entry in 'listening on http://127.0.0.1:19947' 'the licence manager failed: ' \
    'the licence manager answers again' 'stopped on request'; do
  grep -q "ReportEventW L\"$entry" "$log" || fail "no event log entry '$entry'"
done

# The same files as a later version: what an upgrade meets.
next=$dir/Kovhasp-next-x86.msi
cp "$msi" "$next"
msibuild "$next" -q "UPDATE Property SET Value = '9.9.9' WHERE Property = 'ProductVersion'" \
  -q "UPDATE Property SET Value = '{0F9A3C52-6B1E-4D7A-9C3B-2E5F8A1D4B70}' WHERE Property = 'ProductCode'" \
  -q "DELETE FROM Upgrade" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{A804C12F-B7CD-42C9-9DFE-412F36CCB3B0}', '9.9.9', 1, 'WIX_UPGRADE_DETECTED')" \
  -s "Kovhasp 9.9.9" "The Kovhasp developers" "Intel;1033" "{5D2E7B14-9A3C-4F60-8B21-C7E4D9A0F318}" >&2
wine msiexec /i "$(winepath -w "$next")" /qn LISTEN_PORT=19948 >>"$log" 2>&1 || fail "msiexec /i (upgrade): status $?"
metrics 19948 | grep -qx 'kovhasp_up 1' || fail "after the upgrade the service does not answer on port 19948"
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -c 'DisplayName.*Kovhasp' || true)
[ "$products" = 1 ] || fail "after the upgrade $products Kovhasp products are installed"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | grep -q 'DisplayVersion.*9\.9\.9' ||
  fail "the upgrade is not listed as 9.9.9"

# A configuration that cannot serve: the emulator holds 127.0.0.1:1947.
status=0
wine "$top/bin/kovhasp.exe" service install --listen 127.0.0.1:1947 >"$dir/bad" 2>&1 || status=$?
[ $status = 1 ] || fail "service install on a taken port: status $status"
grep -q "did not start" "$dir/bad" || fail "service install on a taken port says: $(cat "$dir/bad")"
grep -q 'ReportEventW L"cannot listen on 127.0.0.1:1947' "$log" || fail "no event log entry for the taken port"

wine msiexec /x "$(winepath -w "$next")" /qn >>"$log" 2>&1 || fail "msiexec /x: status $?"
if installed; then fail "msiexec /x left behind: $(cd "$top" && find . -mindepth 1)"; fi
# The web configuration reaches serve: one that is not there keeps the
# service from starting, and the install is rolled back.
status=0
wine msiexec /i "$(winepath -w "$msi")" /qn 'WEB_CONFIG=C:\no such\web.yml' >>"$log" 2>&1 || status=$?
[ $status != 0 ] || fail "msiexec /i with a missing web configuration succeeded"
grep -q 'ReportEventW L".*no such' "$log" || fail "no event log entry names the missing web configuration"
if installed; then fail "left behind: $(cd "$top" && find . -mindepth 1)"; fi
for key in 'HKLM\SYSTEM\CurrentControlSet\Services\kovhasp' \
    'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kovhasp'; do
  wine reg query "$key" >/dev/null 2>&1 && fail "registry key left behind: $key"
done
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | grep -qi kovhasp &&
  fail "still listed among the installed programs"

if [ $failures -gt 0 ]; then
  echo "--- Wine's log:"; grep -v '^\s*$' "$log" | tail -40
  exit 1
fi
echo "msi_wine: ok"
