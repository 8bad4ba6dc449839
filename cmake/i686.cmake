# SPDX-License-Identifier: MIT
# Cross build for i686 Linux with Debian's g++-i686-linux-gnu; runs under qemu-i386-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(A_CROSS_TRIPLE i686-linux-gnu)
set(A_CROSS_QEMU qemu-i386-static)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
