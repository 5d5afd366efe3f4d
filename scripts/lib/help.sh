# Sourced by the scripts beside this folder.
#
# print_help FILE: prints FILE's opening comment (every line after the
# first up to the first line that is no comment), without the "# ".
print_help() {
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"
}
