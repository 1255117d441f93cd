#!/usr/bin/env bash
# Runs tests/hosted_labels.py on a small tree of its own: a workflow whose runner label ends on
# 2027-08 and whose action is pinned by commit. Quiet and passing until 120 days before the end,
# a warning and passing from then, failing from the end on; and failing for an action pinned by
# a tag, pinned to another commit than the table's, for an entry nothing uses, for a Dependabot
# configuration that leaves out npm, and for a workflow whose own permissions go beyond reading
# its contents.
# Usage: tests/hosted_labels_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
checker=$PWD/tests/hosted_labels.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit=0123456789abcdef0123456789abcdef01234567
mkdir -p "$work/.github/workflows"
printf 'name: a\nruns:\n  using: composite\n  steps: []\n' >"$work/action.yml"
cp .github/dependabot.yml "$work/.github/"
# The tree with the step's `uses:` as given, and the table's rows after the runner's.
tree() {
  printf 'on: push\npermissions:\n  %s\njobs:\n  one:\n    runs-on: ending-runner\n    steps:\n      - uses: %s\n' \
    "${permissions:-contents: read}" "$1" >"$work/.github/workflows/one.yml"
  printf 'runner ending-runner 2027-08 - somewhere\naction owner/action@v1.2.3 - %s -\n%s' "$commit" "${2:-}" \
    >"$work/.github/hosted.txt"
}
# Runs the check on DAY; its status, and its output in $work/log.
check() { (cd "$work" && "$checker" "$1") >"$work/log" 2>&1; }

pinned="owner/action@$commit # v1.2.3"
tree "$pinned"
check 2027-04-02 || fail "121 days before the end: $(cat "$work/log")"
! grep -q '::warning::' "$work/log" || fail "a warning 121 days before the end: $(cat "$work/log")"
check 2027-04-03 || fail "120 days before the end: $(cat "$work/log")"
grep -qF "::warning::.github/workflows/one.yml: job one: the runner ending-runner ends on 2027-08-01, in 120 days" "$work/log" ||
  fail "no warning 120 days before the end: $(cat "$work/log")"
if check 2027-08-01; then fail "passed on the end's day: $(cat "$work/log")"; fi
grep -qF "the runner ending-runner ended on 2027-08-01" "$work/log" || fail "the end: $(cat "$work/log")"
echo "a runner's end: quiet until 120 days before it, a warning then, failing from the day"

mismatch() {
  local what=$1 expected=$2
  shift 2
  tree "$@"
  if check 2027-01-01; then fail "$what passed: $(cat "$work/log")"; fi
  grep -qF "$expected" "$work/log" || fail "$what: $(cat "$work/log")"
}
mismatch "a tag" "the action owner/action@v1 is pinned by a tag" "owner/action@v1"
mismatch "another commit" "is pinned to ${commit/0/f}, where .github/hosted.txt records $commit" \
  "owner/action@${commit/0/f} # v1.2.3"
mismatch "an unused entry" "the action other/action@v2.0.0 is used by no workflow" "$pinned" \
  "action other/action@v2.0.0 - $commit -
"
sed -i '/package-ecosystem: npm/,$d' "$work/.github/dependabot.yml"
mismatch "Dependabot without npm" ".github/dependabot.yml: no update of npm at the top directory" "$pinned"
cp .github/dependabot.yml "$work/.github/"
permissions="contents: write" mismatch "a workflow writing its contents" \
  ".github/workflows/one.yml: the workflow's permissions are {'contents': 'write'}, not contents: read alone" "$pinned"
echo "an action pinned by a tag or to another commit, an unused entry, Dependabot not proposing every update, and a workflow granting more than reading its contents, fail"
