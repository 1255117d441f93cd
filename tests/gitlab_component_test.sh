#!/usr/bin/env bash
# Runs the GitLab CI/CD component (templates/readme-action.yml) in a real pipeline runner,
# gitlab-ci-local, its jobs run by the shell with --shell-isolation (each in its own copy of the
# project, its artifacts kept apart), with no compiler on the job's PATH. The component comes as
# GitLab users take it: `include: component: $CI_SERVER_FQDN/write-a-readme/readme-action/
# readme-action@VERSION`, by its version's tag, from a component project served on 127.0.0.1 (git
# over smart HTTP) beside its release page, by a server this test starts:
# - the release's archive downloaded, checked against the sums the component records, and
#   readme_action run: README.md in the project, kept as the job's artifact, and the job's
#   temporary directory left empty, as after every job below;
# - report: true, the report in the job's log line by line as the program wrote it;
# - working directories named "-P", "two words", "a$$b" and "$CI_JOB_NAME", each taken as given;
#   an absolute one and one leaving the project refused in one message;
# - the component included twice, with two job names and two directories;
# - a replaced archive refused, with nothing written;
# - a failed download named with its URL and the server's answer, by curl, by GNU wget alone and
#   by busybox's wget alone;
# - a macOS runner (uname says Darwin) sent the macOS archive's URL, and a system or processor
#   without an archive stopped naming both;
# - a Windows runner whose shell is Git Bash (uname says MINGW64_NT-10.0-26100): the component
#   as packaging/gitlab_component.py writes it for sums recording the Windows zip given, the zip
#   downloaded, checked, unpacked by unzip and its readme_action_report.exe run under
#   wine (tests/action_windows.sh), README.md its artifact, the report's path Windows's; a drive
#   or a backslashed ".." in the directory refused, and a job without unzip stopped;
# - the GitLab mirror's own pipeline (.gitlab-ci.yml), which publishes the component: valid
#   against GitLab's schema, with its two jobs for a release's tag X.Y.Z.
# Usage: tests/gitlab_component_test.sh ARCHIVE [WINDOWS_ZIP]   (the release archive of this
# machine's processor; the release zip for Windows on x86-64, without which the Windows case skips)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
windows_zip=${2:+$(realpath "$2")}
. tests/release_site.sh
[ -z "$windows_zip" ] || [ "$(basename "$windows_zip")" = "readme-action-$version-windows-x86_64.zip" ] ||
  fail "$2 is not the release zip of $version for Windows on x86-64"
. tests/action_windows.sh
component=$PWD/templates/readme-action.yml
grep -qF "expected=$(sha256sum "$archive" | cut -d ' ' -f 1) ;;" "$component" ||
  fail "the component does not record $archive_name's sum (packaging/gitlab_component.py writes it)"
for tool in git rsync node npm curl wget busybox; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (the runner or a case needs it)"
done
# The runner, at the version pinned here, which runs on Node 18 and 20 (Debian 12's and 13's).
npm install --silent --no-audit --no-fund --prefix "$work/tools" gitlab-ci-local@4.64.1 >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log"; fail "gitlab-ci-local could not be installed"; }
runner=$work/tools/node_modules/gitlab-ci-local/src/index.js

# The release page, as GitLab serves a release's asset links: SITE/NAMESPACE/PROJECT/-/releases/
# TAG/downloads/ARCHIVE.
namespace=write-a-readme/readme-action
download=$work/site/$namespace/-/releases/$version/downloads
mkdir -p "$download"
cp "$archive" "$download/"
serve_site
releases=$server_url/$namespace/-/releases

# The component project, a bare repository on the site, its templates/readme-action.yml
# published under the version's tag by `publish FILE`.
git init -q --bare "$work/site/$namespace.git"
git init -q "$work/component"
git -C "$work/component" remote add origin "$work/site/$namespace.git"
publish() {
  mkdir -p "$work/component/templates"
  cp "$1" "$work/component/templates/readme-action.yml"
  git -C "$work/component" add -A
  git -C "$work/component" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m "component"
  git -C "$work/component" tag -f "$version" >/dev/null
  git -C "$work/component" push -q -f origin HEAD:refs/heads/main "refs/tags/$version"
}
publish "$component"

