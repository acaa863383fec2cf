#!/usr/bin/env bash
# scripts/check-includes on small trees of its own: a clean one passes; an include up the layers,
# files that include each other (directly or the long way round), an include of no file and a
# file in no layer each fail it, saying which files; the source tree itself passes.
#   include_graph_test.sh <scripts/check-includes> <source tree>
set -uo pipefail
check=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-includes-XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# A tree of a few rooms, as the layers name them: devices below engine below dialogue, and the
# toolkit's layer including the record below it (platform/ProcessEnd.cpp, record/PreparedRecords.h).
tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{devices,engine,dialogue,platform,record,tests/engine}
  cd "$work/tree" || exit 1
  printf '#pragma once\n' >devices/Devices.h
  printf '#pragma once\n#include "devices/Devices.h"\n' >engine/Dialogue.h
  printf '#include "engine/Dialogue.h"\n#include <vector>\n' >engine/Dialogue.cpp
  printf '#pragma once\n#include "engine/Dialogue.h"\n' >dialogue/SearchForMeter.h
  printf '#include "dialogue/SearchForMeter.h"\n#include "packaging/Version.h"\n' \
    >dialogue/SearchForMeter.cpp
  printf '#pragma once\n' >record/PreparedRecords.h
  printf '#include "record/PreparedRecords.h"\n' >platform/ProcessEnd.cpp
  printf '#pragma once\n#include "dialogue/SearchForMeter.h"\n' >tests/engine/Support.h
  printf '#include "Support.h"\n' >tests/engine/DialogueTest.cpp
  cd - >/dev/null || exit 1
}

# expect <exit status> <what> [<words the output must hold>...]
expect() {
  local want=$1 what=$2 output got
  shift 2
  output=$("$check" "$work/tree" 2>&1)
  got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit status $got, not $want: $output"
  for words in "$@"; do
    grep -qF -- "$words" <<<"$output" || fail "$what: no \"$words\" in: $output"
  done
}

tree
expect 0 "a clean tree" "no include runs up the layers"

tree
printf '#include "dialogue/SearchForMeter.h"\n' >>"$work/tree/engine/Dialogue.cpp"
expect 1 "an include up the layers" \
  "engine/Dialogue.cpp (engine) includes dialogue/SearchForMeter.h (dialogue), a layer above it"

tree
printf '#include "engine/Dialogue.h"\n' >>"$work/tree/devices/Devices.h"
expect 1 "two rooms that include each other" "devices/Devices.h (devices) includes engine/Dialogue.h" \
  "files include each other: devices/Devices.h -> engine/Dialogue.h -> devices/Devices.h"

tree
printf '#pragma once\n#include "engine/Timing.h"\n' >"$work/tree/engine/Steps.h"
printf '#pragma once\n#include "engine/Steps.h"\n' >"$work/tree/engine/Rows.h"
printf '#pragma once\n#include "engine/Rows.h"\n' >"$work/tree/engine/Timing.h"
expect 1 "files of one room the long way round" "files include each other:" \
  "engine/Rows.h" "engine/Steps.h" "engine/Timing.h"

tree
printf '#include "engine/Gone.h"\n' >>"$work/tree/engine/Dialogue.cpp"
expect 1 "an include of no file" "engine/Dialogue.cpp includes engine/Gone.h, which is no file"

tree
mkdir "$work/tree/widgets"
printf '#pragma once\n' >"$work/tree/widgets/Gauge.h"
expect 1 "a room the layers do not name" "widgets/Gauge.h: in no layer"

"$check" "$source" || fail "the source tree does not pass"
[ $status -eq 0 ] && echo "the include graph check passes a clean tree and names each fault"
exit $status
