#!/bin/sh
# Lists the tests of the suite's last run that did not run, each with the reason it gave (CTest
# itself names them only), from the run's JUnit report. A test that skipped without a reason, or
# no report at all (the suite did not run first), fails it.
# Usage: skipped_reasons.sh JUNIT_FILE
[ -f "$1" ] || { echo "FAILED: no report of a run at $1: run the suite first"; exit 1; }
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
      if (reason == "") unexplained++
      print text(name) ": " (reason == "" ? "FAILED: no reason given" : text(reason))
    }
    skipped = 0
  }
  END {
    print (count ? count : "no") " test" (count == 1 ? "" : "s") " skipped"
    if (unexplained) {
      print "FAILED: " unexplained " of them gave no reason"
      exit 1
    }
  }
' "$1"
