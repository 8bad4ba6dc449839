# SPDX-License-Identifier: MIT
# Cross build for mips64el Linux with Debian's g++-mips64el-linux-gnuabi64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(A_DEBIAN_ARCH mips64el)
set(A_CROSS_TRIPLE mips64el-linux-gnuabi64)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
