# SPDX-License-Identifier: MIT
# Runs first in every install: records, for this DESTDIR and prefix, the
# directories of the layout that do not exist yet and that the install is
# about to create, so that the uninstall target removes those (when empty)
# and no other. The record only grows: a second install into the same place
# keeps what the first one created. Set by the install rule: A_RECORD_DIR
# (in the build tree) and A_INSTALL_DIRS (the layout, relative to the prefix
# or absolute).
if(DEFINED ENV{A_INSTALL_LISTING})
  return() # the uninstall target's own listing install
endif()
set(destdir "$ENV{DESTDIR}")
string(SHA256 key "${destdir}${CMAKE_INSTALL_PREFIX}")
set(record "${A_RECORD_DIR}/${key}.txt")
set(created)
if(EXISTS "${record}")
  file(STRINGS "${record}" created)
endif()
foreach(dir IN LISTS A_INSTALL_DIRS)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(dir "${destdir}${dir}")
  # Up from the layout's directory, as far as a directory that exists.
  while(NOT EXISTS "${dir}" AND NOT dir STREQUAL destdir)
    list(APPEND created "${dir}")
    get_filename_component(parent "${dir}" DIRECTORY)
    if(parent STREQUAL dir)
      break()
    endif()
    set(dir "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" lines)
file(WRITE "${record}" "${lines}\n")
