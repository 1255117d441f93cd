#!/usr/bin/env bash
# Checks that lintian finds nothing to say of the .deb a package build made (BUILD_DIR/release),
# but for its notice that it runs as root, and that hardening-check finds its programs hardened.
# Usage: package_lint.sh BUILD_DIR
set -euo pipefail
build=$1
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in dpkg-deb lintian hardening-check nm; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
deb=$(ls "$build"/release/*.deb) || fail "no .deb in $build/release: the package step comes first"
said=$(lintian --pedantic --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$said" ] || fail "lintian: $said"

# PIE, stack protector, full RELRO and immediate binding, as hardening-check sees them. Not its
# control-flow check: Debian's C library start files carry no CET property, so no program linked
# against them has one. Not its fortify check, which fails readme_action for calls that no
# fortify level can check (memcpy, read, getcwd and poll of buffers whose size is known only when
# the program runs); that the flag reached the build shows in readme_action_report's checked
# call (__memcpy_chk) instead. Not its branch-protection check, where it has one (Debian 13's): it looks
# for Arm's BTI and PAC property on every architecture, which x86 programs never have, and which
# the linker drops from an arm64 program whose C library start files lack it, as Debian's do.
# Its stack-clash line says "unknown" without failing: it finds the probes only in frames larger
# than a page, and these programs have none.
dpkg -x "$deb" "$work/root"
skips=(--nocfprotection --nofortify)
if grep -q nobranchprotection "$(command -v hardening-check)"; then
  skips+=(--nobranchprotection)
fi
hardening-check "${skips[@]}" "$work"/root/usr/bin/* || fail "hardening-check ${skips[*]}"
nm -D "$work/root/usr/bin/readme_action_report" | grep -q '_chk@' ||
  fail "readme_action_report has no checked calls: _FORTIFY_SOURCE did not reach the build"
echo "lintian finds nothing to say of $(basename "$deb"); hardening-check finds its programs hardened"
