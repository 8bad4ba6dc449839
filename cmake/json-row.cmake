# SPDX-License-Identifier: MIT
# a_json_row(OUT JSON TABLE FIELD VALUE): the index of the first row of the
# array TABLE of JSON whose FIELD is VALUE, or an empty string for none, as
# cmake/target.cmake and tests/platforms.cmake look up .ci/platforms.json.
function(a_json_row out json table field value)
  string(JSON count LENGTH "${json}" ${table})
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${table} ${i} ${field})
    if(name STREQUAL value)
      set(${out} ${i} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
