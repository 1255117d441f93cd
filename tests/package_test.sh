#!/usr/bin/env bash
# Builds the .deb and the .tar.gz from a build tree, checks their contents, unpacks them into
# temporary roots and runs both programs from there, through EMULATOR when they are built for
# another machine, comparing what they write byte for byte.
# The notices of both are checked against the packages that installed the archives the programs'
# link maps name, and the .tar.gz's relinking kit is used to link the programs again.
# Usage: [CXX=COMPILER LDFLAGS=FLAGS] package_test.sh BUILD_DIR STATIC(ON|OFF) VERSION
#        DEBIAN_VERSION DEBIAN_ARCHITECTURE [EMULATOR...]
set -euo pipefail
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian's dpkg-dev has it)"
done
for tool in cpack tar readelf; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
(($# >= 5)) || { echo "usage: $0 BUILD_DIR STATIC VERSION DEBIAN_VERSION DEBIAN_ARCHITECTURE [EMULATOR...]" >&2; exit 2; }
build=$1 static=$2 version=$3 deb_version=$4 architecture=$5
shift 5
emulator=("$@")
[ -n "$architecture" ] || skip "the build found no Debian architecture for its target"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Under the strictest umask, which must not reach the artefacts' modes.
(umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
! grep -iE 'warning:' "$work/cpack.log" || fail "the package build warned"
[ "$(ls "$work/out/release" | wc -l)" = 3 ] || fail "the release directory holds more than the artefacts: $(ls "$work/out/release")"
deb=$(ls "$work"/out/release/*.deb)
tgz=$(ls "$work"/out/release/*.tar.gz)
sums=$(ls "$work"/out/release/*.SHA256SUMS)
[ "$(basename "$sums")" = "$(basename "$tgz" .tar.gz).SHA256SUMS" ] || fail "sums named $sums"
(cd "$work/out/release" && sha256sum --quiet -c "$(basename "$sums")") || fail "$sums does not match"
[ "$(wc -l <"$sums")" = 2 ] || fail "$sums does not list both artefacts"
for artefact in "$deb" "$tgz" "$sums"; do
  [ "$(stat -c %a "$artefact")" = 644 ] || fail "$artefact has mode $(stat -c %a "$artefact")"
done
[ "$(basename "$deb")" = "readme-action_${deb_version}_${architecture}.deb" ] || fail "deb name $deb"
case $(basename "$tgz") in
  "readme-action-$version-linux-"*.tar.gz) ;;
  *) fail "archive name $tgz" ;;
esac

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = readme-action ] || fail "package name $(field Package)"
[ "$(field Version)" = "$deb_version" ] || fail "version $(field Version), not $deb_version"
[ "$(field Multi-Arch)" = foreign ] || fail "Multi-Arch $(field Multi-Arch)"
[ "$(field Architecture)" = "$architecture" ] || fail "architecture $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
# The .deb's programs use the system's C library, and say so.
grep -qE '(^|, )libc6( |,|$)' <<<"$(field Depends)" || fail "the .deb depends on '$(field Depends)', not libc6"

# The families of runtime code the programs described by the link maps $@ carry, by the Debian
# package that installed each archive the maps name, as dpkg knows it: not by the archives' file
# names, which the package build itself goes by.
families() {
  local archive owner
  grep -ohE '[^ ()]+\.a\(' "$@" | sed 's/($//' | { grep -v 'libwrite_a_readme\.a$' || true; } |
    sort -u |
    while read -r archive; do
      owner=$(dpkg-query -S "$(realpath -m "$archive")" 2>/dev/null | cut -d: -f1) ||
        fail "no package owns $archive, which the programs carry"
      case $owner in
        libc6-dev | libc6-dev-*) echo glibc ;;
        libgcc-*-dev | libgcc-*-dev-*) echo gcc ;;
        libstdc++-*-dev | libstdc++-*-dev-* | libc++-*-dev | libc++abi-*-dev | libunwind-*-dev)
          fail "the programs carry the C++ runtime ($archive, from $owner)" ;;
        *) fail "$archive comes from $owner, whose licence this test does not know" ;;
      esac
    done | sort -u
}
# Each family named in `text` exactly when the programs carry it.
check_named() {
  local what=$1 text=$2 carried=$3 family pattern
  for family in glibc gcc; do
    case $family in
      glibc) pattern='LGPL-2\.1' ;;
      gcc) pattern='GCC-exception-3\.1' ;;
    esac
    if grep -qx "$family" <<<"$carried"; then
      grep -qE "$pattern" <<<"$text" || fail "$what does not name $family, which the programs carry"
    else
      ! grep -qE "$pattern" <<<"$text" || fail "$what names $family, which the programs do not carry"
    fi
  done
}
suffix=""
[ "$static" = ON ] && suffix=_dynamic
deb_programs=("$build/bin/readme_action$suffix" "$build/bin/readme_action_report$suffix")
deb_maps=("${deb_programs[0]}.map" "${deb_programs[1]}.map")
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/readme-action/copyright)
deb_families=$(families "${deb_maps[@]}")
check_named "the .deb's copyright" "$copyright" "$deb_families"
# They load no C++ runtime and no libm: the C library, its loader, and where the target needs
# them, GCC's helpers (32-bit Arm's division) and a sanitizer's runtime.
for program in "${deb_programs[@]}"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ! grep -qE '^lib(stdc\+\+|c\+\+|c\+\+abi|m)\.so' <<<"$needed" ||
    fail "$program loads $(echo $needed)"
done
notice=$(tar -xzOf "$tgz" "$(basename "$tgz" .tar.gz)/NOTICE")
tgz_families=$(families "$build"/bin/readme_action.map "$build"/bin/readme_action_report.map)
check_named "the .tar.gz's NOTICE" "$notice" "$tgz_families"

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
[ -f "$top/README.md" ] && [ -f "$top/LICENSE" ] && [ -f "$top/NOTICE" ] ||
  fail "the archive lacks README.md, LICENSE or NOTICE"
grep -q 'tar -xzf' "$top/README.md" || fail "the archive's README.md does not say how to install it"
check_tree "$top"
if [ "$static" = ON ]; then
  for program in "$top"/bin/*; do
    ! readelf -l "$program" | grep -q INTERP || fail "$program in the .tar.gz is not static"
  done
fi

# The archive's README's commands, as written, but into a scratch /usr/local whose bin is of the
# mode and group Debian gives it: the directories that exist keep theirs, and the uninstall takes
# away what the install put there.
prefix=$work/usr-local
mkdir -p "$prefix/bin"
chmod 2775 "$prefix/bin"
before=$(stat -c '%a %u:%g' "$prefix/bin")
# The scratch prefix is the user's own, so root is never asked for: as_root stays empty.
as_written() {
  "$(dirname "$0")/readme_commands.sh" "$top/README.md" Install "$1" |
    sed -e "s|/usr/local|$prefix|g" -e 's|^as_root=.*|as_root=|'
}
(cd "$work/out/release" && bash -euo pipefail -c "$(as_written 1)") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the archive's install commands"; }
[ "$(stat -c '%a %u:%g' "$prefix/bin")" = "$before" ] ||
  fail "the install changed $prefix/bin from $before to $(stat -c '%a %u:%g' "$prefix/bin")"
check_tree "$prefix"
(cd "$work/out/release" && bash -euo pipefail -c "$(as_written 1 | head -n 1)"$'\n'"$(as_written 2)") ||
  fail "the archive's uninstall command"
[ -z "$(find "$prefix" -type f)" ] || fail "the uninstall left $(find "$prefix" -type f)"

# The relinking kit links the programs again, with the build's compiler (CXX, LDFLAGS).
if [ -d "$top/relink" ]; then
  rm "$top"/bin/*
  "$top/relink/relink.sh" >"$work/relink.log" 2>&1 || { cat "$work/relink.log"; fail "relink.sh"; }
  check_tree "$top"
fi
echo "packages $(basename "$deb") and $(basename "$tgz") install and run"
