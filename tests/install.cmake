# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, and again under DESTDIR, and checks
# each tree: the program runs from it, and the manual page, the licence and
# the news are in place.
# Takes -DBUILD_DIR, -DCONFIG, -DSOURCE_DIR and -DWORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/input" "3 5\n")

function(install_to root)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
            ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${root}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
  endif()
endfunction()

function(check_tree tree)
  execute_process(
    COMMAND "${tree}/bin/a"
    INPUT_FILE "${WORK_DIR}/input"
    OUTPUT_VARIABLE out
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "7\n")
    message(FATAL_ERROR "${tree}/bin/a: status ${status}, output '${out}'")
  endif()
  foreach(pair "a.1;share/man/man1/a.1" "LICENSE;share/doc/a/LICENSE" "NEWS.md;share/doc/a/NEWS.md")
    list(GET pair 0 source)
    list(GET pair 1 installed)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE_DIR}/${source}" "${tree}/${installed}"
      RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
      message(FATAL_ERROR "${tree}/${installed} is missing or not the project's ${source}")
    endif()
  endforeach()
  message(STATUS "installed tree ${tree} is complete")
endfunction()

install_to("${WORK_DIR}/prefix")
check_tree("${WORK_DIR}/prefix")

install_to(/usr/local DESTDIR=${WORK_DIR}/stage)
check_tree("${WORK_DIR}/stage/usr/local")
