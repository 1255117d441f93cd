#!/usr/bin/env bash
# Times the action as the hosted runner runs it (tests/action_runner.mjs: its steps in order,
# each as its if: says, its expressions evaluated by GitHub's own evaluator): the inputs' check;
# the release step; where it names no programs, the install and build steps; then the Run step
# writing README.md. Two ways: `uses: owner/repo@v1`, the action's checkout under the runner's _actions/,
# its commit recording the archive's sum, the release served on 127.0.0.1; and `uses: ./`, a fresh
# copy of the checkout with nothing built (the tools already installed). Prints each way's wall
# time and how it took its programs, RUNS times. ACTION_YML (default: this tree's) is the action to
# time, so that another commit's can be put beside it.
# Usage: bench/action_paths.sh ARCHIVE [RUNS [ACTION_YML]]   (ARCHIVE: this machine's release archive)
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$(realpath "$1")
runs=${2:-3}
action_yml=$(realpath "${3:-action.yml}")
name=$(basename "$archive")
version=$(sed -n 's/^project(write_a_readme VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
node=$(command -v node)
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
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
# The action at $1 as the runner runs it, README.md going to $2, the action's repository and ref
# as the runner gives them in $3 (empty for uses: ./). Sets `how`: "download" or "build".
run_action() {
  local action=$1 workspace=$2 repository=$3
  env -i PATH="$PATH" HOME="$work" RUNNER_OS=Linux RUNNER_ARCH="$arch" RUNNER_TEMP="$work/temp" \
    GITHUB_SERVER_URL="http://127.0.0.1:$port" GITHUB_ACTION_PATH="$action" \
    GITHUB_WORKSPACE="$workspace" "$node" tests/action_runner.mjs "$action_yml" "$work/record" \
    github.action_repository="$repository" github.action_ref=v1 github.action_path="$action" \
    github.workspace="$workspace" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
  how=download
  ! grep -qx "build ran 0" "$work/record/steps" || how=build
}
for run in $(seq "$runs"); do
  mkdir -p "$work/temp" "$work/released-$run" "$work/local-$run"
  # uses: owner/repo@v1: the whole checkout, as the runner keeps it, recording the archive's sum.
  action=$work/runner/_actions/owner/repo/v1
  rm -rf "$action"
  mkdir -p "$action"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$action"
  (cd "$(dirname "$archive")" && sha256sum "$name") >"$action/packaging/release.SHA256SUMS"
  start=$(date +%s%N)
  run_action "$action" "$work/released-$run" owner/repo
  released=$((($(date +%s%N) - start) / 1000000))
  released_how=$how
  # uses: ./: a fresh copy of the checkout, nothing built.
  copy=$work/checkout-$run
  mkdir -p "$copy"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
  start=$(date +%s%N)
  run_action "$copy" "$work/local-$run" ""
  local_time=$((($(date +%s%N) - start) / 1000000))
  echo "run $run: uses: owner/repo@v1 $released ms ($released_how); uses: ./ $local_time ms ($how)" \
    "(CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-default})"
  rm -rf "$copy" "$work/temp"
done
