# SPDX-License-Identifier: MIT
# Shared part of the toolchain files for Debian's cross compilers. The file
# that includes this sets CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR,
# A_CROSS_TRIPLE (the prefix of the compiler, as in s390x-linux-gnu-g++) and,
# where the result can run here, A_CROSS_QEMU (the qemu-user-static program).
set(CMAKE_CXX_COMPILER ${A_CROSS_TRIPLE}-g++)
if(A_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${A_CROSS_QEMU})
endif()

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${A_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
