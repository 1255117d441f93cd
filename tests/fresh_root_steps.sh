#!/bin/bash
# Inside a fresh Debian root, as root, from /root/given (tests/fresh_root.sh): the documents'
# commands, each block run as written, in the order a newcomer meets them, each checked by what it
# leaves. A block runs in a subshell of this one, as in the shell the reader types in, so that
# the Quick start's `as_root` reaches the later blocks and a `cd` in one does not reach the next.
set -euo pipefail
given=/root/given
fail() { echo "FAILED: $*" >&2; exit 1; }
timings=()

# Prints block N of section TITLE of a document, indented, under the name of where it comes from.
show() {
  local document=$1 title=$2 n=$3
  echo "=== $(basename "$document"), \"$title\", block $n:"
  "$given/readme_commands.sh" "$document" "$title" "$n" | sed 's/^/    /'
}
# Shows block N of section TITLE of a document and runs it in a subshell.
block() {
  local document=$1 title=$2 n=$3 text start
  text=$("$given/readme_commands.sh" "$document" "$title" "$n")
  show "$document" "$title" "$n"
  start=$SECONDS
  (eval "$text") 2>&1 | tee /root/block.log || fail "$(basename "$document"), \"$title\", block $n"
  timings+=("\"$title\" block $n: $((SECONDS - start)) s")
}
readme() { block "$given/README.md" "$@"; }

# The Quick start: its packages, then the clone, the test command and the demo.
cd /root
# Its first block runs in this shell itself, where it sets as_root for all the others.
text=$("$given/readme_commands.sh" "$given/README.md" "Quick start" 1)
show "$given/README.md" "Quick start" 1
start=$SECONDS
eval "$text"
timings+=("\"Quick start\" block 1: $((SECONDS - start)) s")
git clone -q "$given/source.bundle" write_a_readme
cd write_a_readme
cmp README.md "$given/README.md" || fail "the clone's README.md is not the one the commands came from"
readme "Quick start" 2
readme "Quick start" 3
[ "$(cat build/demo/README.md)" = "# Readme" ] || fail "the demo left no readme"

# The expected report of a directory holding README.md and `greeting`, in $1.
expect_report() { printf 'ran stuff\n# Readme\nhello\n\n%s\n' "$1"; }
# Runs readme_action_report from $1 in a new directory, comparing what it reports.
check_report() {
  local program=$1 dir
  dir=$(mktemp -d)
  printf 'hello\n' >"$dir/greeting"
  (cd "$dir" && "$program" 2>"$dir.report") || fail "$program failed"
  cmp "$dir.report" <(expect_report "$dir") || fail "$program reported otherwise"
}

# From source, into /usr/local, and out again.
readme Install 1
check_report /usr/local/bin/readme_action_report
[ -f /usr/local/share/man/man1/readme_action.1.gz ] || fail "no manual page in /usr/local"
readme Install 2
[ ! -e /usr/local/bin/readme_action ] && [ ! -e /usr/local/share/man/man1/readme_action.1.gz ] ||
  fail "the uninstall left the programs or their pages"

# The package workflow without dpkg-dev stops at configure, saying what to install.
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
  ! cmake --workflow --preset package >/root/package-without.log 2>&1 || fail "packaged without dpkg-dev"
  grep -q 'install dpkg-dev' /root/package-without.log || { cat /root/package-without.log; fail "no word of dpkg-dev"; }
  ! grep -q 'Build files have been written' /root/package-without.log || fail "configure went on"
  rm -rf build/package
  echo "=== without dpkg-dev the package workflow stopped at configure: $(grep 'install dpkg-dev' /root/package-without.log)"
fi
readme Install 3
! grep -iE 'warning:' /root/block.log || fail "the package workflow warned"
# The .deb, the archive, their sums, and each one's bill of materials.
[ "$(ls build/package/release | wc -l)" = 5 ] || fail "build/package/release holds $(ls build/package/release)"
check_report /usr/bin/readme_action_report
zcat /usr/share/man/man1/readme_action.1.gz | grep -q 'write_a_readme' || fail "the .deb's manual page"

