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
# What scripts/package needs besides: to build the Debian packages, and to check them.
QUENDRAL_PACKAGE_PACKAGES=(dpkg-dev debhelper)
QUENDRAL_PACKAGE_CHECK_PACKAGES=(lintian appstream desktop-file-utils)
# What scripts/windows needs to cross-build for Windows and pack the zip; and to run the tests
# under Wine (the window's on Xvfb).
QUENDRAL_WINDOWS_PACKAGES=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix googletest zip)
QUENDRAL_WINDOWS_TEST_PACKAGES=(wine wine64 xvfb)

# The options the scripts choose between, with the values a build folder gets when a script does
# not name them. Every configure states all of them, so a folder always ends up built the way the
# script that uses it asks, whatever an earlier configure (another script's, or one by hand) left
# in its cache.
QUENDRAL_DEFAULT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DQUENDRAL_BUILD_TESTS=ON
  -DQUENDRAL_BUILD_BENCH=ON
  -DQUENDRAL_FUZZ=OFF
  -DQUENDRAL_SANITIZE=
)

# Configures one build folder with the default options, those given overriding them:
# quendral_configure <dir> [-DNAME=VALUE...]. The output goes to <dir>/configure.log and is
# shown only when the configure fails.
quendral_configure() {
  local dir=$1
  shift
  local -A value=()
  local order=() option name
  for option in "${QUENDRAL_DEFAULT_OPTIONS[@]}" "$@"; do
    name=${option%%=*}
    [ -n "${value[$name]+set}" ] || order+=("$name")
    value[$name]=${option#*=}
  done
  local args=()
  for name in "${order[@]}"; do args+=("$name=${value[$name]}"); done
  mkdir -p "$dir"
  echo "Configuring $(quendral_folder_name "$dir")"
  if ! cmake -S "$QUENDRAL_ROOT" -B "$dir" "${args[@]}" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    echo "Configuring $dir failed (log: $dir/configure.log)" >&2
    return 1
  fi
}

# Configures and builds one build folder: quendral_build <dir> [-DNAME=VALUE...] [-- target...]
# Without targets, everything is built. The compiler's output goes to <dir>/build.log; what is
# shown is the progress in steps of 10%, and the end of the log when the build fails.
quendral_build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
      shift
      targets=("$@")
      break
    fi
    options+=("$1")
    shift
  done
  quendral_configure "$dir" "${options[@]}" || return 1
  local what="everything"
  [ ${#targets[@]} -eq 0 ] || what="${targets[*]}"
  echo "Building $what in $(quendral_folder_name "$dir") (a first build takes a few minutes)"
  local build=(cmake --build "$dir" -j "$QUENDRAL_JOBS")
  [ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
  local started=$SECONDS
  local -
  set -o pipefail
  if ! "${build[@]}" 2>&1 | tee "$dir/build.log" | quendral_show_progress; then
    tail -n 60 "$dir/build.log" >&2
    echo "Building in $dir failed (whole log: $dir/build.log)" >&2
    return 1
  fi
  echo "  built in $((SECONDS - started)) s"
}

# Reads make's output and prints "  10%", "  20%", ... as the build passes them.
quendral_show_progress() {
  local line percent shown=-1
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=$((BASH_REMATCH[1] / 10 * 10))
    if [ "$percent" -gt "$shown" ]; then
      shown=$percent
      echo "  $percent%"
    fi
  done
}

# A build folder as the user knows it: relative to the checkout when inside it.
quendral_folder_name() {
  local dir=$1
  case $dir in
    "$QUENDRAL_ROOT"/*) echo "${dir#"$QUENDRAL_ROOT"/}/" ;;
    *) echo "$dir/" ;;
  esac
}

# Starts an X server of its own (Xvfb) on a display number that the server picks itself, so that
# runs side by side never take the same one. Adds its process to the array `pids`; once it accepts
# clients, exports DISPLAY and unsets WAYLAND_DISPLAY and QT_QPA_PLATFORM, so that the programs
# started after it show their windows there. $1: a folder for its fifo and its log (xvfb.log).
# Status 1 when it did not come up within 30 s; the log says why.
quendral_start_xvfb() {
  local work=$1 number=
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 30 number <"$work/display" || true
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}
