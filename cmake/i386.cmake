# SPDX-License-Identifier: MIT
# Cross build for i386 Linux with Debian's g++-i686-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(A_DEBIAN_ARCH i386)
set(A_CROSS_TRIPLE i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
