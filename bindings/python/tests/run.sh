#!/bin/sh
# run.sh WORKDIR: installs the binding with pip into a fresh virtual
# environment that sees the system's packages (offline: pip neither asks an
# index nor builds in isolation), then runs its tests with that environment's
# Python, so they import the installed copy, and the rows proof
# (bindings/tests/proof.py) through it.  The source tree is only read.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
work=$1
rm -rf "$work"
mkdir -p "$work/source"
cp -r "$here/../pyproject.toml" "$here/../kovhasp" "$work/source/"
. "$root/scripts/lib/python-version.sh"
python_version_file "$root" "$work/source"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-cache-dir \
  "$work/source" >"$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; exit 1; }
cd "$work"
export PYTHONDONTWRITEBYTECODE=1
"$work/venv/bin/python" -m pytest -p no:cacheprovider -q "$here"
exec /usr/bin/python3 "$root/bindings/tests/proof.py" --tool "$KOVHASP_TOOL" --emulator "$KOVHASP_LM_EMULATOR" \
  "$work/venv/bin/python" "$here/list_rows.py"
