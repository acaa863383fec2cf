#!/usr/bin/env bash
# The built program under termination signals from outside, as a logout, kill or a closed
# terminal sends them, with a meter imitation on COM1 and the user's keys from xdotool under Xvfb:
# during a download the meter is told once, whole, that it is abandoned, and the download record
# says that the program's end ended it; an idle found meter is told nothing and nothing is
# recorded; the program exits with code 0 every time, also when a second signal follows.
# Usage: signal_program_test.sh <build folder> <method data folder>. Exit 77 (skipped) without
# Xvfb or xdotool.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
build=$1
data=$2
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "no Xvfb/xdotool: skipped"
  exit 77
fi

bin="$build/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-signals-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A display of its own, whatever else runs on the machine.
quendral_start_xvfb "$work" || fail "Xvfb did not come up: $(cat "$work/xvfb.log")"

# until_true <tenths of a second> <command...>: polls the command until it succeeds.
until_true() {
  local limit=$1
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The id of a visible window named Quendral other than the ones given.
window_other_than() {
  xdotool search --onlyvisible --name '^Quendral$' 2>/dev/null |
    grep -vxF -e 0 "${@/#/-e}" | head -n 1
}
window_up() { [ -n "$(window_other_than "$@")" ]; }
commands() { grep -c '^command ' "$1" 2>/dev/null || true; }
has_commands() { [ "$(commands "$1")" -ge "$2" ]; }
press() { xdotool windowfocus --sync "$1" && xdotool key --window "$1" "$2"; }

# run_case <name> <start download: yes|no> <signals, e.g. "TERM" or "HUP TERM"> <meter options...>
run_case() {
  local name=$1 download=$2 signals=$3
  shift 3
  local record="$work/$name.record" link="$work/$name.COM1"
  "$bin/quendral-meter" --kind VDK3 --link "$link" --record "$record" --quiet "$@" >/dev/null 2>&1 &
  local meter=$!
  pids+=($meter)
  until_true 50 test -e "$link" || fail "$name: the meter imitation did not start"

  local downloads="$work/$name.tsv"
  QUENDRAL_COM1=$link QUENDRAL_COM2=$work/none QUENDRAL_COM3=$work/none QUENDRAL_COM4=$work/none \
    QUENDRAL_RECORD=$downloads "$bin/quendral" "$data/" >/dev/null 2>&1 &
  local program=$!
  pids+=($program)
  local main found
  until_true 200 window_up || fail "$name: no main window"
  main=$(window_other_than)
  press "$main" Return                                  # Search meter
  until_true 100 window_up "$main" || fail "$name: the meter was not shown"
  found=$(window_other_than "$main")
  if [ "$download" = yes ]; then
    press "$found" Return                               # Start
    # The identification and two lines: the second stays unanswered, the download runs.
    until_true 100 has_commands "$record" 5 || fail "$name: the download did not run"
  fi
  local sig
  for sig in $signals; do kill -"$sig" $program; done

  until_true 200 bash -c "! kill -0 $program 2>/dev/null" ||
    fail "$name: still running after SIG${signals// /, SIG}"
  local status=0
  wait $program || status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status"
  # A wait meant to run out: anything more the program had sent would reach the record in it.
  sleep 0.3
  local ended
  ended=$(sed -n 's/^downloads-ended //p' "$record")
  if [ "$download" = yes ]; then
    [ "$(commands "$record")" -eq 6 ] ||
      fail "$name: the meter received $(commands "$record") commands"
    [ "$ended" = 1 ] || fail "$name: aborts received: $ended"
    grep -q '^transcript .*%!?PRF_ENDE\\r$' "$record" ||
      fail "$name: the abort is not whole and last: $(grep '^transcript' "$record")"
    # The header and one record, written before the program went.
    [ "$(wc -l <"$downloads")" -eq 2 ] && tail -n 1 "$downloads" | grep -qP '\tprogram ended at line 2\tnone$' ||
      fail "$name: the download record does not say the program's end: $(cat "$downloads" 2>&1)"
  else
    [ "$(commands "$record")" -eq 3 ] ||
      fail "$name: the idle meter received $(commands "$record") commands"
    [ "$ended" = 0 ] || fail "$name: an idle meter was told of an abort"
    [ ! -e "$downloads" ] || fail "$name: a download was recorded where none began"
  fi
  kill $meter 2>/dev/null || true
  echo "$name: exit 0, the meter received what it should"
}

run_case download-sigterm yes TERM --no-reply-to 5
# The abort takes its time on a slow line; the second signal comes while it goes out.
run_case download-sighup-then-sigterm yes "HUP TERM" --no-reply-to 5 --pace-input
run_case found-idle-sigint no INT
