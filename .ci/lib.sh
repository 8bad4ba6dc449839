# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared by the scripts of .ci, which source it from the project's root.

# The rows of .ci/targets, without comments or blank lines.
target_rows() { grep -v '^#' .ci/targets | awk NF; }

# The row of TARGET, into the array row, each field under the name that the
# header line of .ci/targets ("# target triple ...") gives its column; the
# last column takes the rest of the line.
declare -A row=()
target_row() { # TARGET
  local names line i
  read -ra names < <(sed -n 's/^# target /target /p' .ci/targets)
  line=$(target_rows | awk -v target="$1" '$1 == target') || true
  [[ -n $line ]] || { echo "$1 is not a target of .ci/targets" >&2; return 1; }
  row=()
  for ((i = 0; i < ${#names[@]} - 1; i++)); do
    read -r "row[${names[i]}]" line <<<"$line"
  done
  row[${names[i]}]=$line
}

# Fields of TARGET's row, one a line.
target_fields() { # TARGET COLUMN...
  target_row "$1" || return
  shift
  local column
  for column; do
    [[ -v row[$column] ]] || { echo "no column $column in .ci/targets" >&2; return 1; }
    printf '%s\n' "${row[$column]}"
  done
}

# The targets whose rows have each COLUMN=VALUE given, in the order of
# .ci/targets.
targets() { # [COLUMN=VALUE...]
  local target condition
  for target in $(target_rows | awk '{ print $1 }'); do
    target_row "$target"
    for condition; do
      [[ ${row[${condition%%=*}]} == "${condition#*=}" ]] || continue 2
    done
    echo "$target"
  done
}

# TARGET's row into row (target_row), and the row of .ci/platforms.json
# for its platform, as JSON for jq, into platform. Fails, saying so, for a
# platform that the table does not know.
platform=
platform_of() { # TARGET
  target_row "$1" || return
  platform=$(jq -ce --arg platform "${row[platform]}" '.platforms[] | select(.platform == $platform)' \
    .ci/platforms.json) ||
    { echo "$1 has platform ${row[platform]}, which .ci/platforms.json does not know" >&2; return 1; }
}

# The Debian packages that build a target, beyond the host's g++ and clang:
# its platform's, with the triple's words filled in. The host's own target
# (no launcher) needs no cross compiler.
target_packages() { # TARGET
  platform_of "$1" || return
  local triple=${row[triple]}
  jq -r --arg triple "${triple//_/-}" --arg machine "$(tr _ - <<<"${triple%%-*}")" \
    --argjson host "$([[ ${row[launcher]} == - ]] && echo true || echo false)" \
    '.packages[] | select($host and test("TRIPLE") | not) | sub("TRIPLE"; $triple) | sub("MACHINE"; $machine)' \
    <<<"$platform"
}

# The targets given, or every target when none is, one a line: the
# command line of a script that takes [TARGET...].
chosen_targets() { # [TARGET...]
  if (($#)); then
    printf '%s\n' "$@"
  else
    targets
  fi
}

# What a release calls a target's archive (without its extension), the
# extension, and the program in it, by the target's platform.
archive_name() { # VERSION TARGET
  platform_of "$2" || return
  jq -r --arg version "$1" --arg target "$2" '.archive | sub("VERSION"; $version) | sub("TARGET"; $target)' \
    <<<"$platform"
}
archive_extension() { # TARGET
  platform_of "$1" && jq -r .extension <<<"$platform"
}
# The README of a target's archive, which says how to install from it.
archive_readme() { # TARGET
  target_row "$1" && echo "dist/README.${row[platform]}.md"
}
program_name() { # TARGET
  platform_of "$1" && jq -r .program <<<"$platform"
}
# What the program prints for "3 5" as a command substitution keeps it:
# 7 and its platform's line end, less the final newline.
answer_line() { # TARGET
  platform_of "$1" && jq -j '"7" + .line_end | rtrimstr("\n")' <<<"$platform"
}

# A value from a build tree's CMake cache: cached NAME BUILD_DIR.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# A launcher of .ci/targets as a command to run from anywhere: empty for -,
# and a file of the project by its full path.
launcher_command() {
  if [[ $1 == - ]]; then
    echo
  elif [[ -f $1 ]]; then
    echo "$PWD/$1"
  else
    echo "$1"
  fi
}

# Starts the wine server of the prefix PREFIX, made if need be, and
# exports it as WINEPREFIX with wine's output silenced. wine runs each
# program with helpers that keep stderr open for seconds after it ends,
# unless one wine server, started beforehand with its descriptors on
# /dev/null, outlives every run; its caller stops it with stop_wine.
# Fails, saying so, when the prefix cannot be made.
start_wine() { # PREFIX
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot --init </dev/null >/dev/null 2>&1 || { echo "wine could not make the prefix $1" >&2; return 1; }
}

# Stops the wine server of WINEPREFIX and waits until it has gone: it
# outlives the last program it ran by seconds, writing into the prefix.
# Nothing to stop is no failure.
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# The black-box tests of the suite preset (the README's build tree) run
# against TARGET's program, built by .ci/cross-build, under its launcher,
# told the target's platform; further words go to ctest.
suite_test() { # TARGET [CTEST-ARG...]
  target_row "$1" || return
  A_TEST_PROGRAM=$PWD/build-$1/$(program_name "$1") A_TEST_LAUNCHER=$(launcher_command "${row[launcher]}") \
    A_TEST_PLATFORM=${row[platform]} ctest --preset suite "${@:2}"
}

# ctest, as every script here runs it: when A_CTEST_JUNIT names a file,
# the run also writes its results there as JUnit (--output-junit, CMake
# 3.21), for tally to count; none from an earlier run is left to count
# instead. The words of the command are the caller's own, so that CI runs
# the README's word for word and still counts it.
ctest() {
  if [[ -n ${A_CTEST_JUNIT:-} ]]; then
    rm -f "$A_CTEST_JUNIT"
    command ctest "$@" --output-junit "$A_CTEST_JUNIT"
  else
    command ctest "$@"
  fi
}

# What one ctest run did, from the JUnit file it wrote, read by xmllint:
# PASSED FAILED SKIPPED. ctest writes a test that it did not run as
# "notrun", with why: a skip by the test's own word (SKIP_RETURN_CODE,
# SKIP_REGULAR_EXPRESSION) is a skip, anything else, such as a failed
# fixture or a missing program, a failure, as ctest's summary counts them;
# a disabled test is neither. Fails when there is no file or its run had
# no test.
ctest_counts() { # JUNIT
  local counts
  counts=$(xmllint --xpath 'concat(
    count(/testsuite/testcase[@status = "run"]), " ",
    count(/testsuite/testcase[@status = "fail" or (@status = "notrun" and not(starts-with(skipped/@message, "SKIP_")))]), " ",
    count(/testsuite/testcase[@status = "notrun" and starts-with(skipped/@message, "SKIP_")]))' "$1" 2>/dev/null) || return 1
  [[ $counts != "0 0 0" ]] || return 1
  echo "$counts"
}

# The closing lines of one ctest run, as ctest printed them: from its
# summary line to the end of LOG, so that a reader of CI's log finds each
# run's own "N% tests passed, N tests failed out of N" at the start of a line.
ctest_summary() { # LOG
  sed -n '/^[0-9]*% tests passed, [0-9]* tests\{0,1\} failed out of [0-9]*$/,$p' "$1"
}

# The checks that a ctest run could not make, as its tests noted them in
# their output, which ctest keeps only in its own log for a test that
# passed: each note once, with how many tests gave it. So a row that ran
# without the system-call filter says why in CI's log too.
ctest_notes() { # TEST_DIR
  local log=$1/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  grep -h '^note: ' "$log" | sort | uniq -c | sed -E 's/^ *([0-9]+) note: /note, \1 tests: /' || true
}

# Adds one ctest run, named NAME, to CI's total: a line "NAME PASSED FAILED
# SKIPPED" in the file A_CI_RESULTS, when .ci/run sets it, from the JUnit
# file of the run. A run that ran no test fails, in CI or not.
tally() { # NAME JUNIT
  local counts
  counts=$(ctest_counts "$2") || { echo "$1: ctest ran no test (no results in $2)" >&2; return 1; }
  if [[ -n ${A_CI_RESULTS:-} ]]; then
    echo "$1 $counts" >>"$A_CI_RESULTS"
  fi
}
