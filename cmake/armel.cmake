# SPDX-License-Identifier: MIT
# Cross build for armel Linux with Debian's g++-arm-linux-gnueabi.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(A_DEBIAN_ARCH armel)
set(A_CROSS_TRIPLE arm-linux-gnueabi)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
