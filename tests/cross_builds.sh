#!/usr/bin/env bash
# Builds both programs, with warnings as errors, side by side, for every target of
# cmake/targets.txt whose suite no workflow runs (those workflows build theirs), by the one
# programs preset with the target's name; each configure also checks the target's Debian name
# against dpkg-architecture's.
# Usage: tests/cross_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while read -r target _ _ _ _ _ _ _ suite; do
  case $target:$suite in \#*|:*) continue ;; *:-) targets+=("$target") ;; esac
done <cmake/targets.txt
logs=$(mktemp -d)
pids=()
for target in "${targets[@]}"; do
  (cmake --preset programs -B "build/programs-$target" -DWRITE_A_README_TARGET="$target" &&
    cmake --build "build/programs-$target") >"$logs/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "FAILED: $target"; tail -n 30 "$logs/$target.log"; status=1; continue
  fi
  echo "$target: both programs built, $(sed -n 's/^WRITE_A_README_DEBIAN_ARCHITECTURE:INTERNAL=//p' "build/programs-$target/CMakeCache.txt") as Debian names it"
done
((${#targets[@]})) || { echo "FAILED: cmake/targets.txt names no target for this script"; exit 1; }
exit "$status"
