#!/bin/sh
# run.sh WORKDIR: installs the binding with pip into a fresh virtual
# environment that sees the system's packages (offline: pip neither asks an
# index nor builds in isolation), then runs its tests with that environment's
# Python, so they import the installed copy.  The source tree is only read.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work/source"
cp -r "$here/../pyproject.toml" "$here/../kovhasp" "$work/source/"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-cache-dir \
  "$work/source" >"$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; exit 1; }
cd "$work"
export PYTHONDONTWRITEBYTECODE=1
exec "$work/venv/bin/python" -m pytest -p no:cacheprovider -q "$here"
