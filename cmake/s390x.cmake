# SPDX-License-Identifier: MIT
# Cross build for s390x Linux with Debian's g++-s390x-linux-gnu; runs under qemu-s390x-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(A_CROSS_TRIPLE s390x-linux-gnu)
set(A_CROSS_QEMU qemu-s390x-static)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
