#!/usr/bin/env bash
# Runs action.yml's steps as the hosted runner runs a composite action's bash steps
# (tests/action_step.py: the runner's variables in the environment, GITHUB_ACTION_REPOSITORY and
# GITHUB_ACTION_REF empty inside the steps, the action's repository and ref only in a step's env:,
# the expressions of a run: script evaluated as the runner evaluates them there), against a
# release served on 127.0.0.1 by a server this test starts, which the action finds through the
# runner's own GITHUB_SERVER_URL:
# - the release's archive downloaded, checked against the sums the action's commit records, and
#   its program run, with the repository given to the step's env: and, where the runner gives
#   none, taken from the action's checkout path;
# - an archive whose sum is not the recorded one refused, with nothing unpacked or run;
# - every reason to build from source instead (no release, no recorded sum, no repository, a
#   processor without an archive) said in the log, and the build then made and run; a Windows
#   runner refused in one message;
# - the install step: no install where nothing is missing, apt-get as root without sudo and
#   through sudo otherwise, a clear stop where CMake, g++ or Apple clang is too old or where
#   neither the tools nor a package manager are there;
# - a job's container, where the expressions name the host's paths and the variables the
#   container's: every step goes by the variables;
# - the Run step, for working directories whose names cd could take otherwise: each must get
#   README.md, nothing else may, and the output must name it.
# Usage: tests/action_steps.sh ARCHIVE   (the release archive of this machine's processor)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
. tests/release_site.sh
case $archive_name in
  *-x86_64.tar.gz) runner_arch=X64 ;;
  *-aarch64.tar.gz) runner_arch=ARM64 ;;
  *-armv7l.tar.gz) runner_arch=ARM ;;
esac
# The action and its step runner, where every user this test runs steps as can read them.
cp action.yml tests/action_step.py "$work/"
# The system's interpreter (python3-yaml), which any user may run, not a shim that needs a PATH
# of its own.
python=$(PATH=/usr/bin:/bin command -v python3) || fail "no python3 in /usr/bin"

# The release page, as the hosting service lays it out: SITE/OWNER/REPO/releases/download/TAG/.
download=$work/site/owner/repo/releases/download/v$version
mkdir -p "$download"
serve_site

# The action's checkout, as the runner keeps it (RUNNER's _actions/OWNER/REPO/REF): CMakeLists.txt
# for its version, and the sums it records, written by each case. The job's workspace beside it.
action=$work/runner/_actions/owner/repo/v1
workspace=$work/runner/workspace
mkdir -p "$action/packaging" "$workspace"
cp CMakeLists.txt "$action/"
sum_of() { sha256sum "$1" | cut -d ' ' -f 1; }

# The expressions' values as the runner has them for `uses: owner/repo@v1` outside a container;
# a case changes them through `context`.
runner_context=(github.action_repository=owner/repo github.action_ref=v1
  github.action_path="$action" github.workspace="$workspace")
context=("${runner_context[@]}")

# Runs step ID of the action as the runner does, with the runner's variables (the action at
# $action, the workspace at $workspace), the expressions' values in `context`, and any further
# NAME=VALUE: an expression's value where NAME has a dot (steps.release.outputs.bin), else a
# variable of the environment. Its standard output and error go to $work/log, its outputs to
# $work/output.
step() {
  local id=$1 pair variables=() values=()
  shift
  for pair; do
    if [[ ${pair%%=*} == *.* ]]; then values+=("$pair"); else variables+=("$pair"); fi
  done
  mkdir -p "$work/home" "$work/temp"
  : >"$work/output"
  env -i PATH="${STEP_PATH:-$PATH}" HOME="$work/home" RUNNER_OS=Linux RUNNER_ARCH="$runner_arch" \
    RUNNER_TEMP="$work/temp" GITHUB_SERVER_URL="$server_url" GITHUB_ACTION_PATH="$action" \
    GITHUB_WORKSPACE="$workspace" GITHUB_OUTPUT="$work/output" "${variables[@]}" "$python" \
    "$work/action_step.py" "$work/action.yml" "$id" "${context[@]}" "${values[@]}" >"$work/log" 2>&1
}
output() { sed -n "s/^$1=//p" "$work/output"; }

