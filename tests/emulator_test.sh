#!/bin/sh
# emulator_test.sh EMULATOR CLIENT PAGE: run through tests/isolate.  The
# emulator serves exactly the connections it was asked for, then exits 0;
# a second one finds the port taken and says so.
set -eu
emulator=$1 client=$2 page=$3
# Its help names no folder of the machine it was built on.
if "$emulator" --help | grep -F "$(dirname "$(dirname "$page")")"; then
  echo "the emulator's --help names a build path" >&2
  exit 1
fi
ready=$(mktemp -u)
"$emulator" --connections 2 --ready "$ready" "$page" &
service=$!
# Waits until it listens; gives up at once if it died, or after 30 s.
tries=0
while [ ! -e "$ready" ]; do
  if ! kill -0 $service 2>/dev/null; then
    status=0
    wait $service || status=$?
    echo "the emulator exited ($status) before it listened" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then
    echo "the emulator did not listen within 30 s" >&2
    kill $service 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
rm -f "$ready"

if "$emulator" "$page" 2>"$ready.err"; then
  echo "a second emulator started on a taken port" >&2
  exit 1
fi
grep -q "cannot listen on 127.0.0.1:1947" "$ready.err"
rm -f "$ready.err"

"$client" | grep -q "10 features in all"
"$client" | grep -q "10 features in all"
wait $service
if "$client" >/dev/null 2>&1; then
  echo "the emulator served a third connection" >&2
  exit 1
fi
echo "emulator: ok"
