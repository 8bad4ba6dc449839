# SPDX-License-Identifier: MIT
# The Debian package: `cpack` in a build tree makes it, the same byte for
# byte from any checkout with SOURCE_DATE_EPOCH set. The release's other
# archives are made by .ci/release.
set(A_PACKAGE_MAINTAINER "The a authors <a-authors@example.org>" CACHE STRING
  "Maintainer named in the Debian package: \"Name <address>\"")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The a authors")
set(CPACK_PACKAGE_CONTACT "${A_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/_CPack_Packages/" "~$" "\\\\.swp$")

# Debian wants a package name of two characters at least; the command stays a.
set(CPACK_DEBIAN_PACKAGE_NAME a-cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack asks dpkg for the architecture, which names the build machine's;
# a cross build's toolchain file names its target's.
if(CMAKE_CROSSCOMPILING AND A_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${A_DEBIAN_ARCH}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description, wrapped by hand; the synopsis is the project's
# description. Its last sentence says how this build links.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[The command a reads two 32-bit signed integers from standard input and
writes twice the second minus the first as one decimal line, wrapped to
32 bits. Malformed or missing input still gives one number and status 0;
a read or a write that fails is reported on standard error with status 1.]])
if(a_linked_statically)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\nThe program is linked statically, since start-up is its whole cost.")
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\nThe program is linked dynamically, to the system's C and C++ libraries.")
  # Depends, from the shared libraries that the program loads (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_A_STATIC "${a_linked_statically}")

# Run on the staged tree of each package before it is archived, and on the
# .deb once it is made.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-tree.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-deb.cmake")
set(CPACK_A_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_A_STRIP "${CMAKE_STRIP}")
set(CPACK_A_MAINTAINER "${A_PACKAGE_MAINTAINER}")
# The link map says which Debian packages a static program holds parts of:
# the .deb names them in Static-Built-Using and carries their notices. A
# dynamic one loads them instead, as the packages its Depends names.
if(A_HAVE_LINK_MAP AND a_linked_statically)
  set(CPACK_A_MAP "${PROJECT_BINARY_DIR}/a.map")
  set(CPACK_A_STATIC_INPUTS "${PROJECT_SOURCE_DIR}/cmake/static-inputs.sh")
endif()

include(CPack)
