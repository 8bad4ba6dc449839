# SPDX-License-Identifier: MIT
# Cross build for ppc64el Linux with Debian's g++-powerpc64le-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(A_DEBIAN_ARCH ppc64el)
set(A_CROSS_TRIPLE powerpc64le-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
