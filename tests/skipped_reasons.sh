#!/bin/sh
# Lists the tests of the suite's last run that did not run, each with the reason it gave (CTest
# itself names them only), from the run's JUnit report.
# Usage: skipped_reasons.sh JUNIT_FILE
[ -f "$1" ] || { echo "no report of a run at $1"; exit 0; }
awk '
  function text(line) {
    gsub(/&lt;/, "<", line); gsub(/&gt;/, ">", line); gsub(/&quot;/, "\"", line)
    gsub(/&apos;/, "\047", line); gsub(/&amp;/, "\\&", line)
    return line
  }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = $0 ~ /status="notrun"/; reason = ""; taking = 0; next
  }
  skipped && /: Skipped$/ { taking = 1; next }
  skipped && taking && /^\[  SKIPPED \]/ { taking = 0; next }
  skipped && taking { reason = reason (reason == "" ? "" : " ") $0; next }
  skipped && /^SKIPPED: / { reason = substr($0, 10); next }
  /<\/testcase>/ {
    if (skipped) {
      count++
      print text(name) ": " (reason == "" ? "(no reason given)" : text(reason))
    }
    skipped = 0
  }
  END { print (count ? count : "no") " test" (count == 1 ? "" : "s") " skipped" }
' "$1"
