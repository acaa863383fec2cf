#!/usr/bin/env bash
# Runs `quendral.exe download` and `quendral.exe identify` under Wine against quendral-meter on
# pseudo-terminals mapped to COM1..COM5 in Wine's registry: a Varidon K3 (COM1), a generic
# Photometer I (COM2), a Varidon K3 that refuses its third method-data line once (COM3), a
# silent one (COM4) and one that goes away mid-download (COM5). Each meter serves one case, so
# its record tells what that run sent it.
#   terminal_test.sh <quendral.exe> <quendral-meter> <data folder> <wine prefix>
set -euo pipefail
program=$1 meter=$2 data=$3
export WINEPREFIX=$4 WINEDEBUG=-all

source "$(dirname "$0")/wine_meters.sh" terminal

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Starts one meter recording what it receives into $work/<name>.record and sets `path` to its
# terminal. $1: a name, the rest: its options.
start_recording_meter() {
  local name=$1
  shift
  start_meter "$name" --record "$work/$name.record" "$@"
}

start_recording_meter k3 --kind VDK3
map_port COM1 "$path"
start_recording_meter generic --kind PH1
map_port COM2 "$path"
start_recording_meter refusing --kind VDK3 --reject 3:1
map_port COM3 "$path"
start_recording_meter silent --kind VDK3 --silent-from 1
map_port COM4 "$path"
# A device beyond COM4, named with -p: a meter that closes its terminal at its eighth command
# (the fifth method-data line), as a pulled cable.
start_recording_meter pulled --kind VDK3 --exit-after 8
map_port COM5 "$path"
restart_wineserver

# The lines a model's download sends: every line of its data file that ends with CR LF (the
# check bytes that end the file are no line).
lines=$(grep -c $'\r$' "$data/VDK3md.012")

# Runs the program: run <name> <arguments...>; its output (without CR) in $work/<name>.txt,
# its standard error (the same) in $work/<name>.err, its exit status in `status`.
run() {
  local name=$1
  shift
  status=0
  timeout 120 wine "$program" "$@" >"$work/$name.raw" 2>"$work/$name.error" || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.txt"
  tr -d '\r' <"$work/$name.error" >"$work/$name.err"
  echo "quendral.exe $*: exit $status"
}

# What a meter's record says: taken <name> is the method-data lines it took; ended <name> the
# downloads ended with the abort; last <name> the last command received.
taken() { grep -c '^method ' "$work/$1.record" || true; }
ended() { sed -n 's/^downloads-ended //p' "$work/$1.record"; }
last() { grep '^command ' "$work/$1.record" | tail -n 1 | sed 's/^command //'; }
expect() {  # expect <what> <wanted> <got> <file to show>
  [ "$2" = "$3" ] || { fail "$1: wanted '$2', got '$3'"; cat "$4" >&2; }
}

# Without a port named, all four are searched and the first meter found, on COM1, takes it all.
run default download "$data/"
expect "download, default ports: exit status" 0 "$status" "$work/default.txt"
expect "download, default ports: lines taken by the meter on COM1" "$lines" "$(taken k3)" "$work/default.txt"
expect "download, default ports: aborts" 0 "$(ended k3)" "$work/default.txt"
grep -q "^COM1 COM1: Varidon K3, VDK3md.012 (version 12, check bytes [0-9A-F]*), $lines of $lines lines in [0-9.]* s: done, meter ID VDK3\$" \
  "$work/default.txt" || fail "download, default ports: no summary line of success"
# Not on a terminal: one line per event.
grep -q "^COM1: 4%, 1 of $lines lines" "$work/default.txt" || fail "download: no line per event"
expect "download, default ports: the generic meter took nothing" 0 "$(taken generic)" "$work/default.txt"

# A generic meter without --model is refused, nothing sent to it;
run nomodel download -p COM2 "$data/"
expect "download of a generic meter without --model: exit status" 2 "$status" "$work/nomodel.err"
grep -q "is a generic meter: give its model with --model NAME" "$work/nomodel.err" ||
  fail "download of a generic meter without --model: no reason given"
expect "download of a generic meter without --model: lines taken" 0 "$(taken generic)" "$work/nomodel.txt"

# with it, downloaded as the model given (which writes that ID into it).
run model download -p COM2 --model VDK3 "$data/"
expect "download --model: exit status" 0 "$status" "$work/model.txt"
expect "download --model: lines taken" "$lines" "$(taken generic)" "$work/model.txt"
# A refused line with no retry: given up, the abort sent.
run refused download -p COM3 --retries 0 "$data/"
expect "refused line, --retries 0: exit status" 1 "$status" "$work/refused.txt"
expect "refused line, --retries 0: lines taken" 2 "$(taken refusing)" "$work/refused.txt"
expect "refused line, --retries 0: downloads ended with the abort" 1 "$(ended refusing)" "$work/refused.txt"
expect "refused line, --retries 0: the last command" '%!?PRF_ENDE\r' "$(last refusing)" "$work/refused.txt"
# Not on a terminal the boxes are answered by the rule: no prompt is shown.
! grep -qF -e '[R]etry / [C]ancel' -e 'Model [1-6' "$work/refused.txt" "$work/default.txt" ||
  fail "a prompt where no person answers"

# No meter on the port searched.
run none download -p COM4 "$data/"
expect "silent port: exit status" 3 "$status" "$work/none.txt"
grep -q '^No meter found$' "$work/none.txt" || fail "silent port: no 'No meter found'"
expect "silent port: lines taken" 0 "$(taken silent)" "$work/none.txt"

# The device gone mid-download and not back: 4, the lines before it taken.
run pulled download -p COM5 --retries 0 "$data/"
expect "pulled cable: exit status" 4 "$status" "$work/pulled.txt"
expect "pulled cable: lines taken" 4 "$(taken pulled)" "$work/pulled.txt"

# The method data missing from the folder given: 5, before any port is opened.
mkdir "$work/empty"
run nodata download -p COM1 "$work/empty/"
expect "no method data: exit status" 5 "$status" "$work/nodata.err"
grep -q '^Data file not found$' "$work/nodata.err" || fail "no method data: not said"

# identify: the port, its device, the reply and the model; nothing downloaded.
before=$(taken k3)
run identify identify -p COM1
expect "identify: exit status" 0 "$status" "$work/identify.txt"
expect "identify: its line" 'COM1 COM1 "VDK3 V3.10>\r\n" Varidon K3' "$(head -n 1 "$work/identify.txt")" "$work/identify.txt"
expect "identify: lines taken since" "$before" "$(taken k3)" "$work/identify.txt"

wineserver -w || true
[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "the terminal mode under Wine: every case as wanted"
