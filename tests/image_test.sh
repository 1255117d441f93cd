#!/usr/bin/env bash
# Builds the release (packaging/make_release.sh: the packages, the archives and the container
# images, which also checks them against the sums this commit records), then the images once
# more, and checks them as a container runtime would take them: the two builds' digests are the
# same; README's command loads each index by its name; skopeo reads both indexes and each image's
# architecture, entrypoint, working directory, environment and labels; umoci unpacks each image,
# whose file system must hold exactly the programs and the release archive's notices; and each
# program runs in it as the config says (the entrypoint in the working directory, with the config's
# environment alone: in the unpacked root itself for the build machine's architecture, under qemu
# for the others, which cannot run inside it here), writing and reporting byte for byte what the
# release archive's own programs do. The build machine's images also run under runc from umoci's
# bundle, as a runtime runs them: the config's user, entrypoint and working directory, a workspace
# bind-mounted onto /workspace.
# Usage: image_test.sh   (from the source tree's top; as root, else it skips, saying so)
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
# umoci unpacks an image's files with their owners, and unshare --root and runc need root, which
# CI is.
[ "$(id -u)" = 0 ] || { echo "SKIPPED: the images are unpacked and entered as root only"; exit 0; }
for tool in buildah skopeo umoci unshare runc python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
release=build/release-assets
build=$release/image
name=readme-action
version=$(sed -n 's/^project(write_a_readme VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=$(sed -n 's/^set(WRITE_A_README_VERSION_EPOCH \([0-9]*\))$/\1/p' CMakeLists.txt)
archive=$build/release/$name-$version-oci.tar
sums=$build/release/$name-$version-oci.SHA256SUMS

# Two builds, seconds apart: the second must give the same archive, byte for byte.
packaging/make_release.sh "$release"
first=$(cat "$sums")
sleep 1
cmake --build "$build" --target images
[ "$(cat "$sums")" = "$first" ] || fail "a second build gave $(cat "$sums"), the first $first"
(cd "$build/release" && sha256sum --quiet -c "$(basename "$sums")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The macOS archive's bytes must not hang on the linking machine's processor count (Zig's linker
# hashes in as many chunks as it has processors): the arm64 programs linked again on one
# processor give the same archive.
macos=$release/macos-aarch64
one=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
rm -f "$macos"/bin/readme_action "$macos"/bin/readme_action_report
taskset -c "$one" cmake --build "$macos" >/dev/null
SOURCE_DATE_EPOCH=$epoch packaging/make_macos_archive.sh . "$macos" "$work/macos-one" >/dev/null
cmp "$work/macos-one/$name-$version-macos-arm64.tar.gz" \
  "$release/assets/$name-$version-macos-arm64.tar.gz" ||
  fail "the macOS archive linked on processor $one alone differs from the release's"
# Nor the Windows zip's on the time of the link (Zig's linker dates the PE header with it) or the
# processor count: the x86-64 programs linked again, later and on one processor, give the same zip.
windows=$release/windows-x86_64
rm -f "$windows"/bin/readme_action.exe "$windows"/bin/readme_action_report.exe
taskset -c "$one" cmake --build "$windows" >/dev/null
SOURCE_DATE_EPOCH=$epoch packaging/make_windows_archive.py . "$windows" "$work/windows-one" >/dev/null
cmp "$work/windows-one/$name-$version-windows-x86_64.zip" \
  "$release/assets/$name-$version-windows-x86_64.zip" ||
  fail "the Windows zip linked again on processor $one alone differs from the release's"
mkdir "$work/layout"
tar -xf "$archive" -C "$work/layout"
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# README's command, which loads an index by its name into the local containers' storage (here a
# storage of the test's own).
printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' "$work/graph" "$work/run" \
  >"$work/storage.conf"
for reference in "$name:$version" "$name:$version-report"; do
  (cd "$build/release" && CONTAINERS_STORAGE_CONF=$work/storage.conf \
    skopeo copy -q "oci-archive:$name-$version-oci.tar:$reference" \
    "containers-storage:localhost/$reference") || fail "README's command does not load $reference"
  CONTAINERS_STORAGE_CONF=$work/storage.conf skopeo inspect "containers-storage:localhost/$reference" \
    >/dev/null || fail "$reference is not in the storage as localhost/$reference"
done

index=$(skopeo inspect --raw "oci:$work/layout:$name:$version")
[ "$(json 'd["mediaType"]' <<<"$index")" = application/vnd.oci.image.index.v1+json ] ||
  fail "the layout's $name:$version is not an image index"
[ "$(skopeo inspect --raw "oci:$work/layout:$name:$version-report" | json 'sorted(m["platform"]["architecture"] for m in d["manifests"])')" = \
  "$(json 'sorted(m["platform"]["architecture"] for m in d["manifests"])' <<<"$index")" ] ||
  fail "the report's index holds other platforms than $name:$version's"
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

# Runs the image unpacked in BUNDLE with runc as a runtime runs it, DIRECTORY bind-mounted onto
# its working directory, keeping its standard error in OUT.report and its exit status in OUT.status.
run_runc() {
  local out=$1 bundle=$2 directory=$3 status=0
  python3 - "$bundle/config.json" "$directory" <<'PYTHON'
import json, sys
path, workspace = sys.argv[1:]
config = json.load(open(path))
config["process"]["terminal"] = False
config["mounts"].append({"destination": config["process"]["cwd"], "type": "bind",
                         "source": workspace, "options": ["rbind", "rw"]})
json.dump(config, open(path, "w"))
PYTHON
  runc --root "$work/runc" run --bundle "$bundle" "readme-action-test-$$" </dev/null \
    >/dev/null 2>"$out.report" || status=$?
  echo "$status" >"$out.status"
}
# Whether OUT's run wrote and reported what THEIRS's did, the report's last line (the path) aside,
# which must be PATH.
same_run() {
  local ours=$1 theirs=$2 path=$3 what=$4
  cmp "$ours.readme" "$theirs/README.md" || fail "$what wrote another README.md"
  [ "$(cat "$ours.status")" = "$(cat "$theirs.status")" ] && [ "$(cat "$ours.status")" = 0 ] ||
    fail "$what exited $(cat "$ours.status"), the release's $(cat "$theirs.status")"
  cmp <(sed '$d' "$ours.report") <(sed '$d' "$theirs.report") >/dev/null ||
    fail "$what reported otherwise: $(head -c 300 "$ours.report")"
  [ "$(tail -n 1 "$ours.report")" = "$path" ] || [ ! -s "$ours.report" ] ||
    fail "$what reported the path $(tail -n 1 "$ours.report"), not $path"
}

for platform in $platforms; do
  architecture=${platform%/*}
  variant=""
  [ "$platform" = "$architecture" ] || variant=${platform#*/}
  override=(--override-arch "$architecture")
  [ -z "$variant" ] || override+=(--override-variant "$variant")
  # The release archive the image was made from, beside it, named for the platform's processor.
  processor=$(awk -v platform="$platform" '$8 == platform { print $3 }' cmake/targets.txt)
  release_archive=$build/release/$name-$version-linux-$processor.tar.gz
  mkdir "$work/release-$architecture"
  tar -xzf "$release_archive" -C "$work/release-$architecture"
  top=$(ls -d "$work/release-$architecture"/*/)
  # Each index's image for the platform: readme_action's, then readme_action_report's.
  for program in readme_action readme_action_report; do
    suffix=${program#readme_action}
    suffix=${suffix:+-report}
    tag=$version$suffix-${platform//\//-}
    skopeo copy -q "${override[@]}" "oci:$work/layout:$name:$version$suffix" "oci:$work/layout:$tag"

    # The config, as a runtime reads it.
    config=$(skopeo inspect --config "oci:$work/layout:$tag")
    check() {
      local got
      got=$(json "$1" <<<"$config")
      [ "$got" = "$2" ] || fail "$tag: $1 is '$got', not '$2'"
    }
    check 'd["architecture"]' "$architecture"
    check 'd["os"]' linux
    check 'd.get("variant", "")' "$variant"
    check 'd["config"]["Entrypoint"]' "['/usr/bin/$program']"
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
    check "$labels[\"org.opencontainers.image.created\"]" "$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
    check "$labels[\"org.opencontainers.image.source\"]" \
      "$(sed -n 's/^WRITE_A_README_SOURCE_URL:STRING=//p' "$build/CMakeCache.txt")"

    # The file system: the programs and the archive's notices, nothing else, all root's.
    bundle=$work/bundle-$tag
    umoci unpack --image "$work/layout:$tag" "$bundle" >/dev/null
    rootfs=$bundle/rootfs
    expected=$( (echo usr/bin/readme_action; echo usr/bin/readme_action_report
      cd "$top" && find NOTICE LICENSE licences -type f | sed "s|^|usr/share/doc/$name/|") | sort)
    found=$(cd "$rootfs" && find . -type f | sed 's|^\./||' | sort)
    [ "$found" = "$expected" ] || fail "$tag holds otherwise: $(diff <(echo "$expected") <(echo "$found") | tr '\n' ' ')"
    others=$(cd "$rootfs" && find . ! -type f ! -type d)
    [ -z "$others" ] || fail "$tag holds more than files and directories: $others"
    [ -z "$(find "$rootfs" ! -user 0 -o ! -group 0)" ] || fail "$tag holds files not root's"
    [ -d "$rootfs/workspace" ] && [ -z "$(ls -A "$rootfs/workspace")" ] ||
      fail "$tag has no empty /workspace"
    for each in readme_action readme_action_report; do
      cmp "$rootfs/usr/bin/$each" "$top/bin/$each" || fail "$tag's $each is not the release's"
    done

    # The entrypoint as the config runs it, beside the release archive's own program in a
    # directory of the same entries.
    ours=$work/ours-$tag
    theirs=$work/theirs-$tag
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
    same_run "$ours" "$theirs" "$path" "$tag's $program"
    if [ "$architecture" = "$native" ]; then
      workspace=$work/workspace-$tag
      populate "$workspace"
      run_runc "$ours-runc" "$bundle" "$workspace"
      cp "$workspace/README.md" "$ours-runc.readme" 2>/dev/null ||
        fail "$tag under runc wrote no README.md into the workspace: $(head -c 300 "$ours-runc.report")"
      same_run "$ours-runc" "$theirs" /workspace "$tag's $program under runc"
      [ "$(stat -c '%u:%g %a' "$workspace/README.md")" = "0:0 644" ] ||
        fail "$tag under runc wrote README.md $(stat -c '%u:%g %a' "$workspace/README.md")"
    fi
  done
  echo "$platform: $(stat -c %s "$rootfs/usr/bin/readme_action") + $(stat -c %s "$rootfs/usr/bin/readme_action_report") bytes of programs; both images run as the release's programs do${runner[*]:+ (under ${runner[*]})}"
done
echo "the images match the release archives, and two builds gave $(cat "$sums")"
