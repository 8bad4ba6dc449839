# SPDX-License-Identifier: MIT
# Writes platforms.h into the tests' build tree from .ci/platforms.json, at
# configure time: the platforms, the launchers and what a run costs under
# each, as C++ tables that tests/program.h looks up. A change to the table
# configures again.
set(a_table "${PROJECT_SOURCE_DIR}/.ci/platforms.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${a_table}")
file(READ "${a_table}" a_json)
include(${PROJECT_SOURCE_DIR}/cmake/json-row.cmake)

# A field as a C++ literal: a string, quoted and escaped; nullptr for null;
# true or false; a number as it is.
function(a_literal out)
  string(JSON type TYPE "${a_json}" ${ARGN})
  string(JSON value GET "${a_json}" ${ARGN})
  if(type STREQUAL "NULL")
    set(value nullptr)
  elseif(type STREQUAL "BOOLEAN")
    if(value)
      set(value true)
    else()
      set(value false)
    endif()
  elseif(type STREQUAL "STRING")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(value "\"${value}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The rows of TABLE: their count, and each as "{a, b, ...}" of FIELDS, a
# field named kind or launcher as the enumerator it names.
function(a_rows table out_count out_rows out_names)
  string(JSON count LENGTH "${a_json}" ${table})
  math(EXPR last "${count} - 1")
  set(rows)
  set(names)
  foreach(i RANGE ${last})
    set(row)
    foreach(field ${ARGN})
      if(field STREQUAL "kind" OR field STREQUAL "launcher")
        string(JSON value GET "${a_json}" ${table} ${i} ${field})
        list(APPEND names "${value}")
        string(SUBSTRING "${field}" 0 1 first)
        string(TOUPPER "${first}" first)
        string(SUBSTRING "${field}" 1 -1 rest)
        set(value "${first}${rest}::${value}")
      elseif(field STREQUAL "cost")
        # The launcher's costs, in place.
        string(JSON name GET "${a_json}" ${table} ${i} cost)
        a_json_row(c "${a_json}" costs cost "${name}")
        if(c STREQUAL "")
          message(FATAL_ERROR "a: launcher ${i} of .ci/platforms.json costs '${name}', which its costs do not list")
        endif()
        set(value "Costs{")
        foreach(part cost cases peak_margin_kib together long_number_mib every_sample)
          a_literal(literal costs ${c} ${part})
          string(APPEND value "${literal}, ")
        endforeach()
        string(REGEX REPLACE ", $" "}" value "${value}")
      else()
        a_literal(value ${table} ${i} ${field})
      endif()
      string(APPEND row "${value}, ")
    endforeach()
    string(REGEX REPLACE ", $" "" row "${row}")
    string(APPEND rows "    {${row}},\n")
  endforeach()
  list(JOIN names ", " names)
  set(${out_count} ${count} PARENT_SCOPE)
  set(${out_rows} "${rows}" PARENT_SCOPE)
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

a_rows(platforms a_platform_count a_platform_rows a_kinds kind platform where readme program line_end)
a_rows(launchers a_launcher_count a_launcher_rows a_launchers launcher where cost)

# Each command of each launcher, in the order of the table.
set(a_command_rows)
set(a_command_count 0)
string(JSON a_count LENGTH "${a_json}" launchers)
math(EXPR a_last "${a_count} - 1")
foreach(i RANGE ${a_last})
  string(JSON a_launcher GET "${a_json}" launchers ${i} launcher)
  string(JSON a_commands LENGTH "${a_json}" launchers ${i} commands)
  math(EXPR a_commands_last "${a_commands} - 1")
  foreach(c RANGE ${a_commands_last})
    a_literal(a_command launchers ${i} commands ${c})
    string(APPEND a_command_rows "    {${a_command}, Launcher::${a_launcher}},\n")
    math(EXPR a_command_count "${a_command_count} + 1")
  endforeach()
endforeach()

file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/generated/platforms.h" @ONLY CONTENT [[
// SPDX-License-Identifier: MIT
// Written by tests/platforms.cmake from .ci/platforms.json, whose "about"
// describes every field: edit that table, not this file.
#pragma once

#include <array>
#include <cstddef>

namespace platform {

enum class Kind { @a_kinds@ };
enum class Launcher { @a_launchers@ };

// What one run of the program costs under a launcher, as the tests' budgets.
struct Costs {
    const char* cost;
    int cases;
    long peak_margin_kib;
    int together;
    std::size_t long_number_mib;
    bool every_sample;
};

struct PlatformRow {
    Kind kind;
    const char* platform;
    const char* where;
    const char* readme; // nullptr where nothing differs
    const char* program;
    const char* line_end;
};

struct LauncherRow {
    Launcher launcher;
    const char* where;
    Costs costs;
};

// A command name, a trailing * for any rest, and the launcher it is.
struct LauncherCommand {
    const char* command;
    Launcher launcher;
};

inline constexpr std::array<PlatformRow, @a_platform_count@> platform_rows = {{
@a_platform_rows@}};

inline constexpr std::array<LauncherRow, @a_launcher_count@> launcher_rows = {{
@a_launcher_rows@}};

inline constexpr std::array<LauncherCommand, @a_command_count@> launcher_commands = {{
@a_command_rows@}};

} // namespace platform
]])
