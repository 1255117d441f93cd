#!/usr/bin/env bash
# Runs the GitLab CI/CD component (templates/readme-action.yml) in a real pipeline runner,
# gitlab-ci-local, its jobs run by the shell with --shell-isolation (each in its own copy of the
# project, its artifacts kept apart), in a project that includes the component at its commit, against a release page served
# on 127.0.0.1 by a server this test starts, with no compiler on the job's PATH:
# - the release's archive downloaded, checked against the sums the component records, and
#   readme_action run: README.md in the project, kept as the job's artifact;
# - report: true, the report in the job's log;
# - working directories named "-P" and "two words";
# - a replaced archive refused, with nothing written;
# - the GitLab mirror's own pipeline (.gitlab-ci.yml), which publishes the component: valid
#   against GitLab's schema, with its two jobs for a release's tag X.Y.Z.
# Usage: tests/gitlab_component_test.sh ARCHIVE   (the release archive of this machine's processor)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
. tests/release_site.sh
component=$PWD/templates/readme-action.yml
grep -qF "expected=$(sha256sum "$archive" | cut -d ' ' -f 1) ;;" "$component" ||
  fail "the component does not record $archive_name's sum (packaging/gitlab_component.py writes it)"
for tool in git rsync node npm curl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (the runner needs it)"
done
# The runner, at the version pinned here, which runs on Node 18 and 20 (Debian 12's and 13's).
npm install --silent --no-audit --no-fund --prefix "$work/tools" gitlab-ci-local@4.64.1 >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log"; fail "gitlab-ci-local could not be installed"; }
runner=$work/tools/node_modules/gitlab-ci-local/src/index.js

# The release page, as GitLab serves a release's asset links: SITE/OWNER/REPO/-/releases/TAG/
# downloads/ARCHIVE.
download=$work/site/owner/readme-action/-/releases/$version/downloads
mkdir -p "$download"
cp "$archive" "$download/"
serve_site
releases=$server_url/owner/readme-action/-/releases

# The job's PATH: the commands a small image has (a shell, coreutils, tar, gzip, curl), and
# no compiler; the runner's own tools beside them.
bin=$work/bin
mkdir -p "$bin"
for tool in sh bash env cat cut mkdir mktemp rm tar gzip curl sha256sum uname dirname ls cp mv \
  chmod git rsync node id printf sed grep tr; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
for compiler in cc c++ g++ gcc clang clang++ cmake; do
  [ ! -e "$bin/$compiler" ] || fail "a compiler is on the job's PATH"
done

# The project that includes the component at its own commit, which the runner reads from the
# project itself; each case writes its .gitlab-ci.yml.
project=$work/project
mkdir -p "$project/templates"
cp "$component" "$project/templates/"
printf 'hello\n' >"$project/greeting"
git -C "$project" init -q
git -C "$project" remote add origin https://gitlab.example.com/owner/readme-action.git
git -C "$project" add -A
git -C "$project" -c user.name=test -c user.email=test@example.invalid commit -q -m project
sha=$(git -C "$project" rev-parse HEAD)

# Runs the pipeline with the component's INPUTS (YAML lines); its log in $work/log.
pipeline() {
  {
    echo "include:"
    echo "  - component: gitlab.example.com/owner/readme-action/readme-action@$sha"
    echo "    inputs:"
    echo "      release-url: $releases"
    for line; do echo "      $line"; done
  } >"$project/.gitlab-ci.yml"
  rm -rf "$project/.gitlab-ci-local"
  (cd "$project" && env -i PATH="$bin" HOME="$work/home" "$(command -v node)" "$runner" \
    --shell-isolation --artifacts-to-source=false --json-schema-validation --color=false \
    readme-action) >"$work/log" 2>&1
}
# The job's own copy of the project, where it ran.
built=$project/.gitlab-ci-local/builds/readme-action
artifact=$project/.gitlab-ci-local/artifacts/readme-action

