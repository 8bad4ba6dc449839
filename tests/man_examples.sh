#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each example of the manual page, with the built program first on PATH,
# and compares the transcript with the one the page prints. They run in a
# scratch directory, for the files they make.
set -euo pipefail
page=$(realpath "$1")
bindir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

examples=$(awk '/^\.Sh EXAMPLES/ { on = 1 } on && /^\.Bd/ { lit = 1; next } lit && /^\.Ed/ { exit } lit' "$page" |
  sed 's/\\e/\\/g')
printed=$examples$'\n'
actual=
commands=0
while IFS= read -r line; do
  [[ $line == '$ '* ]] || continue
  commands=$((commands + 1))
  actual+=$line$'\n'$(PATH="$bindir:$PATH" bash -c "${line#'$ '}")$'\n'
done <<<"$examples"

if ((commands == 0)); then
  echo "no examples found in $page" >&2
  exit 1
fi
if [[ $actual != "$printed" ]]; then
  echo "the examples in $page do not print what the page says:" >&2
  diff <(printf '%s' "$printed") <(printf '%s' "$actual") >&2 || true
  exit 1
fi
echo "$commands examples ran as printed"
