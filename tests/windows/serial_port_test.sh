#!/usr/bin/env bash
# Runs the Windows serial port's tests under Wine against quendral-meter: three meters on
# pseudo-terminals (one that answers, one silent, one that closes its terminal at its second
# command, as a pulled cable), mapped to COM1..COM3 in Wine's registry before the test starts.
#   serial_port_test.sh <windows_serial_port_test.exe> <quendral-meter> <wine prefix>
set -euo pipefail
test_exe=$1 meter=$2
export WINEPREFIX=$3 WINEDEBUG=-all

pids=()
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-wine-serial-XXXXXX")
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts one meter and sets `path` to its terminal, the first line it prints. $1: a name for its
# files, the rest: its options.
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

# The answering meter paces its bytes at 4800 baud and sends the CR LF of each reply 50 ms after
# the rest, so replies come byte by byte and in two bursts.
start_meter answering --pace --split
answering=$path
start_meter silent --silent-from 1
silent=$path
start_meter pulled --exit-after 2
pulled=$path
echo "meters on $answering (COM1, answers paced, in two bursts), $silent (COM2, silent), $pulled (COM3, closes at its second command)"

# Wine reads its port mapping when its server starts: the server is stopped first, so that the
# program below starts one that sees the mapping.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$answering" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$silent" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /d "$pulled" /f >/dev/null
wineserver -k 2>/dev/null || true
wineserver -w || true
# The server is started here, its own words (a dump of its objects when it is stopped) kept in a
# file of its own; it ends a second after its last program.
wineserver -p1 2>"$work/wineserver.log"

status=0
QUENDRAL_TEST_METER_PORT=COM1 QUENDRAL_TEST_SILENT_PORT=COM2 QUENDRAL_TEST_PULLED_PORT=COM3 \
  wine "$test_exe" || status=$?
wineserver -w || true
exit $status
