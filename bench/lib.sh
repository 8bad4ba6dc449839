# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared by the gates of bench/, which source it from the project's root.

# measured GATE WHAT EXPECTED INPUT LOG PROGRAM [VALGRIND_OPTION...]: runs
# PROGRAM on the file INPUT under callgrind, with valgrind's report kept in
# LOG, and prints the instructions it counted. Only a run that worked
# counts: one that prints anything but the line EXPECTED, or exits other
# than 0, fails, saying so as GATE on WHAT.
measured() {
  local gate=$1 what=$2 expected=$3 input=$4 log=$5 program=$6 out status=0 count
  shift 6
  out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" "$program" <"$input" 2>"$log") || status=$?
  if ((status != 0)) || [[ $out != "$expected" ]]; then
    printf '%s: on %s, %s printed "%s" and exited %d, not "%s" and 0; a failed run is not measured\n' \
      "$gate" "$what" "$program" "${out:0:200}" "$status" "$expected" >&2
    return 1
  fi
  count=$(awk '/Collected/ { print $NF }' "$log")
  [[ $count =~ ^[0-9]+$ ]] || { echo "$gate: callgrind counted nothing for $program" >&2; return 1; }
  echo "$count"
}
