#!/usr/bin/env bash
# Publishes a release whose assets packaging/make_release.sh built and the release workflow
# checked, in two halves around the workflow's attestations, each safe to run again:
#
#   stage ASSETS_DIR: the tag's release as a draft (made, or the one the tag already has), every
#     asset uploaded to it, replacing any of the same name (a release already published keeps
#     its assets, which must all be there); both image indexes pushed to the registry, their
#     digests written to GITHUB_OUTPUT (image, digest, report-digest) and the job's summary,
#     with a warning where the registry does not serve them to anyone anonymously; the registry
#     login kept for the attestations' push.
#   finish: the draft published, marked the latest release only where its version is the
#     highest of the published releases; the major tag (v1) moved to the tagged commit only where
#     this version is the highest published of its major, so that a fix of an older line never
#     moves it back. Drafts, and tags whose release never happened, do not count. A move that the
#     token may not make (a commit whose workflow files differ from the default branch's, which
#     the service refuses to a workflow's token: GITHUB_TOKEN cannot be given the `workflows`
#     permission it asks for) is a warning with the command for the maintainer, not a failed
#     release.
#
# It takes gh, skopeo and git from PATH, and from the environment the workflow's GITHUB_REF_NAME
# (vX.Y.Z), GITHUB_SHA, GITHUB_SERVER_URL, GITHUB_REPOSITORY_OWNER, GITHUB_ACTOR, GH_TOKEN (for
# gh, and for each git command that talks to the repository, the checkout keeping no
# credentials) and REGISTRY_TOKEN (for skopeo), and writes to GITHUB_OUTPUT and
# GITHUB_STEP_SUMMARY.
# Usage: packaging/publish_release.sh stage ASSETS_DIR | finish
set -euo pipefail
fail() { echo "::error::$*" >&2; exit 1; }
tag=${GITHUB_REF_NAME:?}
version=${tag#v}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$tag is not a release's tag (vX.Y.Z)"
major=v${version%%.*}
image=ghcr.io/${GITHUB_REPOSITORY_OWNER,,}/readme-action
summary=${GITHUB_STEP_SUMMARY:-/dev/null}
# The registry's credentials, where docker's tools (the attestation's push among them) find them.
authfile=${REGISTRY_AUTH_FILE:-$HOME/.docker/config.json}

# Whether the tag's release exists, and then whether it is a draft: "none", "draft" or
# "published". Any failure but "not found" stops the run.
release_state() {
  local said draft
  if draft=$(gh release view "$tag" --json isDraft --jq .isDraft 2>"$work/gh.err"); then
    if [ "$draft" = true ]; then echo draft; else echo published; fi
  elif grep -qi "release not found" "$work/gh.err"; then
    echo none
  else
    said=$(cat "$work/gh.err")
    fail "gh release view $tag: $said"
  fi
}

# The versions X.Y.Z of the repository's published releases and of the one being published, one
# a line, the highest last.
released_versions() {
  { gh release list --exclude-drafts --limit 1000 --json tagName --jq '.[].tagName' && echo "$tag"; } |
    sed -n 's/^v\([0-9]*\.[0-9]*\.[0-9]*\)$/\1/p' | sort -u -V
}

# A git command that talks to the repository, given the token for itself alone: as the header
# the checkout action would have kept in .git/config, here in the command's own environment.
with_token() {
  local basic
  basic=$(printf 'x-access-token:%s' "${GH_TOKEN:?}" | base64 | tr -d '\n')
  GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0="http.${GITHUB_SERVER_URL:-https://github.com}/.extraheader" \
    GIT_CONFIG_VALUE_0="AUTHORIZATION: basic $basic" "$@"
}

stage() {
  local assets=$1 state name expected present
  [ -d "$assets" ] || fail "no assets in $assets"
  state=$(release_state)
  case $state in
    none)
      gh release create "$tag" --draft --verify-tag --title "readme-action $version" \
        --notes "The .debs, the static archives for Linux and macOS, the zips for Windows, the container images as an OCI layout, and SHA256SUMS over them all; the .debs', archives' and zips' sums are those packaging/release.SHA256SUMS records in this tag's commit. Each asset and both image indexes carry a build provenance attestation: gh attestation verify FILE --repo ${GITHUB_REPOSITORY:-OWNER/REPO}."
      ;&
    draft)
      gh release upload "$tag" --clobber "$assets"/*
      ;;
    published)
      # Published by an earlier run, after its upload: its assets stay as they were.
      present=$(gh release view "$tag" --json assets --jq '.assets[].name')
      for expected in "$assets"/*; do
        name=$(basename "$expected")
        grep -qxF "$name" <<<"$present" || fail "the published release $tag lacks $name"
      done
      echo "the release $tag is published already, with every asset"
      ;;
  esac

  # Logged in where the attestation step, which pushes the images' attestations, looks too; the
  # finish logs out.
  printf '%s' "${REGISTRY_TOKEN:?}" |
    skopeo login --authfile "$authfile" ghcr.io --username "${GITHUB_ACTOR:?}" --password-stdin
  local kind digest output_name private=()
  for kind in "" -report; do
    skopeo copy --all --preserve-digests \
      "oci-archive:$assets/readme-action-$version-oci.tar:readme-action:$version$kind" \
      "docker://$image:$version$kind"
    digest=sha256:$(skopeo inspect --raw "docker://$image:$version$kind" | sha256sum | cut -d ' ' -f 1)
    output_name=digest
    [ -z "$kind" ] || output_name=report-digest
    echo "$output_name=$digest" >>"${GITHUB_OUTPUT:-/dev/null}"
    echo "- \`$image:$version$kind\`: \`$image@$digest\`" >>"$summary"
  done
  echo "image=$image" >>"${GITHUB_OUTPUT:-/dev/null}"
  # A package's first push makes it private; runners that pull without credentials (Tekton,
  # Woodpecker) need it public.
  for kind in "" -report; do
    skopeo inspect --no-creds --raw "docker://$image:$version$kind" >/dev/null 2>&1 ||
      private+=("$image:$version$kind")
  done
  if ((${#private[@]})); then
    echo "::warning::${private[*]} cannot be pulled without credentials: the package is private (a package's first push makes it so). In the package's settings, link it to the repository and change its visibility to public."
    echo "- **Not pullable anonymously**: make the package \`$image\` public in its settings (it is private after its first push)." >>"$summary"
  fi
}

finish() {
  local state highest latest=false highest_of_major current
  skopeo logout --authfile "$authfile" ghcr.io >/dev/null 2>&1 || true
  state=$(release_state)
  [ "$state" != none ] || fail "the tag $tag has no release: run the stage first"
  highest=$(released_versions | tail -n 1)
  [ "$highest" != "$version" ] || latest=true
  if [ "$state" = draft ]; then
    gh release edit "$tag" --draft=false --latest="$latest"
  else
    echo "the release $tag was published already"
  fi

  highest_of_major=$(released_versions | grep -E "^${version%%.*}\." | tail -n 1)
  if [ "$highest_of_major" != "$version" ]; then
    echo "the major tag $major stays: $highest_of_major is the newest of $major"
    echo "- \`$major\` stays at $highest_of_major, the newest of its major version." >>"$summary"
    return 0
  fi
  # The commit the major tag names now (through an annotated tag, where it is one).
  current=$(with_token git ls-remote origin "refs/tags/$major" "refs/tags/$major^{}" | sort -k 2 | tail -n 1 | cut -f 1)
  if [ "$current" = "${GITHUB_SHA:?}" ]; then
    echo "the major tag $major names $tag's commit already"
    return 0
  fi
  if with_token git push --force origin "$GITHUB_SHA:refs/tags/$major" 2>"$work/git.err"; then
    echo "- \`$major\` moved to $tag." >>"$summary"
    return 0
  fi
  cat "$work/git.err" >&2
  if grep -qF 'without `workflows` permission' "$work/git.err"; then
    echo "::warning::the major tag $major was not moved: the workflow's token may not move a tag to a commit whose workflow files differ from the default branch's. Move it yourself: git fetch origin tag $tag && git push --force origin $tag^{commit}:refs/tags/$major"
    echo "- **\`$major\` not moved**: \`git fetch origin tag $tag && git push --force origin $tag^{commit}:refs/tags/$major\`" >>"$summary"
    return 0
  fi
  fail "the major tag $major could not be moved"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case ${1:-} in
  stage) (($# == 2)) || fail "usage: $0 stage ASSETS_DIR"; stage "$2" ;;
  finish) (($# == 1)) || fail "usage: $0 finish"; finish ;;
  *) fail "usage: $0 stage ASSETS_DIR | finish" ;;
esac
