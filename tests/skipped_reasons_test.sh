#!/bin/sh
# Runs skipped_reasons.sh on small JUnit reports: a skip with its reason (GoogleTest's and a
# script's), listed and passing; a skip without one, and no report at all, failing.
# Usage: skipped_reasons_test.sh
set -eu
script=$(dirname "$0")/skipped_reasons.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cat >"$work/explained.xml" <<'XML'
<testsuite>
<testcase name="Suite.Ran" status="run"></testcase>
<testcase name="Suite.Skips" status="notrun">
<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
<system-out>Running main() from gtest_main.cc
[ RUN      ] Suite.Skips
tests/a_test.cpp:10: Skipped
strace is not installed &amp; so &lt;cannot&gt; trace
[  SKIPPED ] Suite.Skips (0 ms)
</system-out>
</testcase>
<testcase name="script_test" status="notrun">
<system-out>the install step installs only what is missing
SKIPPED: this test is not root
</system-out>
</testcase>
</testsuite>
XML
sed 's/^strace is not installed.*$//' "$work/explained.xml" >"$work/unexplained.xml"

"$script" "$work/explained.xml" >"$work/out" || fail "a report whose skips give reasons failed: $(cat "$work/out")"
[ "$(cat "$work/out")" = "Suite.Skips: strace is not installed & so <cannot> trace
script_test: this test is not root
2 tests skipped" ] || fail "the listing: $(cat "$work/out")"
if "$script" "$work/unexplained.xml" >"$work/out"; then fail "a skip without a reason passed: $(cat "$work/out")"; fi
grep -qx "Suite.Skips: FAILED: no reason given" "$work/out" || fail "the listing: $(cat "$work/out")"
if "$script" "$work/missing.xml" >"$work/out"; then fail "no report passed"; fi
echo "skips with reasons are listed; a skip without one, and a missing report, fail"
