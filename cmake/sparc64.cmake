# SPDX-License-Identifier: MIT
# Cross build for sparc64 Linux with Debian's g++-sparc64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR sparc64)
set(A_DEBIAN_ARCH sparc64)
set(A_CROSS_TRIPLE sparc64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
