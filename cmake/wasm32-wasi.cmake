# SPDX-License-Identifier: MIT
# WebAssembly for WASI preview 1, with clang++ and Debian's wasi-libc (from
# musl), libc++-dev-wasm32, libc++abi-14-dev-wasm32 and
# libclang-rt-14-dev-wasm32, linked by wasm-ld (lld). The module, a.wasm,
# runs under any WASI runtime; the tests run it under node with
# tests/wasi-run.mjs. CMake knows no WASI platform and says so once; the
# defaults it falls back on are right for this one.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
