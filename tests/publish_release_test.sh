#!/usr/bin/env bash
# Runs packaging/publish_release.sh against stand-in gh, skopeo and git commands that keep the
# hosting service's state (the releases, their assets, the registry, the tags) in files and
# record every call:
# - a first run makes a draft, uploads every asset, pushes both indexes, publishes the draft as
#   the latest release and moves the major tag;
# - a second run ends in the same state, making no release and moving no tag;
# - a draft left by a failed run is taken, not made again;
# - a lower version (1.0.1 after 1.1.0) is published, not as the latest, and leaves the major
#   tag where it was; a higher tag whose release never happened, or is a draft, counts for
#   nothing;
# - a tag move refused for want of the workflows permission warns with the maintainer's command
#   and does not fail the release; any other refusal does; git is given the token for its own
#   command alone;
# - images the registry serves only with credentials warn that the package is private.
# Usage: tests/publish_release_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAILED: $*" >&2; exit 1; }
script=$PWD/packaging/publish_release.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-ins. State: $STATE/releases/TAG/{draft,latest,assets/NAME}, $STATE/registry/REF,
# $STATE/tags (SHA<tab>refs/tags/NAME lines), $STATE/public (anonymous pulls served),
# $STATE/refuse (the push's refusal); every call appended to $STATE/calls.
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/gh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
echo "gh $*" >>"$STATE/calls"
[ "$1" = release ] || { echo "gh: unexpected $*" >&2; exit 3; }
if [ "$2" = list ]; then
  [ "${*:3}" = "--exclude-drafts --limit 1000 --json tagName --jq .[].tagName" ] ||
    { echo "gh: unexpected list ${*:3}" >&2; exit 3; }
  for release in "$STATE"/releases/*/; do
    [ -d "$release" ] || continue
    [ ! -e "$release/draft" ] || [ "$(cat "$release/draft")" = false ] && basename "$release"
  done
  exit 0
fi
verb=$2 tag=$3
release=$STATE/releases/$tag
shift 3
case $verb in
  view)
    [ -d "$release" ] || { echo "release not found" >&2; exit 1; }
    case "$*" in
      "--json isDraft --jq .isDraft") cat "$release/draft" ;;
      "--json assets --jq .assets[].name") ls "$release/assets" ;;
      *) echo "gh: unexpected view $*" >&2; exit 3 ;;
    esac
    ;;
  create)
    [ ! -d "$release" ] || { echo "a release with the same tag name already exists: $tag" >&2; exit 1; }
    [[ " $* " == *" --draft "* ]] || { echo "gh: not a draft" >&2; exit 3; }
    mkdir -p "$release/assets"
    echo true >"$release/draft"
    ;;
  upload)
    [ "$1" = --clobber ] || { echo "gh: upload without --clobber" >&2; exit 3; }
    shift
    for file; do
      if [ -e "$release/assets/$(basename "$file")" ] && [ "$(cat "$release/draft")" = false ]; then
        echo "gh: an asset of a published release replaced" >&2; exit 3
      fi
      cp "$file" "$release/assets/"
    done
    ;;
  edit)
    [ "$1" = --draft=false ] || { echo "gh: unexpected edit $*" >&2; exit 3; }
    echo false >"$release/draft"
    echo "${2#--latest=}" >"$release/latest"
    ;;
  *) echo "gh: unexpected $verb" >&2; exit 3 ;;
esac
EOF
cat >"$bin/skopeo" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
echo "skopeo $*" >>"$STATE/calls"
case $1 in
  login) [ "$(cat)" = the-token ] || { echo "skopeo: wrong token" >&2; exit 1; } ;;
  logout) ;;
  copy)
    source=${*: -2:1} target=${*: -1}
    mkdir -p "$(dirname "$STATE/registry/${target#docker://}")"
    echo "index of ${source#*.tar:}" >"$STATE/registry/${target#docker://}"
    ;;
  inspect)
    reference=${*: -1}
    [[ " $* " != *" --no-creds "* ]] || [ -e "$STATE/public" ] || { echo "unauthorized" >&2; exit 1; }
    cat "$STATE/registry/${reference#docker://}"
    ;;
  *) echo "skopeo: unexpected $*" >&2; exit 3 ;;
esac
EOF
cat >"$bin/git" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
echo "git $*" >>"$STATE/calls"
# Talking to the repository, the token given as the checkout action gives it, in this command's
# own configuration.
if [ "${GIT_CONFIG_COUNT:-}" != 1 ] || [ "${GIT_CONFIG_KEY_0:-}" != http.https://github.com/.extraheader ] ||
  [ "${GIT_CONFIG_VALUE_0:-}" != "AUTHORIZATION: basic $(printf x-access-token:the-token | base64)" ]; then
  echo "fatal: could not read Username for 'https://github.com': terminal prompts disabled" >&2
  exit 128
fi
case "$1 $2" in
  "ls-remote origin")
    shift 2
    for ref; do grep -P "\t\Q$ref\E$" "$STATE/tags" || true; done
    ;;
  "push --force")
    [ ! -e "$STATE/refuse" ] || { cat "$STATE/refuse" >&2; exit 1; }
    sha=${4%%:*} ref=${4#*:}
    grep -vP "\t\Q$ref\E$" "$STATE/tags" >"$STATE/tags.new" || true
    printf '%s\t%s\n' "$sha" "$ref" >>"$STATE/tags.new"
    sort -k 2 "$STATE/tags.new" >"$STATE/tags" && rm "$STATE/tags.new"
    ;;
  *) echo "git: unexpected $*" >&2; exit 3 ;;
esac
EOF
chmod 0755 "$bin"/*

assets=$work/assets
mkdir -p "$assets"
for name in readme-action-1.0.0-linux-x86_64.tar.gz readme-action-1.0.0-windows-x86_64.zip readme-action_1.0.0-1_amd64.deb \
  readme-action-1.0.0-oci.tar SHA256SUMS; do
  echo "$name" >"$assets/$name"
done

# Runs both halves for TAG at commit SHA, in state STATE; the log in $STATE/log.
publish() {
  local tag=$1 sha=$2
  : >"$STATE/output"
  for half in "stage $assets" finish; do
    # shellcheck disable=SC2086
    env PATH="$bin:$PATH" STATE="$STATE" GITHUB_REF_NAME="$tag" GITHUB_SHA="$sha" \
      GITHUB_REPOSITORY=Owner/readme-action GITHUB_REPOSITORY_OWNER=Owner GITHUB_ACTOR=someone \
      GITHUB_SERVER_URL=https://github.com \
      GH_TOKEN=the-token REGISTRY_TOKEN=the-token GITHUB_OUTPUT="$STATE/output" \
      GITHUB_STEP_SUMMARY="$STATE/summary" HOME="$STATE/home" "$script" $half >>"$STATE/log" 2>&1 || return 1
  done
}
# The state, calls and logs left out, as one listing of every file and its content.
snapshot() { (cd "$STATE" && grep -r --exclude=calls --exclude=log --exclude=summary --exclude=output . | sort); }
new_state() {
  STATE=$work/state-$1
  mkdir -p "$STATE/releases"
  shift
  printf '%s\n' "$@" | sed '/^$/d' >"$STATE/tags"
  touch "$STATE/public" "$STATE/calls" "$STATE/log"
}
tag_of() { sed -n "s|^\([0-9a-f]*\)\trefs/tags/$1$|\1|p" "$STATE/tags"; }

# 1. A first release, and the same run again.
new_state first "$(printf 'aaaa\trefs/tags/v1.0.0')"
publish v1.0.0 aaaa || fail "the first run failed: $(cat "$STATE/log")"
[ "$(cat "$STATE/releases/v1.0.0/draft")" = false ] && [ "$(cat "$STATE/releases/v1.0.0/latest")" = true ] ||
  fail "the release is not published as the latest"
[ "$(ls "$STATE/releases/v1.0.0/assets")" = "$(ls "$assets")" ] || fail "not every asset was uploaded"
[ "$(cat "$STATE/registry/ghcr.io/owner/readme-action:1.0.0")" = "index of readme-action:1.0.0" ] &&
  [ "$(cat "$STATE/registry/ghcr.io/owner/readme-action:1.0.0-report")" = "index of readme-action:1.0.0-report" ] ||
  fail "the image indexes were not pushed"
grep -qx "digest=sha256:$(echo "index of readme-action:1.0.0" | sha256sum | cut -d ' ' -f 1)" "$STATE/output" &&
  grep -qx "image=ghcr.io/owner/readme-action" "$STATE/output" || fail "the outputs: $(cat "$STATE/output")"
[ "$(tag_of v1)" = aaaa ] || fail "the major tag was not moved: $(cat "$STATE/tags")"
[ "$(grep -c '^gh release create' "$STATE/calls")" = 1 ] || fail "a release was made twice"
# Logged in where the attestations' push looks, and out again once they are made.
grep -qxF "skopeo login --authfile $STATE/home/.docker/config.json ghcr.io --username someone --password-stdin" "$STATE/calls" &&
  grep -qxF "skopeo logout --authfile $STATE/home/.docker/config.json ghcr.io" "$STATE/calls" ||
  fail "the registry login: $(grep skopeo "$STATE/calls")"
before=$(snapshot)
: >"$STATE/calls"
publish v1.0.0 aaaa || fail "the second run failed: $(cat "$STATE/log")"
[ "$(snapshot)" = "$before" ] || fail "the second run changed the state: $(diff <(echo "$before") <(snapshot))"
! grep -q '^gh release create\|^gh release upload\|^git push' "$STATE/calls" ||
  fail "the second run made, uploaded or pushed: $(cat "$STATE/calls")"
echo "a first release: a draft, every asset, both indexes, published as the latest, the major tag moved; run again, the same state"

# 2. A draft left by a run that failed after making it.
new_state draft "$(printf 'bbbb\trefs/tags/v1.0.0')"
mkdir -p "$STATE/releases/v1.0.0/assets"
echo true >"$STATE/releases/v1.0.0/draft"
echo stale >"$STATE/releases/v1.0.0/assets/SHA256SUMS"
publish v1.0.0 bbbb || fail "the run over a draft failed: $(cat "$STATE/log")"
! grep -q '^gh release create' "$STATE/calls" || fail "a release was made where the tag had a draft"
cmp -s "$STATE/releases/v1.0.0/assets/SHA256SUMS" "$assets/SHA256SUMS" || fail "the draft's asset was not replaced"
[ "$(cat "$STATE/releases/v1.0.0/draft")" = false ] || fail "the draft was not published"
echo "a draft left by a failed run: taken, its assets replaced, published"

# A published release of TAG, as an earlier run left it.
published() { mkdir -p "$STATE/releases/$1/assets" && echo false >"$STATE/releases/$1/draft"; }

# 3. A fix of an older line, after a newer one.
new_state older "$(printf 'cccc\trefs/tags/v1\ncccc\trefs/tags/v1.1.0\ndddd\trefs/tags/v1.0.1')"
published v1.1.0
publish v1.0.1 dddd || fail "the older line's run failed: $(cat "$STATE/log")"
[ "$(tag_of v1)" = cccc ] || fail "a lower version moved the major tag: $(cat "$STATE/tags")"
[ "$(cat "$STATE/releases/v1.0.1/latest")" = false ] || fail "a lower version was made the latest release"
grep -qF "the major tag v1 stays: 1.1.0 is the newest of v1" "$STATE/log" || fail "the log: $(cat "$STATE/log")"
# A higher tag whose release never happened (a build that differed, tagged again as the next
# version), and a higher release left a draft: neither keeps the latest release or the major tag.
new_state unreleased "$(printf 'cccc\trefs/tags/v1\ncccc\trefs/tags/v1.0.0\n9999\trefs/tags/v1.1.0\n8888\trefs/tags/v1.2.0\ndddd\trefs/tags/v1.0.1')"
published v1.0.0
mkdir -p "$STATE/releases/v1.2.0/assets" && echo true >"$STATE/releases/v1.2.0/draft"
publish v1.0.1 dddd || fail "the run after an unreleased tag failed: $(cat "$STATE/log")"
[ "$(cat "$STATE/releases/v1.0.1/latest")" = true ] && [ "$(tag_of v1)" = dddd ] ||
  fail "an unreleased or draft tag kept the latest release or the major tag: $(cat "$STATE/tags")"
# A new major version moves its own tag, and leaves the older major's.
new_state major "$(printf 'cccc\trefs/tags/v1\ncccc\trefs/tags/v1.1.0\neeee\trefs/tags/v2.0.0')"
published v1.1.0
publish v2.0.0 eeee || fail "the new major's run failed: $(cat "$STATE/log")"
[ "$(tag_of v1)" = cccc ] && [ "$(tag_of v2)" = eeee ] || fail "the major tags: $(cat "$STATE/tags")"
echo "a lower version leaves the major tag and the latest release, a tag without a published release counts for nothing; a new major moves its own tag"

# 4. The tag move refused.
new_state refused "$(printf 'ffff\trefs/tags/v1.0.0')"
echo '! [remote rejected] ffff -> v1 (refusing to allow a GitHub App to create or update workflow `.github/workflows/release.yml` without `workflows` permission)' >"$STATE/refuse"
publish v1.0.0 ffff || fail "a refused tag move failed the release: $(cat "$STATE/log")"
grep -qF "::warning::the major tag v1 was not moved" "$STATE/log" &&
  grep -qF "git fetch origin tag v1.0.0 && git push --force origin v1.0.0^{commit}:refs/tags/v1" "$STATE/log" ||
  fail "the refusal does not say what to do: $(cat "$STATE/log")"
[ "$(cat "$STATE/releases/v1.0.0/draft")" = false ] || fail "the release was not published"
echo "error: failed to push some refs (the network)" >"$STATE/refuse"
if publish v1.0.0 ffff; then fail "a push failing otherwise passed"; fi
echo "a tag move refused for the workflows permission warns with the command; another failure fails"

# 5. A private package.
new_state private "$(printf '1111\trefs/tags/v1.0.0')"
rm "$STATE/public"
publish v1.0.0 1111 || fail "the run failed: $(cat "$STATE/log")"
grep -qF "::warning::ghcr.io/owner/readme-action:1.0.0 ghcr.io/owner/readme-action:1.0.0-report cannot be pulled without credentials" "$STATE/log" &&
  grep -qF "make the package \`ghcr.io/owner/readme-action\` public" "$STATE/summary" ||
  fail "a private package is not said: $(cat "$STATE/log")"
echo "images that need credentials: a warning, and the summary says to make the package public"
