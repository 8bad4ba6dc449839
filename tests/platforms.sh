#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's Platforms table is the table of differences that the tests
# hold the program to (tests/platform.h), as the test binary prints it:
# each platform's row word for word, and no other. A change to either
# alone fails here; the message shows the table that the README should hold.
#
#     platforms.sh README.md A_TESTS
readme=$1
tests=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
sed -n '/^## Platforms$/,/^## /p' "$readme" | sed -n '/^| platform | what differs |$/,/^$/p' | sed '/^$/d' >"$work/readme"
"$tests" --platform-differences >"$work/printed" || { echo "$tests --platform-differences failed" >&2; exit 1; }
sed -n '1,/^$/p' "$work/printed" | sed '/^$/d' >"$work/table"
[ -s "$work/table" ] || { echo "$tests printed no table of platforms" >&2; exit 1; }
if ! diff -u "$work/readme" "$work/table" >"$work/diff"; then
  echo "README.md's Platforms table (-) is not that of tests/platform.h (+):" >&2
  cat "$work/diff" >&2
  exit 1
fi
echo "README.md's Platforms table is tests/platform.h's: $(($(wc -l <"$work/table") - 2)) platforms"
