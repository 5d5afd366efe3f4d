#!/bin/sh
# msi_wine.sh MSI: the Windows installer as an administrator uses it across a
# fleet, under Wine in a fresh prefix, inside the network namespace
# tests/isolate gives (run it through isolate), with the licence manager
# emulator serving the sample page on 127.0.0.1:1947.  A timeline:
#   msiexec /i MSI LISTEN_PORT=19947 WEB_CONFIG=(a login) EXTRA_FLAGS=(%, \)
#                                          installs; the service asks for the
#                                          login and answers /metrics with it;
#                                          serve got every option unchanged;
#   the licence manager stops, then comes back: kovhasp_up 0, then 1 again;
#   net stop kovhasp                       stops it, also while a scrape
#                                          waits on a deaf licence manager;
#   service install by hand, with %, quotes, spaces and backslashes
#                                          serve gets each value unchanged;
#   msiexec /i of a later build (1.2.1), no properties
#                                          upgrades in place: one product, the
#                                          same port, login and flags;
#   msiexec /i again, no properties        the same again;
#   msiexec /i again, LISTEN_PORT=19948    that property alone changes;
#   a repair (REINSTALL=ALL)               keeps 19948 and the login;
#   msiexec /i LISTEN_PORT=1947 (taken), WEB_CONFIG=(no such file)
#                                          each fails (1603 on Windows), the
#                                          reason in the /l*v log, and the
#                                          service goes on answering on 19948
#                                          with its login; nothing remembered;
#   the event log                          holds the start, the failure, the
#                                          recovery and the stop (Wine keeps no
#                                          log: its +eventlog trace shows each
#                                          entry as it is reported);
#   msiexec /x MSI /qn                     leaves no file, service or registry
#                                          key of ours;
#   msiexec /i MSI WEB_CONFIG=(no file)    fails, and leaves nothing either.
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
  [ -n "${KOVHASP_MSI_KEEP:-}" ] || rm -rf "$dir"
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
# metrics [PORT]: /metrics of the service, with the login, waiting up to
# 30 s for it to answer.
metrics() {
  i=0
  until curl -sf --max-time 10 -u "$login" "http://127.0.0.1:${1:-19947}/metrics"; do
    i=$((i + 1)); [ $i -lt 60 ] || return 1
    sleep 0.5
  done
}
# serving PORT WHEN: the service answers a scrape on PORT with the login,
# and refuses one without.
serving() {
  metrics "$1" | grep -qx 'kovhasp_up 1' || { fail "$2: no scrape answered on port $1"; return; }
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$1/metrics" || true)
  [ "$code" = 401 ] || fail "$2: a scrape without the login on port $1 got $code, not 401"
}
# remembered NAME: the value the installer keeps for NAME.
remembered() {
  wine reg query 'HKLM\Software\Kovhasp\Installer' /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_SZ *//p"
}
# msi WHEN ARG...: msiexec ARG... /qn with a verbose log in $dir/msi.log;
# its status in $status.
msi() {
  what=$1; shift
  status=0
  wine msiexec "$@" /qn /l*v "$(winepath -w "$dir/msi.log")" >>"$log" 2>&1 || status=$?
  cp "$dir/msi.log" "$dir/msi-$(echo "$what" | tr -c 'A-Za-z0-9' _).log" 2>/dev/null || true
}
installed() { [ -e "$WINEPREFIX/drive_c/Program Files/Kovhasp" ]; }
# started: how many times the service has said where it listens.
started() { grep -c 'ReportEventW L"listening on' "$log" || true; }

wineboot -i >>"$log" 2>&1
wineserver -w
# Wine ends its session, services and all, a few seconds after its last
# program exits, where a Windows machine's services run on.  A console
# that waits on its input stands for the machine being up until the end.
# It starts the session's services, which write to its error output.
mkfifo "$dir/session"
wine cmd /q /k <"$dir/session" >/dev/null &
exec 4>"$dir/session"
start_emulator
# A login, in a folder whose name has a space.
login=fleet:kov-fleet-word
mkdir -p "$WINEPREFIX/drive_c/kovhasp conf"
printf 'basic_auth_users:\n  fleet: %s\n' "$(htpasswd -nbBC 10 "" kov-fleet-word | tr -d ':\n')" \
  >"$WINEPREFIX/drive_c/kovhasp conf/web.yml"
