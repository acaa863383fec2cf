#!/usr/bin/env bash
# The built program under every way it can be ended from outside, with a meter imitation on COM1
# and the user's keys from xdotool under Xvfb: during a download the meter is told once, whole,
# that it is abandoned, and the download record says what ended it (the program's end, the
# display lost, the crash with its signal); an idle found meter is told nothing
# and nothing is recorded; the exit status is the documented one. The ways: every signal that ends a program on request (0, also when a second signal
# follows), a crash (the signal's own status), the display killed (4), and the trace written
# to a pipe whose reader has gone or to one nobody reads (the program goes on as without it).
# A meter that floods its line keeps the program's memory flat and its window answering, with
# the trace on and off.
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
mkdir "$work/x"
quendral_start_xvfb "$work/x" || fail "Xvfb did not come up: $(cat "$work/x/xvfb.log")"
shared_display=$DISPLAY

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
# Waits for the main window of the program just started: up to a minute, for a machine whose
# every processor is busy with other tests, and says whether the program is still there.
main_window_up() {
  until_true 600 window_up && return 0
  fail "$1: no main window ($(kill -0 "$program" 2>/dev/null && echo "the program still runs" ||
    echo "the program has ended"); its standard error: $(cat "$work/$1.stderr" 2>/dev/null))"
}
window_gone() { ! xdotool search --onlyvisible --name '^Quendral$' 2>/dev/null | grep -qxF "$1"; }
commands() { grep -c '^command ' "$1" 2>/dev/null || true; }
has_commands() { [ "$(commands "$1")" -ge "$2" ]; }
press() { xdotool windowfocus --sync "$1" && xdotool key --window "$1" "$2"; }
resident_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }

# Where the program's standard error and trace go for the next case: "none" (no trace),
# "closed-pipe" (the trace on standard error, a pipe whose reader leaves after its first bytes),
# "blocked" (the trace on standard error, a pipe that is full and never read), "file" or
# "file-limit" (a file that reaches the size limit the program runs under).
trace=none
# How the next case ends the program: "signal" (the signals given), "display" (its X server
# killed).
ending=signal

# start_program <name>: starts the program on COM1 = the case's meter link; sets `program`.
start_program() {
  local name=$1 link="$work/$1.COM1"
  local -a environment=(QUENDRAL_COM1="$link" QUENDRAL_COM2="$work/none" QUENDRAL_COM3="$work/none"
                        QUENDRAL_COM4="$work/none" QUENDRAL_RECORD="$work/$1.tsv")
  # In a sanitizer build freed memory waits in a quarantine before it is used again, which
  # would read as growth where the memory must stay flat.
  if [ "${flat_memory:-0}" = 1 ] && [ -n "${ASAN_OPTIONS:-}" ]; then
    environment+=(ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
  fi
  case $trace in
    none)
      env "${environment[@]}" "$bin/quendral" "$data/" >/dev/null 2>"$work/$name.stderr" &
      ;;
    file)
      env "${environment[@]}" QUENDRAL_TRACE="$work/$name.trace" "$bin/quendral" "$data/" \
        >/dev/null 2>"$work/$name.stderr" &
      ;;
    file-limit)
      # A trace file beyond the size limit the program is given (`ulimit -f`, in KiB).
      (ulimit -f 1 && exec env "${environment[@]}" QUENDRAL_TRACE="$work/$name.trace" \
        "$bin/quendral" "$data/" >/dev/null 2>"$work/$name.stderr") &
      ;;
    closed-pipe)
      env "${environment[@]}" QUENDRAL_TRACE=- "$bin/quendral" "$data/" \
        >/dev/null 2> >(head -c 40 >/dev/null) &
      ;;
    blocked)
      # Opened for reading and writing, so the open does not wait for a reader; filled up to
      # the pipe's capacity, and never read.
      mkfifo "$work/$name.fifo"
      exec 7<>"$work/$name.fifo"
      head -c "$(( $(getconf PIPE_BUF /) * 16 ))" /dev/zero >&7
      # A sanitizer build's own report at exit (even the list of suppressions it used) would
      # wait on that pipe for ever: it goes to a file of its own, read after the case.
      if [ -n "${ASAN_OPTIONS:-}" ]; then
        environment+=(ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$work/$name.sanitizer")
      fi
      env "${environment[@]}" QUENDRAL_TRACE=- "$bin/quendral" "$data/" >/dev/null 2>&7 &
      ;;
  esac
  program=$!
  pids+=($program)
}

