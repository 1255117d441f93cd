#!/usr/bin/env bash
# Checks the .deb and the .tar.gz that a package build made (BUILD_DIR/release), unpacks them into
# temporary roots and runs both programs from there, through EMULATOR when they are built for
# another machine, comparing what they write byte for byte. The notices and the bills of materials
# of both are checked against the packages that installed the files the programs' link maps name;
# the .tar.gz's programs must be static PIEs on musl, hardened, carrying nothing of glibc.
# Usage: package_test.sh BUILD_DIR VERSION DEBIAN_VERSION DEBIAN_ARCHITECTURE [EMULATOR...]
set -euo pipefail
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian's dpkg-dev has it)"
done
for tool in cpack tar readelf; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
(($# >= 4)) || { echo "usage: $0 BUILD_DIR VERSION DEBIAN_VERSION DEBIAN_ARCHITECTURE [EMULATOR...]" >&2; exit 2; }
build=$1 version=$2 deb_version=$3 architecture=$4
shift 4
emulator=("$@")
[ -n "$architecture" ] || skip "the build found no Debian architecture for its target"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The artefacts of the build's package step; their modes under the strictest umask are the
# reproducibility check's, which builds them under umask 077 too.
release=$build/release
[ -d "$release" ] || fail "$release is missing: the package step comes first"
deb=$(ls "$release"/*.deb)
tgz=$(ls "$release"/*.tar.gz)
sums=$(ls "$release"/*.SHA256SUMS)
# A package build's artefacts each have their bill of materials beside them; the package test of
# another build makes none.
boms=()
if ls "$release"/*.cdx.json >/dev/null 2>&1; then boms=("$deb.cdx.json" "$tgz.cdx.json"); fi
[ "$(ls "$release" | wc -l)" = $((3 + ${#boms[@]})) ] ||
  fail "the release directory holds other files than the artefacts: $(ls "$release")"
[ "$(basename "$sums")" = "$(basename "$tgz" .tar.gz).SHA256SUMS" ] || fail "sums named $sums"
(cd "$release" && sha256sum --quiet -c "$(basename "$sums")") || fail "$sums does not match"
[ "$(wc -l <"$sums")" = 2 ] || fail "$sums does not list both artefacts"
for artefact in "$deb" "$tgz" "$sums" "${boms[@]}"; do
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
# Every package it depends on is one of the target architecture's own archive, as a native build
# names it: no cross toolchain's copy (PACKAGE-ARCH-cross, which only a build machine has), no
# other architecture's qualifier; and, where apt knows that architecture's archive, one it holds.
archive_known=false
if apt-cache show --no-all-versions "libc6:$architecture" >/dev/null 2>&1; then archive_known=true; fi
for dependency in $(field Depends | tr ',|' '\n\n' | sed -nE 's/^ *([^ (]+).*/\1/p'); do
  case $dependency in
    *-cross | *:*) fail "the .deb depends on $dependency, no package of $architecture's own archive: '$(field Depends)'" ;;
  esac
  if [ "$archive_known" = true ]; then
    apt-cache show --no-all-versions "$dependency:$architecture" >/dev/null 2>&1 ||
      fail "the .deb depends on $dependency, which $architecture's archive does not hold"
  fi
done
[ "$archive_known" = true ] ||
  echo "apt knows no archive of $architecture: the .deb's dependencies checked by their names alone"

# The files of others the programs described by the link maps $@ carry: archives whose members
# were taken, and object files that lld names with a section, but for the project's own (named
# by relative paths), each as the path it resolves to.
linked_files() {
  grep -ohE '[^ ()]+\.a\(|[^ ()]+\.o:\(' "$@" | sed -E 's/:?\($//' | { grep '^/' || true; } |
    { grep -v 'libwrite_a_readme\.a$' || true; } | xargs -r realpath -m | sort -u
}
# The Debian package that installed each file on standard input, as "PACKAGE FILE".
owners() {
  local file owner
  while read -r file; do
    owner=$(dpkg-query -S "$file" 2>/dev/null | head -n 1 | sed -E 's/: .*//; s/:[^,]*//g') ||
      fail "no package owns $file, which the programs carry"
    [ -n "$owner" ] || fail "no package owns $file, which the programs carry"
    echo "$owner $file"
  done
}
# The families of runtime code in "PACKAGE FILE" lines, by the Debian package that installed each
# file, as dpkg knows it: not by the files' names, which the package build itself goes by.
families() {
  local owner file
  while read -r owner file; do
    case $owner in
      libc6-dev | libc6-dev-*) echo glibc ;;
      musl-dev) echo musl ;;
      libgcc-*-dev | libgcc-*-dev-*) echo gcc ;;
      libstdc++-*-dev | libstdc++-*-dev-* | libc++-*-dev | libc++abi-*-dev | libunwind-*-dev)
        fail "the programs carry the C++ runtime ($file, from $owner)" ;;
      *) fail "$file comes from $owner, whose licence this test does not know" ;;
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
deb_programs=("$build/bin/readme_action" "$build/bin/readme_action_report")
deb_maps=("${deb_programs[0]}.map" "${deb_programs[1]}.map")
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/readme-action/copyright)
deb_families=$(linked_files "${deb_maps[@]}" | owners | families)
check_named "the .deb's copyright" "$copyright" "$deb_families"
# They load no C++ runtime and no libm: the C library, its loader, and where the target needs
# them, GCC's helpers (32-bit Arm's division).
for program in "${deb_programs[@]}"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ! grep -qE '^lib(stdc\+\+|c\+\+|c\+\+abi|m)\.so' <<<"$needed" ||
    fail "$program loads $(echo $needed)"
