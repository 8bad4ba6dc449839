#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the hardening of a build of the program for any target, with that
# target's readelf: a RELRO segment, every relocation done before main (so
# that nothing lazily bound stays writable: BIND_NOW in a dynamic program; in
# a static one, no .got.plt outside RELRO), and a stack canary. The canary is
# looked for in the relocations of the object file, which name
# __stack_chk_fail on every target, whether main calls it directly, through
# the GOT (MIPS) or under another symbol name (ppc64's .main).
# Skipped where the tools or ELF are missing, except in CI.
#
#     hardening.sh PROGRAM OBJECT READELF STACK_PROTECTOR
#
# STACK_PROTECTOR is what configure found (A_HAVE_STACK_PROTECTOR): empty or
# 0 for a target whose compiler has none, which is then reported, not failed.
program=$1
object=$2
readelf=${3:-readelf}
stack_protector=${4:-}
skip() {
  if [ "${CI:-}" = true ]; then
    echo "$1; CI must run this test" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
command -v "$readelf" >/dev/null 2>&1 || skip "$readelf not found (Debian package: binutils)"
"$readelf" -h "$program" >/dev/null 2>&1 || skip "$program is not an ELF file"

status=0
if ! "$readelf" -lW "$program" | grep -q GNU_RELRO; then
  echo "$program has no RELRO segment" >&2
  status=1
fi
if "$readelf" -lW "$program" | grep -q 'program interpreter'; then
  if ! "$readelf" -dW "$program" | grep -Eq 'BIND_NOW|FLAGS.* NOW'; then
    echo "$program binds lazily: not linked with -z now" >&2
    status=1
  fi
elif "$readelf" -SW "$program" | grep -q '\.got\.plt'; then
  echo "$program keeps a writable .got.plt: not linked with -z now" >&2
  status=1
fi
canary="stack canary"
case $stack_protector in
'' | 0 | OFF | FALSE | NO | N)
  canary="no stack protector on this target"
  ;;
*)
  if ! "$readelf" -rW "$object" | grep -q '__stack_chk_fail'; then
    echo "$object calls no __stack_chk_fail: main has no stack canary" >&2
    status=1
  fi
  ;;
esac
[ "$status" -ne 0 ] || echo "$program: $canary, RELRO, bound at start-up"
exit "$status"