# run_case <name> <start download: yes|no> <signals, e.g. "TERM" or "HUP TERM"; none for the
# display> <exit status> <meter options...>
run_case() {
  local name=$1 download=$2 signals=$3 expected=$4
  shift 4
  local record="$work/$name.record" link="$work/$name.COM1"
  if [ "$ending" = display ]; then
    mkdir "$work/$name.x"
    quendral_start_xvfb "$work/$name.x" || fail "$name: Xvfb did not come up"
    local server=${pids[-1]}
  fi
  "$bin/quendral-meter" --kind VDK3 --link "$link" --record "$record" --quiet "$@" >/dev/null 2>&1 &
  local meter=$!
  pids+=($meter)
  until_true 50 test -e "$link" || fail "$name: the meter imitation did not start"

  start_program "$name"
  local main found
  main_window_up "$name"
  main=$(window_other_than)
  press "$main" Return                                  # Search meter
  until_true 100 window_up "$main" || fail "$name: the meter was not shown"
  found=$(window_other_than "$main")
  if [ "$download" = yes ]; then
    press "$found" Return                               # Start
    # The identification and two lines: the second stays unanswered, the download runs.
    until_true 100 has_commands "$record" 5 || fail "$name: the download did not run"
  fi
  if [ "$ending" = display ]; then
    kill -KILL "$server"
  else
    local sig
    for sig in $signals; do kill -"$sig" $program; done
  fi

  until_true 200 bash -c "! kill -0 $program 2>/dev/null" ||
    fail "$name: still running after ${signals:-the display went}"
  local status=0
  wait $program || status=$?
  [ $status -eq "$expected" ] || fail "$name: exit status $status, not $expected"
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
    # The header and one record, written before the program went: by the program's own end, by
    # the exit hook when the display went, by the crash handler from the line prepared ahead.
    local downloads="$work/$name.tsv" words="program ended"
    if [ "$expected" -eq 4 ]; then
      words="display lost"
    elif [ "$expected" -gt 128 ]; then
      words="program crashed (signal $((expected - 128)))"
    fi
    [ "$(wc -l <"$downloads")" -eq 2 ] && tail -n 1 "$downloads" | grep -qP "\t\Q$words\E at line 2\tnone\tQuendral [^\t]+\$" ||
      fail "$name: the download record does not say \"$words\": $(cat "$downloads" 2>&1)"
  else
    [ "$(commands "$record")" -eq 3 ] ||
      fail "$name: the idle meter received $(commands "$record") commands"
    [ "$ended" = 0 ] || fail "$name: an idle meter was told of an abort"
    [ ! -e "$work/$name.tsv" ] || fail "$name: a download was recorded where none began"
  fi
  kill $meter 2>/dev/null || true
  if [ "$ending" = display ]; then export DISPLAY=$shared_display; fi
  echo "$name: exit $status, the meter received what it should"
}

run_case download-sigterm yes TERM 0 --no-reply-to 5
# The abort takes its time on a slow line; the second signal comes while it goes out.
run_case download-sighup-then-sigterm yes "HUP TERM" 0 --no-reply-to 5 --pace-input
run_case found-idle-sigint no INT 0

# Every other signal whose default ends the program, as SIGTERM (SIGIO is SIGPOLL).
for sig in QUIT USR1 USR2 ALRM VTALRM PROF IO XCPU PWR STKFLT RTMIN RTMAX; do
  run_case "download-sig${sig,,}" yes "$sig" 0 --no-reply-to 5
done

