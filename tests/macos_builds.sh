#!/usr/bin/env bash
# Compiles and links for macOS on Apple silicon and on x86-64, with Zig's clang and warnings as
# errors (where nothing can run them): the programs and the whole suite in the default form, and
# the programs again against POSIX and XSI declarations alone (the suite keeps the platform's
# full headers in both, so it is built once). Then checks each program: a Mach-O executable for
# its processor that loads libSystem alone and asks for macOS 11.0 or later.
# Usage: tests/macos_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
minimum=11.0
for preset in macos-aarch64 macos-aarch64-posix macos-x86_64 macos-x86_64-posix; do
  start=$SECONDS
  cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1 ||
    { cat "build/$preset.log"; echo "FAILED: the $preset workflow" >&2; exit 1; }
  case $preset in
    macos-aarch64*) processor=arm64 ;;
    *) processor=x86_64 ;;
  esac
  tests/macos_programs.py "$processor" "$minimum" "build/$preset/bin/readme_action" \
    "build/$preset/bin/readme_action_report"
  echo "$preset: the programs and $(find "build/$preset/bin" -name '*_test' | wc -l) test programs built in $((SECONDS - start)) s"
done
