#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's two tables of its Platforms section are the table of
# differences that the tests hold the program to (tests/platform.h), as the
# test binary prints them: each platform's row word for word, and every
# entry for a launcher or a kind of build, in the order of the table, and
# no other. So every entry is in the README, and a change to either alone
# fails here; the message shows the table that the README should hold.
#
#     platforms.sh README.md A_TESTS
readme=$1
tests=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# The table that begins with the header line HEADER, to its first blank line.
table() { # HEADER FILE
  sed -n "/^$1\$/,/^\$/p" "$2" | sed '/^$/d'
}
sed -n '/^## Platforms$/,/^## /p' "$readme" >"$work/section"
"$tests" --platform-differences >"$work/printed" || { echo "$tests --platform-differences failed" >&2; exit 1; }
status=0
for header in '| platform | what differs |' '| where | what the tests cannot see there, and why |'; do
  table "$header" "$work/section" >"$work/readme"
  table "$header" "$work/printed" >"$work/table"
  [ -s "$work/table" ] || { echo "$tests printed no table $header" >&2; exit 1; }
  if ! diff -u "$work/readme" "$work/table" >"$work/diff"; then
    echo "README.md's Platforms table $header (-) is not that of tests/platform.h (+):" >&2
    cat "$work/diff" >&2
    status=1
  else
    echo "README.md's table $header is tests/platform.h's: $(($(wc -l <"$work/table") - 2)) rows"
  fi
done
exit "$status"
