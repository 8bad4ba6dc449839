# SPDX-License-Identifier: MIT
# Cross build for armhf Linux with Debian's g++-arm-linux-gnueabihf; runs under qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(A_CROSS_TRIPLE arm-linux-gnueabihf)
set(A_CROSS_QEMU qemu-arm-static)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
