#!/bin/sh
# Prints the commands of a Markdown document as a reader would type them: the lines of the Nth
# block of lines indented by four spaces (counted from 1) in the section whose heading is TITLE,
# unindented. The documents' commands are run from here, so that they are tested as written.
# Usage: readme_commands.sh FILE TITLE N
[ "$#" = 3 ] || { echo "usage: $0 FILE TITLE N" >&2; exit 2; }
awk -v title="$2" -v wanted="$3" '
  /^#+ / { heading = $0; sub(/^#+ /, "", heading); inside = heading == title; in_block = 0; next }
  !inside { next }
  /^    / { if (!in_block) { block++; in_block = 1 } if (block == wanted) { found = 1; print substr($0, 5) } next }
  { in_block = 0 }
  END { if (!found) { print "no block " wanted " in the section \"" title "\"" > "/dev/stderr"; exit 1 } }
' "$1"
