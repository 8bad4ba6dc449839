# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shared by the scripts of .ci, which source it from the project's root.

# The rows of .ci/targets, without comments or blank lines:
# TARGET LAUNCHER DEB PLATFORM RELEASE ELF OUTSIDE_RELRO.
target_rows() { grep -v '^#' .ci/targets | awk NF; }

# The rows whose program a release ships, each in an archive of its own.
released_rows() { target_rows | awk '$5 == "yes"'; }

# What a release calls a target's archive (without its extension), the
# extension, and the program in it. Architectures are Debian's names.
archive_name() { # VERSION TARGET
  case $2 in
  mingw64) echo "a-$1-windows-amd64" ;;
  wasm32-wasi) echo "a-$1-wasm32-wasi" ;;
  *) echo "a-$1-linux-$2" ;;
  esac
}
archive_extension() { # TARGET
  case $1 in
  mingw64) echo zip ;;
  *) echo tar.gz ;;
  esac
}
program_name() { # TARGET
  case $1 in
  mingw64) echo a.exe ;;
  wasm32-wasi) echo a.wasm ;;
  *) echo a ;;
  esac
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

# What one ctest run did, from the summary that ctest prints at its end:
# PASSED FAILED SKIPPED. ctest counts a skipped test in its total and lists
# it as "(Skipped)" among the tests that did not run. Fails when the log
# holds no summary or its run had no test.
ctest_counts() { # LOG
  awk '
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ { failed = $4; total = $NF; notrun = 0; skipped = 0 }
    /^The following tests did not run:$/ { notrun = 1; next }
    notrun && /^\t/ && /\(Skipped\)$/ { skipped++; next }
    notrun && !/^\t/ { notrun = 0 }
    END { if (!total) exit 1; print total - failed - skipped, failed, skipped }' "$1"
}

# Adds one ctest run, named NAME, to CI's total: a line "NAME PASSED FAILED
# SKIPPED" in the file A_CI_RESULTS, when .ci/run sets it. A run that ran no
# test fails, in CI or not.
tally() { # NAME LOG
  local counts
  counts=$(ctest_counts "$2") || { echo "$1: ctest ran no test (see $2)" >&2; return 1; }
  if [[ -n ${A_CI_RESULTS:-} ]]; then
    echo "$1 $counts" >>"$A_CI_RESULTS"
  fi
}
