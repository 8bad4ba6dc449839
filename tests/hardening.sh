#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the hardening of a build of the program for any target, with that
# target's readelf: a RELRO segment, every relocation done before main (so
# that nothing lazily bound stays writable), and a stack canary.
#
# Bound before main means: a dynamic program is linked with BIND_NOW, and in
# any program every slot that is written with a resolved address lies inside
# GNU_RELRO, which is read-only once main runs. Those slots are found two
# ways, since the section names differ between targets: the writable
# sections named as the GOT and PLT families name them on each target
# (.got, .got.plt, .got2, .igot, .igot.plt, .plt, .iplt, .opd), and the
# program's own relocations point at them (in a static program every
# relocation, the IRELATIVE and JMP_IREL ones that start-up applies; in a
# dynamic one those and the JUMP_SLOT and GLOB_DAT ones).
#
# The canary is looked for in the linked program, whatever the object files
# hold (with LTO they hold only bytecode): main's code, disassembled with
# the target's objdump, must call __stack_chk_fail (or the C library's
# __stack_chk_fail_local), named directly, through the PLT (a dynamic
# program), under its ppc64 ELFv1 code name (.main calls .__stack_chk_fail),
# or through a GOT slot (MIPS, whose code loads each callee from the GOT
# relative to _gp: the slot's address is worked out and its content read).
# Skipped where the tools or ELF are missing, except in CI.
#
#     hardening.sh PROGRAM OBJDUMP READELF STACK_PROTECTOR [OUTSIDE_RELRO]
#
# STACK_PROTECTOR is what configure found (A_HAVE_STACK_PROTECTOR): empty or
# 0 for a target whose compiler has none, which is then reported, not failed.
# OBJDUMP - checks a program alone, such as a released one, without the canary.
# OUTSIDE_RELRO lists, comma-separated, the sections that the target's own
# linker script places after the end of RELRO (.ci/targets says which and
# why); they are reported, and each must really lie outside, so that the list
# never outlives its reason. - or nothing for none.
program=$1
objdump=$2
readelf=${3:-readelf}
stack_protector=${4:-}
outside=${5:--}
[ "$outside" = - ] && outside=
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
dynamic=
if "$readelf" -lW "$program" | grep -q 'program interpreter'; then
  dynamic=yes
  if ! "$readelf" -dW "$program" | grep -Eq 'BIND_NOW|FLAGS.* NOW'; then
    echo "$program binds lazily: not linked with -z now" >&2
    status=1
  fi
fi

# A number from hex, by hand: mawk has no strtonum.
hex='
  function hex(s,    i, n, c) {
    sub(/^0x/, "", s)
    n = 0
    for (i = 1; i <= length(s); i++) {
      c = index("0123456789abcdef", tolower(substr(s, i, 1)))
      if (c == 0) return -1
      n = n * 16 + c - 1
    }
    return n
  }'

# One awk reads the three listings, each after a marker line, and prints a
# line per fault: "outside SECTION", "relocation OFFSET TYPE SECTION",
# "listed SECTION" (an exception that lies inside after all), "norelro".
faults=$(
  {
    echo '@segments'
    "$readelf" -lW "$program"
    echo '@sections'
    "$readelf" -SW "$program"
    echo '@relocations'
    "$readelf" -rW "$program"
  } | awk -v dynamic="$dynamic" -v outside=",$outside," "$hex"'
    function inside(start, end,    i) {
      for (i = 1; i <= nrelro; i++)
        if (start >= relro_start[i] && end <= relro_end[i]) return 1
      return 0
    }
    /^@/ { part = $0; next }
    part == "@segments" && $1 == "GNU_RELRO" {
      nrelro++
      relro_start[nrelro] = hex($3)
      relro_end[nrelro] = hex($3) + hex($6)
    }
    part == "@sections" && /^ *\[/ {
      line = $0
      sub(/^ *\[ *[0-9]+\] */, "", line)
      split(line, f, " ")
      if (f[1] !~ /^\./ || hex(f[3]) <= 0) next
      nsec++
      name[nsec] = f[1]
      start[nsec] = hex(f[3])
      end[nsec] = hex(f[3]) + hex(f[5])
      writable[nsec] = f[7] ~ /W/
    }
    part == "@relocations" && $1 ~ /^[0-9a-f]+$/ && $3 ~ /^R_/ {
      if (dynamic && $3 !~ /JUMP_SLOT|JMP_SLOT|GLOB_DAT|IRELATIVE|JMP_IREL/) next
      at = hex($1)
      if (at == 0) next
      nrel++
      rel_at[nrel] = at
      rel_type[nrel] = $3
    }
    END {
      if (!nrelro) { print "norelro"; exit }
      for (i = 1; i <= nsec; i++) {
        slots = writable[i] && name[i] ~ /^\.(i?got(2|\.plt)?|i?plt|opd)$/
        first = 0
        for (r = 1; r <= nrel; r++)
          if (rel_at[r] >= start[i] && rel_at[r] < end[i]) {
            slots = 1
            if (!first && !inside(rel_at[r], rel_at[r] + 1) && index(outside, "," name[i] ",") == 0)
              first = r
          }
        if (first) printf "relocation 0x%x %s %s\n", rel_at[first], rel_type[first], name[i]
        listed = index(outside, "," name[i] ",") != 0
        if (listed) seen[name[i]] = 1
        if (slots && !inside(start[i], end[i]) && !listed) print "outside " name[i]
        if (listed && inside(start[i], end[i])) print "listed " name[i]
      }
      n = split(outside, want, ",")
      for (i = 1; i <= n; i++)
        if (want[i] != "" && !(want[i] in seen)) print "listed " want[i]
    }'
)
if [ -n "$faults" ]; then
  status=1
  printf '%s\n' "$faults" | while read -r kind what type section; do
    case $kind in
    norelro) echo "$program has no RELRO segment" >&2 ;;
    outside) echo "$program keeps $what outside RELRO: its slots stay writable after start-up" >&2 ;;
    relocation) echo "$program writes $section at start-up outside RELRO (first at $what, $type)" >&2 ;;
    listed) echo "$program: $what is listed as outside RELRO but is not (or is absent): drop it from the list" >&2 ;;
    esac
  done