done

# The .tar.gz's static programs carry musl's libc.a and nothing of glibc; NOTICE names every
# package whose files they carry, with its copyright file in licences/.
static_maps=("$build"/static/bin/readme_action.map "$build"/static/bin/readme_action_report.map)
tgz_owners=$(linked_files "${static_maps[@]}" | owners)
tgz_families=$(families <<<"$tgz_owners")
! grep -qx glibc <<<"$tgz_families" ||
  fail "the static programs carry glibc: $(grep '^libc6-dev' <<<"$tgz_owners" | tr '\n' ' ')"
grep -qE '^musl-dev /.*/libc\.a$' <<<"$tgz_owners" ||
  fail "the static programs carry no libc.a of musl: $(tr '\n' ' ' <<<"$tgz_owners")"
top_name=$(basename "$tgz" .tar.gz)
notice=$(tar -xzOf "$tgz" "$top_name/NOTICE")
for package in $(cut -d' ' -f1 <<<"$tgz_owners" | sort -u); do
  grep -qE "^- .* of $package \(" <<<"$notice" || fail "NOTICE does not name $package"
  tar -tzf "$tgz" "$top_name/licences/$package" >/dev/null 2>&1 ||
    fail "the archive lacks licences/$package"
done
! grep -qiE 'LGPL|GNU C Library|relink' <<<"$notice" || fail "NOTICE still speaks of glibc: $notice"
! tar -tzf "$tgz" | grep -qE '/relink/|\.o$|licences/LGPL' || fail "the archive still carries glibc's kit"