# The CI examples, with the .deb's programs: the hosted workflow's run: line as its runner runs it
# (bash -e on a script file), and the scripts for sh; each with its variable set, and unset.
checkout=$(mktemp -d)
printf 'hello\n' >"$checkout/greeting"
ci_example() {
  local n=$1 shell=$2 variable=$3 status dir
  if [ "$n" = 1 ]; then
    "$given/readme_commands.sh" "$given/README.md" "In any job" 1 |
      sed -n 's/^ *run: //p' >"/root/ci-example-$n"
  else
    "$given/readme_commands.sh" "$given/README.md" "In any job" "$n" >"/root/ci-example-$n"
  fi
  echo "=== README.md, \"In any job\", block $n, by $shell, $variable set and unset:"
  sed 's/^/    /' "/root/ci-example-$n"
  rm -f "$checkout/README.md"
  (cd / && env "$variable=$checkout" $shell "/root/ci-example-$n" 2>/root/ci-report) ||
    fail "CI example $n with $variable set"
  [ "$(cat "$checkout/README.md")" = "# Readme" ] || fail "CI example $n wrote no readme"
  tail -n 1 /root/ci-report | grep -qx "$checkout" || fail "CI example $n reported otherwise"
  dir=$(mktemp -d)
  status=0
  (cd "$dir" && env -u "$variable" $shell "/root/ci-example-$n" 2>/root/ci-unset) || status=$?
  [ -z "$(ls -A "$dir")" ] || fail "CI example $n with $variable unset wrote $(ls -A "$dir")"
  case $shell in
    sh) [ "$status" = 2 ] ;;
    *) [ "$status" = 1 ] ;;
  esac || fail "CI example $n with $variable unset: status $status"
}
ci_example 1 "bash --noprofile --norc -eo pipefail" GITHUB_WORKSPACE
ci_example 2 sh CI_PROJECT_DIR
ci_example 3 sh CI_PROJECT_DIR
cmp "$checkout/reports/readme_report.txt" /root/ci-report ||
  fail "the kept report is not the one shown"

# The manual pages' examples, as the pages show them, with the .deb's programs: each `$ ` line
# typed in turn into one shell, its output compared with the lines the page shows after it.
man_examples() {
  local page=$1 dir=$2 commands expected
  zcat "/usr/share/man/man1/$page.1.gz" |
    sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^\.nf/,/^\.fi/p}' | sed '/^\.nf/d;/^\.fi/d;s/\\e/\\/g;s/\\-/-/g' \
    >"/root/$page.example"
  commands=$(sed -n 's/^\$ //p' "/root/$page.example")
  expected=$(grep -v '^\$ ' "/root/$page.example" || true)
  echo "=== $page(1), EXAMPLES, in $dir:"
  sed 's/^/    /' "/root/$page.example"
  mkdir -p "$dir"
  [ "$(cd "$dir" && env CI_PROJECT_DIR="$dir" sh -ec "$commands" 2>&1)" = "$expected" ] ||
    fail "$page(1)'s example gives otherwise"
}
man_examples readme_action "$(mktemp -d)"
man_examples readme_action_report /home/ci
readme Install 4
[ ! -e /usr/bin/readme_action ] || fail "the .deb's removal left its programs"

# The package archive's own README, in a download directory, into /usr/local.
download=$(mktemp -d)
cp build/package/release/*.tar.gz build/package/release/*.SHA256SUMS "$download/"
tar -xzOf "$download"/*.tar.gz --wildcards '*/README.md' >/root/tarball-README.md
before=$(stat -c '%a %U:%G' /usr/local/bin)
(cd "$download" && block /root/tarball-README.md Install 1)
[ "$(stat -c '%a %U:%G' /usr/local/bin)" = "$before" ] || fail "/usr/local/bin is no longer $before"
check_report /usr/local/bin/readme_action_report
(cd "$download" && block /root/tarball-README.md Install 2)
[ ! -e /usr/local/bin/readme_action ] || fail "the archive's uninstall left its programs"

# The lint workflow, with the tools README's table names for it (dpkg-dev is there already).
apt-get install -y -q clang-format-22 mandoc lintian devscripts >/root/lint-tools.log 2>&1 ||
  { cat /root/lint-tools.log; fail "the lint tools"; }
start=$SECONDS
cmake --workflow --preset lint >/root/lint.log 2>&1 || { cat /root/lint.log; fail "the lint workflow"; }
timings+=("lint workflow: $((SECONDS - start)) s")
grep -E 'tests passed|hardening-check finds' /root/lint.log || true

echo "=== times in this root:"
printf '    %s\n' "${timings[@]}"
echo "every command of the documents ran as written in $(. /etc/os-release && echo "$PRETTY_NAME")"