# A crash: the abort goes out from the handler, then the signal ends the program as it would
# have (the shell's status 128 + its number).
for sig in SEGV BUS ILL FPE ABRT SYS; do
  run_case "download-crash-sig${sig,,}" yes "$sig" $((128 + $(kill -l "$sig"))) --no-reply-to 5
done

# The display killed in the middle of a download.
ending=display
run_case download-display-killed yes "" 4 --no-reply-to 5
ending=signal

# The trace's reader gone, or never reading: nothing of the download changes.
trace=closed-pipe
run_case download-trace-to-closed-pipe yes TERM 0 --no-reply-to 5
trace=blocked
run_case download-trace-blocked yes TERM 0 --no-reply-to 5
exec 7>&-
if grep -l 'ERROR' "$work"/download-trace-blocked.sanitizer.* >/dev/null 2>&1; then
  fail "download-trace-blocked: the sanitizer found $(cat "$work"/download-trace-blocked.sanitizer.*)"
fi
trace=file-limit
run_case download-trace-beyond-file-size-limit yes TERM 0 --no-reply-to 5
[ "$(grep -c 'the trace to .* stopped: ' "$work/download-trace-beyond-file-size-limit.stderr")" = 1 ] ||
  fail "the trace that reached the size limit was not told once: $(cat "$work/download-trace-beyond-file-size-limit.stderr")"
[ "$(stat -c %s "$work/download-trace-beyond-file-size-limit.trace")" -le 1024 ] ||
  fail "the trace grew beyond the size limit"
trace=none

# A meter that floods its line with replies once found: the memory stays flat, the window takes
# the user's key, and with the trace on, its file stays small.
flat_memory=1
for trace in none file; do
  name="flood-trace-$trace"
  record="$work/$name.record"
  "$bin/quendral-meter" --kind VDK3 --link "$work/$name.COM1" --record "$record" --quiet \
    --flood-after 3 >/dev/null 2>&1 &
  pids+=($!)
  until_true 50 test -e "$work/$name.COM1" || fail "$name: the meter imitation did not start"
  start_program "$name"
  main_window_up "$name"
  main=$(window_other_than)
  press "$main" Return
  until_true 100 window_up "$main" || fail "$name: the meter was not shown"
  found=$(window_other_than "$main")
  sleep 1  # meant to run out: the flood goes on meanwhile
  before=$(resident_kb "$program")
  sleep 3
  after=$(resident_kb "$program")
  [ $((after - before)) -lt 20000 ] ||
    fail "$name: the memory grew from $before kB to $after kB in 3 s of flood"
  # Cancel: the window goes with the key press, so sending its release may fail.
  press "$found" Escape 2>/dev/null || true
  until_true 50 window_gone "$found" || fail "$name: the window did not answer its Cancel key"
  if [ "$trace" = file ]; then
    size=$(stat -c %s "$work/$name.trace")
    [ "$size" -lt 2000000 ] || fail "$name: the trace grew to $size bytes"
  fi
  kill -TERM "$program"
  status=0
  wait "$program" || status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status"
  echo "$name: memory $before kB -> $after kB over 3 s, the window answered"
done
trace=none

# Started under a low soft limit of open files, the program takes the hard limit for itself.
(ulimit -Sn 16 && exec env QUENDRAL_COM1="$work/none" QUENDRAL_COM2="$work/none" \
  QUENDRAL_COM3="$work/none" QUENDRAL_COM4="$work/none" "$bin/quendral" "$data/" >/dev/null 2>&1) &
program=$!
pids+=($program)
main_window_up "open-file limit"
read -r soft hard < <(sed -n 's/^Max open files *\([0-9a-z]*\) *\([0-9a-z]*\).*/\1 \2/p' \
  "/proc/$program/limits")
[ "$soft" = "$hard" ] && [ "$soft" != 16 ] ||
  fail "open-file limit: soft $soft, hard $hard"
kill -TERM "$program"
wait "$program" || fail "open-file limit: exit status $?"
echo "open-file limit: raised from 16 to $soft"
