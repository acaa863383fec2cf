#!/usr/bin/env bash
# One version, one date. The first entry of debian/changelog gives the package's version with its
# Debian revision (1.06-1) and its date; the upstream version (1.06) is the program's, whose date
# is the one the main window's label shows ("Version 1.06 (25. 02. 2000)"). Both packages carry
# the changelog's version; --version of all three programs says "<name> 1.06 (25. 02. 2000),
# package 1.06-1 of <date>"; the manual pages are dated by the package and name both versions;
# the AppStream release is the program's version of the program's date; the upstream tarball is
# named by the upstream version; each package's installed changelog is that entry.
#   version_test.sh <debian/changelog> <folder with the built packages> <both .deb unpacked>
set -euo pipefail
changelog=$1 dir=$2 root=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${version%-*}
[ "$upstream" != "$version" ] || fail "the changelog's version $version has no Debian revision"
date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
arch=$(dpkg --print-architecture)

for package in quendral quendral-meter; do
  deb="$dir/${package}_${version}_${arch}.deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "$package is $(dpkg-deb -f "$deb" Version), the changelog $version"
  zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | head -n1 | grep -q "^quendral ($version) " ||
    fail "the changelog installed with $package is not the one of $version"
done
[ -f "$dir/quendral_$upstream.orig.tar.gz" ] || fail "no upstream tarball quendral_$upstream.orig.tar.gz"

# The window's label is a fixed text in the program; its date is the program's.
label=$(grep -aoE "Version $upstream \([0-9]{2}\. [0-9]{2}\. [0-9]{4}\)" "$root/usr/lib/quendral/quendral" | head -n1)
[ -n "$label" ] || fail "the program holds no label \"Version $upstream (DD. MM. YYYY)\""
program_date=${label#"Version $upstream ("}
program_date=${program_date%)}
for program in usr/lib/quendral/quendral:Quendral usr/lib/quendral/quendral-seal:quendral-seal \
               usr/bin/quendral-meter:quendral-meter; do
  said=$("$root/${program%%:*}" --version)
  expected="${program#*:} $upstream ($program_date), package $version of $date"
  [ "$said" = "$expected" ] || fail "${program#*:} --version says \"$said\", not \"$expected\""
done
for page in quendral quendral-seal quendral-meter; do
  head=$(zcat "$root/usr/share/man/man1/$page.1.gz" | grep -m1 '^\.TH ')
  [[ $head == *" \"$date\" \"Quendral $upstream ($program_date), package $version\" "* ]] ||
    fail "$page.1 begins \"$head\""
done
iso=$(date -u -d "$(sed -E 's/^([0-9]+)\. ([0-9]+)\. ([0-9]+)$/\3-\2-\1/' <<<"$program_date")" +%F)
grep -q "<release version=\"$upstream\" date=\"$iso\"/>" \
  "$root/usr/share/metainfo/org.quendral.Quendral.metainfo.xml" ||
  fail "the AppStream release is not $upstream of $iso"
echo "program $upstream of $program_date (the window's label), package $version of $date:" \
  "packages, --version, manual pages, AppStream, tarball and changelogs agree"
