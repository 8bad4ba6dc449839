# SPDX-License-Identifier: MIT
# The host's own target, amd64 Linux, through the same toolchain file
# mechanism as the cross builds, so that a release builds every Linux
# archive the same way. Debian's g++ is also installed as x86_64-linux-gnu-g++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(A_DEBIAN_ARCH amd64)
set(A_CROSS_TRIPLE x86_64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
