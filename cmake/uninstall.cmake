# SPDX-License-Identifier: MIT
# The uninstall target: removes the files that an install of this build
# tree into PREFIX, under $DESTDIR when that is set, puts there, and then
# the directories that installs into that place created
# (cmake/install-record.cmake wrote them down) once they are empty. The
# files are listed by installing into a scratch DESTDIR, so the list is the
# install rules' own, whatever other installs the tree made; nothing else
# is touched.
# Takes -DBUILD_DIR, -DCONFIG, -DPREFIX and -DRECORD_DIR.
set(destdir "$ENV{DESTDIR}")
set(scratch "${BUILD_DIR}/uninstall-listing")
file(REMOVE_RECURSE "${scratch}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch} A_INSTALL_LISTING=1
          ${CMAKE_COMMAND} --install "${BUILD_DIR}" --config "${CONFIG}" --prefix "${PREFIX}"
  OUTPUT_QUIET
  COMMAND_ERROR_IS_FATAL ANY)

# The whole scratch tree, not only PREFIX in it: a directory of the layout
# may be absolute (CMAKE_INSTALL_MANDIR=/nix/store/...-man/share/man, as Nix
# sets it), which DESTDIR stages at that path. Each file lies at its
# installed path under the scratch root.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${scratch}" "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")
foreach(file IN LISTS files)
  set(path "${destdir}/${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    message(STATUS "Removed: ${path}")
  else()
    message(STATUS "Not installed: ${path}")
  endif()
endforeach()

string(SHA256 key "${destdir}${PREFIX}")
set(record "${RECORD_DIR}/${key}.txt")
if(EXISTS "${record}")
  file(STRINGS "${record}" dirs)
  # Deepest first, so that a parent is tried once its children are gone.
  list(SORT dirs COMPARE STRING ORDER DESCENDING)
  foreach(dir IN LISTS dirs)
    file(GLOB entries LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(IS_DIRECTORY "${dir}" AND NOT entries)
      file(REMOVE_RECURSE "${dir}") # empty: only the directory itself goes
      message(STATUS "Removed directory: ${dir}")
    endif()
  endforeach()
  file(REMOVE "${record}")
endif()
