#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the hardening of the built program: a stack canary in main, a RELRO
# segment, and every relocation done before main, so that nothing lazily
# bound stays writable (BIND_NOW in a dynamic program; in a static one, no
# .got.plt outside RELRO). Skipped where the tools or ELF are missing,
# except in CI.
program=$1
skip() {
  if [ "${CI:-}" = true ]; then
    echo "$1; CI must run this test" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
command -v readelf >/dev/null 2>&1 && command -v objdump >/dev/null 2>&1 ||
  skip "readelf or objdump not found (Debian package: binutils)"
readelf -h "$program" >/dev/null 2>&1 || skip "$program is not an ELF file"

status=0
if ! readelf -lW "$program" | grep -q GNU_RELRO; then
  echo "$program has no RELRO segment" >&2
  status=1
fi
if readelf -lW "$program" | grep -q 'program interpreter'; then
  if ! readelf -dW "$program" | grep -Eq 'BIND_NOW|FLAGS.* NOW'; then
    echo "$program binds lazily: not linked with -z now" >&2
    status=1
  fi
elif readelf -SW "$program" | grep -q '\.got\.plt'; then
  echo "$program keeps a writable .got.plt: not linked with -z now" >&2
  status=1
fi
if ! objdump -d "$program" | awk '/<main>:$/ { on = 1; next } on && /^$/ { exit } on' | grep -q '__stack_chk_fail'; then
  echo "main in $program has no stack canary" >&2
  status=1
fi
[ "$status" -ne 0 ] || echo "$program: stack canary in main, RELRO, bound at start-up"
exit "$status"