# Each bill of materials against its programs' link maps and symbols: every Debian package whose
# files the link put into the programs is a component of the artefact's bill. What goes in: the
# object files taken whole, which GNU ld loads ("LOAD FILE.o") and lld names with a section,
# the archives whose members were taken, and the shared libraries loaded whose soname a program
# needs, by the package that holds them or, for a cross toolchain's copy (PACKAGE-ARCH-cross), by
# the target's PACKAGE, which the .deb's dependencies name. A shared library loaded but not
# needed, a linker script and an archive none of whose members were taken put nothing in them.
# The package that installed the file $1, by the path as the map names it or as it resolves.
package_of() {
  local path owner
  for path in "$(realpath -m -s "$1")" "$(realpath -m "$1")"; do
    owner=$(dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion by' | sed -nE '1s/^([^:, ]+).*/\1/p') || true
    if [ -n "$owner" ]; then echo "$owner"; return; fi
  done
  fail "no package owns $1, which the programs carry"
}
# "PACKAGES FILE" for each file of others that the link maps $3... show going into the programs
# $2 (a space-separated list) on the Debian architecture $1, PACKAGES the package's names that
# stand for it ("libc6-armhf-cross|libc6").
carried() {
  local arch=$1 needed="" program file soname owner
  for program in $2; do
    needed+=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')$'\n'
  done
  shift 2
  { linked_files "$@"; sed -nE 's|^LOAD (/[^ ]+\.o)$|\1|p' "$@" | xargs -r realpath -m; } | sort -u |
    while read -r file; do
      owner=$(package_of "$file")
      echo "$owner $file"
    done
  sed -nE 's|^LOAD (/[^ ]+)$|\1|p' "$@" | { grep -vE '\.(o|a)$' || true; } | sort -u | while read -r file; do
    soname=$(readelf -dW "$file" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') || true
    if [ -n "$soname" ] && grep -qxF "$soname" <<<"$needed"; then
      owner=$(package_of "$file")
      if [ "${owner%-"$arch"-cross}" != "$owner" ]; then owner+="|${owner%-"$arch"-cross}"; fi
      echo "$owner $file"
    fi
  done
}
# The bill $1 names a package of each "PACKAGES FILE" line on standard input, and where the
# programs $2 define functions of the C++ library's namespace std (its templates, such as
# std::__introsort_loop, compiled in from its headers), the package of those headers.
check_bill() {
  local bill=$1 names owners file program
  names=$(python3 -c 'import json, sys
for component in json.load(open(sys.argv[1]))["components"]:
    if component["type"] == "library": print(component["name"])' "$bill") || fail "cannot read $bill"
  while read -r owners file; do
    grep -qxF -e "${owners//|/$'\n'}" <<<"$names" ||
      fail "$(basename "$bill") does not name ${owners//|/ or }, whose $file the programs carry"
  done
  for program in $2; do
    if readelf -sW "$program" |
      awk '$4 == "FUNC" && $7 != "UND" && $8 ~ /^_ZN?K?St/ { found = 1 } END { exit !found }'; then
      grep -qE '^lib(stdc\+\+|c\+\+)-[0-9]+-dev(-[a-z0-9]+-cross)?$' <<<"$names" ||
        fail "$(basename "$bill") names no C++ library's headers, whose code $program carries"
    fi
  done
}
if ((${#boms[@]})); then
  command -v python3 >/dev/null || fail "python3, which made the bills, is missing"
  static_programs="$build/static/bin/readme_action $build/static/bin/readme_action_report"
  carried "$architecture" "${deb_programs[*]}" "${deb_maps[@]}" >"$work/deb-carried"
  check_bill "$deb.cdx.json" "${deb_programs[*]}" <"$work/deb-carried"
  carried "$architecture" "$static_programs" "${static_maps[@]}" >"$work/tgz-carried"
  check_bill "$tgz.cdx.json" "$static_programs" <"$work/tgz-carried"
  echo "the bills name the packages of what the programs carry:" \
    "$(basename "$deb"): $(cut -d' ' -f1 "$work/deb-carried" | sort -u | paste -sd' ');" \
    "$(basename "$tgz"): $(cut -d' ' -f1 "$work/tgz-carried" | sort -u | paste -sd' ')"
fi
# Static PIEs, hardened: a position-independent executable without an interpreter, with its
# dynamic section for its own relocations, a read-only relocation table and immediate binding.
for program in "$build"/static/bin/readme_action "$build"/static/bin/readme_action_report; do
  readelf -hW "$program" | grep -qE 'Type: +DYN ' || fail "$program is not position-independent"
  headers=$(readelf -lW "$program")
  ! grep -q INTERP <<<"$headers" || fail "$program names an interpreter: it is not static"
  grep -q GNU_RELRO <<<"$headers" || fail "$program has no read-only relocations"
  grep -q DYNAMIC <<<"$headers" || fail "$program has no dynamic section: not a static PIE"
  readelf -dW "$program" | grep -qE 'BIND_NOW|FLAGS_1.*NOW' || fail "$program binds lazily"
done

# Modes and owners, whatever the umask of the build.
listing=$(dpkg-deb -c "$deb"; tar -tvzf "$tgz")
if grep -vE '^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) (root/root|0/0) ' <<<"$listing"; then
  fail "entries above have another mode or owner"
fi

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

run() { "${emulator[@]}" "$@"; }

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
for program in "$top"/bin/*; do
  cmp -s <(readelf -lW "$program" | grep -E 'LOAD|RELRO') \
    <(readelf -lW "$build/static/bin/$(basename "$program")" | grep -E 'LOAD|RELRO') ||
    fail "$program in the .tar.gz is not the static program built on musl"
done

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
(cd "$release" && bash -euo pipefail -c "$(as_written 1)") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the archive's install commands"; }
[ "$(stat -c '%a %u:%g' "$prefix/bin")" = "$before" ] ||
  fail "the install changed $prefix/bin from $before to $(stat -c '%a %u:%g' "$prefix/bin")"
check_tree "$prefix"
(cd "$release" && bash -euo pipefail -c "$(as_written 1 | head -n 1)"$'\n'"$(as_written 2)") ||
  fail "the archive's uninstall command"
[ -z "$(find "$prefix" -type f)" ] || fail "the uninstall left $(find "$prefix" -type f)"

echo "packages $(basename "$deb") and $(basename "$tgz") install and run"