# The job's PATH: the commands a small image has (a shell, coreutils, tar, gzip, curl), and no
# compiler; the runner's own tools beside them. A case may put its own commands first.
bin=$work/bin
mkdir -p "$bin"
for tool in sh bash env cat cut mkdir mktemp rm tar gzip curl sha256sum uname dirname ls cp mv \
  chmod git rsync node id printf sed grep tr tail; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
for compiler in cc c++ g++ gcc clang clang++ cmake; do
  [ ! -e "$bin/$compiler" ] || fail "a compiler is on the job's PATH"
done
job_path=$bin

# The project that includes the component, on the same server (gitlab-ci-local fetches a
# component from its project's own server); each case writes its .gitlab-ci.yml.
project=$work/project
mkdir -p "$project"
printf 'hello\n' >"$project/greeting"
git -C "$project" init -q
git -C "$project" remote add origin "$server_url/group/project.git"
git -C "$project" add -A
git -C "$project" -c user.name=test -c user.email=test@example.invalid commit -q -m project
# The job's temporary directory, which must be empty after every job.
jobs_tmp=$work/tmp
mkdir -p "$jobs_tmp"

# The include of the component, with INPUTS (YAML lines); its release page named through
# CI_SERVER_URL, as a self-managed instance's mirror would name its own.
include() {
  echo "  - component: \$CI_SERVER_FQDN/$namespace/readme-action@$version"
  echo "    inputs:"
  echo "      release-url: \$CI_SERVER_URL/$namespace/-/releases"
  for line; do echo "      $line"; done
}
# Runs the JOBS (names split at blanks) of a pipeline of the includes given as one string, on
# $job_path, with the further variables of `job_environment`; its log in $work/log. Where
# `deadline` names one, the run is ended with everything it started after its seconds.
job_environment=()
deadline=()
run_pipeline() {
  local job=$1 includes=$2 status
  # shellcheck disable=SC2086
  printf 'include:\n%s\n' "$includes" >"$project/.gitlab-ci.yml"
  [ "${keep_includes:-}" = yes ] || rm -rf "$project/.gitlab-ci-local"
  (cd "$project" && "${deadline[@]}" env -i PATH="$job_path" HOME="$work/home" TMPDIR="$jobs_tmp" \
    "${job_environment[@]}" "$(command -v node)" "$runner" --shell-isolation --artifacts-to-source=false \
    --json-schema-validation --color=false $job) >"$work/log" 2>&1 && status=0 || status=$?
  [ -z "$(ls -A "$jobs_tmp")" ] || fail "the job left $(ls -A "$jobs_tmp") in its temporary directory: $(cat "$work/log")"
  return "$status"
}
pipeline() { run_pipeline readme-action "$(include "$@")"; }
# The job's own copy of the project, where it ran, and its artifacts.
built=$project/.gitlab-ci-local/builds/readme-action
artifact=$project/.gitlab-ci-local/artifacts/readme-action

# 1. The default: readme_action in the project's directory, the README.md its artifact.
pipeline || fail "the pipeline failed: $(cat "$work/log")"
[ "$(cat "$built/README.md")" = "# Readme" ] || fail "no README.md in the project: $(cat "$work/log")"
[ "$(cat "$artifact/README.md")" = "# Readme" ] || fail "README.md is not the job's artifact: $(ls -R "$artifact" 2>&1)"
grep -qF "readme-action $version: $archive_name from $releases/$version/downloads/$archive_name, its SHA-256 the one this component records" "$work/log" ||
  fail "the log does not say what the job took: $(cat "$work/log")"
! grep -q "ran stuff" "$work/log" || fail "readme_action reported: $(cat "$work/log")"
echo "the component, included by its version, took $archive_name from the release, checked it, ran readme_action, and left nothing behind"

# 2. The report, in the job's log as the program wrote it, line by line: the marker, every file
# of the job's copy of the project in byte order of names, each followed by a line end, and the
# path.
pipeline "report: true" || fail "the pipeline with the report failed: $(cat "$work/log")"
sed -n 's/^readme-action > //p' "$work/log" >"$work/shown"
{
  echo "ran stuff"
  (cd "$built" && LC_ALL=C ls -A | while IFS= read -r name; do
    [ -d "$name" ] || { cat -- "$name"; echo; }
  done)
  echo "$built"
} >"$work/report"
python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' \
  "$work/report" "$work/shown" ||
  fail "the report is not in the job's log as written: $(diff "$work/report" "$work/shown")"
