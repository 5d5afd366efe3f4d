#!/bin/sh
# bench/wine_scrape.sh TOOL EMULATOR TEMPLATE OUT-DIR: kovhasp.exe under
# Wine against a 40,000-feature page: the median of five scrapes of
# `kovhasp.exe serve`'s /metrics, and of three `features --json` runs (Wine's
# start included).  Prints one JSON object a line:
#   {"case": NAME, "features": N, "seconds": SECONDS}
# Runs itself again inside tests/isolate, with the emulator serving the page.
set -eu
tool=$1 emulator=$2 template=$3 out=$4
if [ -z "${KOVHASP_ISOLATED:-}" ]; then
  page=$out/page-40k.http
  python3 - "$page" <<'PY'
import sys
lics = ["Perpetual", "Execution counter;25",
        "Time Period (30 days) Start: Thu Jan 29, 2026 15:46 End: Sat Feb 28, 2027 9:05",
        "Expiration Date: Sun Jan 31, 2027 23:59"]
rows = ['{"ndx":"%d","fid":"%d","haspid":"%d","ven":"48213","prname":"Product %d","isloc":"1",'
        '"ip":"127.0.0.1","unusable":"0","acc":"Loc Net","lic":"%s"}'
        % (i + 1, i % 900, 100000000 + i // 300, i % 37, lics[i % 4]) for i in range(40000)]
with open(sys.argv[1], "w") as f:
    f.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n[\n" + ",\n".join(rows) + "\n]\n")
PY
  KOVHASP_LM_EMULATOR=$emulator exec "$(dirname "$0")/../tests/isolate" --serve "$page" "$0" "$@"
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kovhasp-bench-wine.XXXXXX")
cp -al "$template/." "$prefix/"
for reg in "$prefix"/*.reg; do cp --remove-destination "$template/${reg##*/}" "$reg"; done
export WINEPREFIX="$prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.6f\n", v[int((NR + 1) / 2)] }'; }
check() { grep -q '^kovhasp_features 40000$' "$1" || { echo "wine_scrape: wrong result" >&2; exit 1; }; }

wine "$tool" serve --listen 127.0.0.1:9611 >/dev/null 2>&1 &
server=$!
tries=0
until curl -s -o /dev/null http://127.0.0.1:9611/; do
  tries=$((tries + 1))
  [ $tries -lt 200 ] || { echo "wine_scrape: serve did not start" >&2; exit 1; }
  sleep 0.1
done
s=$(for i in 1 2 3 4 5; do
  curl -s -o "$prefix/metrics" -w '%{time_total}\n' http://127.0.0.1:9611/metrics
  check "$prefix/metrics"
done | median)
echo "{\"case\": \"wine_scrape\", \"features\": 40000, \"seconds\": $s}"
kill $server
wait $server 2>/dev/null || true

s=$(for i in 1 2 3; do
  t0=$(date +%s.%N)
  wine "$tool" features --json >"$prefix/out.json" 2>/dev/null
  t1=$(date +%s.%N)
  python3 -c 'import json, sys; assert len(json.load(open(sys.argv[1]))) == 40000' "$prefix/out.json" ||
    { echo "wine_scrape: wrong result" >&2; exit 1; }
  echo "$t1 - $t0" | bc
done | median)
echo "{\"case\": \"wine_features_json\", \"features\": 40000, \"seconds\": $s}"
