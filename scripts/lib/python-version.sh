# python_version_file ROOT DIR: writes DIR/kovhasp/_version.py with the
# product's version, the package's, and the library ABI's, which names the
# module it loads (scripts/lib/version.sh).
python_version_file() {
  . "$1/scripts/lib/version.sh"
  _kovhasp_v=$(product_version "$1") && _kovhasp_abi=$(abi_version "$1") || return 1
  printf '# Written from CMakeLists.txt and kovhasp.h; do not edit.\n__version__ = "%s"\nLIBRARY_VERSION = "%s"\n' \
    "$_kovhasp_v" "$_kovhasp_abi" >"$2/kovhasp/_version.py"
}
