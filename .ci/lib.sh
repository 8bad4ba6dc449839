# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the scripts of .ci, which source it from the project's root.

# The rows of .ci/targets, without comments or blank lines:
# TARGET LAUNCHER DEB PLATFORM RELEASE.
target_rows() { grep -v '^#' .ci/targets | awk NF; }

# A value from a build tree's CMake cache: cached NAME BUILD_DIR.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# The program in a target's build tree: program_file TARGET PLATFORM.
program_file() {
  case $2 in
  windows) echo "build-$1/a.exe" ;;
  wasi) echo "build-$1/a.wasm" ;;
  *) echo "build-$1/a" ;;
  esac
}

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
