#!/usr/bin/env bash
# An installed-package test (debian/tests/...) run directly, where autopkgtest is not at hand: the
# built packages are installed with apt-get (with what the test needs besides), the test runs, and
# the packages are removed again unless they were installed before. Run as root.
#   installed_packages_test.sh <quendral .deb> <quendral-meter .deb> <test program>
set -euo pipefail
deb=$(realpath "$1")
meter_deb=$(realpath "$2")
test_program=$(realpath "$3")
[ "$(id -u)" -eq 0 ] || { echo "run as root: it installs the packages" >&2; exit 1; }
. "$(dirname "$0")/../../scripts/lib/common.sh"
quendral_need_packages xvfb xdotool x11-utils

installed_before=()
for package in quendral quendral-meter; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
    installed_before+=("$package")
done
log=$(mktemp "${TMPDIR:-/tmp}/quendral-apt-XXXXXX")
remove() {
  local package
  for package in quendral-meter quendral; do
    [[ " ${installed_before[*]} " == *" $package "* ]] ||
      DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >>"$log" 2>&1 || true
  done
  rm -f "$log"
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --allow-downgrades "$deb" "$meter_deb" \
  >"$log" 2>&1 || { cat "$log" >&2; echo "FAIL: apt-get install" >&2; exit 1; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}  ' quendral quendral-meter)"
"$test_program"
