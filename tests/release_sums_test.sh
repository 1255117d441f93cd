#!/usr/bin/env bash
# Runs packaging/release_sums.sh on a small tree that records version 1.0.0's sums, against built
# sums that match, that differ (a Windows zip's alone too) before the version's tag exists and
# after, and for a version the tree does not record, with and without CHECK=required: its status
# and what it advises.
# Usage: tests/release_sums_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
script=$PWD/packaging/release_sums.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/packaging"
recorded="1111111111111111111111111111111111111111111111111111111111111111  readme-action-1.0.0-linux-x86_64.tar.gz
4444444444444444444444444444444444444444444444444444444444444444  readme-action-1.0.0-windows-x86_64.zip
2222222222222222222222222222222222222222222222222222222222222222  readme-action_1.0.0-1_amd64.deb"
echo "$recorded" >"$tree/packaging/release.SHA256SUMS"
git -C "$tree" init -q
git -C "$tree" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m tree
oci="3333333333333333333333333333333333333333333333333333333333333333  readme-action-1.0.0-oci.tar"
echo "$recorded
$oci" >"$work/same"
echo "${recorded/1111/9999}
$oci" >"$work/changed"
echo "${recorded/4444/9999}
$oci" >"$work/zip-changed"
echo "${recorded//1.0.0/1.1.0}" >"$work/newer"

# Each case: its name, the version, the built sums, CHECK, the status, a text the output must
# hold, and one it must not ('-' for none).
while IFS='|' read -r name version built check status holds lacks; do
  [ "$name" != tagged ] || git -C "$tree" tag v1.0.0
  got=0
  CHECK=$check "$script" "$tree" "$version" "$work/$built" >"$work/out" 2>&1 || got=$?
  [ "$got" = "$status" ] || fail "$name: status $got, not $status: $(cat "$work/out")"
  grep -qF -- "$holds" "$work/out" || fail "$name: the output lacks '$holds': $(cat "$work/out")"
  [ "$lacks" = - ] || ! grep -qF -- "$lacks" "$work/out" || fail "$name: the output says '$lacks': $(cat "$work/out")"
  echo "$name: status $status, as it should"
done <<'CASES'
the same sums|1.0.0|same||0|every .deb, archive and zip is the one packaging/release.SHA256SUMS records|FAILED
other sums, not tagged|1.0.0|changed||1|record the new sums (v1.0.0 is not tagged yet):|raise the
another zip, not tagged|1.0.0|zip-changed||1|> 9999444444444444444444444444444444444444444444444444444444444444  readme-action-1.0.0-windows-x86_64.zip|every .deb
tagged|1.0.0|changed||1|v1.0.0 is released, and its sums stay as they are. If the change is meant, raise the|record the new sums
another version|1.1.0|newer||0|records no sums for 1.1.0; to release it, record these:|FAILED
another version, required|1.1.0|newer|required|1|FAILED: packaging/release.SHA256SUMS records no sums for 1.1.0|-
CASES
