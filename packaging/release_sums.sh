#!/usr/bin/env bash
# Compares the sums of a release's built assets (SHA256SUMS, as packaging/make_release.sh writes
# it) with those the source tree records for its version (packaging/release.SHA256SUMS), for the
# .debs, the archives and the Windows zips. Where the tree records this version, every one must
# match; where they differ, it says what to do: record the new sums while the version is not yet
# released, and raise the version once its tag (vX.Y.Z) exists, since the released sums, which
# the action's commits check downloads against, must never change. Where the tree records another
# version, it prints the command that records these; with CHECK=required, that fails.
# Usage: [CHECK=required] packaging/release_sums.sh SOURCE_DIR VERSION SHA256SUMS
set -euo pipefail
(($# == 3)) || { echo "usage: $0 SOURCE_DIR VERSION SHA256SUMS" >&2; exit 2; }
source_dir=$1 version=$2 sums=$3
committed=$source_dir/packaging/release.SHA256SUMS
built=$(grep -E '\.(deb|tar\.gz|zip)$' "$sums")
record="grep -E '\\.(deb|tar\\.gz|zip)\$' $sums >packaging/release.SHA256SUMS && packaging/gitlab_component.py"
if grep -qF -- "-$version-" "$committed" 2>/dev/null || grep -qF -- "_$version-" "$committed" 2>/dev/null; then
  if [ "$built" = "$(cat "$committed")" ]; then
    echo "-- every .deb, archive and zip is the one packaging/release.SHA256SUMS records"
    exit 0
  fi
  echo "FAILED: the assets of $version are not those whose sums packaging/release.SHA256SUMS records:" >&2
  diff <(cat "$committed") <(echo "$built") >&2 || true
  if git -C "$source_dir" rev-parse -q --verify "refs/tags/v$version" >/dev/null 2>&1; then
    echo "v$version is released, and its sums stay as they are. If the change is meant, raise the" >&2
    echo "version in CMakeLists.txt (project() and WRITE_A_README_VERSION_EPOCH), then build again" >&2
    echo "and record the new version's sums." >&2
  else
    echo "If the change is meant, record the new sums (v$version is not tagged yet):" >&2
    echo "  $record" >&2
  fi
  exit 1
elif [ "${CHECK:-}" = required ]; then
  echo "FAILED: packaging/release.SHA256SUMS records no sums for $version" >&2
  exit 1
else
  echo "-- packaging/release.SHA256SUMS records no sums for $version; to release it, record these:"
  echo "  $record"
fi
