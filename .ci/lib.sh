# SPDX-License-Identifier: MIT
# Shared by the scripts of .ci, which source it from the project's root.

# The rows of .ci/targets, without comments or blank lines: TARGET LAUNCHER DEB.
target_rows() { grep -v '^#' .ci/targets | awk NF; }

# A value from a build tree's CMake cache: cached NAME BUILD_DIR.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }
