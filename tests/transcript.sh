#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the transcripts of a document and compares what each command prints
# with what the document shows. A transcript is a block of "$ command"
# lines, each followed by what it prints: the fenced code blocks of a
# Markdown file, or the literal display of a manual page's EXAMPLES. What a
# command prints is its standard output and standard error as they come,
# then "[status N]" unless it exits 0. The commands run one after another
# with bash in WORK_DIR (- for a scratch directory of their own), for the
# files they make, with HOME there too, BIN_DIR (if given) first on PATH
# and standard input from /dev/null.
#
#     transcript.sh FILE WORK_DIR [BIN_DIR]
set -euo pipefail
# shellcheck source=tests/document.sh
source "$(dirname "${BASH_SOURCE[0]}")/document.sh"
file=$(realpath "$1")
if [[ $2 == - ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  work=$(realpath "$2")
fi
path=$PATH
if (($# > 2)); then
  path=$(realpath "$3"):$PATH
fi
name=$(basename "$file")

# The transcripts, each as one string.
blocks=()
if [[ $file == *.[1-8] ]]; then
  while IFS= read -r -d '' block; do
    blocks+=("$block")
  done < <(awk '/^\.Sh/ { on = $2 == "EXAMPLES" } on && /^\.Bd/ { lit = 1; next }
    lit && /^\.Ed/ { lit = 0; printf "%c", 0; next } lit' "$file" | sed 's/\\e/\\/g')
else
  fenced_blocks "$file" || exit 1
fi

status=0
commands=0
for shown in "${blocks[@]}"; do
  grep -q '^\$ ' <<<"$shown" || continue
  if [[ $shown != '$ '* ]]; then
    echo "$name: a transcript must start with a command:"$'\n'"$shown" >&2
    status=1
    continue
  fi
  actual=
  while IFS= read -r line; do
    [[ $line == '$ '* ]] || continue
    commands=$((commands + 1))
    actual+=$(run "${line#'$ '}")$'\n'
  done <<<"$shown"
  if [[ $actual != "$shown" ]]; then
    echo "$name: a transcript does not print what it shows:" >&2
    diff <(printf '%s' "$shown") <(printf '%s' "$actual") >&2 || true
    status=1
  fi
done
((commands > 0)) || { echo "$name: no transcripts found" >&2; exit 1; }
((status == 0)) || exit 1
echo "$name: $commands commands ran as shown"
