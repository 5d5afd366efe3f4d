# Sourced by the scripts beside this folder.
#
# tree_processes ROOT: the processes, one "PID COMMAND" a line, that belong
# to the tree at ROOT: whose command line, working folder or environment
# (a WINEPREFIX, say) names a path inside it.  The caller, its ancestors
# and their children (this very listing) are left out.
tree_processes() {
  local root=$1 pid parent mine=" $BASHPID " p=$BASHPID
  while p=$(awk '{print $4}' "/proc/$p/stat" 2>/dev/null) && [ "$p" -gt 1 ]; do
    mine="$mine$p "
  done
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    parent=$(awk '{print $4}' "$dir/stat" 2>/dev/null) || continue
    case "$mine" in *" $pid "* | *" $parent "*) continue ;; esac
    if { tr '\0' '\n' <"$dir/cmdline" | grep -qF "$root/"; } 2>/dev/null ||
       [[ "$(readlink "$dir/cwd" 2>/dev/null)/" == "$root/"* ]] ||
       { tr '\0' '\n' <"$dir/environ" | grep -q "^WINEPREFIX=$root/"; } 2>/dev/null; then
      echo "$pid $({ tr '\0' ' ' <"$dir/cmdline" | cut -c1-160; } 2>/dev/null)"
    fi
  done
}

# no_leftovers ROOT WHAT: fails, naming them, if processes of the tree are
# still running (after a grace of 3 s for those on their way out) once
# WHAT (the tests of a preset, say) has ended; it ends them first, so that
# the next run starts clean.
no_leftovers() {
  local left
  left=$(tree_processes "$1")
  [ -n "$left" ] || return 0
  sleep 3
  left=$(tree_processes "$1")
  [ -n "$left" ] || return 0
  echo "$(basename "$0"): $2 left these processes running:" >&2
  echo "$left" | sed 's/^/  /' >&2
  echo "$left" | awk '{print $1}' | xargs -r kill -9 2>/dev/null || true
  return 1
}
