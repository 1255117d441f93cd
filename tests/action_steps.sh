#!/usr/bin/env bash
# Runs action.yml's Run step as the hosted runner runs a composite action's bash step (bash
# --noprofile --norc -eo pipefail on a script file, the inputs in its environment, GITHUB_OUTPUT
# a file), on the programs of a release build, for working directories whose names cd could take
# otherwise: each must get README.md, nothing else may, and the output must name it.
# Usage: tests/action_steps.sh RELEASE_BIN_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "$1")
fail() { echo "FAILED: $*" >&2; exit 1; }
[ -x "$bin/readme_action" ] || fail "no readme_action in $bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, yaml
steps = yaml.safe_load(open("action.yml"))["runs"]["steps"]
print(next(step["run"] for step in steps if step.get("id") == "run"), end="")' >"$work/run.sh"

home=$work/home
mkdir -p "$home" "$work/oldpwd" "$work/workspace"
for name in -P -L - -dash 'two words' "quote'\"" '$(touch pwned)' ';' 'CDPATH-only'; do
  rm -rf "$work/workspace" "$home"/* "$work/oldpwd"/*
  mkdir -p "$work/workspace/$name" "$work/elsewhere/$name"
  : >"$work/output"
  # From the workspace, with a relative name; OLDPWD and CDPATH point elsewhere, as they may.
  (cd "$work/workspace" &&
    env -i PATH="$PATH" HOME="$home" OLDPWD="$work/oldpwd" CDPATH="$work/elsewhere" \
      GITHUB_OUTPUT="$work/output" READMEACTION_REPORT=false READMEACTION_DIRECTORY="$name" \
      READMEACTION_BIN="$bin" bash --noprofile --norc -eo pipefail "$work/run.sh") ||
    fail "the step failed for a directory named '$name'"
  [ "$(cat "$work/workspace/$name/README.md" 2>/dev/null)" = "# Readme" ] ||
    fail "no README.md in the directory named '$name'"
  others=$(find "$work" -name README.md ! -path "$work/workspace/$name/README.md")
  [ -z "$others" ] || fail "a directory named '$name' also got $others"
  [ ! -e "$work/workspace/pwned" ] || fail "a directory's name ran as a command"
  grep -qxF "$work/workspace/$name/README.md" "$work/output" ||
    fail "the output names otherwise for '$name': $(cat "$work/output")"
done
echo "the action's Run step writes README.md into every directory it was given, by any name"
