#!/usr/bin/env bash
# The Windows programs: compiled and linked by Zig for x86-64 and 64-bit Arm (with the tests'
# helper), each program checked to be a console program of its processor that loads KERNEL32.dll
# and msvcrt.dll alone and stays under 128 KiB; then the Windows cases (tests/windows_cases.mjs)
# run on the x86-64 programs under wine, in a wine prefix of this run's own, whose server is ended
# however the run ends.
# Usage: tests/windows_suite.sh
set -euo pipefail
cd "$(dirname "$0")/.."

objdump=$(command -v llvm-objdump || ls /usr/bin/llvm-objdump-* 2>/dev/null | sort -V | tail -n 1 ||
  true)
if [ -z "$objdump" ]; then
  echo "FAILED: no llvm-objdump to read the programs' imports (.ci/install installs llvm)" >&2
  exit 1
fi

mkdir -p build
for preset in windows-x86_64 windows-aarch64; do
  start=$SECONDS
  { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"build/$preset.log" 2>&1 ||
    { cat "build/$preset.log"; echo "FAILED: the $preset build" >&2; exit 1; }
  case $preset in
    windows-x86_64) format=coff-x86-64 ;;
    windows-aarch64) format=coff-arm64 ;;
  esac
  for program in build/"$preset"/bin/{readme_action,readme_action_report}.exe; do
    headers=$("$objdump" -p "$program")
    fault=
    grep -q "file format $format\$" <<<"$headers" ||
      fault="is not $format: $(grep 'file format' <<<"$headers")"
    grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" ||
      fault="is not a console program: $(grep '^Subsystem' <<<"$headers")"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort | paste -sd ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll" ] ||
      fault="loads $imports, not KERNEL32.dll and msvcrt.dll alone"
    size=$(stat -c %s "$program")
    ((size < 131072)) || fault="is $size bytes, not under 128 KiB"
    [ -z "$fault" ] || { echo "FAILED: $program $fault" >&2; exit 1; }
    echo "$program: $format, a console program, loads $imports, $size bytes"
  done
  echo "$preset: built and checked in $((SECONDS - start)) s"
done

if [ "$(uname -m)" != x86_64 ]; then
  echo "SKIPPED: the Windows cases under wine: this machine is $(uname -m)," \
    "and wine runs x86-64 programs on x86-64 alone"
  exit 0
fi
command -v wine >/dev/null ||
  { echo "FAILED: no wine to run the Windows cases under (.ci/install installs wine)" >&2; exit 1; }
scratch=$(mktemp -d)
prefix=$scratch/wine
# The driver ends its wine servers itself, at its end and at its deadline; this is for a driver
# that was itself ended.
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
timeout -k 10 330 node tests/windows_cases.mjs --programs build/windows-x86_64/bin --wine \
  --wine-prefix "$prefix" --deadline 300
