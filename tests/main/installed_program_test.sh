#!/usr/bin/env bash
# The installed layout as a user's machine gets it: the program in lib/quendral/, reached through a
# link in bin/, with no method data beside it; the samples in share/quendral/samples/. Started
# through the link without an argument, the program looks in its own folder, then in the XDG data
# folders, and finds the samples only when they are named. The manual pages name the folders of
# the prefix they were installed under.
# Usage: installed_program_test.sh <build folder>
set -euo pipefail
build=$1
stage=$(mktemp -d "${TMPDIR:-/tmp}/quendral-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(readlink "$root/bin/quendral")" = "../lib/quendral/quendral" ] || fail "bin/quendral is not a link to ../lib/quendral/quendral"
for model in VDK3md VDK11md VDKOMXmd VUXA20md VUXA50md VUXA300MD; do
  ! ls "$root/lib/quendral/" | grep -qi "^$model\." || fail "a $model file beside the program"
  ls "$root/share/quendral/samples/$model".* >/dev/null 2>&1 || fail "no $model sample"
done
[ -f "$root/share/applications/org.quendral.Quendral.desktop" ] || fail "no desktop entry"
[ -f "$root/share/icons/hicolor/scalable/apps/org.quendral.Quendral.svg" ] || fail "no scalable icon"
[ -f "$root/share/icons/hicolor/48x48/apps/org.quendral.Quendral.png" ] || fail "no 48x48 icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/share/applications/org.quendral.Quendral.desktop"
fi
grep -qx 'StartupWMClass=quendral' "$root/share/applications/org.quendral.Quendral.desktop" ||
  fail "the desktop entry does not name the window class"
metainfo="$root/share/metainfo/org.quendral.Quendral.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "$(appstreamcli validate --no-net "$metainfo")"
fi
for page in quendral quendral-seal quendral-meter; do
  [ -f "$root/share/man/man1/$page.1" ] || fail "no manual page for $page"
done
[ -x "$root/bin/quendral-meter" ] || fail "no bin/quendral-meter"
grep -q '^\.I /usr/lib/quendral/$' "$root/share/man/man1/quendral.1" ||
  fail "quendral.1 does not name /usr/lib/quendral/"
for doc in LICENSE README.md examples/99-quendral.rules; do
  [ -f "$root/share/doc/quendral/$doc" ] || fail "no $doc in share/doc/quendral/"
done
grep -q 'Apache License' "$root/share/doc/quendral/LICENSE" || fail "LICENSE is not the Apache License"
# Another prefix at install time: the manual pages name its folders, and no other.
other="$stage/other"
DESTDIR="$other" cmake --install "$build" --prefix /opt/quendral >/dev/null
page="$other/opt/quendral/share/man/man1/quendral.1"
grep -q '^\.I /opt/quendral/lib/quendral/$' "$page" || fail "installed under /opt/quendral, quendral.1 names: $(grep '^\.I /' "$page")"
! grep -q '/usr/lib\|/usr/share/quendral/samples\|/usr/share/doc' "$page" || fail "quendral.1 under /opt/quendral names /usr: $(grep /usr "$page")"

# run_installed <trace> [argument]: started through the link from another folder; SIGTERM is a
# close request, answered with exit code 0. The program is up once its trace lists the last
# model: its signal handling is in place before the main window, which does the check, exists.
# However slow the start, the signal goes only then.
run_installed() {
  local trace=$1
  shift
  (cd / && QT_QPA_PLATFORM=offscreen QUENDRAL_TRACE="$trace" exec "$root/bin/quendral" "$@" 2>/dev/null) &
  local program=$! up=0 status=0
  for _ in $(seq 600); do
    if grep -q " - method data VUXA300MD\.\*: " "$trace" 2>/dev/null; then up=1; break; fi
    kill -0 $program 2>/dev/null || break
    sleep 0.1
  done
  if [ $up -ne 1 ]; then
    kill -KILL $program 2>/dev/null || true
    fail "not up within 60 s: $(cat "$trace" 2>/dev/null)"
  fi
  kill -TERM $program
  for _ in $(seq 300); do
    kill -0 $program 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $program 2>/dev/null; then
    kill -KILL $program
    fail "still running 30 s after SIGTERM"
  fi
  wait $program || status=$?
  [ $status -eq 0 ] || fail "exit status $status"
}

# With no argument, and no method data in any folder of the search order: the program's own
# folder, the user's folder and the system's (the staged share/, whose quendral/ holds only the
# samples' folder) are each passed over, and the trace says where the files go.
home="$stage/home"
export XDG_DATA_HOME="$home/.local/share" XDG_DATA_DIRS="$stage/local/share:$root/share"
trace="$stage/own-folder.log"
run_installed "$trace"
for passed in "$root/lib/quendral/ (the program's own folder) passed over: holds no method data file" \
              "$home/.local/share/quendral/ (from \$XDG_DATA_HOME) passed over: does not exist" \
              "$stage/local/share/quendral/ (from \$XDG_DATA_DIRS) passed over: does not exist" \
              "$root/share/quendral/ (from \$XDG_DATA_DIRS) passed over: holds no method data file"; do
  grep -qF " - method data folder $passed" "$trace" || fail "not passed over: $passed: $(cat "$trace")"
done
grep -q " - method data VDK3md\.\*: none located\$" "$trace" || fail "found method data: $(cat "$trace")"
grep -qF " - method data: put one file per model (e.g. VDK3md.012) into the first folder of the search order: $root/lib/quendral/ $home/.local/share/quendral/ " "$trace" ||
  fail "not told where the files go: $(cat "$trace")"

# The user's copy of the samples in their own folder: found there, the admin's folder not looked at.
mkdir -p "$home/.local/share/quendral" "$stage/local/share/quendral"
cp "$root/share/quendral/samples/"* "$home/.local/share/quendral/"
cp "$root/share/quendral/samples/VDK3md."* "$stage/local/share/quendral/"
trace="$stage/user-folder.log"
run_installed "$trace"
grep -q " - method data folder: $home/.local/share/quendral/\$" "$trace" || fail "not the user's folder: $(cat "$trace")"
grep -q " - method data VUXA300MD\.\*: $home/.local/share/quendral/VUXA300MD\.[0-9]*, version " "$trace" ||
  fail "the user's files not loaded: $(cat "$trace")"
! grep -q "$stage/local/share/quendral" "$trace" || fail "looked past the folder taken: $(cat "$trace")"
rm -rf "$home/.local/share/quendral"
unset XDG_DATA_HOME XDG_DATA_DIRS

# With the samples' folder named: they are found there.
trace="$stage/samples.log"
run_installed "$trace" "$root/share/quendral/samples/"
grep -q " - method data VUXA300MD\.\*: $root/share/quendral/samples/VUXA300MD\.[0-9]*, version [0-9]*, [0-9]* lines\$" "$trace" ||
  fail "VUXA300 sample not loaded: $(cat "$trace")"
echo "installed program passes over $root/lib/quendral/ and the XDG folders without files, takes the user's folder, and the samples load when named"
