#!/usr/bin/env bash
# Runs action.yml as the hosted runner runs a composite action (tests/action_runner.mjs: its
# expressions and if: conditions evaluated by GitHub's own @actions/expressions, the runner's
# variables in the environment, GITHUB_ACTION_REPOSITORY and GITHUB_ACTION_REF empty inside the
# steps, the action's repository and ref only in a step's env:, every line of every step read for
# workflow commands), against a release served on 127.0.0.1 by a server this test starts, which
# the action finds through the runner's own GITHUB_SERVER_URL:
# - the whole action, on a PATH without a compiler: the release's archive downloaded, checked
#   against the sums the action's commit records, and its program run, the build steps skipped;
#   the repository taken from the action's checkout path, from the step's env: only where that
#   path has another form, and from the path where the action is nested in another;
# - the report of files, file names and a working directory whose bytes read as workflow
#   commands: none of them taken, the report in the log as the program wrote it, the step's
#   status the program's;
# - a missing working directory stopped before anything runs, in one message;
# - an archive whose sum is not the recorded one refused, with nothing unpacked or run;
# - every reason to build from source instead (no release, no recorded sum, no repository, a
#   processor without an archive) said in the log, and the build then made and run; a system
#   other than Linux, macOS and Windows refused in one message;
# - the install step: no install where nothing is missing, apt-get as root without sudo and
#   through sudo otherwise, a clear stop where CMake, g++ or Apple clang is too old or where
#   neither the tools nor a package manager are there;
# - a job's container, where the expressions name the host's paths and the variables the
#   container's: every step goes by the variables;
# - working directories whose names cd could take otherwise: each must get README.md, nothing
#   else may, and the output must name it;
# - streams the runner left non-blocking, read slowly (tests/slow_pipe.py): the Run step's stop
#   and start of the runner's reading around a report that fills standard error, the report whole
#   between them and the step's status the program's, 0 or 2; a closed standard error; and each
#   step's own lines on a standard output that is full when the step starts;
# - a Windows runner, its paths in Windows's form on its drive D:, the steps in a bash with Git
#   Bash's cygpath and unzip, the Windows programs under wine (tests/action_windows.sh): the zip
#   taken, checked, unpacked and run, readme-path in Windows's form (D:\a\repo\repo\README.md);
#   working directories relative (with a backslash too) and absolute as D:\..., D:/..., /d/...
#   and mixed; the report with the reading of commands stopped, the program's status the step's;
#   a missing directory named in Windows's form, a replaced zip refused; the reasons to build
#   instead (Arm's zip not served, no zip for the processor, no unzip) and a bash without cygpath;
#   MinGW-w64's g++ for the runner's processor asked for and given to the build; and a checkout
#   with core.autocrlf, whose files the steps read keep their LF line ends.
# Usage: tests/action_steps.sh ARCHIVE [WINDOWS_ZIP]   (the release archive of this machine's
# processor; the release zip for Windows on x86-64, without which the Windows cases skip)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
windows_zip=${2:+$(realpath "$2")}
. tests/release_site.sh
[ -z "$windows_zip" ] || [ "$(basename "$windows_zip")" = "readme-action-$version-windows-x86_64.zip" ] ||
  fail "$2 is not the release zip of $version for Windows on x86-64"
case $archive_name in
  *-x86_64.tar.gz) runner_arch=X64 ;;
  *-aarch64.tar.gz) runner_arch=ARM64 ;;
  *-armv7l.tar.gz) runner_arch=ARM ;;
esac
# The action and its runner, with the runner's libraries, where every user this test runs steps
# as can read them.
cp action.yml tests/action_runner.mjs "$work/"
mkdir -p "$work/node_modules/@actions"
cp -R node_modules/@actions/expressions "$work/node_modules/@actions/"
cp -R node_modules/yaml "$work/node_modules/"
node=$(command -v node) || fail "no node on PATH (.ci/install installs Node.js and the runner's libraries)"
# A record of each run every user may write, and the commands a runner without a compiler has:
# what the action's download path needs, and no more.
mkdir -m 1777 "$work/records"
record=$work/records/root
plain=$work/plain-path
mkdir -p "$plain"
for command in bash sh sed awk cut mktemp curl sha256sum tar gzip od tr rm cat env id ls sleep; do
  ln -s "$(command -v "$command")" "$plain/$command"
done

# The release page, as the hosting service lays it out: SITE/OWNER/REPO/releases/download/TAG/.
download=$work/site/owner/repo/releases/download/v$version
mkdir -p "$download"
serve_site

# The action's checkout, as the runner keeps it (RUNNER's _actions/OWNER/REPO/REF): CMakeLists.txt
# for its version, the functions its steps share, and the sums it records, written by each case.
# The job's workspace beside it.
action=$work/runner/_actions/owner/repo/v1
workspace=$work/runner/workspace
mkdir -p "$action/packaging" "$workspace"
cp CMakeLists.txt "$action/"
cp -R action "$action/"
sum_of() { sha256sum "$1" | cut -d ' ' -f 1; }

# The expressions' values as the runner has them for `uses: owner/repo@v1` outside a container;
# a case changes them through `context`.
runner_context=(github.action_repository=owner/repo github.action_ref=v1
  github.action_path="$action" github.workspace="$workspace")
context=("${runner_context[@]}")

