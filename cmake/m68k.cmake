# SPDX-License-Identifier: MIT
# Cross build for m68k Linux with Debian's g++-m68k-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(A_DEBIAN_ARCH m68k)
set(A_CROSS_TRIPLE m68k-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