web='C:\kovhasp conf\web.yml'
# Percent signs and a backslash, which nothing on the way may expand or eat.
flags='--warning 45 --allow-host %ProgramFiles% --allow-host=a%SystemRoot%b --allow-host back\slash'
msi install /i "$(winepath -w "$msi")" LISTEN_PORT=19947 "WEB_CONFIG=$web" "EXTRA_FLAGS=$flags"
[ $status = 0 ] || fail "msiexec /i: status $status"
top="$WINEPREFIX/drive_c/Program Files/Kovhasp"
for f in bin/kovhasp.exe bin/Kovhasp-1_1_1.dll include/kovhasp.h include/kovhasp.hpp lib/Kovhasp-1_1_1.lib \
    lib/Kovhasp-1_1_1.def prometheus/kovhasp-rules.yml README.md LICENSE.txt docs/monitoring.md; do
  [ -e "$top/$f" ] || fail "not installed: $f"
done
grep -q 'kovhasp: the service kovhasp runs, listening on 127.0.0.1:19947' "$dir/msi.log" ||
  fail "the MSI log lacks what service install said"

out=$(metrics) || fail "the service does not answer on 127.0.0.1:19947"
echo "$out" | grep -qx 'kovhasp_up 1' || fail "kovhasp_up is not 1: $(echo "$out" | grep ^kovhasp_up)"
n=$(echo "$out" | grep -c '^kovhasp_feature_info{' || true)
[ "$n" = 10 ] || fail "/metrics lists $n features, not the page's 10"
echo "$out" | grep -q '^kovhasp_feature_info{.*key="314159265"' || fail "/metrics lacks key 314159265"
serving 19947 "after the install"
# What serve got, as the service's start entry lists it (Wine's trace
# writes a backslash as \\).
options='--listen=127.0.0.1:19947, --warning=45, --allow-host=%ProgramFiles%, --allow-host=a%SystemRoot%b, --allow-host=back\\slash, --web.config.file=C:\\kovhasp conf\\web.yml'
grep -qF "(options: $options)" "$log" ||
  fail "serve got other options: $(grep -o 'ReportEventW L"listening on[^)]*)' "$log" | tail -1)"

kill "$emulator"; wait "$emulator" 2>/dev/null || true; emulator=
metrics | grep -qx 'kovhasp_up 0' || fail "kovhasp_up is not 0 with no licence manager"
start_emulator
metrics | grep -qx 'kovhasp_up 1' || fail "kovhasp_up is not 1 once the licence manager is back"

# A scrape in flight when the stop comes: the licence manager holds it.
kill "$emulator"; wait "$emulator" 2>/dev/null || true
start_emulator --deaf 10000
curl -s --max-time 20 -u "$login" http://127.0.0.1:19947/metrics >"$dir/inflight" &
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

# By hand, values that a command line would split, expand or unquote.
before=$(started)
wine "$top/bin/kovhasp.exe" service install --listen 127.0.0.1:19949 --allow-host '%ProgramFiles%' \
  --allow-host 'a%SystemRoot%b' --allow-host 'sp ace' --allow-host 'q"uote' --allow-host 'back\slash\' \
  >"$dir/by-hand" 2>&1 || fail "service install by hand: $(cat "$dir/by-hand")"
curl -sf --max-time 10 http://127.0.0.1:19949/metrics | grep -qx 'kovhasp_up 1' ||
  fail "the service installed by hand does not answer on 19949"
options='--listen=127.0.0.1:19949, --allow-host=%ProgramFiles%, --allow-host=a%SystemRoot%b, --allow-host=sp ace, --allow-host=q\"uote, --allow-host=back\\slash\\)'
[ "$(started)" -gt "$before" ] && grep -qF "(options: $options" "$log" ||
  fail "serve got other options: $(grep -o 'ReportEventW L"listening on[^)]*)' "$log" | tail -1)"

