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
#   static-inputs.sh notices MAP VERSION
#                                     the copyright files of those packages,
#                                     each once, under a header naming them
#                                     and what the LGPL asks (the source of
#                                     the C library, and how to relink a
#                                     from a-VERSION.tar.gz)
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

# What the LGPL asks of a program that glibc is linked into statically:
# where the library's corresponding source is, and that the program's own
# source lets a user relink it with a changed library, and how. glibc is
# the one LGPL library that these links take in, from its own Debian source
# package or, for a cross build, from cross-toolchain-base, which builds
# the libc6-dev-ARCH-cross packages from the glibc source it carries (its
# version less "crossN"): that one follows the cross toolchain's uploads,
# not the native libc6's security updates. The others are GPL with GCC's
# runtime library exception (libstdc++, libgcc) or permissive (mingw-w64,
# wasi-libc, libc++, compiler-rt).
lgpl_notice() { # INPUTS VERSION
  glibc=$(printf '%s\n' "$1" | awk -F '\t' '$4 == "glibc" || ($4 == "cross-toolchain-base" && $1 ~ /^libc6-dev-/)' |
    cut -f1-5 | sort -u)
  [ -n "$glibc" ] || return 0
  echo
  echo "The C library, glibc, is under the GNU Lesser General Public License,"
  echo "version 2.1 or later (its copyright file below). What that licence asks:"
  echo
  printf '%s\n' "$glibc" | while IFS="$(printf '\t')" read -r package version _ source source_version; do
    if [ "$source" = glibc ]; then
      echo "- $package $version holds glibc's code; its corresponding source is the"
      echo "  Debian source package glibc $source_version:"
      echo "  apt-get source glibc=$source_version, or"
      echo "  https://snapshot.debian.org/package/glibc/$source_version/"
    else
      echo "- $package $version holds glibc ${version%cross*}, built by Debian's cross"
      echo "  toolchain: its corresponding source is the Debian source package"
      echo "  $source $source_version, which carries the glibc source it builds:"
      echo "  apt-get source $source=$source_version, or"
      echo "  https://snapshot.debian.org/package/$source/$source_version/"
      echo "  It follows the cross toolchain's uploads, not the security updates"
      echo "  of Debian's native libc6, and may lag behind them."
    fi
  done
  echo "- The program's own source, in this release's source archive"
  echo "  a-$2.tar.gz, lets you relink a with a changed C library. Build the"
  echo "  changed library for the program's architecture ARCH (amd64, arm64, ...)"
  echo "  into a directory DIR whose lib holds its libc.a, crt1.o, crti.o and"
  echo "  crtn.o, then build a as the release does, with that library first:"
  echo
  echo "      tar -xzf a-$2.tar.gz && cd a-$2"
  echo "      A_TARGET=ARCH cmake --preset cross -DCMAKE_EXE_LINKER_FLAGS=\"-B DIR/lib -L DIR/lib\""
  echo "      A_TARGET=ARCH cmake --build --preset cross"
  echo
  echo "  build-ARCH/a is then a, linked with your library."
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
  lgpl_notice "$inputs" "${3:?notices needs the version of the release}"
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
