# SPDX-License-Identifier: MIT
# Cross build for hppa Linux with Debian's g++-hppa-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR parisc)
set(A_DEBIAN_ARCH hppa)
set(A_CROSS_TRIPLE hppa-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
