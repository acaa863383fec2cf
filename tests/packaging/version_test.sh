#!/usr/bin/env bash
# One version: the first entry of debian/changelog gives the version and release date, and the
# package, the program's --version, both manual pages and the AppStream release say the same.
#   version_test.sh <debian/changelog> <quendral .deb> <the .deb unpacked>
set -euo pipefail
changelog=$1 deb=$2 root=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$changelog" -S Version)
date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package is $(dpkg-deb -f "$deb" Version), the changelog $version"
said=$("$root/usr/lib/quendral/quendral" --version)
[ "$said" = "Quendral $version ($date)" ] || fail "--version says \"$said\", the changelog $version of $date"
for page in quendral quendral-seal; do
  head=$(zcat "$root/usr/share/man/man1/$page.1.gz" | grep -m1 '^\.TH ')
  [[ $head == *" \"$date\" \"Quendral $version\" "* ]] || fail "$page.1 begins \"$head\""
done
grep -q "<release version=\"$version\" date=\"$date\"/>" \
  "$root/usr/share/metainfo/org.quendral.Quendral.metainfo.xml" || fail "the AppStream release is not $version of $date"
zcat "$root/usr/share/doc/quendral/changelog.gz" | head -n1 | grep -q "^quendral ($version) " ||
  fail "the installed changelog is not the one of $version"
echo "version $version of $date: package, --version, manual pages, AppStream and changelog agree"
