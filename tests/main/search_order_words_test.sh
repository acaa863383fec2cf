#!/usr/bin/env bash
# The search order of the method data folders is said in the same words by quendral --help, the
# README and the manual page: each one's passage, from "With no argument, the method data files"
# to "not looked in.", with the manual page's markup taken out and all white space made one blank.
#   search_order_words_test.sh <quendral> <README.md> <quendral.1.in>
set -euo pipefail
program=$1 readme=$2 page=$3

passage() { sed -n '/With no argument, the method data files/,/not looked in\./p'; }
words() { tr -s ' \n\t' '   ' | sed 's/^ //; s/ $//'; }

help=$("$program" --help | passage | words)
from_readme=$(passage <"$readme" | words)
from_page=$(passage <"$page" | sed -e '/^\.\(RS\|RE\|PP\)$/d' -e 's/^\.IP \([0-9]*\.\) [0-9]*$/\1/' \
  -e 's/^\.IR \([^ ]*\) \(.*\)$/\1\2/' -e 's/^\.I //' -e 's/\\-/-/g' | words)

[ -n "$help" ] || { echo "FAIL: --help does not say the search order" >&2; exit 1; }
status=0
for source in README:"$from_readme" "manual page:$from_page"; do
  if [ "${source#*:}" != "$help" ]; then
    echo "FAIL: the ${source%%:*} says:" >&2
    echo "  ${source#*:}" >&2
    echo "--help says:" >&2
    echo "  $help" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "the search order in the same words: $help"
exit $status
