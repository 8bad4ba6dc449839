# SPDX-License-Identifier: MIT
# Runs on each package's staged tree before CPack archives it: strips the
# program, compresses the manual page, and gives the Debian package the
# documentation and, for a static program, the lintian override that Debian
# asks for.
set(root "${CPACK_TEMPORARY_DIRECTORY}")

# The source tarball (the only one made from installed directories) is
# archived as it is.
if(CPACK_INSTALLED_DIRECTORIES)
  return()
endif()

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

find_program(A_GZIP gzip REQUIRED)

# Stripped, and without the compilers' .comment notes, which only say what
# built the libraries.
file(GLOB programs "${root}/*bin/*" "${root}/usr/*bin/*")
foreach(program IN LISTS programs)
  run("${CPACK_A_STRIP}" --remove-section=.comment "${program}")
endforeach()

# -n keeps the name and time of the file out of the archive, for the same bytes every time.
file(GLOB_RECURSE pages "${root}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+$")
foreach(page IN LISTS pages)
  run("${A_GZIP}" -9nf "${page}")
endforeach()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(package "${CPACK_DEBIAN_PACKAGE_NAME}")
set(doc "${root}/usr/share/doc/${package}")
# The licence goes in Debian's copyright file, the news in its changelog.
file(REMOVE_RECURSE "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# Machine-readable copyright: the licence text, each line indented and each
# empty line a lone dot.
file(STRINGS "${CPACK_A_SOURCE_DIR}/LICENSE" license)
set(copyright "")
set(body "")
foreach(line IN LISTS license)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright "${CMAKE_MATCH_1}")
    set(body "")
  elseif(copyright AND NOT (body STREQUAL "" AND line STREQUAL ""))
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright}\n"
  "License: Expat\n"
  "${body}")

# A changelog in Debian's format, from this version's entry of NEWS.md. Its
# date is SOURCE_DATE_EPOCH when that is set.
file(STRINGS "${CPACK_A_SOURCE_DIR}/NEWS.md" news)
set(entry "")
set(in_entry FALSE)
foreach(line IN LISTS news)
  if(line MATCHES "^## ")
    string(FIND "${line}" "## ${CPACK_PACKAGE_VERSION} " at)
    set(in_entry FALSE)
    if(at EQUAL 0)
      set(in_entry TRUE)
    endif()
  elseif(in_entry AND line MATCHES "^- (.*)$")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(in_entry AND line MATCHES "^  (.*)$")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(entry STREQUAL "")
  message(FATAL_ERROR "NEWS.md has no entry for ${CPACK_PACKAGE_VERSION}")
endif()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "${entry}"
  "\n"
  " -- ${CPACK_A_MAINTAINER}  ${date}\n")
run("${A_GZIP}" -9nf "${doc}/changelog")

# The copyright notices of what the static link took in, from those
# packages' own copyright files, and the source packages and versions for
# Static-Built-Using, which package-deb.cmake writes into the control file.
file(REMOVE "${CPACK_TOPLEVEL_DIRECTORY}/static-built-using")
if(CPACK_A_MAP AND EXISTS "${CPACK_A_MAP}")
  find_program(A_SH sh REQUIRED)
  execute_process(COMMAND "${A_SH}" "${CPACK_A_STATIC_INPUTS}" notices "${CPACK_A_MAP}" "${CPACK_PACKAGE_VERSION}"
    OUTPUT_FILE "${doc}/THIRD-PARTY-NOTICES" RESULT_VARIABLE status)
  execute_process(COMMAND "${A_SH}" "${CPACK_A_STATIC_INPUTS}" built-using "${CPACK_A_MAP}"
    OUTPUT_VARIABLE built_using OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status_too)
  if(NOT status EQUAL 0 OR NOT status_too EQUAL 0 OR built_using STREQUAL "")
    message(FATAL_ERROR "cannot tell which Debian packages ${CPACK_A_MAP} took in")
  endif()
  run("${A_GZIP}" -9nf "${doc}/THIRD-PARTY-NOTICES")
  file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/static-built-using" "${built_using}")
endif()

if(NOT CPACK_A_STATIC)
  return() # a dynamic program: lintian has nothing to be told
endif()
file(WRITE "${root}/usr/share/lintian/overrides/${package}"
  "# Linked statically on purpose: start-up is the program's whole cost, and\n"
  "# dynamic loading and binding would take many times its instructions.\n"
  "${package}: statically-linked-binary [usr/bin/a]\n"
  "# dpkg documents Static-Built-Using in deb-control(5) for what a static link\n"
  "# took in; lintian of Debian 12 does not know the field yet.\n"
  "${package}: unknown-field Static-Built-Using\n")
