#!/usr/bin/env bash
# The installed package as users without root meet it, on this machine for real (run as root on a
# machine of its own, e.g. a CI container; it installs the package and adds two users):
#   1. apt-get install ./<the .deb>
#   2. a user copies method data files into ~/.local/share/quendral/ and starts quendral from the
#      menu's command (no argument); they are found, and a download to a meter imitation takes
#      every line, driven by clicks on an X server of its own (Xvfb, xdotool)
#   3. an administrator's files in /usr/local/share/quendral/ are found by every user that has
#      none of their own
#   plain_user_test.sh <quendral .deb> <quendral-meter program>
# The users and /usr/local/share/quendral/ are removed at the end; the package stays installed.
set -euo pipefail
deb=$(realpath "$1")
meter_program=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "run as root: it installs the package and adds users" >&2; exit 1; }
. "$(dirname "$0")/../../scripts/lib/common.sh"
quendral_need_packages xvfb xdotool x11-utils

users=(quendral-user1 quendral-user2)
work=$(mktemp -d /tmp/quendral-users-XXXXXX)
chmod 755 "$work"
admin=/usr/local/share/quendral
[ ! -e "$admin" ] || { echo "$admin exists already; this test would change it" >&2; exit 1; }
cleanup() {
  local user
  for user in "${users[@]}"; do
    userdel -r "$user" 2>/dev/null || true
  done
  rm -rf "$work" "$admin"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== apt-get install $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
command -v quendral >/dev/null || fail "no quendral on the PATH"
cp "$meter_program" "$work/quendral-meter"
chmod 755 "$work/quendral-meter"
for user in "${users[@]}"; do useradd -m -s /bin/bash "$user"; done

# as <user> <command...>: a login-like environment of that user, without root.
as() {
  local user=$1
  shift
  runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 "$@"
}

echo "== ${users[0]}: method data in ~/.local/share/quendral/, a download to a meter imitation"
as "${users[0]}" bash -c 'mkdir -p ~/.local/share/quendral && cp /usr/share/quendral/samples/* ~/.local/share/quendral/'
as "${users[0]}" bash -s "$work" <<'USER'
set -euo pipefail
work=$1
mine=$(mktemp -d /tmp/quendral-mine-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$mine"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$mine/trace.log" ] && tail -n 20 "$mine/trace.log" >&2; exit 1; }

"$work/quendral-meter" --kind VDK3 --link "$mine/COM1" --record "$mine/meter.record" --quiet \
  >"$mine/meter.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$mine/COM1" ] && break; sleep 0.05; done
[ -e "$mine/COM1" ] || fail "the meter imitation did not start: $(cat "$mine/meter.out")"

mkfifo "$mine/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$mine/display" >"$mine/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$mine/display" || fail "no X server"
export DISPLAY=":$number"

# As the desktop entry starts it, without a file: Exec=quendral %f.
QUENDRAL_COM1="$mine/COM1" QUENDRAL_COM2="$mine/none" QUENDRAL_COM3="$mine/none" \
  QUENDRAL_COM4="$mine/none" QUENDRAL_TRACE="$mine/trace.log" quendral >"$mine/out" 2>&1 &
program=$!
pids+=($program)

named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
click() { xdotool windowraise "$1" mousemove --sync --window "$1" "$2" "$3" click 1 || true; }
wait_for() {  # wait_for <seconds> <command...>: until the command succeeds
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    kill -0 $program 2>/dev/null || fail "quendral ended: $(cat "$mine/out")"
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
main_window() { main=$(named Quendral | head -n 1) && [ -n "$main" ]; }
wait_for 60 main_window || fail "no main window"
grep -qF " - method data folder: $HOME/.local/share/quendral/" "$mine/trace.log" ||
  fail "not the user's folder"
grep -q " - method data VUXA300MD\.\*: $HOME/.local/share/quendral/VUXA300MD\.003, version 3, " "$mine/trace.log" ||
  fail "the user's files not loaded"
echo "  found in $HOME/.local/share/quendral/"
sleep 0.5
click "$main" 76 400   # "Search meter"
found_window() { found=$(named Quendral | grep -vxF "$main" | head -n 1) && [ -n "$found" ]; }
wait_for 30 found_window || fail "no meter found"
echo "  the meter found on COM1"
sleep 0.5
box_window() { box=$(named Quendral | grep -vxF -e "$main" -e "$found" | head -n 1) && [ -n "$box" ]; }
until=$((SECONDS + 120))
until box_window; do
  [ -z "$(named Error)" ] || fail "an error box"
  [ $SECONDS -lt $until ] || fail "no end of the download within 120 s"
  click "$found" 60 154   # "Start"; does nothing once the download runs
  sleep 0.6
done
sleep 0.3
timeout 10 xdotool windowfocus --sync "$box" key Return || true
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Quendral\$' | grep -qxF $box" || fail "the box stayed"
click "$main" 188 400   # "Cancel"
for _ in $(seq 200); do kill -0 $program 2>/dev/null || break; sleep 0.1; done
wait $program || fail "quendral exited with $?"
expected=$(head -c -2 /usr/share/quendral/samples/VDK3md.012 | sed -e 's/\\/\\\\/g' -e 's/\r$/\\r/' -e 's/^/method /')
taken=$(grep '^method ' "$mine/meter.record" || true)
[ "$taken" = "$expected" ] || fail "the meter took $(grep -c '^method ' "$mine/meter.record") lines, not the $(wc -l <<<"$expected") of VDK3md.012"
echo "  downloaded: the meter took all $(wc -l <<<"$expected") lines of VDK3md.012 from the user's folder"
USER

echo "== an administrator's files in $admin, found by every user without files of their own"
mkdir -p "$admin"
cp /usr/share/quendral/samples/* "$admin/"
rm -rf "/home/${users[0]}/.local/share/quendral"
for user in "${users[@]}"; do
  as "$user" bash -s <<'USER'
set -euo pipefail
trace=$(mktemp /tmp/quendral-trace-XXXXXX)
QT_QPA_PLATFORM=offscreen QUENDRAL_TRACE="$trace" quendral >/dev/null 2>&1 &
program=$!
for _ in $(seq 600); do grep -q ' - method data VUXA300MD\.\*: ' "$trace" && break; sleep 0.1; done
kill -TERM $program; wait $program || true
grep -q " - method data folder $HOME/.local/share/quendral/ (default of \$XDG_DATA_HOME) passed over: does not exist" "$trace" &&
  grep -q ' - method data folder: /usr/local/share/quendral/$' "$trace" &&
  grep -q ' - method data VDK3md\.\*: /usr/local/share/quendral/VDK3md\.012, version 12, ' "$trace" ||
  { echo "FAIL: $USER: $(cat "$trace")" >&2; rm -f "$trace"; exit 1; }
rm -f "$trace"
echo "  $USER: takes /usr/local/share/quendral/"
USER
done
echo "plain users: their own folder and the administrator's are found; the download went through"
