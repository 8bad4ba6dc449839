# SPDX-License-Identifier: MIT
# Installs the build into two fresh prefixes and, under DESTDIR, into the
# build's own prefix, and checks each tree: the program runs from it, and
# the manual page, the licence and the news are in place. Then the
# uninstall target, with the same DESTDIR, empties the staged tree of what
# the install put there and of the directories it created, and leaves a
# file and a directory that were there before; the two prefixes stay whole,
# although the last install went to one of them.
# Takes -DBUILD_DIR, -DCONFIG, -DPREFIX (the build's CMAKE_INSTALL_PREFIX),
# -DSOURCE_DIR and -DWORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/input" "3 5\n")

function(install_to root)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
            ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${root}"
    COMMAND_ERROR_IS_FATAL ANY)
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

set(stage "${WORK_DIR}/stage")
set(staged "${stage}${PREFIX}")
file(WRITE "${staged}/bin/other-program" "not ours\n")
install_to("${PREFIX}" DESTDIR=${stage})
check_tree("${staged}")
install_to("${WORK_DIR}/prefix")
check_tree("${WORK_DIR}/prefix")
install_to("${WORK_DIR}/other")
check_tree("${WORK_DIR}/other")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
          ${CMAKE_COMMAND} --build "${BUILD_DIR}" --config "${CONFIG}" --target uninstall
  COMMAND_ERROR_IS_FATAL ANY)
# What was there before the install: the directories down to bin, and one file.
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
set(before "${staged}/bin/other-program")
set(dir "${staged}/bin")
while(NOT dir STREQUAL stage)
  list(APPEND before "${dir}")
  get_filename_component(dir "${dir}" DIRECTORY)
endwhile()
list(TRANSFORM before REPLACE "^${stage}/" "")
list(SORT left)
list(SORT before)
if(NOT left STREQUAL before)
  message(FATAL_ERROR "after uninstall, ${stage} holds '${left}', not '${before}'")
endif()
message(STATUS "uninstall emptied ${staged} of what it installed and left what was there")
check_tree("${WORK_DIR}/prefix")
check_tree("${WORK_DIR}/other")