# Runs the action as the runner does, with the runner's variables (the action at $action, the
# workspace at $workspace), the expressions' values in `context`, and any further NAME=VALUE: an
# expression's value where NAME has a dot (steps.release.outputs.bin), else a variable of the
# environment; with --step ID first, that step alone. Its log (every step's output, as the runner
# shows it) goes to $work/log, what it took to $record (tests/action_runner.mjs). The action.yml
# run is $action_yml; the run is ended, with everything it started, after the deadline's seconds
# where `deadline` names one.
action_yml=$work/action.yml
deadline=()
action() {
  local only=() pair variables=() values=()
  [ "${1:-}" != --step ] || { only=(--step "$2"); shift 2; }
  for pair; do
    if [[ ${pair%%=*} == *.* ]]; then values+=("$pair"); else variables+=("$pair"); fi
  done
  mkdir -p "$work/home" "$work/temp"
  "${deadline[@]}" env -i PATH="${STEP_PATH:-$PATH}" HOME="$work/home" RUNNER_OS=Linux \
    RUNNER_ARCH="$runner_arch" RUNNER_TEMP="$work/temp" GITHUB_SERVER_URL="$server_url" \
    GITHUB_ACTION_PATH="$action" GITHUB_WORKSPACE="$workspace" "${variables[@]}" "$node" \
    "$work/action_runner.mjs" "$action_yml" "$record" "${only[@]}" "${context[@]}" "${values[@]}" \
    >"$work/log" 2>&1
}
step() { local id=$1; shift; action --step "$id" "$@"; }
# An output of step ID, and the action's own.
output() { cat "$record/outputs/$1/$2" 2>/dev/null; }
action_output() { cat "$record/action/$1" 2>/dev/null; }
# The workflow commands the runner took in the last run, but those of the Run step's stop and
# start of their reading with its token.
commands_taken() {
  grep -vE '^run (stop-commands [0-9a-f]{32}|[0-9a-f]{32} )$' "$record/commands" || true
}

