#!/usr/bin/env bash
# The installed package as users without root meet it, on this machine for real (run as root on a
# machine of its own, e.g. a CI container; it installs the package and adds two users):
#   1. apt-get install ./<the .deb>
#   2. the autopkgtest debian/tests/download-as-plain-user: a user copies method data files into
#      ~/.local/share/quendral/ and starts quendral from the menu's command (no argument); they
#      are found, a download to quendral-meter takes every line, driven by clicks on an X server
#      of its own (Xvfb, xdotool), and quendral --history shows it
#   3. an administrator's files in /usr/local/share/quendral/ are found by every user that has
#      none of their own
#   plain_user_test.sh <quendral .deb> <quendral-meter .deb>
# The users and /usr/local/share/quendral/ are removed at the end; the package stays installed.
set -euo pipefail
deb=$(realpath "$1")
meter_deb=$(realpath "$2")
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

echo "== apt-get install $(basename "$deb") $(basename "$meter_deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" "$meter_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
command -v quendral >/dev/null || fail "no quendral on the PATH"
for user in "${users[@]}"; do useradd -m -s /bin/bash "$user"; done

# as <user> <command...>: a login-like environment of that user, without root.
as() {
  local user=$1
  shift
  runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 "$@"
}

echo "== a plain user: method data in ~/.local/share/quendral/, a download to quendral-meter"
"$(dirname "$0")/../../debian/tests/download-as-plain-user" || fail "the download as a plain user"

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