# The same files as a later build: what an upgrade meets.
next=$dir/Kovhasp-next-x86.msi
cp "$msi" "$next"
msibuild "$next" -q "UPDATE Property SET Value = '1.2.1' WHERE Property = 'ProductVersion'" \
  -q "UPDATE Property SET Value = '{0F9A3C52-6B1E-4D7A-9C3B-2E5F8A1D4B70}' WHERE Property = 'ProductCode'" \
  -q "DELETE FROM Upgrade" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{A804C12F-B7CD-42C9-9DFE-412F36CCB3B0}', '1.2.1', 1, 'WIX_UPGRADE_DETECTED')" \
  -s "Kovhasp 1.2.1" "The Kovhasp developers" "Intel;1033" "{5D2E7B14-9A3C-4F60-8B21-C7E4D9A0F318}" >&2
msi upgrade /i "$(winepath -w "$next")"
[ $status = 0 ] || fail "msiexec /i (upgrade): status $status"
serving 19947 "after the upgrade"
curl -s --max-time 5 http://127.0.0.1:19949/metrics >/dev/null && fail "after the upgrade the by-hand port 19949 still answers"
products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -c 'DisplayName.*Kovhasp' || true)
[ "$products" = 1 ] || fail "after the upgrade $products Kovhasp products are installed"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | grep -q 'DisplayVersion.*1\.2\.1' ||
  fail "the upgrade is not listed as 1.2.1"
[ "$(remembered ExtraFlags)" = "$flags" ] || fail "after the upgrade EXTRA_FLAGS is remembered as '$(remembered ExtraFlags)'"

msi rerun /i "$(winepath -w "$next")"
[ $status = 0 ] || fail "msiexec /i (again, no properties): status $status"
serving 19947 "after a run with no properties"

msi port /i "$(winepath -w "$next")" LISTEN_PORT=19948
[ $status = 0 ] || fail "msiexec /i LISTEN_PORT=19948: status $status"
serving 19948 "after a run with LISTEN_PORT alone"
[ "$(remembered ListenPort)" = 19948 ] || fail "LISTEN_PORT is remembered as '$(remembered ListenPort)'"
[ "$(remembered WebConfig)" = "$web" ] || fail "WEB_CONFIG is remembered as '$(remembered WebConfig)'"

# A repair, every file and value written again: what /fa asks for, given
# as its properties, since Wine's msiexec /f repairs nothing (it ends with
# 69 for a package and 1 for a product code).
msi repair /i "$(winepath -w "$next")" REINSTALL=ALL REINSTALLMODE=amus
[ $status = 0 ] || fail "msiexec /i REINSTALL=ALL (repair): status $status"
serving 19948 "after the repair"

# Configurations that cannot serve: a port that is taken (the emulator's),
# a web configuration that is not there.  The one that runs goes on.
for bad in LISTEN_PORT=1947 'WEB_CONFIG=C:\no such\web.yml'; do
  msi "$bad" /i "$(winepath -w "$next")" "$bad"
  # 1603, the failure of an install; a Unix parent sees its low byte.
  [ $status = $((1603 % 256)) ] || fail "msiexec /i $bad: status $status, not 1603's $((1603 % 256))"
  case $bad in
    LISTEN*) why='cannot listen on 127.0.0.1:1947' ;;
    *) why='no such' ;;
  esac
  grep -q "the new configuration cannot serve: .*$why" "$dir/msi.log" ||
    fail "msiexec /i $bad: the MSI log does not say why: $(grep -i 'kovhasp' "$dir/msi.log" | tail -5)"
  serving 19948 "after msiexec /i $bad failed"
  [ "$(remembered ListenPort)" = 19948 ] && [ "$(remembered WebConfig)" = "$web" ] ||
    fail "after msiexec /i $bad failed the installer remembers port '$(remembered ListenPort)', '$(remembered WebConfig)'"
done

msi remove /x "$(winepath -w "$next")"
[ $status = 0 ] || fail "msiexec /x: status $status"
if installed; then fail "msiexec /x left behind: $(cd "$top" && find . -mindepth 1)"; fi
wine reg query 'HKLM\Software\Kovhasp' >/dev/null 2>&1 && fail "the remembered values are left behind"
# A first install whose web configuration is not there: nothing stays.
msi missing /i "$(winepath -w "$msi")" 'WEB_CONFIG=C:\no such\web.yml'
[ $status != 0 ] || fail "msiexec /i with a missing web configuration succeeded"
grep -q 'no such' "$dir/msi.log" || fail "the MSI log does not name the missing web configuration"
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