# 1. The release: downloaded, checked, and its program run; the repository taken from the step's
# env: (the checkout put where its path names nothing, to show that), and, where the runner gives
# neither it nor the ref, from the checkout's path.
cp "$archive" "$download/"
echo "$(sum_of "$archive")  $archive_name" >"$action/packaging/release.SHA256SUMS"
mkdir "$work/checkout"
cp -R "$action/." "$work/checkout/"
for given in "the step's env:" "the checkout's path"; do
  context=("${runner_context[@]}")
  checkout=$work/checkout
  if [ "$given" = "the checkout's path" ]; then
    context+=(github.action_repository= github.action_ref=)
    checkout=$action
  fi
  rm -rf "$work/temp"
  step release GITHUB_ACTION_PATH="$checkout" || fail "the release step failed, the repository from $given: $(cat "$work/log")"
  bin=$(output bin)
  [ -n "$bin" ] && [ -x "$bin/readme_action" ] ||
    fail "the release step gave no programs, the repository from $given: $(cat "$work/log")"
  grep -qF "readme-action $version (owner/repo@v1): $archive_name from $server_url/owner/repo/releases/download/v$version/$archive_name, its SHA-256 the one this commit records" "$work/log" ||
    fail "the release step's log does not say what it took, the repository from $given: $(cat "$work/log")"
done
context=("${runner_context[@]}")
cmp "$bin/readme_action" <(tar -xzOf "$archive" --wildcards '*/bin/readme_action') ||
  fail "the programs taken are not the archive's"
step run steps.release.outputs.bin="$bin" || fail "the release's readme_action failed: $(cat "$work/log")"
[ "$(cat "$workspace/README.md")" = "# Readme" ] || fail "the release's readme_action wrote no README.md"
grep -qxF "$workspace/README.md" "$work/output" || fail "the output names otherwise: $(cat "$work/output")"
rm "$workspace/README.md"
# Kept for the Run step's cases, as the next cases empty RUNNER_TEMP.
cp -R "$bin" "$work/release-bin"
bin=$work/release-bin
echo "the action took $archive_name from the release, checked it, and ran it"

# 2. An asset that is not the one recorded, served where the recorded one was: refused, with
# nothing unpacked or run.
for replaced in "another archive" "the archive, one byte changed"; do
  rm -rf "$work/temp"
  if [ "$replaced" = "another archive" ]; then
    tar -czf "$download/$archive_name" -C "$work" action.yml
  else
    cp "$archive" "$download/$archive_name"
    printf 'X' | dd of="$download/$archive_name" bs=1 seek=1000 conv=notrunc 2>/dev/null
  fi
  if step release; then fail "the release step took $replaced: $(cat "$work/log")"; fi
  grep -qF "::error::$server_url/owner/repo/releases/download/v$version/$archive_name is not the archive this commit of the action records: its SHA-256 is $(sum_of "$download/$archive_name"), not $(sum_of "$archive"). Nothing was run." "$work/log" ||
    fail "the refusal of $replaced does not say so: $(cat "$work/log")"
  [ -z "$(output bin)" ] || fail "the refused release step still named programs"
  [ -z "$(ls -A "$work/temp")" ] || fail "the refused archive left $(ls -A "$work/temp")"
done
cp "$archive" "$download/"
echo "the action refused assets that are not the recorded ones, and ran nothing"

# 3. Each reason to build instead, said in the log, the step passing with no programs named.
reason_case() {
  local reason=$1
  shift
  step release "$@" || fail "the release step failed where it should build ($reason): $(cat "$work/log")"
  [ -z "$(output bin)" ] && grep -qx "bin=" "$work/output" ||
    fail "the release step named programs where it should build ($reason)"
  grep -qF "::notice::readme-action builds its programs from source: $reason" "$work/log" ||
    fail "the log does not say '$reason': $(cat "$work/log")"
}
mv "$download" "$download.gone"
reason_case "$server_url/owner/repo/releases/download/v$version/$archive_name answered 404: no such release"
mv "$download.gone" "$download"
reason_case "no release archive is made for Linux on S390X" RUNNER_ARCH=S390X
# A local action: no repository from the runner, and a checkout that is the workspace's own.
local_action=$workspace/checkout
mkdir -p "$local_action"
cp -R "$action/." "$local_action/"
context=("${runner_context[@]}" github.action_repository= github.action_ref= github.action_path="$local_action")
reason_case "the action is not taken from a repository (uses: ./), so it has no release" \
  GITHUB_ACTION_PATH="$local_action"
