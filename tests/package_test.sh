#!/usr/bin/env bash
# Builds the .deb and the .tar.gz from a build tree, checks their contents, unpacks them into
# temporary roots and runs both programs from there, through EMULATOR when they are built for
# another machine, comparing what they write byte for byte.
# Usage: package_test.sh BUILD_DIR STATIC(ON|OFF) VERSION DEBIAN_ARCHITECTURE [EMULATOR...]
set -euo pipefail
build=$1 static=$2 version=$3 architecture=$4
shift 4
emulator=("$@")
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in cpack dpkg-deb tar; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
tgz=$(ls "$work"/out/*.tar.gz)
(cd "$work/out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(basename "$deb")" = "readme-action_${version}_${architecture}.deb" ] || fail "deb name $deb"
case $(basename "$tgz") in
  "readme-action-$version-linux-"*.tar.gz) ;;
  *) fail "archive name $tgz" ;;
esac

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = readme-action ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"
[ "$(field Architecture)" = "$architecture" ] || fail "architecture $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
if [ "$static" = ON ]; then
  [ -z "$(field Depends)" ] || fail "static programs depend on $(field Depends)"
fi

# Modes and owners, whatever the umask of the build.
listing=$(dpkg-deb -c "$deb"; tar -tvzf "$tgz")
if grep -vE '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) (root/root|0/0) ' <<<"$listing"; then
  fail "entries above have another mode or owner"
fi

run() { "${emulator[@]}" "$@"; }

# Runs the programs found under $1/usr or $1 in fresh directories.
check_tree() {
  local bin=$1/bin man=$1/share/man/man1
  for page in readme_action.1 readme_action_report.1; do
    [ -f "$man/$page.gz" ] || fail "$man/$page.gz is missing"
    zcat "$man/$page.gz" | grep -q "write_a_readme $version" ||
      fail "$page does not name version $version"
  done
  local dir status
  dir=$(mktemp -d "$work/run.XXXXXX")
  (cd "$dir" && run "$bin/readme_action" >"$work/out.txt" 2>"$work/err.txt") || fail "readme_action failed"
  [ "$(od -An -c "$dir/README.md")" = "$(printf '# Readme' | od -An -c)" ] || fail "README.md content"
  [ ! -s "$work/out.txt" ] && [ ! -s "$work/err.txt" ] || fail "readme_action printed something"

  dir=$(mktemp -d "$work/run.XXXXXX")
  printf 'hello\n' >"$dir/greeting"
  (cd "$dir" && export PWD="$dir" && run "$bin/readme_action_report" >"$work/out.txt" 2>"$work/err.txt") ||
    fail "readme_action_report failed"
  printf 'ran stuff\n# Readme\nhello\n\n%s\n' "$dir" >"$work/expected.txt"
  cmp "$work/err.txt" "$work/expected.txt" || fail "the report differs"
  [ ! -s "$work/out.txt" ] || fail "readme_action_report wrote to standard output"

  dir=$(mktemp -d "$work/run.XXXXXX")
  mkdir "$dir/README.md"
  status=0
  (cd "$dir" && run "$bin/readme_action" 2>"$work/err.txt") || status=$?
  [ "$status" = 2 ] || fail "exit status $status for a failed run"
  head -n 1 "$work/err.txt" | grep -qx 'panic: open README.md: is a directory' || fail "panic text"
}

mkdir "$work/deb-root"
dpkg -x "$deb" "$work/deb-root"
check_tree "$work/deb-root/usr"

mkdir "$work/tgz-root"
tar -xzf "$tgz" -C "$work/tgz-root"
top=$(ls -d "$work"/tgz-root/*)
[ -f "$top/README.md" ] && [ -f "$top/LICENSE" ] || fail "the archive lacks README.md or LICENSE"
check_tree "$top"
echo "packages $(basename "$deb") and $(basename "$tgz") install and run"
