# SPDX-License-Identifier: MIT
# Cross build for powerpc Linux with Debian's g++-powerpc-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(A_DEBIAN_ARCH powerpc)
set(A_CROSS_TRIPLE powerpc-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
