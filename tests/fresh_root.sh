#!/usr/bin/env bash
# Runs the documents' commands as a newcomer types them, in a fresh Debian root (mmdebstrap's
# minbase: what a minimal Debian image holds, and nothing of this machine's): the README's Quick
# start, install and uninstall, packages, CI examples, the package archive's own README and the
# manual pages' examples, each as written (tests/fresh_root_steps.sh says which, in what order).
# The tree is the committed HEAD, cloned in the root with the git the Quick start installs.
# Usage: tests/fresh_root.sh SUITE   (bookworm, trixie: a suite of the machine's Debian mirror)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$#" = 1 ] || { echo "usage: $0 SUITE" >&2; exit 2; }
suite=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
# The run needs what only root has here (a chroot, and its mounts), which CI is.
[ "$(id -u)" = 0 ] || { echo "SKIPPED: a Debian root is made and entered as root only"; exit 0; }
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The machine's own Debian sources, with its suite's name replaced by the one asked for, so that
# the root comes from the same mirror and keyring.
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sources=$work/debian.sources
  sed -E "s/\\b$host_suite\\b/$suite/g" /etc/apt/sources.list.d/debian.sources >"$sources"
elif [ -f /etc/apt/sources.list ]; then
  sources=$work/debian.list
  grep -E '^deb ' /etc/apt/sources.list | sed -E "s/\\b$host_suite\\b/$suite/g" >"$sources"
else
  fail "no Debian sources on this machine to make a root from"
fi

# What the root is given: the committed tree as a bundle to clone, this README to read the
# commands from (the clone's own is the same), the script that reads them, and the steps.
given=$work/given
mkdir "$given"
git bundle create -q "$given/source.bundle" HEAD
git show HEAD:README.md >"$given/README.md"
cp tests/readme_commands.sh tests/fresh_root_steps.sh "$given/"

# The root's own environment, as a login would give it, but for the build's parallel level.
environment=(env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
             "CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
start=$SECONDS
mmdebstrap --quiet --mode=root --variant=minbase --format=directory \
  --customize-hook='cp /etc/resolv.conf "$1/etc/resolv.conf"' \
  --customize-hook="copy-in $given /root" \
  --customize-hook="chroot \"\$1\" ${environment[*]} /bin/bash /root/given/fresh_root_steps.sh" \
  "$suite" "$work/root" "$sources" || fail "the documents' commands in a fresh $suite root"
echo "$suite: the documents' commands passed in a fresh root in $((SECONDS - start)) s"
