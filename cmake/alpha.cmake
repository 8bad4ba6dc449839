# SPDX-License-Identifier: MIT
# Cross build for alpha Linux with Debian's g++-alpha-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR alpha)
set(A_DEBIAN_ARCH alpha)
set(A_CROSS_TRIPLE alpha-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/cross.cmake")
# binutils 2.40 relaxes the weak reference to __ehdr_start in glibc's static
# start-up code into 0, and every static alpha program, even one that only
# calls puts, then crashes in __ctype_init. Without relaxation the reference
# keeps its address.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-relax")
