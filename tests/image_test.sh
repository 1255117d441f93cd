#!/usr/bin/env bash
# Builds the container images twice and checks them as a container runtime would take them,
# without one: the two builds' digests are the same; skopeo reads the index and each image's
# architecture, entrypoint, working directory, environment and labels; umoci unpacks each image,
# whose file system must hold exactly the programs and the release archive's notices; and each
# program runs in it as the config says (the entrypoint in the working directory, with the config's
# environment alone: in the unpacked root itself for the build machine's architecture, under qemu
# for the others, which cannot run inside it here), writing and reporting byte for byte what the
# release archive's own programs do.
# Usage: image_test.sh   (from the source tree's top; as root, else it skips, saying so)
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
# umoci unpacks an image's files with their owners, and unshare --root needs root, which CI is.
[ "$(id -u)" = 0 ] || { echo "SKIPPED: the images are unpacked and entered as root only"; exit 0; }
for tool in buildah skopeo umoci unshare python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
build=build/image
name=readme-action
version=$(sed -n 's/^project(write_a_readme VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=$build/release/$name-$version-oci.tar
sums=$build/release/$name-$version-oci.SHA256SUMS

# Two builds, seconds apart: the second must give the same archive, byte for byte.
cmake --workflow --preset image
first=$(cat "$sums")
sleep 1
cmake --build --preset image
[ "$(cat "$sums")" = "$first" ] || fail "a second build gave $(cat "$sums"), the first $first"
(cd "$build/release" && sha256sum --quiet -c "$(basename "$sums")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/layout"
tar -xf "$archive" -C "$work/layout"
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

index=$(skopeo inspect --raw "oci:$work/layout:$version")
[ "$(json 'd["mediaType"]' <<<"$index")" = application/vnd.oci.image.index.v1+json ] ||
  fail "the layout's $version is not an image index"
platforms=$(json '" ".join(m["platform"]["architecture"] + ("/" + m["platform"]["variant"] if m["platform"].get("variant") else "") for m in d["manifests"])' <<<"$index")
echo "the index $(grep -o 'sha256:[0-9a-f]*' "$work/layout/index.json" | head -n 1): $platforms"
grep -qw amd64 <<<"$platforms" && grep -qw arm64/v8 <<<"$platforms" ||
  fail "the index holds $platforms, not amd64 and arm64"

# A directory with a few entries, as a step's working directory: a file, a link to it, a
# directory, and a file without a line end.
populate() {
  mkdir -p "$1/subdirectory"
  printf 'hello\n' >"$1/greeting"
  ln -s greeting "$1/link"
  printf 'no line end' >"$1/tail"
}
# Runs a program from DIRECTORY with the environment PATH=/usr/bin alone, keeping its standard
# error in OUT.report and its exit status in OUT.status.
run_in() {
  local out=$1 directory=$2 status=0
  shift 2
  (cd "$directory" && env -i PATH=/usr/bin "$@" 2>"$out.report") || status=$?
  echo "$status" >"$out.status"
}
native=$(dpkg --print-architecture)

for platform in $platforms; do
  architecture=${platform%/*}
  variant=""
  [ "$platform" = "$architecture" ] || variant=${platform#*/}
  tag=$version-${platform//\//-}
  override=(--override-arch "$architecture")
  [ -z "$variant" ] || override+=(--override-variant "$variant")
  skopeo copy -q "${override[@]}" "oci:$work/layout:$version" "oci:$work/layout:$tag"

  # The config, as a runtime reads it.
  config=$(skopeo inspect --config "oci:$work/layout:$tag")
  check() {
    local got
    got=$(json "$1" <<<"$config")
    [ "$got" = "$2" ] || fail "$platform: $1 is '$got', not '$2'"
  }
  check 'd["architecture"]' "$architecture"
  check 'd["os"]' linux
  check 'd.get("variant", "")' "$variant"
  check 'd["config"]["Entrypoint"]' "['/usr/bin/readme_action']"
  check 'd["config"].get("Cmd")' None
  check 'd["config"]["WorkingDir"]' /workspace
  check 'd["config"]["Env"]' "['PATH=/usr/bin']"
  check 'd["config"]["User"]' 0:0
  labels='d["config"]["Labels"]'
  check "$labels[\"org.opencontainers.image.title\"]" "$name"
  check "$labels[\"org.opencontainers.image.version\"]" "$version"
  check "$labels[\"org.opencontainers.image.revision\"]" "$(git -c safe.directory='*' rev-parse HEAD)"
  check "$labels[\"org.opencontainers.image.licenses\"]" \
    "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1"
  check "$labels[\"org.opencontainers.image.created\"]" \
    "$(date -u -d "@$(git -c safe.directory='*' log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)"
  check "$labels[\"org.opencontainers.image.source\"]" \
    "$(sed -n 's/^WRITE_A_README_SOURCE_URL:STRING=//p' "$build/CMakeCache.txt")"

  # The file system: the programs and the archive's notices, nothing else, all root's.
  umoci unpack --image "$work/layout:$tag" "$work/bundle-$tag" >/dev/null
  rootfs=$work/bundle-$tag/rootfs
  tree=$build/$architecture${variant:+-$variant}
  release=$(ls "$tree"/cpack/release/*.tar.gz)
  mkdir "$work/release-$tag"
  tar -xzf "$release" -C "$work/release-$tag"
  top=$(ls -d "$work/release-$tag"/*/)
  expected=$( (echo usr/bin/readme_action; echo usr/bin/readme_action_report
    cd "$top" && find NOTICE LICENSE licences -type f | sed "s|^|usr/share/doc/$name/|") | sort)
  found=$(cd "$rootfs" && find . -type f | sed 's|^\./||' | sort)
  [ "$found" = "$expected" ] || fail "$platform holds otherwise: $(diff <(echo "$expected") <(echo "$found") | tr '\n' ' ')"
  others=$(cd "$rootfs" && find . ! -type f ! -type d)
  [ -z "$others" ] || fail "$platform holds more than files and directories: $others"
  [ -z "$(find "$rootfs" ! -user 0 -o ! -group 0)" ] || fail "$platform holds files not root's"
  [ -d "$rootfs/workspace" ] && [ -z "$(ls -A "$rootfs/workspace")" ] ||
    fail "$platform has no empty /workspace"
  for program in readme_action readme_action_report; do
    cmp "$rootfs/usr/bin/$program" "$top/bin/$program" || fail "$platform's $program is not the release's"
  done

  # Each program as the config runs it, beside the release archive's own in a directory of the
  # same entries.
  for program in readme_action readme_action_report; do
    ours=$work/ours-$tag-$program
    theirs=$work/theirs-$tag-$program
    populate "$theirs"
    if [ "$architecture" = "$native" ]; then
      populate "$rootfs/workspace"
      run_in "$ours" / unshare --root="$rootfs" --wd=/workspace "/usr/bin/$program"
      cp "$rootfs/workspace/README.md" "$ours.readme"
      rm -rf "${rootfs:?}"/workspace/* "$rootfs/workspace/README.md"
      path=/workspace
      runner=()
    else
      runner=("qemu-$(sed 's/arm64/aarch64/' <<<"$architecture")")
      populate "$ours"
      run_in "$ours" "$ours" "${runner[@]}" "$rootfs/usr/bin/$program"
      cp "$ours/README.md" "$ours.readme"
      path=$ours
    fi
    run_in "$theirs" "$theirs" "${runner[@]}" "$top/bin/$program"
    cmp "$ours.readme" "$theirs/README.md" || fail "$platform's $program wrote another README.md"
    [ "$(cat "$ours.status")" = "$(cat "$theirs.status")" ] && [ "$(cat "$ours.status")" = 0 ] ||
      fail "$platform's $program exited $(cat "$ours.status"), the release's $(cat "$theirs.status")"
    cmp <(sed '$d' "$ours.report") <(sed '$d' "$theirs.report") >/dev/null ||
      fail "$platform's $program reported otherwise"
    [ "$(tail -n 1 "$ours.report")" = "$path" ] || [ ! -s "$ours.report" ] ||
      fail "$platform's $program reported the path $(tail -n 1 "$ours.report"), not $path"
  done
  echo "$platform: $(stat -c %s "$rootfs/usr/bin/readme_action") + $(stat -c %s "$rootfs/usr/bin/readme_action_report") bytes of programs; both run as the release's do"
done
echo "the images match the release archives, and two builds gave $(cat "$sums")"
