# SPDX-License-Identifier: MIT
# The host, amd64 Linux, built with clang++ and LLVM's C++ library, libc++
# (Debian's libc++-dev and libc++abi-dev), the library of macOS, FreeBSD and
# Android. Linked statically like every other target: Debian's libc++.a
# brings libc++abi with it, so plain -static links.
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
