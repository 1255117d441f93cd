#!/usr/bin/env bash
# Builds the container images: for each architecture this machine can build the static programs for,
# the release archive (by the package presets, in their own trees, build/PRESET, where the package
# workflows build them: a tree they built is only brought up to date), and from it two OCI images
# holding the two programs in /usr/bin, the archive's notices under /usr/share/doc/readme-action/
# and an empty /workspace, nothing else: one whose entrypoint is readme_action, one whose entrypoint
# is readme_action_report, for runners that take an image's entrypoint and no command; then an index
# over each kind. buildah makes them without a daemon, in a storage of its own under BUILD_DIR that
# it removes once done, and they are exported as one OCI image layout archive into
# BUILD_DIR/release, beside each architecture's .deb and archive and the layout's sums, its two
# indexes named readme-action:VERSION and readme-action:VERSION-report, so that a runtime loads them
# by those names. Every date in them is SOURCE_DATE_EPOCH, and every file is owned by root with a
# fixed mode, so that two builds give the same digests.
# Usage: SOURCE_DATE_EPOCH=T make_images.sh SOURCE_DIR BUILD_DIR VERSION REVISION SOURCE_URL
set -euo pipefail
(($# == 5)) || { echo "usage: $0 SOURCE_DIR BUILD_DIR VERSION REVISION SOURCE_URL" >&2; exit 2; }
source_dir=$1 build=$2 version=$3 revision=$4 url=$5
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH is the images\' date}
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
name=readme-action
out=$build/release
work=$build/image-work
buildah=(buildah --root "$work/storage" --runroot "$work/run" --storage-driver vfs)
# buildah's storage keeps directories of mode 0555, which only their owner's chmod lets anyone
# remove (root's rm does without): what a build leaves must not stop the next, nor `rm -rf build`.
remove_work() {
  if [ -d "$work" ]; then
    "${buildah[@]}" rm --all >/dev/null 2>&1 || true
    chmod -R u+rwX "$work" 2>/dev/null || true
    rm -rf "$work"
  fi
}
remove_work
rm -rf "$out"
mkdir -p "$out" "$work"
trap remove_work EXIT

# Each target of cmake/targets.txt with an image: the configure preset of its release archive
# (package for the build machine's own, release-NAME for another), its OCI platform, and the
# cross compiler it needs (none for the build machine's own).
native=$(dpkg --print-architecture)
targets=()
while read -r target triplet _ debian _ _ _ platform _; do
  case $target:$platform in \#*|:*|*:-|*:) continue ;; esac
  if [ "$debian" = "$native" ]; then
    targets+=("package $platform -")
  else
    targets+=("release-$target $platform $triplet-g++")
  fi
done <"$source_dir/cmake/targets.txt"

"${buildah[@]}" manifest create "$name:$version" >/dev/null
"${buildah[@]}" manifest create "$name:$version-report" >/dev/null
built=()
for target in "${targets[@]}"; do
  read -r preset platform compiler <<<"$target"
  architecture=${platform%/*}
  variant=""
  [ "$platform" = "$architecture" ] || variant=${platform#*/}
  [ "$compiler" != - ] || compiler=""
  if [ -n "$compiler" ] && ! command -v "$compiler" >/dev/null; then
    [ "$architecture" != arm64 ] || { echo "the arm64 image needs $compiler" >&2; exit 1; }
    echo "-- no $architecture image: $compiler is not installed"
    continue
  fi
  tree=$source_dir/build/$preset
  log=$work/$architecture.log
  { cmake -S "$source_dir" --preset "$preset" &&
    cmake --build "$tree" &&
    cpack --config "$tree/CPackConfig.cmake" -B "$tree"; } >"$log" 2>&1 ||
    { cat "$log"; echo "the $architecture release archive failed" >&2; exit 1; }
  archive=$(ls "$tree"/release/*.tar.gz)
  # The architecture's packages go beside the images: the release's Linux assets in one place.
  cp "$tree"/release/*.deb "$archive" "$tree"/release/*.cdx.json "$out/"

  # The image's file system: what the archive holds, placed as a distribution would.
  root=$work/root-$architecture
  unpacked=$work/unpacked-$architecture
  mkdir -p "$unpacked" "$root/usr/bin" "$root/usr/share/doc/$name" "$root/workspace"
  tar -xzf "$archive" -C "$unpacked"
  top=$(ls -d "$unpacked"/*/)
  cp "$top"bin/readme_action "$top"bin/readme_action_report "$root/usr/bin/"
  cp -R "$top"NOTICE "$top"LICENSE "$top"licences "$root/usr/share/doc/$name/"
  find "$root" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
  chmod 0755 "$root"/usr/bin/*
  find "$root" -exec touch -h -d "@$epoch" {} +

  # The two images, the same files under two entrypoints.
  for program in readme_action readme_action_report; do
    suffix=${program#readme_action}
    suffix=${suffix:+-report}
    container=$("${buildah[@]}" from --arch "$architecture" ${variant:+--variant "$variant"} scratch)
    "${buildah[@]}" copy --quiet --chown 0:0 "$container" "$root/" / >/dev/null
    "${buildah[@]}" config --os linux --arch "$architecture" ${variant:+--variant "$variant"} \
      --entrypoint "[\"/usr/bin/$program\"]" --cmd '' --workingdir /workspace \
      --env PATH=/usr/bin --user 0:0 \
      --label org.opencontainers.image.title="$name" \
      --label org.opencontainers.image.description="CI step that writes README.md and reports the directory" \
      --label org.opencontainers.image.version="$version" \
      --label org.opencontainers.image.revision="$revision" \
      --label org.opencontainers.image.licenses="MIT AND GPL-3.0-or-later WITH GCC-exception-3.1" \
      --label org.opencontainers.image.source="$url" \
      --label org.opencontainers.image.created="$created" \
      "$container"
    image=$name:$version$suffix-$architecture${variant:+-$variant}
    "${buildah[@]}" commit --quiet --format oci --timestamp "$epoch" --omit-history \
      --identity-label=false "$container" "$image" >/dev/null
    "${buildah[@]}" manifest add --os linux --arch "$architecture" ${variant:+--variant "$variant"} \
      "$name:$version$suffix" "$image" >/dev/null
  done
  built+=("$architecture${variant:+/$variant}")
done

# The index and its images as an OCI image layout, archived with sorted members, one owner and
# the one date.
for index in "$name:$version" "$name:$version-report"; do
  "${buildah[@]}" manifest push --quiet --all --format oci "$index" "oci:$work/layout:$index" \
    >/dev/null
done
layout_archive=$name-$version-oci.tar
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
  --mode=u=rwX,go=rX -cf "$out/$layout_archive" -C "$work/layout" .
# The layout's bill of materials: what the static programs of its images carry.
"$source_dir/packaging/make_sbom.py" image "$out/$layout_archive" "$out"/*.tar.gz.cdx.json
(cd "$out" && sha256sum "$layout_archive" >"$name-$version-oci.SHA256SUMS")
chmod 0644 "$out"/*
echo "-- images for ${built[*]}: $name:$version and $name:$version-report, in $out/$layout_archive"
