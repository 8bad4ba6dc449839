# SPDX-License-Identifier: MIT
# The toolchain of every target of .ci/targets: the one named by A_TARGET,
# as the cross preset passes it from the environment. Its row (read by
# .ci/lib.sh) gives the compiler's triple, the platform and any linker flags
# of its own; the platform says how it is built:
#   gnu, windows  Debian's cross compiler TRIPLE-g++, with the headers and
#                 libraries of the target only, from /usr/TRIPLE
#   libc++        the host, amd64, with clang++ and LLVM's C++ library
#                 and its ABI library, the library of macOS, FreeBSD and
#                 Android; its libc++.a brings libc++abi along, so plain
#                 -static links
#   wasi          WebAssembly for WASI preview 1, with clang++, wasi-libc
#                 (from musl), libc++ and compiler-rt's builtins for
#                 wasm32, linked by wasm-ld (lld) into a.wasm. CMake knows
#                 no WASI platform and says so once; the defaults it falls
#                 back on are right for this one.
# The Debian packages of each platform's compiler and libraries are named
# by target_packages in .ci/lib.sh.
set(A_TARGET "$ENV{A_TARGET}" CACHE STRING "The target of .ci/targets that this toolchain builds for")
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES A_TARGET)
execute_process(
  COMMAND bash -c "source .ci/lib.sh && target_fields \"$@\"" target.cmake "${A_TARGET}" triple platform link-flags
  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/.."
  OUTPUT_VARIABLE fields
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" fields "${fields}")
list(GET fields 0 triple)
list(GET fields 1 platform)
list(GET fields 2 link_flags)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${triple}")
set(link_init)

if(platform STREQUAL "gnu" OR platform STREQUAL "windows")
  if(platform STREQUAL "windows")
    set(CMAKE_SYSTEM_NAME Windows)
  else()
    set(CMAKE_SYSTEM_NAME Linux)
    # It labels the .deb (cmake/packaging.cmake).
    set(A_DEBIAN_ARCH "${A_TARGET}")
  endif()
  set(CMAKE_CXX_COMPILER "${triple}-g++")
  # Headers and libraries of the target only; programs of the build machine.
  set(CMAKE_FIND_ROOT_PATH "/usr/${triple}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
elseif(platform STREQUAL "libc++")
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_CXX_COMPILER_TARGET "${triple}")
  set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
  set(link_init "-stdlib=libc++")
elseif(platform STREQUAL "wasi")
  set(CMAKE_SYSTEM_NAME WASI)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_CXX_COMPILER_TARGET "${triple}")
  set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
else()
  message(FATAL_ERROR "a: target ${A_TARGET} has platform '${platform}', which cmake/target.cmake does not know")
endif()
if(NOT link_flags STREQUAL "-")
  list(APPEND link_init "${link_flags}")
endif()
# Set, not appended to: CMake reads this file more than once.
list(JOIN link_init " " CMAKE_EXE_LINKER_FLAGS_INIT)
