# Sourced by the Windows tests that run against quendral-meter under Wine: a work folder, the
# meters started on pseudo-terminals and stopped with the script, and Wine's port mapping.
# Before sourcing: `meter` (the quendral-meter binary) and WINEPREFIX are set; $1 of the source
# command names the work folder.

pids=()
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-wine-$1-XXXXXX")
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts one meter and sets `path` to its terminal, the first line it prints. $1: a name for its
# files ($work/<name>.out and .log), the rest: its options.
start_meter() {
  local name=$1
  shift
  "$meter" --quiet "$@" >"$work/$name.out" 2>"$work/$name.log" &
  pids+=($!)
  path=
  local waited=0
  while [ $waited -lt 100 ]; do
    # The meter's shell may not have made its output file yet: not there is not started yet.
    path=$(head -n 1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$path" ] && return 0
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "quendral-meter $* did not start" >&2
  cat "$work/$name.log" >&2
  exit 1
}

# Maps a COM port to a terminal in Wine's registry: map_port COM1 /dev/pts/3.
map_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null
}

# Wine reads its port mapping when its server starts: the server is stopped, and one started
# that sees the mapping, its own words (a dump of its objects when it is stopped) kept in a file
# of its own; it ends a second after its last program.
restart_wineserver() {
  wineserver -k 2>/dev/null || true
  wineserver -w || true
  wineserver -p1 2>"$work/wineserver.log"
}
