# SPDX-License-Identifier: MIT
# Stands in for the black-box tests when GoogleTest was not found, so that a
# test run without them fails instead of passing on what little is left.
message(FATAL_ERROR
  "the black-box tests were not built: GoogleTest is missing. "
  "Install Debian's libgtest-dev and configure again.")
