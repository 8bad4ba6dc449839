# SPDX-License-Identifier: MIT
# Cross build for mips Linux with Debian's g++-mips-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(A_DEBIAN_ARCH mips)
set(A_CROSS_TRIPLE mips-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