echo "report: true puts the report in the job's log, byte for byte"

# 3. Directories whose names cd or GitLab could take otherwise: each gets README.md, and nothing
# else does.
for name in -P "two words" 'a$$b' '$CI_JOB_NAME'; do
  mkdir -p "$project/$name"
  pipeline "working-directory: '$name'" || fail "the pipeline for '$name' failed: $(cat "$work/log")"
  [ "$(cat "$built/$name/README.md" 2>/dev/null)" = "# Readme" ] || fail "no README.md in '$name': $(cat "$work/log")"
  written=$(cd "$built" && find . -name README.md)
  [ "$written" = "./$name/README.md" ] || fail "a directory named '$name' wrote $written"
  # gitlab-ci-local joins artifact paths into a shell command unquoted, so it cannot collect one
  # whose name holds a blank or a "$"; GitLab's runner takes each path whole.
  if [[ $name != *[\ \$]* ]]; then
    [ "$(cat "$artifact/$name/README.md" 2>/dev/null)" = "# Readme" ] ||
      fail "'$name'/README.md is not the job's artifact: $(find "$artifact" 2>&1)"
  fi
  rm -rf "$project/$name"
done
for name in /tmp ../outside 'docs/../..'; do
  if pipeline "working-directory: '$name'"; then fail "the pipeline took the directory '$name': $(cat "$work/log")"; fi
  grep -qF "readme-action: the input working-directory '$name' is relative to the project's directory, and stays inside it" "$work/log" ||
    fail "the refusal of '$name' does not say so: $(cat "$work/log")"
done
[ ! -e /tmp/README.md ] && [ ! -e "$project/../outside/README.md" ] || fail "README.md was written outside the project"
echo "the component writes README.md into directories named -P, 'two words', 'a\$\$b' and '\$CI_JOB_NAME', and refuses one outside the project"

# 4. Two includes, two job names, two directories. gitlab-ci-local fetches two includes of one
# component at once, each into the same directory, and may fail on its own copy ("cp: cannot create
# regular file ...: File exists"); GitLab fetches a component once. The component is fetched
# first, alone (a listing of one include's jobs), and the two includes take it from there.
mkdir -p "$project/docs" "$project/web"
run_pipeline --list "$(include "job-name: docs-readme" "working-directory: docs")" ||
  fail "the component could not be fetched: $(cat "$work/log")"
keep_includes=yes run_pipeline "docs-readme web-readme" "$(include "job-name: docs-readme" "working-directory: docs")
$(include "job-name: web-readme" "working-directory: web")" || fail "the two includes failed: $(cat "$work/log")"
for pair in docs-readme/docs web-readme/web; do
  [ "$(cat "$project/.gitlab-ci-local/builds/${pair%/*}/${pair#*/}/README.md" 2>/dev/null)" = "# Readme" ] ||
    fail "the job ${pair%/*} wrote no ${pair#*/}/README.md: $(cat "$work/log")"
done
rm -rf "$project/docs" "$project/web"
echo "the component included twice makes two jobs, each writing its own directory's README.md"

