#!/bin/sh
# SPDX-License-Identifier: MIT
# Lints the manual page with mandoc. Without mandoc the test is skipped,
# except in CI, which installs it.
page=$1
if ! command -v mandoc >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "mandoc is missing; CI installs Debian's mandoc" >&2
    exit 1
  fi
  echo "skipped: mandoc not found (Debian package: mandoc)"
  exit 77
fi
if out=$(mandoc -T lint -W warning "$page" 2>&1) && [ -z "$out" ]; then
  exit 0
fi
printf '%s\n' "$out"
exit 1
