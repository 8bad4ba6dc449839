# SPDX-License-Identifier: MIT
# Installs the build into two fresh prefixes and, under DESTDIR, into the
# build's own prefix, and checks each tree: the program runs from it, and
# the manual page, the licence and the news are in place. Then the
# uninstall target, with the same DESTDIR, empties the staged tree of what
# the install put there and of the directories it created, and leaves a
# file and a directory that were there before; the two prefixes stay whole,
# although the last install went to one of them. Last, a tree configured
# with absolute manual and documentation directories, as Nix sets them,
# installs there and uninstalls from there, under DESTDIR, and the uninstall
# says "Not installed" only for what is not.
# Takes -DBUILD_DIR, -DCONFIG, -DPREFIX (the build's CMAKE_INSTALL_PREFIX),
# -DSOURCE_DIR, -DWORK_DIR, and for that tree -DGENERATOR and -DCXX.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/input" "3 5\n")

function(install_to root)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
            ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${root}"
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Runs the uninstall target of BUILD with DESTDIR; its messages in OUT.
function(uninstall build destdir out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
            ${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}" --target uninstall
    OUTPUT_VARIABLE output
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the uninstall target of ${build} failed: ${status}\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# After an uninstall, STAGE holds what was there before the install: the
# file KEPT and the directories down to it.
function(check_left stage kept)
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
  set(before "${kept}")
  get_filename_component(dir "${kept}" DIRECTORY)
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

uninstall("${BUILD_DIR}" "${stage}" said)
if(said MATCHES "Not installed")
  message(FATAL_ERROR "uninstall calls something that the install put there not installed:\n${said}")
endif()
check_left("${stage}" "${staged}/bin/other-program")
message(STATUS "uninstall emptied ${staged} of what it installed and left what was there")
check_tree("${WORK_DIR}/prefix")
check_tree("${WORK_DIR}/other")

# Absolute directories for the manual page and the documentation, outside
# the prefix, as Nix gives them (each output a store path of its own).
set(absolute "${WORK_DIR}/absolute")
set(man "${WORK_DIR}/store/man/share/man")
set(doc "${WORK_DIR}/store/doc/share/doc/a")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${absolute}" -G "${GENERATOR}"
          -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF
          -DCMAKE_INSTALL_MANDIR=${man} -DCMAKE_INSTALL_DOCDIR=${doc}
  OUTPUT_QUIET
  RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${absolute}" --config "${CONFIG}"
    OUTPUT_QUIET RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a build with absolute CMAKE_INSTALL_MANDIR and DOCDIR failed: ${status}")
endif()
set(stage "${WORK_DIR}/absolute-stage")
# There before the install, in the manual's directory: it stays.
file(WRITE "${stage}${man}/man1/other.1" "not ours\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
          ${CMAKE_COMMAND} --install "${absolute}" --config "${CONFIG}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install of ${absolute} failed: ${status}")
endif()
set(installed "${stage}${PREFIX}/bin/a" "${stage}${man}/man1/a.1" "${stage}${doc}/LICENSE" "${stage}${doc}/NEWS.md")
foreach(file IN LISTS installed)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the install with absolute directories put no ${file}")
  endif()
endforeach()
uninstall("${absolute}" "${stage}" said)
foreach(file IN LISTS installed)
  string(FIND "${said}" "Removed: ${file}\n" at)
  if(EXISTS "${file}" OR at EQUAL -1)
    message(FATAL_ERROR "uninstall with absolute directories did not remove ${file}:\n${said}")
  endif()
endforeach()
if(said MATCHES "Not installed")
  message(FATAL_ERROR "uninstall calls something that the install put there not installed:\n${said}")
endif()
check_left("${stage}" "${stage}${man}/man1/other.1")
# Again, with nothing left: each file is named as not installed.
uninstall("${absolute}" "${stage}" said)
foreach(file IN LISTS installed)
  string(FIND "${said}" "Not installed: ${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "a second uninstall does not say that ${file} is not installed:\n${said}")
  endif()
endforeach()
message(STATUS "uninstall with absolute manual and documentation directories removed what the install put there")
