# Sourced by the scripts beside this folder.
#
# logged NAME COMMAND [ARG...]: runs COMMAND with its whole output in
# build/logs/NAME.log (under the tree's root, or KOVHASP_LOGS); when it
# fails, shows the log's last 40 lines and its path, and returns its status.
logged() {
  _log_dir=${KOVHASP_LOGS:-$(cd "$(dirname "$0")/.." && pwd)/build/logs}
  _log=$_log_dir/$1.log
  shift
  mkdir -p "$_log_dir"
  _status=0
  "$@" >"$_log" 2>&1 || _status=$?
  if [ $_status -ne 0 ]; then
    tail -n 40 "$_log" >&2
    echo "$(basename "$0"): failed ($_status): $*" >&2
    echo "$(basename "$0"): the whole output is in $_log" >&2
  fi
  return $_status
}

# need_value OPTION COUNT: fails with a usage message unless OPTION has a
# value after it (COUNT is the number of words left, the option's own
# included).
need_value() {
  if [ "$2" -lt 2 ]; then
    echo "$(basename "$0"): $1 needs a value" >&2
    exit 2
  fi
}