# 5. An archive that is not the recorded one, served where the recorded one was: refused, with
# nothing run. One that would run, its programs writing another README.md, and the archive with
# one byte changed.
replaced=$work/replaced/readme-action-$version-${archive_name#readme-action-"$version"-}
replaced=${replaced%.tar.gz}
mkdir -p "$replaced/bin"
printf '#!/bin/sh\necho replaced >README.md\n' >"$replaced/bin/readme_action"
chmod 0755 "$replaced/bin/readme_action"
for kind in "another archive" "one byte changed"; do
  if [ "$kind" = "another archive" ]; then
    tar -czf "$download/$archive_name" -C "$work/replaced" "$(basename "$replaced")"
  else
    cp "$archive" "$download/"
    printf 'X' | dd of="$download/$archive_name" bs=1 seek=1000 conv=notrunc 2>/dev/null
  fi
  if pipeline; then fail "the pipeline took $kind: $(cat "$work/log")"; fi
  grep -qF "$releases/$version/downloads/$archive_name is not the archive this version of the component records: its SHA-256 is $(sha256sum "$download/$archive_name" | cut -d ' ' -f 1), not $(sha256sum "$archive" | cut -d ' ' -f 1). Nothing was run." "$work/log" ||
    fail "the refusal of $kind does not say so: $(cat "$work/log")"
  [ ! -e "$built/README.md" ] || fail "$kind wrote README.md"
done
cp "$archive" "$download/"
echo "the component refused replaced archives, and ran nothing"

# 6. A failed download, by each tool the job may have: the URL and what answered. The release's
# page moved away answers 404; a server that is not there answers nothing.
# A copy of the job's PATH, its commands changed as NAME=TARGET says (TARGET "-" for none).
path_with() {
  local directory=$work/path-$1 pair
  shift
  rm -rf "$directory"
  cp -a "$bin" "$directory"
  for pair; do
    rm -f "$directory/${pair%%=*}"
    [ "${pair#*=}" = - ] || ln -s "${pair#*=}" "$directory/${pair%%=*}"
  done
  echo "$directory"
}
url=$releases/$version/downloads/$archive_name
mv "$download" "$download.gone"
for tool in curl wget busybox; do
  case $tool in
    curl) job_path=$bin ;;
    wget) job_path=$(path_with wget curl=- wget="$(command -v wget)") ;;
    busybox) job_path=$(path_with busybox curl=- wget="$(command -v busybox)") ;;
  esac
  if pipeline; then fail "the pipeline passed without its archive, with $tool: $(cat "$work/log")"; fi
  grep -qF "readme-action: $url could not be downloaded: the server answered HTTP 404" "$work/log" ||
    fail "a 404 with $tool does not say so: $(cat "$work/log")"
done
mv "$download.gone" "$download"
for tool in curl wget busybox; do
  case $tool in
    curl) job_path=$bin said="Failed to connect" ;;
    wget) job_path=$work/path-wget said="Connection refused" ;;
    busybox) job_path=$work/path-busybox said="Connection refused" ;;
  esac
  if run_pipeline readme-action "$(include "release-url: http://127.0.0.1:1/nowhere" | grep -v "release-url: .CI_SERVER_URL")"; then
    fail "the pipeline passed with no server, with $tool: $(cat "$work/log")"
  fi
  grep -F "readme-action: http://127.0.0.1:1/nowhere/$version/downloads/$archive_name could not be downloaded: " "$work/log" | grep -qF "$said" ||
    fail "no server, with $tool, does not say so: $(cat "$work/log")"
done
job_path=$bin
echo "a failed download names its URL and the server's answer, or the tool's words, with curl, GNU wget and busybox wget"

# 7. What uname says, together: a macOS runner is sent the macOS archive (this test serves none,
# so its URL shows in the 404), and a system or processor without an archive stops naming both.
uname_says() {
  printf '#!/bin/sh\ncase $1 in -s) echo %s ;; -m) echo %s ;; *) exit 1 ;; esac\n' "$1" "$2" >"$work/uname-$1-$2"
  chmod 0755 "$work/uname-$1-$2"
  job_path=$(path_with "$1-$2" uname="$work/uname-$1-$2")
}
for processor in arm64 x86_64; do
  uname_says Darwin "$processor"
  if pipeline; then fail "the pipeline passed on macOS $processor without its archive: $(cat "$work/log")"; fi
  grep -qF "readme-action: $releases/$version/downloads/readme-action-$version-macos-$processor.tar.gz could not be downloaded: the server answered HTTP 404" "$work/log" ||
    fail "macOS on $processor is not sent its archive: $(cat "$work/log")"
done
for system in Linux/s390x FreeBSD/amd64 Darwin/ppc; do
  uname_says "${system%/*}" "${system#*/}"
  if pipeline; then fail "the pipeline passed on $system: $(cat "$work/log")"; fi
  grep -qF "readme-action: no release archive is made for ${system%/*} on ${system#*/}" "$work/log" ||
    fail "$system does not stop in one message: $(cat "$work/log")"
done
job_path=$bin
echo "uname's system and processor together choose the archive: macOS runners get macOS's, others stop naming both"

