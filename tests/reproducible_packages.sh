#!/usr/bin/env bash
# Builds the release packages of the committed tree twice, as two builders' machines would: in
# different directories, one on the disk under umask 022 and one on a tmpfs under umask 077, some
# seconds apart. The .deb, the .tar.gz, their sums and the programs must match byte for byte.
# Usage: tests/reproducible_packages.sh [WORKFLOW]   (default: package)
set -euo pipefail
cd "$(dirname "$0")/.."
workflow=${1:-package}
preset=$(python3 -c 'import json, sys
for w in json.load(open("CMakePresets.json"))["workflowPresets"]:
    if w["name"] == sys.argv[1]:
        print(w["steps"][0]["name"])' "$workflow")

fail() { echo "FAILED: $*" >&2; exit 1; }
disk=$(mktemp -d)
tmpfs=$(mktemp -d -p /dev/shm 2>/dev/null) || fail "no tmpfs at /dev/shm to build on"
trap 'rm -rf "$disk" "$tmpfs"' EXIT
[ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || fail "/dev/shm is not a tmpfs"

# One build of the committed tree in $1 under umask $2; its artefacts go to $1/out.
build() {
  local root=$1/write_a_readme-checkout mask=$2
  mkdir -p "$1/out"
  # A clone, as a builder has: the build takes its date from the last commit.
  (umask "$mask" && git clone -q --no-hardlinks . "$root" &&
    cd "$root" && env -u SOURCE_DATE_EPOCH cmake --workflow --preset "$workflow") \
    >"$1/build.log" 2>&1 || { tail -n 30 "$1/build.log"; fail "the build in $1"; }
  cp "$root/build/$preset"/release/* \
    "$root/build/$preset"/bin/readme_action{,_report}{,_dynamic} "$1/out/"
}

build "$disk" 022
sleep 2
build "$tmpfs" 077

status=0
for artefact in "$disk"/out/*; do
  name=$(basename "$artefact")
  if cmp "$artefact" "$tmpfs/out/$name"; then
    echo "identical: $name"
  else
    status=1
    command -v diffoscope >/dev/null && diffoscope "$artefact" "$tmpfs/out/$name" | head -n 60
  fi
done
cat "$disk"/out/*.SHA256SUMS
[ "$status" = 0 ] || fail "the two builds differ"
echo "$workflow: two builds are identical"
