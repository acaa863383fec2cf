# Shared by the scripts: where things are, and the Debian packages they need.
# shellcheck shell=bash

QUENDRAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QUENDRAL_JOBS=${QUENDRAL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Installs the Debian packages given when any is missing: with apt-get when root, otherwise the
# exact command is printed and the script stops.
quendral_need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

QUENDRAL_BUILD_PACKAGES=(cmake make g++ pkg-config qt6-base-dev libgl-dev libudev-dev googletest libgtest-dev libgmock-dev)

# Configures (once) and builds one build folder: quendral_build <dir> [cmake args...]
quendral_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$QUENDRAL_ROOT" -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$QUENDRAL_JOBS"
}