# 1. The whole action on a runner without a compiler: the release downloaded, checked, and its
# program run, the install and build steps skipped. The repository from the checkout's path (the
# step's env: naming it too, as outside another action; naming the outer action, as inside one),
# and from the step's env: where the path has another form (the checkout put where its path
# names nothing, to show that).
cp "$archive" "$download/"
echo "$(sum_of "$archive")  $archive_name" >"$action/packaging/release.SHA256SUMS"
mkdir "$work/checkout"
cp -R "$action/." "$work/checkout/"
for given in "the checkout's path" "the checkout's path, nested in myorg/wrapper" "the step's env:"; do
  context=("${runner_context[@]}")
  checkout=$action
  case $given in
    *nested*) context+=(github.action_repository=myorg/wrapper github.action_ref=v2) ;;
    *env:*) checkout=$work/checkout ;;
  esac
  rm -rf "$work/temp"
  STEP_PATH=$plain action GITHUB_ACTION_PATH="$checkout" ||
    fail "the action failed, the repository from $given: $(cat "$work/log")"
  [ "$(cat "$record/steps")" = "inputs ran 0
release ran 0
tools skipped
build skipped
run ran 0" ] || fail "the steps, the repository from $given: $(cat "$record/steps") $(cat "$work/log")"
  grep -qF "readme-action $version (owner/repo@v1): $archive_name from $server_url/owner/repo/releases/download/v$version/$archive_name, its SHA-256 the one this commit records" "$work/log" ||
    fail "the release step's log does not say what it took, the repository from $given: $(cat "$work/log")"
  [ "$(cat "$workspace/README.md")" = "# Readme" ] || fail "the release's readme_action wrote no README.md"
  [ "$(action_output readme-path)" = "$workspace/README.md" ] ||
    fail "the output readme-path names otherwise: $(action_output readme-path)"
  rm "$workspace/README.md"
done
bin=$(output release bin)
cmp "$bin/readme_action" <(tar -xzOf "$archive" --wildcards '*/bin/readme_action') ||
  fail "the programs taken are not the archive's"
context=("${runner_context[@]}")
echo "the action took $archive_name from the release, checked it, and ran it, building nothing"

# The report of files whose lines read as workflow commands, as a pull request's author may write
# them: the runner takes none of them, and the log holds them as the program wrote them. Each
# kind of command the runner reads: at a line's start, after white space, after a carriage
# return, the older ##[NAME] form inside a line, and a stop of the reading with a token of its own
# and that token's start. File names and a working directory's name holding a line end and a
# command: the names reach the log through the working directory's path, and through the panic
# of a dangling link (the step then failing with the program's status, 2).
hostile=$workspace/hostile
reported() {
  rm -rf "$workspace"
  mkdir -p "$workspace"
  mkdir "$1"
  printf '::error::from a file\n' >"$1/error"
  printf '::add-mask::ran stuff\n' >"$1/mask"
  printf '::set-output name=readme-path::/etc/passwd\n::set-env name=PATH::/tmp\n' >"$1/old"
  printf '::stop-commands::chosen\n::error::after the file'"'"'s own stop\n::chosen::\n::warning::after its start\n' >"$1/stop"
  printf '   ::warning::indented\n\t::notice::after a tab\n' >"$1/indented"
  printf 'text ##[warning]inside a line\r::error::after a carriage return\n' >"$1/inside"
  printf 'plain\n' >"$1/name
::error::in a name"
}
tokens=()
for case in files "a working directory's name" "a dangling link's name"; do
  directory=$hostile
  [ "$case" != "a working directory's name" ] || directory="$hostile
::error::in a directory's name"
  reported "$directory"
  [ "$case" != "a dangling link's name" ] || ln -s nowhere "$directory/zz
::error::in a link's name"
  expected=0
  [ "$case" != "a dangling link's name" ] || expected=2
  status=0
  STEP_PATH=$plain action GITHUB_ACTION_PATH="$action" inputs.report=true \
    inputs.working-directory="${directory#"$workspace/"}" || status=$?
  [ "$status" = "$expected" ] || fail "the report of $case: status $status, not $expected: $(cat "$work/log")"
  [ -z "$(commands_taken)" ] ||
    fail "the runner took commands from the report of $case: $(commands_taken)"
  grep -cE '^run (stop-commands [0-9a-f]{32}|[0-9a-f]{32} )$' "$record/commands" | grep -qx 2 ||
    fail "the reading of commands was not stopped and started again for $case: $(cat "$record/commands")"
  tokens+=("$(sed -n 's/^run stop-commands //p' "$record/commands")")
  for line in '::error::from a file' '::add-mask::ran stuff' '::set-env name=PATH::/tmp' \
    "::error::after the file's own stop" '   ::warning::indented' '::error::after a carriage return'; do
    grep -qxF -- "$line" "$work/log" || fail "the log of $case lacks the line '$line': $(cat "$work/log")"
  done
  [ "$case" != "a working directory's name" ] || grep -qxF "::error::in a directory's name" "$work/log" ||
    fail "the log lacks the working directory's path: $(cat "$work/log")"
done
[ "${#tokens[@]}" = 3 ] || fail "three runs, ${#tokens[@]} tokens"
[ "${tokens[0]}" != "${tokens[1]}" ] && [ "${tokens[1]}" != "${tokens[2]}" ] ||
  fail "the token to stop the reading of commands repeats: ${tokens[*]}"
grep -qF "panic: open zz" "$work/log" && grep -qxF "::error::in a link's name: no such file or directory" "$work/log" ||
  fail "the dangling link's panic is not in the log: $(cat "$work/log")"
rm -rf "$workspace"
mkdir -p "$workspace"
echo "the report's files, names and path reach the log as they are, and the runner takes none of them as a command"

# A working directory that does not exist: one message naming it as given, before the release is
# asked for or anything runs.
: >"$work/server.log"
if action inputs.working-directory="no such/dir"; then fail "the action passed in a missing directory"; fi
[ "$(grep -c '::error::' "$work/log")" = 1 ] && grep -qxF "::error::the input working-directory 'no such/dir' names no directory ($workspace/no such/dir): make it in an earlier step" "$work/log" ||
  fail "a missing directory: the log says $(cat "$work/log")"
[ "$(cat "$record/steps")" = "inputs ran 1
release skipped
tools skipped
build skipped
run skipped" ] || fail "a missing directory: the steps $(cat "$record/steps")"
[ ! -s "$work/server.log" ] || fail "a missing directory: the release was asked for: $(cat "$work/server.log")"
# Its name, line ends and all, escaped in the message, the last line end too.
if step inputs inputs.working-directory=$'gone\n'; then fail "the inputs step passed in a missing directory"; fi
[ "$(cat "$work/log")" = "::error::the input working-directory 'gone%0A' names no directory ($workspace/gone%0A): make it in an earlier step" ] ||
  fail "a missing directory whose name ends with a line end: the log says $(cat "$work/log")"
echo "a missing working directory stops the action in one message, before anything runs"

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
  [ -z "$(output release bin)" ] || fail "the refused release step still named programs"
  [ -z "$(ls -A "$work/temp")" ] || fail "the refused archive left $(ls -A "$work/temp")"
done
cp "$archive" "$download/"
echo "the action refused assets that are not the recorded ones, and ran nothing"

# 3. Each reason to build instead, said in the log, the step passing with no programs named.
reason_case() {
  local reason=$1
  shift
  step release "$@" || fail "the release step failed where it should build ($reason): $(cat "$work/log")"
  [ -e "$record/outputs/release/bin" ] && [ -z "$(output release bin)" ] ||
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
if action RUNNER_OS=FreeBSD RUNNER_ARCH=X64; then fail "the action passed on FreeBSD"; fi
[ "$(cat "$work/log")" = "::error::readme-action runs on Linux, macOS and Windows runners, not on FreeBSD" ] ||
  fail "on FreeBSD the log says: $(cat "$work/log")"
echo "the action says why it builds instead, for each reason, and refuses another system in one message"

# 4. The install step, with the commands a runner may have or lack: fake cmake, g++, c++ and
# apt-get (which records how it was called), and sudo and brew where a case gives them.
fakes=$work/fakes
mkdir -p "$fakes"
for command in id sed sort head env cat sleep; do ln -s "$(command -v "$command")" "$fakes/$command"; done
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
  chmod 0666 "$work/calls"
  env -i PATH="$fakes" HOME="$work/home" RUNNER_OS=Linux CALLS="$work/calls" GITHUB_ACTION_PATH="$action" \
    "$(command -v runuser)" -u nobody -- "$node" "$work/action_runner.mjs" "$work/action.yml" \
    "$work/records/nobody" --step tools \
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
# variables the container's. The whole action, building from source as it does where no release
# serves (here a processor without an archive), in its own checkout, and writing into the
# workspace by default.
host=/nonexistent-host/home/runner/work
context=(github.action_repository=owner/repo github.action_ref=v1
  github.action_path="$host/_actions/owner/repo/v1" github.workspace="$host/repo/repo")
action GITHUB_ACTION_PATH="$PWD" RUNNER_ARCH=S390X ||
  fail "the action failed in a job's container: $(cat "$work/log")"
[ "$(output build bin)" = "$PWD/build/release/bin" ] && [ -x build/release/bin/readme_action ] ||
  fail "the build step built no readme_action, or named another: $(output build bin)"
[ "$(cat "$workspace/README.md" 2>/dev/null)" = "# Readme" ] ||
  fail "in a job's container the workspace got no README.md: $(cat "$work/log")"
[ "$(action_output readme-path)" = "$workspace/README.md" ] ||
  fail "in a job's container the output names otherwise: $(action_output readme-path)"
context=("${runner_context[@]}")
echo "in a job's container, the build and the Run step take the container's paths"

# 6. The whole action, taking the release, for directories of awkward names, each relative to the
# workspace; it starts elsewhere, with OLDPWD and CDPATH pointing elsewhere, as they may.
echo "$(sum_of "$archive")  $archive_name" >"$action/packaging/release.SHA256SUMS"
home=$work/home
mkdir -p "$home" "$work/oldpwd" "$work/start"
for name in -P -L - -dash 'two words' "quote'\"" '$(touch pwned)' ';' 'CDPATH-only'; do
  rm -rf "$workspace" "$home"/* "$work/oldpwd"/* "$work/temp"
  mkdir -p "$workspace/$name" "$work/elsewhere/$name"
  (cd "$work/start" && action OLDPWD="$work/oldpwd" CDPATH="$work/elsewhere" \
    inputs.working-directory="$name") || fail "the action failed for a directory named '$name': $(cat "$work/log")"
  [ "$(cat "$workspace/$name/README.md" 2>/dev/null)" = "# Readme" ] ||
    fail "no README.md in the directory named '$name'"
  others=$(find "$work" -name README.md ! -path "$workspace/$name/README.md" ! -path "$work/temp/*" \
    ! -path "$work/node_modules/*")
  [ -z "$others" ] || fail "a directory named '$name' also got $others"
  [ ! -e "$workspace/pwned" ] && [ ! -e "$work/start/pwned" ] || fail "a directory's name ran as a command"
  [ "$(action_output readme-path)" = "$workspace/$name/README.md" ] ||
    fail "the output names otherwise for '$name': $(action_output readme-path)"
done
echo "the action writes README.md into every directory it was given, by any name"

# 7. Streams the runner left non-blocking, as a runner may: a full pipe then refuses a write
# (EAGAIN), and each line the action writes itself must wait for room rather than be lost. The
# runner finds bash on the step's PATH: there, first, a bash that runs the real one under
# tests/slow_pipe.py, with one descriptor the write end of a non-blocking pipe read a buffer every
# 50 ms, what the reader got kept in $work/slow.copy; or with standard error closed.
nonblocking_streams() {
  local real_bash python programs slow status token size rest
  real_bash=$(command -v bash)
  # The interpreter itself, not a shim that would look for bash on this PATH.
  python=$(python3 -c 'import sys; print(sys.executable)')
  cp tests/slow_pipe.py "$work/"
  # A bash in directory $1 that runs the real one under the command that follows.
  wrapped_bash() {
    local directory=$1
    shift
    mkdir -p "$directory"
    { printf '#!%s\nexec' "$real_bash"; printf ' %q' "$@" "$real_bash"; printf ' "$@"\n'; } \
      >"$directory/bash"
    chmod 0755 "$directory/bash"
  }
  wrapped_bash "$work/slow-stderr" "$python" "$work/slow_pipe.py" 2 "$work/slow.copy"
  wrapped_bash "$work/full-stdout" "$python" "$work/slow_pipe.py" --full 1 "$work/slow.copy"
  mkdir -p "$work/closed-stderr"
  printf '#!%s\nexec %q "$@" 2>&-\n' "$real_bash" "$real_bash" >"$work/closed-stderr/bash"
  chmod 0755 "$work/closed-stderr/bash"
  # Runs `step` with the wrapping bash of directory $1 first on the step's PATH, before $2 (the
  # test's own PATH where empty); the reader's copy of an earlier run removed first.
  slowly() {
    local wrapper=$1 path=${2:-$PATH}
    shift 2
    rm -f "$work/slow.copy"
    STEP_PATH="$wrapper:$path" step "$@"
  }
  # That the reader got, after the filler lines the pipe was full of, exactly file $1 ($2 names
  # the case), and that the log holds those lines alone (as the runner splits them, at a line
  # feed or a carriage return): nothing else, such as a complaint of a refused write, reached it.
  after_filler() {
    local count i
    count=$(grep -c '^filler [0-9]*$' "$work/slow.copy" || true)
    ((count > 0)) || fail "$2: the pipe was not full when the step started: $(head -c 300 "$work/slow.copy")"
    { for ((i = 0; i < count; i++)); do printf 'filler %d\n' "$i"; done; cat "$1"; } |
      cmp -s - "$work/slow.copy" ||
      fail "$2: after the filler, the reader got '$(sed '/^filler [0-9]*$/d' "$work/slow.copy")', not '$(cat "$1")'"
    tr '\r' '\n' <"$work/slow.copy" | cmp -s - "$work/log" ||
      fail "$2: the log holds more than the step's own lines: $(sed '/^filler [0-9]*$/d' "$work/log")"
  }

  # The Run step, its report of README.md and one entry of 126,940 bytes filling standard error:
  # the stop first, the report whole, the start of the reading with the stop's token last, the
  # status 0; then with a dangling link after the entry, the program's panic and its status 2 kept.
  mkdir -p "$work/programs"
  tar -xzf "$archive" -C "$work/programs"
  programs=$(echo "$work/programs"/*/bin)
  rm -rf "$workspace"
  slow=$workspace/slow
  mkdir -p "$slow"
  head -c 126940 <(yes 'a line of the report, which a slow reader takes a buffer at a time') >"$slow/entry"
  for expected in 0 2; do
    [ "$expected" = 0 ] || ln -s nowhere "$slow/zz"
    status=0
    slowly "$work/slow-stderr" "" run steps.inputs.outputs.program=readme_action_report \
      steps.inputs.outputs.directory="$slow" steps.release.outputs.bin="$programs" || status=$?
    token=$(sed -n '1s/^::stop-commands::\([0-9a-f]\{32\}\)$/\1/p' "$work/slow.copy")
    [ -n "$token" ] || fail "on a slow standard error, the Run step began otherwise: $(head -c 300 "$work/slow.copy")"
    [ "$(tail -n 1 "$work/slow.copy")" = "::$token::" ] ||
      fail "on a slow standard error, the last line the reader got is '$(tail -n 1 "$work/slow.copy")', not '::$token::' (the Run step's status $status, the program's $expected)"
    [ "$status" = "$expected" ] ||
      fail "on a slow standard error, the Run step's status is $status, not the program's $expected: $(tail -n 3 "$work/log")"
    [ "$(cat "$record/commands")" = "run stop-commands $token
run $token " ] || fail "on a slow standard error, the runner took $(cat "$record/commands")"
    { printf '::stop-commands::%s\nran stuff\n# Readme\n' "$token"; cat "$slow/entry"; } >"$work/expected"
    if [ "$expected" = 0 ]; then
      printf '\n%s\n::%s::\n' "$slow" "$token" >>"$work/expected"
      cmp "$work/expected" "$work/slow.copy" ||
        fail "on a slow standard error, the reader did not get the stop, the report and the start, byte for byte"
    else
      printf '\npanic: open zz: no such file or directory\n\n' >>"$work/expected"
      size=$(wc -c <"$work/expected")
      cmp -n "$size" "$work/expected" "$work/slow.copy" ||
        fail "on a slow standard error, the reader did not get the stop, the report and the panic's first line, byte for byte"
      rest=$(tail -c "+$((size + 1))" "$work/slow.copy" | sed '$d')
      [[ $rest == "found in "*$'\n'"stopped in main at "* ]] && [ "$(printf '%s\n' "$rest" | wc -l)" = 2 ] ||
        fail "on a slow standard error, the panic's places and the start are not what followed: $rest"
    fi
    cmp -s "$work/slow.copy" "$work/log" ||
      fail "on a slow standard error, the log holds more than the step's own lines: $(diff "$work/slow.copy" "$work/log" | head -n 5)"
  done
  echo "on a non-blocking standard error a slow reader drains, the Run step waits for room for its stop and start of the runner's reading, the report whole between them, its status the program's"

  # A closed standard error (where bash then reads the step's script from descriptor 2, which
  # takes no write either): the stop is given up after the whole wait, about 10 s, and the program
  # still runs, its status the step's.
  rm "$slow/README.md"
  status=0
  slowly "$work/closed-stderr" "" run steps.inputs.outputs.program=readme_action_report \
    steps.inputs.outputs.directory="$slow" steps.release.outputs.bin="$programs" || status=$?
  [ "$status" = 2 ] && [ "$(cat "$slow/README.md" 2>/dev/null)" = "# Readme" ] ||
    fail "on a closed standard error, the Run step's status is $status, not 2, or it wrote no README.md: $(cat "$work/log")"
  echo "on a closed standard error, the Run step still runs the program and takes its status"

  # Each step's own lines on a standard output that is full when it starts, with the step's status
  # as on any other: the inputs step's error, the release step's notice and its line on what it
  # took, the install step's error and the build step's log of a failed build.
  printf '::error::readme-action runs on Linux, macOS and Windows runners, not on FreeBSD\n' >"$work/expected"
  if slowly "$work/full-stdout" "" inputs RUNNER_OS=FreeBSD; then fail "the inputs step passed on FreeBSD"; fi
  after_filler "$work/expected" "the inputs step on FreeBSD"
  printf '::notice::readme-action builds its programs from source: no release archive is made for Linux on S390X\n' >"$work/expected"
  slowly "$work/full-stdout" "$plain" release RUNNER_ARCH=S390X ||
    fail "on a full standard output, the release step failed where it should build: $(cat "$work/log")"
  after_filler "$work/expected" "the release step's notice"
  rm -rf "$work/temp"
  printf 'readme-action %s (owner/repo@v1): %s from %s, its SHA-256 the one this commit records\n' \
    "$version" "$archive_name" "$server_url/owner/repo/releases/download/v$version/$archive_name" >"$work/expected"
  slowly "$work/full-stdout" "$plain" release ||
    fail "on a full standard output, the release step failed: $(cat "$work/log")"
  [ -x "$(output release bin)/readme_action" ] || fail "on a full standard output, the release step named no programs"
  after_filler "$work/expected" "the release step's line on what it took"
  fake cmake 'echo "cmake version 3.22.1"'
  printf '::error::readme-action needs CMake 3.25 or later; this runner has 3.22.1\n' >"$work/expected"
  if slowly "$work/full-stdout" "$fakes" tools; then fail "the install step passed with CMake too old"; fi
  after_filler "$work/expected" "the install step's error"
  # The build's log: a line longer than a page, in characters of more than a byte, white space, a
  # backslash and a carriage return inside lines, and a last line without its line end, which the
  # log shows with one.
  { printf -- '-- the build, as CMake logs it\n'; printf 'é%.0s' {1..2500}; printf '\n'
    printf '  an indented line, a back\\slash\r and a carriage return\n'; printf 'the last line'; } \
    >"$work/build.log"
  { cat "$work/build.log"; printf '\n'; } >"$work/expected"
  fake cmake 'cat "$BUILD_LOG"; exit 1'
  if slowly "$work/full-stdout" "$fakes" build BUILD_LOG="$work/build.log"; then fail "the build step passed a failed build"; fi
  after_filler "$work/expected" "the build step's log of a failed build"
  fake cmake 'echo "cmake version 3.25.1"'
  echo "on a standard output full when each step starts, every step's own lines wait for room, its status as it would be"
}
if python3 -c 'import os; os.close(os.pipe2(os.O_DIRECT)[0])' 2>/dev/null; then
  nonblocking_streams
else
  echo "SKIPPED: the steps on non-blocking streams: python3 makes no pipe in packet mode (O_DIRECT) here"
fi

# 8. A Windows runner (RUNNER_OS Windows): the steps in the runner's Git Bash, the programs under
# wine (tests/action_windows.sh), every path the runner gives in Windows's form on its drive D:
# (GITHUB_ACTION_PATH D:\a\_actions\owner\repo\v1, GITHUB_WORKSPACE D:\a\repo\repo, RUNNER_TEMP
# D:\a\_temp) and the expressions naming the same.
windows_cases() {
  local zip_name windows_sums win_action win_workspace win_temp given expected directory name status
  zip_name=$(basename "$windows_zip")
  win_action='D:\a\_actions\owner\repo\v1' win_workspace='D:\a\repo\repo' win_temp='D:\a\_temp'
  local checkout=$drive/a/_actions/owner/repo/v1 home=$drive/a/repo/repo temp=$drive/a/_temp
  mkdir -p "$checkout/packaging" "$home" "$temp"
  cp CMakeLists.txt "$checkout/"
  cp -R action "$checkout/"
  cp "$windows_zip" "$download/"
  # The recorded sums: the zip's, and one for Arm's zip, which this site does not serve.
  windows_sums="$(sum_of "$windows_zip")  $zip_name
$(printf '%064d' 0)  readme-action-$version-windows-aarch64.zip"
  printf '%s\n' "$windows_sums" >"$checkout/packaging/release.SHA256SUMS"
  # Git Bash's tools: those of the plain PATH, unzip and cygpath.
  ln -s "$(command -v unzip)" "$work/windows-bin/unzip"
  local windows_path=$work/windows-bin:$plain
  local windows_context=(github.action_repository=owner/repo github.action_ref=v1
    github.action_path="$win_action" github.workspace="$win_workspace")
  # The action (--step ID: that step) with the runner's variables on Windows, any NAME=VALUE
  # given after them.
  windows() {
    local only=()
    [ "${1:-}" != --step ] || { only=(--step "$2"); shift 2; }
    context=("${windows_context[@]}")
    STEP_PATH=${STEP_PATH:-$windows_path} action "${only[@]}" RUNNER_OS=Windows RUNNER_ARCH=X64 \
      GITHUB_ACTION_PATH="$win_action" GITHUB_WORKSPACE="$win_workspace" RUNNER_TEMP="$win_temp" \
      "${wine_environment[@]}" "$@"
  }
  windows_step() { local id=$1; shift; windows --step "$id" "$@"; }
  deadline=(timeout -k 5 "$WINE_DEADLINE")

  # The whole action: the zip downloaded, checked, unpacked by unzip and its program run, the
  # install and build steps skipped; README.md in the workspace and readme-path in Windows's form.
  windows || fail "the action failed on Windows: $(cat "$work/log")"
  [ "$(cat "$record/steps")" = "inputs ran 0
release ran 0
tools skipped
build skipped
run ran 0" ] || fail "the steps on Windows: $(cat "$record/steps") $(cat "$work/log")"
  grep -qxF "readme-action $version (owner/repo@v1): $zip_name from $server_url/owner/repo/releases/download/v$version/$zip_name, its SHA-256 the one this commit records" "$work/log" ||
    fail "the release step's log on Windows does not say what it took: $(cat "$work/log")"
  [ "$(cat "$home/README.md")" = "# Readme" ] || fail "the Windows program wrote no README.md in the workspace"
  [ "$(action_output readme-path)" = 'D:\a\repo\repo\README.md' ] ||
    fail "on Windows the output readme-path is '$(action_output readme-path)', not 'D:\\a\\repo\\repo\\README.md'"
  [[ $(output release bin) == "$temp"/readme-action.*/readme-action-$version-windows-x86_64/bin ]] ||
    fail "on Windows the release step named the programs at $(output release bin)"
  cmp "$(output release bin)/readme_action.exe" <(unzip -p "$windows_zip" "*/bin/readme_action.exe") ||
    fail "the program run on Windows is not the zip's"
  rm "$home/README.md"
  echo "on Windows the action took $zip_name from the release, checked it, unpacked it and ran its readme_action.exe, readme-path in Windows's form"

  # Working directories in every form a workflow may give one on Windows, relative and absolute
  # (D:\, D:/, Git Bash's /d/, the mixed form that \${{ runner.temp }}/step gives), the drive's
  # top among them: README.md there, and nowhere else, and readme-path naming it in Windows's form.
  mkdir -p "$home/docs/sub" "$home/-P" "$home/two words" "$temp/step"
  for given in 'docs|D:\a\repo\repo\docs' 'docs\sub|D:\a\repo\repo\docs\sub' \
    '-P|D:\a\repo\repo\-P' 'two words|D:\a\repo\repo\two words' \
    'D:\a\repo\repo\docs|D:\a\repo\repo\docs' 'D:/a/repo/repo/docs|D:\a\repo\repo\docs' \
    '/d/a/repo/repo/docs|D:\a\repo\repo\docs' 'D:\a\_temp/step|D:\a\_temp\step' 'D:\|D:\'; do
    expected=${given#*|}
    expected=${expected%\\}\\README.md
    windows inputs.working-directory="${given%%|*}" ||
      fail "the action failed on Windows for the directory '${given%%|*}': $(cat "$work/log")"
    [ "$(action_output readme-path)" = "$expected" ] ||
      fail "on Windows, for the directory '${given%%|*}', readme-path is '$(action_output readme-path)', not '$expected'"
    name=${expected#D:}
    name=$drive${name//\\//}
    [ "$(cat "$name" 2>/dev/null)" = "# Readme" ] || fail "no README.md at $name for '${given%%|*}'"
    [ "$(find "$drive" -name README.md)" = "$name" ] ||
      fail "for '${given%%|*}' on Windows, README.md was also written at $(find "$drive" -name README.md | grep -vxF "$name")"
    rm "$name"
  done
  echo "on Windows the action takes every form of a working directory, and readme-path names its README.md in Windows's form"

  # The report of files whose lines read as workflow commands: the runner takes none of them, the
  # log holds the report as the program wrote it, the directory's path in Windows's form last;
  # then README.md a directory, the program's panic in the log and its status the step's.
  directory=$home/hostile
  mkdir -p "$directory"
  printf '::error::from a file\n::add-mask::ran stuff\n' >"$directory/error"
  printf '::stop-commands::chosen\n::error::after its own stop\n::chosen::\n' >"$directory/stop"
  printf 'text ##[warning]inside a line\r::error::after a carriage return\n' >"$directory/inside"
  for expected in 0 2; do
    [ "$expected" = 0 ] || { rm "$directory/README.md" && mkdir "$directory/README.md"; }
    status=0
    windows inputs.report=true inputs.working-directory=hostile || status=$?
    [ "$status" = "$expected" ] || fail "the report on Windows: status $status, not $expected: $(cat "$work/log")"
    [ -z "$(commands_taken)" ] || fail "on Windows the runner took commands from the report: $(commands_taken)"
    grep -cE '^run (stop-commands [0-9a-f]{32}|[0-9a-f]{32} )$' "$record/commands" | grep -qx 2 ||
      fail "on Windows the reading of commands was not stopped and started again: $(cat "$record/commands")"
    if [ "$expected" = 0 ]; then
      for line in '::error::from a file' '::add-mask::ran stuff' "::error::after its own stop" \
        '::error::after a carriage return' 'D:\a\repo\repo\hostile'; do
        grep -qxF -- "$line" "$work/log" || fail "the report's log on Windows lacks '$line': $(cat "$work/log")"
      done
    else
      grep -qxF "panic: open README.md: is a directory" "$work/log" ||
        fail "on Windows the program's panic is not in the log: $(cat "$work/log")"
      [ -z "$(action_output readme-path)" ] || fail "a failed run on Windows named a readme-path"
    fi
  done
  rm -rf "$directory"
  echo "on Windows the report reaches the log as the program wrote it, no line of it taken as a command, the step's status the program's"

  # A missing directory, named in the message in Windows's form; a replaced zip refused, nothing
  # left in the runner's temporary directory.
  if windows inputs.working-directory='no such\dir'; then fail "the action passed on Windows in a missing directory"; fi
  grep -qxF "::error::the input working-directory 'no such\\dir' names no directory (D:\\a\\repo\\repo\\no such\\dir): make it in an earlier step" "$work/log" ||
    fail "a missing directory on Windows: the log says $(cat "$work/log")"
  cp "$windows_zip" "$download/$zip_name"
  printf 'X' | dd of="$download/$zip_name" bs=1 seek=1000 conv=notrunc 2>/dev/null
  rm -rf "$temp" && mkdir -p "$temp"
  if windows_step release; then fail "the release step on Windows took a replaced zip: $(cat "$work/log")"; fi
  grep -qxF "::error::$server_url/owner/repo/releases/download/v$version/$zip_name is not the archive this commit of the action records: its SHA-256 is $(sum_of "$download/$zip_name"), not $(sum_of "$windows_zip"). Nothing was run." "$work/log" ||
    fail "the refusal of a replaced zip on Windows does not say so: $(cat "$work/log")"
  [ -z "$(ls -A "$temp")" ] || fail "the refused zip left $(ls -A "$temp")"
  cp "$windows_zip" "$download/$zip_name"
  echo "on Windows a missing directory is named in Windows's form, and a replaced zip is refused"

  # Each reason to build instead on Windows: Arm's zip not served, a processor without one, no
  # unzip; and a bash without cygpath, which is not Git Bash, stopped at once.
  windows_reason() {
    local reason=$1
    shift
    windows_step release "$@" || fail "the release step failed on Windows where it should build ($reason): $(cat "$work/log")"
    [ -e "$record/outputs/release/bin" ] && [ -z "$(output release bin)" ] &&
      grep -qxF "::notice::readme-action builds its programs from source: $reason" "$work/log" ||
      fail "on Windows the log does not say '$reason': $(cat "$work/log")"
  }
  windows_reason "$server_url/owner/repo/releases/download/v$version/readme-action-$version-windows-aarch64.zip answered 404: no such release" RUNNER_ARCH=ARM64
  windows_reason "no release archive is made for Windows on X86" RUNNER_ARCH=X86
  mkdir -p "$work/no-unzip"
  ln -s "$work/windows-bin/cygpath" "$work/no-unzip/cygpath"
  STEP_PATH=$work/no-unzip:$plain windows_reason "unzip is not installed, to unpack $zip_name"
  if STEP_PATH=$plain windows_step inputs; then fail "the inputs step passed on Windows without cygpath"; fi
  [ "$(cat "$work/log")" = "::error::readme-action runs on Windows in Git for Windows' bash (shell: bash), and this bash has no cygpath" ] ||
    fail "on Windows without cygpath the log says $(cat "$work/log")"
  echo "on Windows the action says why it builds instead, and stops in a bash without cygpath"

  # The install step on Windows, where nothing installs: MinGW-w64's g++ for the runner's
  # processor, with CMake and Ninja; and the build step, with g++ as CMake's compiler.
  local tools=$work/windows-tools
  mkdir -p "$tools"
  for command in id sed sort head env cat sleep pwd; do ln -s "$(command -v "$command")" "$tools/$command"; done
  ln -s "$work/windows-bin/cygpath" "$tools/cygpath"
  tool() { printf '#!/bin/sh\n%s\n' "$2" >"$tools/$1" && chmod 0755 "$tools/$1"; }
  tool cmake 'case $1 in --version) echo "cmake version 3.31.6" ;; *) echo "cmake $* CXX=$CXX in $(pwd)" >"$CALLS" ;; esac'
  tool ninja 'exit 0'
  tool g++ 'case $1 in -dumpmachine) echo "${MACHINE:-x86_64-w64-mingw32}" ;; -dumpfullversion) echo "${VERSION:-14.2.0}" ;; esac'
  STEP_PATH=$tools windows_step tools || fail "the install step failed on Windows with its tools: $(cat "$work/log")"
  windows_tool_error() {
    local message=$1
    shift
    if STEP_PATH=$tools windows_step tools "$@"; then fail "the install step passed on Windows ($*)"; fi
    grep -qxF "::error::$message" "$work/log" || fail "the install step on Windows ($*) says $(cat "$work/log")"
  }
  windows_tool_error "readme-action builds its programs from source here, and this runner has no MinGW-w64 g++ for Windows on ARM64 (aarch64-w64-mingw32): its g++ makes programs for x86_64-w64-mingw32. Install one in an earlier step, or take the action from a release" RUNNER_ARCH=ARM64
  windows_tool_error "readme-action needs g++ 12 or later (for std::expected); this runner has 11.2.0" VERSION=11.2.0
  STEP_PATH=$tools windows_step tools RUNNER_ARCH=ARM64 MACHINE=aarch64-w64-mingw32 ||
    fail "the install step failed on Windows on ARM64 with an arm64 g++: $(cat "$work/log")"
  rm "$tools/g++" "$tools/ninja"
  windows_tool_error "readme-action builds its programs from source here, and this runner lacks ninja g++ (MinGW-w64's, for x86_64-w64-mingw32): install them in an earlier step"
  : >"$work/calls"
  STEP_PATH=$tools windows_step build CALLS="$work/calls" || fail "the build step failed on Windows: $(cat "$work/log")"
  [ "$(cat "$work/calls")" = "cmake --workflow --preset release CXX=g++ in $checkout" ] ||
    fail "the build step on Windows ran '$(cat "$work/calls")'"
  [ "$(output build bin)" = "$checkout/build/release/bin" ] || fail "the build step on Windows named $(output build bin)"
  echo "on Windows the install step asks for MinGW-w64's g++ for the runner's processor, with CMake and Ninja, and the build takes it"

  # A checkout that turns LF into CR LF (core.autocrlf, as Git for Windows may be set): the files
  # the steps read keep their LF ends by .gitattributes, and the whole action runs from it.
  local repository=$work/crlf-source
  mkdir -p "$repository/packaging"
  cp .gitattributes action.yml CMakeLists.txt "$repository/"
  cp -R action "$repository/"
  printf '%s\n' "$windows_sums" >"$repository/packaging/release.SHA256SUMS"
  git -C "$repository" init -q
  git -C "$repository" -c core.autocrlf=false add -A
  git -C "$repository" -c user.name=test -c user.email=test@example.invalid commit -q -m action
  rm -rf "$checkout"
  git -c core.autocrlf=true clone -q "$repository" "$checkout"
  action_yml=$checkout/action.yml
  windows || fail "the action failed on Windows from a checkout with core.autocrlf: $(cat "$work/log")"
  [ "$(action_output readme-path)" = 'D:\a\repo\repo\README.md' ] ||
    fail "from a checkout with core.autocrlf the action wrote no README.md: $(cat "$work/log")"
  action_yml=$work/action.yml
  rm -f "$home/README.md"
  echo "from a checkout that turns LF into CR LF, the action's files keep their LF, and it runs"
  deadline=()
  context=("${runner_context[@]}")
}
. tests/action_windows.sh
if [ -z "$windows_zip" ]; then
  echo "SKIPPED: the action on a Windows runner: no Windows zip given (tests/action_steps.sh ARCHIVE WINDOWS_ZIP; packaging/make_windows_archive.py makes it)"
elif ! windows_runner; then
  echo "SKIPPED: the action on a Windows runner: $windows_skip"
else
  windows_cases
fi
