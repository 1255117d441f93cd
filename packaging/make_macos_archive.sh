#!/usr/bin/env bash
# Makes the release archive for macOS from a release build tree of the programs for one macOS
# processor (Zig's): the two programs, their manual pages, a README that says how to install
# them, LICENSE, NOTICE and Zig's licence, under one top directory, with sorted members, one
# owner, fixed modes and SOURCE_DATE_EPOCH's date, so that the same sources give the same archive
# wherever they are built.
# Usage: SOURCE_DATE_EPOCH=T make_macos_archive.sh SOURCE_DIR BUILD_DIR OUTPUT_DIR
set -euo pipefail
(($# == 3)) || { echo "usage: $0 SOURCE_DIR BUILD_DIR OUTPUT_DIR" >&2; exit 2; }
source_dir=$1 build=$2 output=$3
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH is the archive\'s date}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The processor as Apple names it.
processor=$(sed -n 's/^WRITE_A_README_ZIG_TARGET:[A-Z]*=\([^-]*\)-macos.*/\1/p' "$build/CMakeCache.txt")
processor=${processor/aarch64/arm64}
[ -n "$version" ] && [ -n "$processor" ] || { echo "$build is not a macOS build tree" >&2; exit 1; }
top=readme-action-$version-macos-$processor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/$top" >/dev/null
# The UUID Zig's linker gives depends on the linking machine's processor count.
"$source_dir/packaging/stable_macos_uuid.py" "$work/$top"/bin/*
# The programs as shipped, checked where nothing here can run them: their load commands and
# signatures.
"$source_dir/tests/macos_programs.py" "$processor" 11.0 "$work/$top"/bin/*
mkdir -p "$work/$top/licences"
cp "$source_dir/LICENSE" "$work/$top/"
zig_dir=$(dirname "$(sed -n 's/^WRITE_A_README_ZIG:[A-Z]*=//p' "$build/CMakeCache.txt")")
cp "$zig_dir/LICENSE" "$work/$top/licences/zig"
sed -e "s/@version@/$version/g" -e "s/@processor@/$processor/g" -e "s/@top@/$top/g" \
  "$source_dir/packaging/tarball-readme-macos.md.in" >"$work/$top/README.md"
cat >"$work/$top/NOTICE" <<EOF
readme-action $version for macOS ($processor): third-party code

bin/readme_action and bin/readme_action_report are the write_a_readme
project's own code, under the MIT licence (LICENSE). They load macOS's own
libSystem, which they do not carry, and carry the compiler routines that
Zig $(sed -n 's/.*"version": "\([^"]*\)".*/\1/p' "$zig_dir/package.json" | head -n 1)'s linker adds to every program it links (compiler-rt),
under Zig's MIT licence: licences/zig.
EOF

find "$work/$top" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
chmod 0755 "$work/$top"/bin/*
find "$work/$top" -exec touch -h -d "@$epoch" {} +
# Files only, as the Linux archives hold them: unpacked into /usr/local, the archive makes the
# directories that are missing and leaves those that exist as they are.
(cd "$work" && find "$top" -type f | LC_ALL=C sort >"$work/members")
tar --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --format=gnu -cf "$work/$top.tar" \
  -C "$work" --no-recursion --verbatim-files-from -T "$work/members"
mkdir -p "$output"
gzip -9n -c "$work/$top.tar" >"$output/$top.tar.gz"
(cd "$output" && sha256sum "$top.tar.gz" >"$top.SHA256SUMS")
chmod 0644 "$output/$top.tar.gz" "$output/$top.SHA256SUMS"
echo "-- $output/$top.tar.gz"
