#!/bin/sh
# SPDX-License-Identifier: MIT
# Every option and cache variable that the project's CMake files define has
# a row of its own in the developer guide's table of options, so that none
# is left for `cmake -LH` alone to tell.
#
#     guide_options.sh SOURCE_DIR
source_dir=$1
guide=$source_dir/HACKING.md
status=0
# Whole files on one line, so that a set(... CACHE ...) spanning lines counts.
names=$(for file in "$source_dir/CMakeLists.txt" "$source_dir"/*/CMakeLists.txt "$source_dir"/cmake/*.cmake; do
  tr '\n' ' ' <"$file" |
    grep -oE '(\<option|cmake_dependent_option)\( *[A-Za-z0-9_]+|\<set\( *[A-Za-z0-9_]+[^()]* CACHE ' |
    sed -E 's/^[a-z_]+\( *([A-Za-z0-9_]+).*/\1/'
done | sort -u)
[ -n "$names" ] || { echo "no options found in $source_dir" >&2; exit 1; }
for name in $names; do
  # shellcheck disable=SC2016 # the backquotes are Markdown's, to be matched
  if ! grep -qF "| \`$name\` |" "$guide"; then
    echo "HACKING.md has no row for the CMake option $name" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "HACKING.md describes every option: $(printf '%s' "$names" | tr '\n' ' ')"
exit "$status"