# 1. The default: readme_action in the project's directory, the README.md its artifact.
pipeline || fail "the pipeline failed: $(cat "$work/log")"
[ "$(cat "$built/README.md")" = "# Readme" ] || fail "no README.md in the project: $(cat "$work/log")"
[ "$(cat "$artifact/README.md")" = "# Readme" ] || fail "README.md is not the job's artifact: $(ls -R "$artifact" 2>&1)"
grep -qF "readme-action $version: $archive_name from $releases/$version/downloads/$archive_name, its SHA-256 the one this component records" "$work/log" ||
  fail "the log does not say what the job took: $(cat "$work/log")"
! grep -q "ran stuff" "$work/log" || fail "readme_action reported: $(cat "$work/log")"
echo "the component took $archive_name from the release, checked it, and ran readme_action"

# 2. The report, in the job's log: the marker, README.md, the greeting and the path.
pipeline "report: true" || fail "the pipeline with the report failed: $(cat "$work/log")"
for line in "ran stuff" "# Readme" "hello" "$built"; do
  grep -qF -- "$line" "$work/log" || fail "the report's '$line' is not in the job's log: $(cat "$work/log")"
done
echo "report: true puts the report in the job's log"

# 3. Directories whose names cd could take otherwise, or that hold a blank.
for name in -P "two words"; do
  mkdir -p "$project/$name"
  pipeline "working-directory: \"$name\"" || fail "the pipeline for '$name' failed: $(cat "$work/log")"
  [ "$(cat "$built/$name/README.md" 2>/dev/null)" = "# Readme" ] || fail "no README.md in '$name': $(cat "$work/log")"
  [ ! -e "$built/README.md" ] || fail "a directory named '$name' wrote the project's README.md"
  # gitlab-ci-local joins artifact paths into a shell command unquoted, so it cannot collect one
  # with a blank; GitLab's runner takes each path whole.
  if [[ $name != *" "* ]]; then
    [ "$(cat "$artifact/$name/README.md" 2>/dev/null)" = "# Readme" ] ||
      fail "'$name'/README.md is not the job's artifact: $(find "$artifact" 2>&1)"
  fi
  rm -rf "$project/$name"
done
echo "the component writes README.md into directories named -P and 'two words'"

# 4. An archive that is not the recorded one, served where the recorded one was: refused, with
# nothing written.
printf 'X' | dd of="$download/$archive_name" bs=1 seek=1000 conv=notrunc 2>/dev/null
if pipeline; then fail "the pipeline took a replaced archive: $(cat "$work/log")"; fi
grep -qF "$releases/$version/downloads/$archive_name is not the archive this version of the component records: its SHA-256 is $(sha256sum "$download/$archive_name" | cut -d ' ' -f 1), not $(sha256sum "$archive" | cut -d ' ' -f 1). Nothing was run." "$work/log" ||
  fail "the refusal does not say so: $(cat "$work/log")"
[ ! -e "$built/README.md" ] || fail "the refused archive wrote README.md"
echo "the component refused a replaced archive, and wrote nothing"

# 5. The mirror's pipeline, in a project of its own: valid, both jobs for a tag. (Its workflow
# rules, which leave out every other pipeline, only GitLab applies: gitlab-ci-local lists the
# jobs whatever the rules say.)
mirror=$work/mirror
mkdir -p "$mirror"
cp .gitlab-ci.yml "$mirror/"
git -C "$mirror" init -q
git -C "$mirror" remote add origin https://gitlab.example.com/owner/readme-action.git
git -C "$mirror" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m mirror
list() {
  (cd "$mirror" && env -i PATH="$bin" HOME="$work/home" "$(command -v node)" "$runner" --list \
    --json-schema-validation --color=false "$@") >"$work/log" 2>&1
}
list --variable "CI_COMMIT_TAG=$version" || fail "the mirror's pipeline is not valid: $(cat "$work/log")"
grep -qE '^component +check ' "$work/log" && grep -qE '^release +release ' "$work/log" ||
  fail "the mirror's pipeline for a tag: $(cat "$work/log")"
echo "the mirror's pipeline is valid against GitLab's schema, with its check and its release for a tag"
