#!/usr/bin/env bash
# The package and a site's method data: a site that put its real files into /usr/lib/quendral/ (the
# installed program's own folder) keeps them there; no install, reinstall, upgrade or removal of
# the package may change, remove or add to them, and the upgraded program still takes them first. Runs dpkg for real, on a root folder of its own
# (dpkg --root), so the machine's own package database and files are never touched, whether or
# not the package is installed on it; the folder is removed at the end.
#   site_data_test.sh <quendral .deb>
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/quendral-dpkg-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
log="$work/dpkg.log"
fail() {
  echo "FAIL: $*" >&2
  echo "--- dpkg said:" >&2
  cat "$log" >&2
  exit 1
}

# An empty package database in the root folder of its own. The libraries the package depends on
# are the machine's and are not in it, hence --force-depends; the package has no maintainer
# scripts that would run inside the root.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_in_root() { dpkg --root="$root" --force-depends "$@" >>"$log" 2>&1 || fail "dpkg $*"; }
installed_version() {
  dpkg-query --root="$root" -W -f='${Status} ${Version}' quendral 2>/dev/null | sed -n 's/^install ok installed //p'
}

# The same package with a higher version, as the next release would come: unpacked and packed
# again with only its version changed.
version=$(dpkg-deb -f "$deb" Version)
higher="${version}+1"
dpkg-deb -R "$deb" "$work/next" >>"$log" 2>&1 || fail "unpacking $deb"
sed -i "s/^Version: .*/Version: $higher/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" >>"$log" 2>&1 || fail "packing $higher"
dpkg --compare-versions "$higher" gt "$version" || fail "$higher is not above $version"

folder="$root/usr/lib/quendral"
samples="$root/usr/share/quendral/samples"
# The site's files: a newer VDK3 file than the sample's, and a VUXA50 file under the very name
# of the sample, with the site's own content.
site_files=(VDK3md.013 VUXA50md.015)
add_site_files() {
  printf 'site VDK3 method data\r\n' >"$folder/VDK3md.013"
  printf 'site VUXA50 method data\r\n' >"$folder/VUXA50md.015"
  (cd "$folder" && sha256sum "${site_files[@]}") >"$work/site.sha256"
}

# check <step> <whether the programs are there>: the site's files as the site left them, and
# in the program's folder nothing else but the package's two programs.
check() {
  local step=$1 programs=$2
  (cd "$folder" && sha256sum --quiet -c "$work/site.sha256") >>"$log" 2>&1 ||
    fail "after $step, the site's files are not as the site left them"
  local expected=("${site_files[@]}")
  [ "$programs" = yes ] && expected+=(quendral quendral-seal)
  local present wanted
  present=$(ls -A "$folder" | sort)
  wanted=$(printf '%s\n' "${expected[@]}" | sort)
  [ "$present" = "$wanted" ] || fail "after $step, $folder holds: $(echo $present); expected: $(echo $wanted)"
  echo "  $step: the site's files are untouched, nothing else is beside them"
}

# takes_site_files <step>: the installed program, started without an argument, takes its own
# folder, where the site's files are, and finds the site's VDK3 file there. It is ended with
# SIGTERM once its trace has the last model.
takes_site_files() {
  local trace="$work/trace-${1// /-}.log" program up=0
  (QT_QPA_PLATFORM=offscreen QUENDRAL_TRACE="$trace" XDG_DATA_HOME="$work/no-home" \
    XDG_DATA_DIRS="$work/no-dirs" exec "$folder/quendral" >/dev/null 2>&1) &
  program=$!
  for _ in $(seq 600); do
    if grep -q ' - method data VUXA300MD\.\*: ' "$trace" 2>/dev/null; then up=1; break; fi
    kill -0 $program 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM $program 2>/dev/null || true
  wait $program || true
  [ $up -eq 1 ] || fail "after $1, the program did not come up: $(cat "$trace" 2>/dev/null)"
  grep -qF " - method data folder: $folder/" "$trace" &&
    grep -qF " - method data VDK3md.*: $folder/VDK3md.013" "$trace" ||
    fail "after $1, the program does not take the site's files: $(cat "$trace")"
  echo "  $1: the program takes the site's files in $folder/"
}

echo "dpkg in $root:"
dpkg_in_root -i "$deb"
[ "$(installed_version)" = "$version" ] || fail "$version not installed"
present=$(ls -A "$folder" | sort | tr '\n' ' ')
[ "$present" = "quendral quendral-seal " ] || fail "the package put into $folder: $present"
[ "$(ls "$samples" | wc -l)" -eq 6 ] || fail "the six samples are not in $samples"
echo "  install $version: $folder holds only the two programs; the samples are in $samples"
add_site_files
check "site files added" yes

dpkg_in_root -i "$deb"
check "reinstall of $version" yes

dpkg_in_root -i "$work/next.deb"
[ "$(installed_version)" = "$higher" ] || fail "the upgrade to $higher did not happen"
check "upgrade to $higher" yes
takes_site_files "upgrade to $higher"

dpkg_in_root -r quendral
[ -z "$(installed_version)" ] || fail "quendral is still installed after removal"
check "removal" no

dpkg_in_root -i "$deb"
check "install of $version over the site's files" yes

dpkg_in_root -P quendral
check "purge" no
[ ! -e "$samples" ] || fail "the samples outlived the purge"
echo "the package never touched the site's method data"