context=("${runner_context[@]}")
rm -rf "$local_action"
reason_case "http://127.0.0.1:1/owner/repo/releases/download/v$version/$archive_name could not be downloaded" \
  GITHUB_SERVER_URL=http://127.0.0.1:1
echo "0000000000000000000000000000000000000000000000000000000000000000  readme-action-0.0.0-linux-x86_64.tar.gz" \
  >"$action/packaging/release.SHA256SUMS"
reason_case "this commit of the action records no sum for $archive_name"
if step release RUNNER_OS=Windows RUNNER_ARCH=X64; then fail "the release step passed on Windows"; fi
[ "$(cat "$work/log")" = "::error::readme-action runs on Linux and macOS runners, not on Windows" ] ||
  fail "on Windows the log says: $(cat "$work/log")"
echo "the action says why it builds instead, for each reason, and refuses Windows in one message"

# 4. The install step, with the commands a runner may have or lack: fake cmake, g++, c++ and
# apt-get (which records how it was called), and sudo and brew where a case gives them.
fakes=$work/fakes
mkdir -p "$fakes"
for command in id sed sort head env cat; do ln -s "$(command -v "$command")" "$fakes/$command"; done
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$fakes/$1" && chmod 0755 "$fakes/$1"; }
fake apt-get 'echo "apt-get $*" >>"$CALLS"'
fake ninja 'exit 0'
fake g++ 'echo 12.2.0'
fake c++ 'echo "Apple clang version 15.0.0 (clang-1500.3.9.4)"'
fake cmake 'echo "cmake version 3.25.1"'
tools_case() {
  local what=$1 expected=$2
  shift 2
  : >"$work/calls"
  chmod 0666 "$work/calls"
  STEP_PATH=$fakes step tools CALLS="$work/calls" "$@" || return 1
  [ "$(cat "$work/calls")" = "$expected" ] ||
    fail "$what: the install step called '$(cat "$work/calls")', not '$expected'"
}
tools_case "nothing missing" "" || fail "the install step failed with nothing missing: $(cat "$work/log")"
tools_case "nothing missing on macOS" "" RUNNER_OS=macOS ||
  fail "the install step failed on macOS with nothing missing: $(cat "$work/log")"
rm "$fakes/ninja"
if [ "$(id -u)" = 0 ]; then
  tools_case "root, no sudo" "apt-get update