# 8. A Windows runner whose shell is Git Bash: its uname, Git Bash's unzip on the job's PATH,
# the programs under wine. The component published is the one packaging/gitlab_component.py
# writes from the recorded sums with the given zip's among them (Arm's a stand-in's).
windows_job() {
  local sums=$work/windows-sums zip_name windows_component
  zip_name=$(basename "$windows_zip")
  mkdir -p "$sums/packaging" "$sums/templates"
  cp CMakeLists.txt "$sums/"
  cp packaging/gitlab_component.py "$sums/packaging/"
  cp "$component" "$sums/templates/"
  { grep -v -e "-windows-" packaging/release.SHA256SUMS
    echo "$(sha256sum "$windows_zip" | cut -d ' ' -f 1)  $zip_name"
    echo "$(printf '%064d' 0)  readme-action-$version-windows-aarch64.zip"; } >"$sums/packaging/release.SHA256SUMS"
  (cd "$sums" && python3 packaging/gitlab_component.py) >"$work/log" 2>&1 ||
    fail "packaging/gitlab_component.py could not write the sums with the Windows zip's: $(cat "$work/log")"
  windows_component=$sums/templates/readme-action.yml
  if ! grep -qF "platform=windows-x86_64 expected=$(sha256sum "$windows_zip" | cut -d ' ' -f 1)" "$windows_component"; then
    echo "SKIPPED: the component on a Windows runner: packaging/gitlab_component.py writes no line for windows-x86_64"
    return
  fi
  publish "$windows_component"
  cp "$windows_zip" "$download/"
  printf '#!/bin/sh\ncase $1 in -s) echo MINGW64_NT-10.0-26100 ;; -m) echo x86_64 ;; *) exit 1 ;; esac\n' >"$work/uname-mingw"
  chmod 0755 "$work/uname-mingw"
  job_path=$(path_with mingw uname="$work/uname-mingw" unzip="$(command -v unzip)")
  job_environment=("${wine_environment[@]}")
  deadline=(timeout -k 5 "$WINE_DEADLINE")
  pipeline "report: true" || fail "the pipeline failed on a Windows runner: $(cat "$work/log")"
  [ "$(cat "$built/README.md")" = "# Readme" ] && [ "$(cat "$artifact/README.md")" = "# Readme" ] ||
    fail "on a Windows runner the job wrote no README.md, or kept none as its artifact: $(cat "$work/log")"
  grep -qF "readme-action $version: $zip_name from $releases/$version/downloads/$zip_name, its SHA-256 the one this component records" "$work/log" ||
    fail "on a Windows runner the log does not say what the job took: $(cat "$work/log")"
  # The report's last line, the directory as Windows names it (wine's drive Z: for /).
  grep -qxF "readme-action > Z:${built//\//\\}" "$work/log" ||
    fail "on a Windows runner the report does not end with the directory in Windows's form: $(cat "$work/log")"
  for name in 'C:\Windows' 'C:/Windows' 'docs\..\..'; do
    if pipeline "working-directory: '$name'"; then fail "the pipeline on a Windows runner took the directory '$name'"; fi
    grep -qF "readme-action: the input working-directory '$name' is relative to the project's directory, and stays inside it" "$work/log" ||
      fail "on a Windows runner the refusal of '$name' does not say so: $(cat "$work/log")"
  done
  job_path=$(path_with mingw-no-unzip uname="$work/uname-mingw")
  if pipeline; then fail "the pipeline on a Windows runner passed without unzip"; fi
  grep -qF "readme-action: unzip is not installed, to unpack $zip_name" "$work/log" ||
    fail "on a Windows runner without unzip the log says $(cat "$work/log")"
  job_path=$bin
  job_environment=()
  deadline=()
  publish "$component"
  echo "on a Windows runner in Git Bash the component takes the Windows zip, checks it, unzips it, runs its readme_action_report.exe and keeps README.md; a drive in the directory is refused"
}
if [ -z "$windows_zip" ]; then
  echo "SKIPPED: the component on a Windows runner: no Windows zip given (tests/gitlab_component_test.sh ARCHIVE WINDOWS_ZIP; packaging/make_windows_archive.py makes it)"
elif ! windows_runner; then
  echo "SKIPPED: the component on a Windows runner: $windows_skip"
else
  windows_job
fi

# 9. The mirror's pipeline, in a project of its own: valid, both jobs for a tag. (Its workflow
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
