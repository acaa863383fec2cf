#!/usr/bin/env bash
# Runs the Windows serial port's tests under Wine against quendral-meter: three meters on
# pseudo-terminals (one that answers, one silent, one that closes its terminal at its second
# command, as a pulled cable), mapped to COM1..COM3 in Wine's registry before the test starts.
#   serial_port_test.sh <windows_serial_port_test.exe> <quendral-meter> <wine prefix>
set -euo pipefail
test_exe=$1 meter=$2
export WINEPREFIX=$3 WINEDEBUG=-all

source "$(dirname "$0")/wine_meters.sh" serial

# The answering meter paces its bytes at 4800 baud and sends the CR LF of each reply 50 ms after
# the rest, so replies come byte by byte and in two bursts.
start_meter answering --pace --split
answering=$path
start_meter silent --silent-from 1
silent=$path
start_meter pulled --exit-after 2
pulled=$path
echo "meters on $answering (COM1, answers paced, in two bursts), $silent (COM2, silent), $pulled (COM3, closes at its second command)"

map_port COM1 "$answering"
map_port COM2 "$silent"
map_port COM3 "$pulled"
restart_wineserver

status=0
QUENDRAL_TEST_METER_PORT=COM1 QUENDRAL_TEST_SILENT_PORT=COM2 QUENDRAL_TEST_PULLED_PORT=COM3 \
  wine "$test_exe" || status=$?
wineserver -w || true
exit $status
