# python_version_file HEADER DIR: writes DIR/kovhasp/_version.py with the
# version that the C header's KOVHASP_VERSION_STRING names.
python_version_file() {
  local v
  v=$(sed -n 's/^#define KOVHASP_VERSION_STRING "\(.*\)"$/\1/p' "$1")
  [ -n "$v" ] || { echo "no KOVHASP_VERSION_STRING in $1" >&2; return 1; }
  printf '# Written from kovhasp.h; do not edit.\n__version__ = "%s"\n' "$v" >"$2/kovhasp/_version.py"
}
