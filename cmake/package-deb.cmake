# SPDX-License-Identifier: MIT
# Runs after CPack has made the packages, on each .deb among them. CPack's
# Installed-Size adds up the sizes of the directories as the file system
# reports them (4096 bytes each on ext4, a few dozen on tmpfs), so the same
# tree would give other bytes on another file system. The field is set as
# dpkg-gencontrol counts it instead (each file its size in KiB, rounded up;
# each directory 1) and the package rebuilt with dpkg-deb, which sorts the
# members and, with SOURCE_DATE_EPOCH set, dates them all alike. It also
# gets the Static-Built-Using field that package-tree.cmake found.
find_program(A_DPKG_DEB dpkg-deb)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  if(NOT A_DPKG_DEB)
    message(WARNING "dpkg-deb not found: ${package} keeps an Installed-Size that depends on the file system")
    return()
  endif()

  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-rebuild")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${A_DPKG_DEB}" --raw-extract "${package}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed: ${status}")
  endif()

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_DIRECTORY "${tree}/${entry}" AND NOT IS_SYMLINK "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  # What package-tree.cmake found that the static link took in.
  if(EXISTS "${CPACK_TOPLEVEL_DIRECTORY}/static-built-using")
    file(READ "${CPACK_TOPLEVEL_DIRECTORY}/static-built-using" built_using)
    string(REPLACE "\nDescription:" "\nStatic-Built-Using: ${built_using}\nDescription:" control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(
    COMMAND "${A_DPKG_DEB}" --root-owner-group -Zgzip -z9 --build "${tree}" "${package}"
    OUTPUT_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package} failed: ${status}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
