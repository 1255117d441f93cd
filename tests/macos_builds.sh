#!/usr/bin/env bash
# Compiles and links for macOS on Apple silicon and on x86-64, with Zig's clang and warnings as
# errors (where nothing can run them): the programs and the whole suite in the default form, and
# the programs again against POSIX and XSI declarations alone (the suite keeps the platform's
# full headers in both, so it is built once). Then checks each program: a Mach-O executable for
# its processor that loads libSystem alone, asks for macOS 11.0 or later and, on arm64, is signed
# ad hoc.
# Usage: tests/macos_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
minimum=11.0
# Each form: its build tree, and the preset with what it sets beside it (the POSIX form: the
# programs alone, since the suite keeps the platform's full headers and is built once).
for form in "macos-aarch64 macos-aarch64" "macos-x86_64 macos-x86_64" \
  "macos-aarch64-posix macos-aarch64 -DWRITE_A_README_POSIX_ONLY=ON -DWRITE_A_README_TESTS=OFF" \
  "macos-x86_64-posix macos-x86_64 -DWRITE_A_README_POSIX_ONLY=ON -DWRITE_A_README_TESTS=OFF"; do
  read -r -a settings <<<"$form"
  preset=${settings[0]}
  start=$SECONDS
  { cmake --preset "${settings[1]}" -B "build/$preset" "${settings[@]:2}" &&
    cmake --build "build/$preset"; } >"build/$preset.log" 2>&1 ||
    { cat "build/$preset.log"; echo "FAILED: the $preset build" >&2; exit 1; }
  case $preset in
    macos-aarch64*) processor=arm64 ;;
    *) processor=x86_64 ;;
  esac
  tests/macos_programs.py "$processor" "$minimum" "build/$preset/bin/readme_action" \
    "build/$preset/bin/readme_action_report"
  echo "$preset: the programs and $(find "build/$preset/bin" -name '*_test' | wc -l) test programs built in $((SECONDS - start)) s"
done
