#!/usr/bin/env bash
# Times the action's two ways to its programs, each step as the hosted runner runs it: the
# release's archive downloaded from a release page served on 127.0.0.1 and checked (warm: a
# release serves the runner), against the build from source in a fresh copy of the checkout with
# nothing built (cold: no release serves it; the tools are already installed). Each way ends with
# the Run step writing README.md. Prints the wall time of each, RUNS times.
# Usage: bench/action_paths.sh ARCHIVE [RUNS]   (ARCHIVE: this machine's release archive)
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$(realpath "$1")
runs=${2:-3}
name=$(basename "$archive")
version=$(sed -n 's/^project(write_a_readme VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for id in release tools build run; do
  tests/action_step.py "$id" >"$work/$id.sh"
done
mkdir -p "$work/site/owner/repo/releases/download/v$version"
cp "$archive" "$work/site/owner/repo/releases/download/v$version/"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$port" >/dev/null 2>&1 &
server=$!
sleep 1
case $name in
  *-x86_64.tar.gz) arch=X64 ;;
  *-aarch64.tar.gz) arch=ARM64 ;;
  *) arch=ARM ;;
esac
# The build step runs in the action's checkout (its working-directory), the others here.
step() {
  local script=$1 action=$2 directory=$3 bin=${4:-} here=$PWD
  [ "$script" != build ] || here=$action
  (cd "$here" && env -i PATH="$PATH" HOME="$work" RUNNER_OS=Linux RUNNER_ARCH="$arch" RUNNER_TEMP="$work/temp" \
    GITHUB_SERVER_URL="http://127.0.0.1:$port" GITHUB_ACTION_REPOSITORY=owner/repo \
    GITHUB_ACTION_PATH="$action" GITHUB_OUTPUT="$work/output" READMEACTION_REPORT=false \
    READMEACTION_DIRECTORY="$directory" READMEACTION_BIN="$bin" \
    bash --noprofile --norc -eo pipefail "$work/$script.sh") >"$work/log" 2>&1 ||
    { cat "$work/log"; exit 1; }
}
for run in $(seq "$runs"); do
  # Warm: the action's checkout records the archive's sum.
  action=$work/action-$run
  mkdir -p "$action/packaging" "$work/temp" "$work/warm-$run"
  cp CMakeLists.txt "$action/"
  (cd "$(dirname "$archive")" && sha256sum "$name") >"$action/packaging/release.SHA256SUMS"
  : >"$work/output"
  start=$(date +%s%N)
  step release "$action" "$work/warm-$run"
  step run "$action" "$work/warm-$run" "$(sed -n 's/^bin=//p' "$work/output")"
  warm=$((($(date +%s%N) - start) / 1000000))
  # Cold: a fresh copy of the checkout, nothing built.
  copy=$work/checkout-$run
  mkdir -p "$copy" "$work/cold-$run"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
  start=$(date +%s%N)
  step tools "$copy" "$work/cold-$run"
  step build "$copy" "$work/cold-$run"
  step run "$copy" "$work/cold-$run" "$copy/build/release/bin"
  cold=$((($(date +%s%N) - start) / 1000000))
  echo "run $run: download and check $warm ms; build from source $cold ms (CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-default})"
  rm -rf "$copy" "$work/temp"
done
