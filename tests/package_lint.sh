#!/usr/bin/env bash
# Builds the .deb from a build tree and checks that lintian finds nothing to say of it, but for
# its notice that it runs as root.
# Usage: package_lint.sh BUILD_DIR
set -euo pipefail
build=$1
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAILED: cpack" >&2; exit 1; }
said=$(lintian --pedantic --display-info "$work"/out/*.deb 2>&1 | grep -v 'running with root privileges' || true)
if [ -n "$said" ]; then
  echo "FAILED: lintian: $said" >&2
  exit 1
fi
echo "lintian finds nothing to say of $(basename "$work"/out/*.deb)"
