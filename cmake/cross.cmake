# SPDX-License-Identifier: MIT
# Shared part of the toolchain files for Debian's cross compilers. The file
# that includes this sets CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR,
# A_CROSS_TRIPLE (the prefix of the compiler, as in s390x-linux-gnu-g++) and,
# for Linux, A_DEBIAN_ARCH (the Debian architecture, which names the file and
# labels the .deb). What runs each build here is in .ci/targets.
set(CMAKE_CXX_COMPILER ${A_CROSS_TRIPLE}-g++)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${A_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
