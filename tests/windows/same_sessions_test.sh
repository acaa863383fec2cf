#!/usr/bin/env bash
# The engine is one source for both systems: the Windows build's simulator and the Linux build's
# run the same seeds and must tell the same story, session counts, successes, violations and the
# whole coverage table alike (only the time taken differs).
#   same_sessions_test.sh <quendral-simulate.exe> <quendral-simulate (Linux)> <data folder> <wine prefix>
set -euo pipefail
windows_sim=$1 linux_sim=$2 data=$3
export WINEPREFIX=$4 WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-same-sessions-XXXXXX")
trap 'rm -rf "$work"' EXIT

arguments=(--sessions 5000 --seed 7 --jobs 2 --min-reached 0 --data "$data")
status=0
"$linux_sim" "${arguments[@]}" >"$work/linux.out" 2>&1 || status=$?
wine "$windows_sim" "${arguments[@]}" 2>&1 | tr -d '\r' >"$work/windows.out" || status=$?
[ $status -eq 0 ] || { echo "a simulator failed (status $status)"; cat "$work/linux.out" "$work/windows.out"; exit 1; }
# "5000 sessions (seeds 7..5006) in 2.0 s: 2500 sessions/s, 3350 with success": the time and the
# rate left out.
sed -E '1s/ in [0-9.]+ s: [0-9]+ sessions\/s//' "$work/linux.out" >"$work/linux.story"
sed -E '1s/ in [0-9.]+ s: [0-9]+ sessions\/s//' "$work/windows.out" >"$work/windows.story"
grep -q 'with success' "$work/linux.story" || { echo "no summary from the Linux simulator"; cat "$work/linux.out"; exit 1; }
if ! diff -u "$work/linux.story" "$work/windows.story"; then
  echo "the Windows build's engine told another story than the Linux build's"
  exit 1
fi
echo "same story from both builds: $(head -n 1 "$work/linux.story")"