apt-get install -y --no-install-recommends ninja-build" ||
    fail "the install step failed as root without sudo: $(cat "$work/log")"
  fake sudo 'echo "sudo as $(id -u)" >>"$CALLS"; exec "$@"'
  chmod -R a+rX "$work"
  runuser -u nobody -- true 2>/dev/null || fail "runuser cannot run a command as nobody"
  : >"$work/calls"
  chmod 0666 "$work/calls" "$work/output"
  env -i PATH="$fakes" HOME="$work/home" RUNNER_OS=Linux CALLS="$work/calls" GITHUB_OUTPUT="$work/output" \
    "$(command -v runuser)" -u nobody -- "$python" "$work/action_step.py" "$work/action.yml" tools \
    >"$work/log" 2>&1 || fail "the install step failed for a user with sudo: $(cat "$work/log")"
  nobody=$(id -u nobody)
  [ "$(cat "$work/calls")" = "sudo as $nobody
apt-get update
sudo as $nobody
apt-get install -y --no-install-recommends ninja-build" ] ||
    fail "a user with sudo: the install step called '$(cat "$work/calls")'"
  rm "$fakes/sudo"
else
  echo "SKIPPED: the install step as root without sudo, and as another user through sudo: this test is not root"
fi
# No package manager to install what is missing: one message naming both.
no_installer() {
  local system=$1 installer=$2 lacking=$3
  rm -f "$fakes/$installer"
  if tools_case "no $installer" "" RUNNER_OS="$system"; then fail "the install step passed without $installer"; fi
  grep -qxF "::error::readme-action builds its programs from source here, and this runner lacks $lacking, with no $installer to install them: install them in an earlier step" "$work/log" ||
    fail "no $installer: the log says $(cat "$work/log")"
}
no_installer Linux apt-get ninja-build
no_installer macOS brew ninja
fake ninja 'exit 0'
old_tool() {
  local tool=$1 fake_body=$2 message=$3 saved
  shift 3
  saved=$(cat "$fakes/$tool")
  fake "$tool" "$fake_body"
  if tools_case "old $tool" "" "$@"; then fail "the install step passed with $tool too old"; fi
  grep -qxF "::error::readme-action needs $message" "$work/log" ||
    fail "old $tool: the log says $(cat "$work/log")"
  printf '%s\n' "$saved" >"$fakes/$tool"
}
old_tool cmake 'echo "cmake version 3.22.1"' "CMake 3.25 or later; this runner has 3.22.1"
old_tool g++ 'echo 11.4.0' "g++ 12 or later (for std::expected); this runner has 11.4.0"
old_tool c++ 'echo "Apple clang version 14.0.3 (clang-1403.0.22.14.1)"' \
  "Apple clang 15 or later (for std::expected); this runner has 14.0.3" RUNNER_OS=macOS
echo "the install step installs only what is missing, as root without sudo, and stops where a tool is too old or cannot be installed"

# 5. A job's container: the expressions name the host's paths, which do not exist here, and the
# variables the container's. The build from source, as the action makes it where no release
# serves, in its own checkout; then the Run step with the workspace by default.
host=/nonexistent-host/home/runner/work
context=(github.action_repository=owner/repo github.action_ref=v1
  github.action_path="$host/_actions/owner/repo/v1" github.workspace="$host/repo/repo")
step build GITHUB_ACTION_PATH="$PWD" || fail "the build step failed in a job's container: $(cat "$work/log")"
[ "$(output bin)" = "$PWD/build/release/bin" ] && [ -x build/release/bin/readme_action ] ||
  fail "the build step built no readme_action, or named another: $(cat "$work/output")"
step run steps.build.outputs.bin="$PWD/build/release/bin" ||
  fail "the Run step failed in a job's container: $(cat "$work/log")"
[ "$(cat "$workspace/README.md" 2>/dev/null)" = "# Readme" ] ||
  fail "in a job's container the workspace got no README.md: $(cat "$work/log")"
grep -qxF "$workspace/README.md" "$work/output" ||
  fail "in a job's container the output names otherwise: $(cat "$work/output")"
context=("${runner_context[@]}")
echo "in a job's container, the build and the Run step take the container's paths"

# 6. The Run step, for directories of awkward names, each relative to the workspace; the step
# starts elsewhere, with OLDPWD and CDPATH pointing elsewhere, as they may.
home=$work/home
mkdir -p "$home" "$work/oldpwd" "$work/start"
for name in -P -L - -dash 'two words' "quote'\"" '$(touch pwned)' ';' 'CDPATH-only'; do
  rm -rf "$workspace" "$home"/* "$work/oldpwd"/*
  mkdir -p "$workspace/$name" "$work/elsewhere/$name"
  : >"$work/output"
  (cd "$work/start" &&
    env -i PATH="$PATH" HOME="$home" OLDPWD="$work/oldpwd" CDPATH="$work/elsewhere" \
      GITHUB_WORKSPACE="$workspace" GITHUB_OUTPUT="$work/output" \
      "$python" "$work/action_step.py" "$work/action.yml" run "${context[@]}" \
      inputs.working-directory="$name" steps.release.outputs.bin="$bin") >"$work/log" 2>&1 ||
    fail "the step failed for a directory named '$name': $(cat "$work/log")"
  [ "$(cat "$workspace/$name/README.md" 2>/dev/null)" = "# Readme" ] ||
    fail "no README.md in the directory named '$name'"
  others=$(find "$work" -name README.md ! -path "$workspace/$name/README.md" ! -path "$work/temp/*")
  [ -z "$others" ] || fail "a directory named '$name' also got $others"
  [ ! -e "$workspace/pwned" ] && [ ! -e "$work/start/pwned" ] || fail "a directory's name ran as a command"
  grep -qxF "$workspace/$name/README.md" "$work/output" ||
    fail "the output names otherwise for '$name': $(cat "$work/output")"
done
echo "the action's Run step writes README.md into every directory it was given, by any name"
