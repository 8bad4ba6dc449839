# SPDX-License-Identifier: MIT
# Cross build for ppc64 Linux with Debian's g++-powerpc64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64)
set(A_DEBIAN_ARCH ppc64)
set(A_CROSS_TRIPLE powerpc64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
