#!/bin/sh
# SPDX-License-Identifier: MIT
# The version lives in project(VERSION); this checks that what users read
# follows it: the foot of the manual page (its .Os line), the top entry of
# NEWS.md, and every release file and version that the README and the
# developer guide name.
#
#     version.sh SOURCE_DIR VERSION
source_dir=$1
version=$2
status=0
bad() { echo "$*" >&2; status=1; }

os=$(grep '^\.Os' "$source_dir/a.1")
[ "$os" = ".Os a $version" ] || bad "a.1: the .Os line is '$os', not '.Os a $version'"

news=$(grep -m 1 '^## ' "$source_dir/NEWS.md")
case $news in
  "## $version "*) ;;
  *) bad "NEWS.md: the top entry is '$news', not '## $version (date)'" ;;
esac

for doc in README.md HACKING.md; do
  others=$(grep -noE '(a-|a-cli_|`a |version )[0-9]+\.[0-9]+\.[0-9]+' "$source_dir/$doc" |
    grep -vE "[-_ ]$version\$")
  [ -z "$others" ] || bad "$doc names another version than $version, on these lines:
$others"
done

[ "$status" = 0 ] && echo "a.1, NEWS.md, README.md and HACKING.md show version $version"
exit "$status"
