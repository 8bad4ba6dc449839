# SPDX-License-Identifier: MIT
# The program of one target as a release ships it: built with the cross
# preset in SOURCE_DIR/build-TARGET (again only where something changed),
# then copied to OUTPUT by the tree's own strip without its .comment
# section, which names the compiler's build and nothing of the program.
# Every command must succeed, or the script fails naming it.
#
#     cmake -DSOURCE_DIR=DIR -DTARGET=TARGET -DOUTPUT=FILE -P cmake/release-program.cmake
foreach(name SOURCE_DIR TARGET OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "release-program: -D${name}= is missing")
  endif()
endforeach()
set(build "${SOURCE_DIR}/build-${TARGET}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env A_TARGET=${TARGET} "${CMAKE_COMMAND}" --preset cross
  WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env A_TARGET=${TARGET} "${CMAKE_COMMAND}" --build --preset cross
  WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
load_cache("${build}" READ_WITH_PREFIX cached_ CMAKE_STRIP)
file(GLOB program LIST_DIRECTORIES false "${build}/a" "${build}/a.exe" "${build}/a.wasm")
list(LENGTH program found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "release-program: ${build} holds not one program but '${program}'")
endif()
execute_process(COMMAND "${cached_CMAKE_STRIP}" --remove-section=.comment -o "${OUTPUT}" "${program}"
  COMMAND_ERROR_IS_FATAL ANY)
