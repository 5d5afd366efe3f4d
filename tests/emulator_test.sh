#!/bin/sh
# emulator_test.sh EMULATOR CLIENT PAGE: run through tests/isolate.  The
# emulator serves exactly the connections it was asked for, then exits 0;
# a second one finds the port taken and says so.
set -eu
emulator=$1 client=$2 page=$3
ready=$(mktemp -u)
"$emulator" --connections 2 --ready "$ready" "$page" &
service=$!
while [ ! -e "$ready" ]; do sleep 0.05; done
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