fi

canary="stack canary in main"
case $objdump:$stack_protector in
-:*)
  canary="canary not checked (no objdump)"
  ;;
*: | *:0 | *:OFF | *:FALSE | *:NO | *:N)
  canary="no stack protector on this target"
  ;;
*)
  command -v "$objdump" >/dev/null 2>&1 || skip "$objdump not found (Debian package: binutils)"
  # One awk reads the header, the symbols, the GOT and main's code (the
  # block of the disassembly under the label main or .main) and prints how
  # main reaches __stack_chk_fail, or nothing.
  how=$(
    {
      echo '@header'
      "$readelf" -hW "$program"
      echo '@symbols'
      "$readelf" -sW "$program"
      echo '@got'
      "$readelf" -x .got "$program" 2>/dev/null
      echo '@main'
      "$objdump" -d --no-show-raw-insn "$program" | awk '/^[0-9a-f]+ <\.?main>:$/ { on = 1 } on && /^$/ { exit } on'
    } | awk "$hex"'
      # Addresses as keys are printed whole: mawk would print one above 2^31
      # in %.6g.
      /^@/ { part = $0; next }
      part == "@header" && /Class:/ { word = $2 == "ELF64" ? 8 : 4 }
      part == "@header" && /Data:/ { little = /little endian/ }
      part == "@symbols" && $NF ~ /^(_gp|__stack_chk_fail|__stack_chk_fail_local)$/ { sym[$NF] = hex($2) }
      part == "@got" && $1 ~ /^0x[0-9a-f]+$/ {
        at = hex($1)
        for (i = 2; i <= 5 && $i ~ /^[0-9a-f]+$/; i++)
          for (j = 1; j < length($i); j += 2) got[sprintf("%.0f", at++)] = hex(substr($i, j, 2))
      }
      part == "@main" { seen = 1 }
      part == "@main" && /<\.?__stack_chk_fail(_local)?(@plt|\+0x[0-9a-f]+)?>/ { print "named"; exit }
      part == "@main" && match($0, /t9,-?[0-9]+\(gp\)/) && ("_gp" in sym) {
        slot = sym["_gp"] + substr($0, RSTART + 3, RLENGTH - 7)
        n = 0
        for (i = 0; i < word; i++)
          n = n * 256 + got[sprintf("%.0f", slot + (little ? word - 1 - i : i))]
        if (n != 0 && (n == sym["__stack_chk_fail"] || n == sym["__stack_chk_fail_local"])) { print "got"; exit }
      }
      END { if (!seen) print "nomain" }'
  )
  if [ "$how" = nomain ]; then
    echo "$program: $objdump finds no main to look for the canary in (stripped?)" >&2
    status=1
  elif [ -z "$how" ]; then
    echo "$program: main calls no __stack_chk_fail: it has no stack canary" >&2
    status=1
  fi
  ;;
esac
relro="RELRO over every GOT and PLT slot"
[ -z "$outside" ] || relro="$relro but $outside (after RELRO by the target's linker)"
[ "$status" -ne 0 ] || echo "$program: $canary, $relro, bound at start-up"
exit "$status"
