#!/bin/sh
# SPDX-License-Identifier: MIT
# What a static link took from Debian packages, read from the linker's map:
# the archives that gave at least one member and the objects loaded whole,
# as GNU ld writes them (ARCHIVE(MEMBER), and LOAD OBJECT) and as lld does
# (ARCHIVE(MEMBER):(SECTION) and OBJECT:(SECTION), after the columns of
# addresses). The program's own objects come from the build tree, by
# a relative path, not from a package.
#
#   static-inputs.sh list MAP         one line per file, tab-separated:
#                                     package version architecture source
#                                     source-version file
#   static-inputs.sh built-using MAP  the value of Static-Built-Using
#   static-inputs.sh notices MAP      the copyright files of those packages,
#                                     each once, under a header naming them
set -eu
mode=$1
map=$2

files=$(
  {
    sed -n 's/^\(.*[[:space:]]\)\{0,1\}\(\/[^ (]*\.a\)(.*/\2/p' "$map"
    sed -n 's/^LOAD \(\/.*\.o\)$/\1/p; s/^.*[[:space:]]\(\/[^ (:]*\.o\):(.*/\1/p' "$map"
  } | xargs -r -d '\n' realpath -e | sort -u
)
[ -n "$files" ] || { echo "static-inputs: $map names no library" >&2; exit 1; }

list() {
  # dpkg is asked in two calls, not one a file.
  # shellcheck disable=SC2086 # one word per file: the paths hold no blanks
  owners=$(dpkg-query -S $files 2>/dev/null | grep -v '^diversion ') || true
  for file in $files; do
    printf '%s\n' "$owners" | grep -q ": $file\$" || { echo "static-inputs: no Debian package owns $file" >&2; exit 1; }
  done
  names=$(printf '%s\n' "$owners" | sed 's/[:,].*//' | sort -u)
  # shellcheck disable=SC2086 # one word per package name
  details=$(dpkg-query -W -f='${Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\n' $names)
  printf '%s\n' "$owners" | while IFS= read -r line; do
    package=${line%%[:,]*}
    printf '%s\t%s\n' "$(printf '%s\n' "$details" | grep "^$package	")" "$(basename "${line##*: }")"
  done | sort
}

case $mode in
list)
  list
  ;;
built-using)
  list | awk -F '\t' '{ print $4 " (= " $5 ")" }' | sort -u | paste -sd, - | sed 's/,/, /g'
  ;;
notices)
  inputs=$(list)
  echo "The program a is under the MIT licence (LICENSE). Its static link took in"
  echo "parts of these Debian packages, whose copyright files follow, each once:"
  echo
  printf '%s\n' "$inputs" | awk -F '\t' '
    $1 != last { if (last != "") print line; line = "  " $1 " " $2 " (source " $4 " " $5 "): " $6; last = $1; next }
    { line = line ", " $6 }
    END { print line }'
  printf '%s\n' "$inputs" | cut -f1 | sort -u | while read -r package; do
    printf '%s\t%s\n' "$(sha256sum <"/usr/share/doc/$package/copyright" | cut -c1-64)" "$package"
  done | sort -k1,1 -k2,2 | awk -F '\t' '
    $1 != last { if (last != "") print names; names = $2; last = $1; next }
    { names = names " " $2 }
    END { print names }' | while read -r first others; do
    echo
    echo "=============================================================================="
    echo "/usr/share/doc/$first/copyright${others:+ (the same for: $others)}"
    echo "=============================================================================="
    echo
    cat "/usr/share/doc/$first/copyright"
  done
  ;;
*)
  echo "usage: static-inputs.sh list|built-using|notices MAP" >&2
  exit 2
  ;;
esac
