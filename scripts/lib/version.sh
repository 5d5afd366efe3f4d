# Sourced: the two versions, read where each is written.
#   product_version ROOT  the product's (the tool and every artefact's name):
#                         CMakeLists.txt's project version
#   abi_version ROOT      the library ABI's (module name, soname, what hosts
#                         compile against): the header's KOVHASP_VERSION_STRING
#   scan_version ROOT     the scan module's (its module name and soname carry
#                         the major): kovscan.h's KOVSCAN_VERSION_STRING
product_version() {
  sed -n 's/^project(Kovhasp VERSION \([0-9][0-9.]*\) .*/\1/p' "$1/CMakeLists.txt" | grep . ||
    { echo "no project version in $1/CMakeLists.txt" >&2; return 1; }
}
abi_version() {
  sed -n 's/^#define KOVHASP_VERSION_STRING "\(.*\)"$/\1/p' "$1/include/kovhasp.h" | grep . ||
    { echo "no KOVHASP_VERSION_STRING in $1/include/kovhasp.h" >&2; return 1; }
}
scan_version() {
  sed -n 's/^#define KOVSCAN_VERSION_STRING "\(.*\)"$/\1/p' "$1/include/kovscan.h" | grep . ||
    { echo "no KOVSCAN_VERSION_STRING in $1/include/kovscan.h" >&2; return 1; }
}
