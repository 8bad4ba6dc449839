# SPDX-License-Identifier: MIT
# Cross build for mipsel Linux with Debian's g++-mipsel-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(A_DEBIAN_ARCH mipsel)
set(A_CROSS_TRIPLE mipsel-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
