#!/usr/bin/env bash
# Builds both programs for every target the project has a toolchain for, with warnings as errors,
# side by side, and checks the Debian architecture each build takes from its target's triplet
# against Debian's own name for it. The targets whose whole suite runs in CI are built there; the
# rest only here.
# Usage: tests/cross_builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# preset, then Debian's name of its architecture.
targets=(
  "i686 i386" "arm64 arm64" "s390x s390x" "armhf armhf"
  "programs-armel armel" "programs-ppc64el ppc64el" "programs-riscv64 riscv64"
  "programs-mips64el mips64el" "programs-mipsel mipsel"
)
logs=$(mktemp -d)
pids=()
for target in "${targets[@]}"; do
  read -r preset _ <<<"$target"
  case $preset in
    programs-*) (cmake --workflow --preset "$preset") >"$logs/$preset.log" 2>&1 & ;;
    # Configured only: their workflows build and test them beside this check.
    *) (cmake --preset "$preset" -B "build/names-$preset") >"$logs/$preset.log" 2>&1 & ;;
  esac
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  read -r preset expected <<<"${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    echo "FAILED: $preset"; tail -n 30 "$logs/$preset.log"; status=1; continue
  fi
  case $preset in programs-*) build=build/$preset ;; *) build=build/names-$preset ;; esac
  found=$(sed -n 's/^WRITE_A_README_DEBIAN_ARCHITECTURE:INTERNAL=//p' "$build/CMakeCache.txt")
  if [ "$found" = "$expected" ]; then
    echo "$preset: $found"
  else
    echo "FAILED: $preset is named '$found', not '$expected'"; status=1
  fi
done
exit "$status"
