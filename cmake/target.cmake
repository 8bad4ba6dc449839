# SPDX-License-Identifier: MIT
# The toolchain of every target of .ci/targets: the one named by A_TARGET,
# as the cross preset passes it from the environment. Its row gives the
# compiler's triple, the platform and any linker flags of its own; the
# platform's row of .ci/platforms.json says how it is built: the compiler
# (Debian's cross compiler TRIPLE-g++ with the target's headers and
# libraries only, from /usr/TRIPLE; or clang++ for the triple), CMake's
# system, the flags of its own and the program's name. The libc++ platform
# is the host, amd64, with clang++ and LLVM's C++ library and its ABI
# library, the library of macOS, FreeBSD and Android; its libc++.a brings
# libc++abi along, so plain -static links. WASI is WebAssembly for WASI
# preview 1, with clang++, wasi-libc (from musl), libc++ and compiler-rt's
# builtins for wasm32, linked by wasm-ld (lld) into a.wasm: CMake knows no
# WASI platform and says so once; the defaults it falls back on are right
# for this one. Both tables are read here, with no shell.
set(A_TARGET "$ENV{A_TARGET}" CACHE STRING "The target of .ci/targets that this toolchain builds for")
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES A_TARGET)
get_filename_component(a_ci "${CMAKE_CURRENT_LIST_DIR}/../.ci" ABSOLUTE)

# The row of A_TARGET, its fields split at blanks, each under the name of
# its column in the header line ("# target triple ..."). The last column,
# which takes the rest of the line, is not read here.
file(STRINGS "${a_ci}/targets" a_header REGEX "^# target ")
string(REGEX MATCHALL "[^ \t]+" a_columns "${a_header}")
list(REMOVE_AT a_columns 0)
file(STRINGS "${a_ci}/targets" a_row REGEX "^${A_TARGET}[ \t]")
if(A_TARGET STREQUAL "" OR NOT a_row)
  message(FATAL_ERROR "a: A_TARGET='${A_TARGET}' is not a target of .ci/targets")
endif()
string(REGEX MATCHALL "[^ \t]+" a_fields "${a_row}")
foreach(column triple platform link-flags)
  list(FIND a_columns "${column}" at)
  if(at LESS 0)
    message(FATAL_ERROR "a: no column ${column} in .ci/targets")
  endif()
  string(MAKE_C_IDENTIFIER "a_${column}" variable)
  list(GET a_fields ${at} ${variable})
endforeach()

# Its platform's row.
include("${CMAKE_CURRENT_LIST_DIR}/json-row.cmake")
file(READ "${a_ci}/platforms.json" a_json)
a_json_row(a_found "${a_json}" platforms platform "${a_platform}")
if(a_found STREQUAL "")
  message(FATAL_ERROR "a: target ${A_TARGET} has platform '${a_platform}', which .ci/platforms.json does not know")
endif()
foreach(field compiler system flags program)
  string(JSON "a_${field}" GET "${a_json}" platforms ${a_found} ${field})
endforeach()

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${a_triple}")
if(NOT a_system STREQUAL "")
  set(CMAKE_SYSTEM_NAME "${a_system}")
endif()
if(a_system STREQUAL "Linux")
  # It labels the .deb (cmake/packaging.cmake).
  set(A_DEBIAN_ARCH "${A_TARGET}")
endif()
if(a_compiler STREQUAL "g++")
  set(CMAKE_CXX_COMPILER "${a_triple}-g++")
  # Headers and libraries of the target only; programs of the build machine.
  set(CMAKE_FIND_ROOT_PATH "/usr/${a_triple}")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  set(CMAKE_CXX_COMPILER "${a_compiler}")
  set(CMAKE_CXX_COMPILER_TARGET "${a_triple}")
endif()
# The program's name: a.exe is Windows' own suffix, a.wasm one of ours.
string(REGEX MATCH "\\.[^.]*$" CMAKE_EXECUTABLE_SUFFIX_CXX "${a_program}")
set(CMAKE_CXX_FLAGS_INIT "${a_flags}")
set(a_link "${a_flags}")
if(NOT a_link_flags STREQUAL "-")
  string(APPEND a_link " ${a_link_flags}")
endif()
# Set, not appended to: CMake reads this file more than once.
string(STRIP "${a_link}" CMAKE_EXE_LINKER_FLAGS_INIT)
