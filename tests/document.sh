# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What tests/readme.sh and tests/transcript.sh, which source it, both read
# and do: the fenced code blocks of a Markdown file, and a command run as
# a reader would type it.

# The fenced blocks of FILE, into the array blocks, each as one string; and
# into labels, for each block the last line of text before it, which labels
# it as "Build and test:" does. Fails, and says so, when a block is not
# closed.
fenced_blocks() { # FILE
  local line label='' block='' fenced=''
  blocks=()
  labels=()
  while IFS= read -r line; do
    if [[ $line == '```'* ]]; then
      if [[ -n $fenced ]]; then
        blocks+=("$block")
        labels+=("$label")
        fenced=
      else
        fenced=yes
        block=
      fi
    elif [[ -n $fenced ]]; then
      block+=$line$'\n'
    elif [[ -n $line ]]; then
      label=$line
    fi
  done <"$1"
  [[ -z $fenced ]] || { echo "$(basename "$1"): a code block is not closed" >&2; return 1; }
}

# One command, as the reader would type it, and what it prints: its
# standard output and standard error as they come, then "[status N]" unless
# it exits 0. It runs with bash in the directory $work, with HOME there too,
# PATH $path and standard input from /dev/null.
run() { # COMMAND
  local out code=0
  out=$(cd "${work:?}" && HOME=$work PATH=${path:?} timeout 20 bash -c "$1" </dev/null 2>&1) || code=$?
  printf '$ %s\n' "$1"
  [[ -z $out ]] || printf '%s\n' "$out"
  ((code == 0)) || printf '[status %d]\n' "$code"
}
