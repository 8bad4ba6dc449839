#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the README says what holds:
# - each transcript prints what the README shows (tests/transcript.sh), with
#   the built program first on PATH;
# - the build-and-test command of Building from source is the one .ci/run
#   runs, word for word, and its build-and-run command builds the same way
#   and runs;
# - its links name files of the tree, among them the README of each
#   platform's archive (dist/), which it does not repeat;
# - the home install configures, builds, installs and uninstalls in a build
#   tree of its own;
# - the README, cmake_minimum_required and CMakePresets.json ask for the
#   same CMake.
#
#     readme.sh SOURCE_DIR BIN_DIR
set -euo pipefail
# shellcheck source=tests/document.sh
source "$(dirname "${BASH_SOURCE[0]}")/document.sh"
source_dir=$(realpath "$1")
bindir=$(realpath "$2")
readme=$source_dir/README.md
ci=$source_dir/.ci/run
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
bad() { echo "README.md: $*" >&2; status=1; }

# The fenced blocks and their labels; run() runs a command in work, the
# built program first on PATH.
fenced_blocks "$readme" || status=1
path=$bindir:$PATH

"$source_dir/tests/transcript.sh" "$readme" - "$bindir" || status=1

command_of() { # LABEL: the one line of the block that it labels
  local i
  for i in "${!labels[@]}"; do
    if [[ ${labels[$i]} == "$1" ]]; then
      printf '%s' "${blocks[$i]%$'\n'}"
      return
    fi
  done
}
test_command=$(command_of "Build and test:")
run_command=$(command_of "Build and run:")
if [[ -z $test_command || $test_command == *$'\n'* ]]; then
  bad "no one-line block after \"Build and test:\""
elif ! grep -Fxq -e "$test_command" -e "$test_command || exit 1" "$ci"; then
  bad "the build-and-test command is not the one that .ci/run runs:"
  echo "  README:   $test_command" >&2
  grep -F 'ctest' "$ci" | sed 's/^/  .ci\/run: /' >&2
fi
build_part=${test_command%%ctest*}
if [[ -z $run_command || $run_command == *$'\n'* ]]; then
  bad "no one-line block after \"Build and run:\""
elif [[ $run_command != "$build_part"* ]]; then
  bad "the build-and-run command does not build as the build-and-test one does: $run_command"
else
  # The run, with build/a standing for the program built here.
  mkdir "$work/build"
  ln -s "$bindir/a" "$work/build/a"
  ran=$(run "${run_command#"$build_part"}")
  [[ $ran == *$'\n'[0-9]* && $ran != *'[status '* ]] ||
    bad "the run of the build-and-run command fails:"$'\n'"$ran"
fi

# The home install has a build tree of its own, every step of it the same
# tree, and an uninstall from that tree: the system install, run as root,
# leaves root's files in the build-and-test tree, where a home install
# configured next would fail.
quick_tree=$(sed -n 's/.* -B \([^ ]*\) .*/\1/p' <<<"$test_command")
home_block=
for block in "${blocks[@]}"; do
  # shellcheck disable=SC2016 # the $HOME of the README's text
  [[ $block != *'CMAKE_INSTALL_PREFIX="$HOME'* ]] || home_block=$block
done
home_trees=$(grep -oE -- '(-B|--build|--install) [^ ]+' <<<"$home_block" | awk '{ print $2 }' | sort -u)
if [[ -z $home_block ]]; then
  bad "no home install (CMAKE_INSTALL_PREFIX=\"\$HOME...\")"
elif [[ $home_trees == *$'\n'* || -z $home_trees || $home_trees == "$quick_tree" ]]; then
  bad "the home install does not use one build tree of its own, apart from the build-and-test one, $quick_tree: ${home_trees//$'\n'/ }"
elif ! grep -Fqx "cmake --build $home_trees --target uninstall" "$readme"; then
  bad "no uninstall from the home install's tree: cmake --build $home_trees --target uninstall"
fi

# Every link to a file names one of the tree, and the README links to the
# README of each platform's archive, dist/README.PLATFORM.md, which says
# how to install from the archive, instead of saying it again.
while IFS= read -r link; do
  [[ $link == *:* || $link == '#'* || -e $source_dir/${link%%#*} ]] || bad "a link to $link, which is not in the tree"
done < <(grep -oE '\]\([^)]+\)' "$readme" | sed 's/^](//; s/)$//')
for archive_readme in "$source_dir"/dist/README.*.md; do
  link=dist/${archive_readme##*/}
  grep -qF "]($link)" "$readme" || bad "no link to $link, the README of a release archive"
done

# Three-part versions, so that 3.21 and 3.21.0 are the same.
full() { local v=$1; while [[ $v =~ ^[0-9]+(\.[0-9]+)?$ ]]; do v+=.0; done; printf '%s' "$v"; }
# shellcheck disable=SC2016 # the backquotes are Markdown's, to be matched
in_readme=$(sed -n 's/.*`cmake` \([0-9][0-9.]*[0-9]\) or newer.*/\1/p' "$readme" | head -1)
in_cmake=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*[0-9]\).*/\1/p' "$source_dir/CMakeLists.txt")
in_presets=$(awk '/"cmakeMinimumRequired"/ { on = 1 } on && /"(major|minor|patch)"/ { gsub(/[^0-9]/, "", $2); v = v (v == "" ? "" : ".") $2 } on && /}/ { print v; exit }' \
  "$source_dir/CMakePresets.json")
if [[ -z $in_readme || -z $in_cmake || -z $in_presets ||
  $(full "$in_readme") != "$(full "$in_cmake")" || $(full "$in_cmake") != "$(full "$in_presets")" ]]; then
  bad "the CMake minimum differs: README '${in_readme}', cmake_minimum_required '${in_cmake}', CMakePresets.json '${in_presets}'"
fi

((status == 0)) || exit 1
echo "the README's transcripts print what they show; the test command is CI's; CMake $in_cmake throughout"
