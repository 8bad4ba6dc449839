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
