#!/usr/bin/env python3
"""Writes into templates/readme-action.yml (the GitLab CI/CD component) the version and the sums
of the Linux and macOS release archives and the Windows zips that packaging/release.SHA256SUMS
records, between the component's "BEGIN sums" and "END sums" lines, so that the sums are stated
once, there, and the component of a version pins the bytes of that version's archives. With --check it writes nothing and fails
where the component's block differs from what it would write.

Usage: packaging/gitlab_component.py [--check]   (from the source tree's top)
"""

import re
import sys

COMPONENT = "templates/readme-action.yml"
# What `uname -s` and `uname -m` print together, for each archive's platform: Linux names its
# processors otherwise than macOS does (aarch64, arm64); on Windows, the shells of Git for Windows
# and MSYS2 say MINGW64_NT-10.0-..., MSYS_NT-10.0-... and the like.
PROCESSORS = {
    "linux-x86_64": "Linux/x86_64",
    "linux-aarch64": "Linux/aarch64",
    "linux-armv7l": "Linux/armv7l | Linux/armv8l",
    "macos-arm64": "Darwin/arm64",
    "macos-x86_64": "Darwin/x86_64",
    "windows-x86_64": "MINGW*/x86_64 | MSYS*/x86_64",
    "windows-aarch64": "MINGW*/aarch64 | MSYS*/aarch64",
}


def block(indent):
    version = re.search(r"^project\(write_a_readme VERSION ([0-9.]+)", open("CMakeLists.txt").read(), re.M)
    if not version:
        sys.exit("gitlab_component.py: no version in CMakeLists.txt")
    version = version.group(1)
    sums = {}
    for line in open("packaging/release.SHA256SUMS"):
        digest, name = line.split()
        matched = re.fullmatch(rf"readme-action-{re.escape(version)}-"
                               r"(?:((?:linux|macos)-[a-z0-9_]+)\.tar\.gz|(windows-[a-z0-9_]+)\.zip)", name)
        if matched:
            sums[matched.group(1) or matched.group(2)] = digest
    missing = sorted(set(PROCESSORS) - set(sums))
    if missing:
        sys.exit(f"gitlab_component.py: packaging/release.SHA256SUMS records no {version} archive for {', '.join(missing)}")
    lines = [f"version={version}", 'case "$(uname -s)/$(uname -m)" in']
    for platform, names in PROCESSORS.items():
        lines.append(f"  {names}) platform={platform} expected={sums[platform]} ;;")
    lines.append('  *) fail "no release archive is made for $(uname -s) on $(uname -m)" ;;')
    lines.append("esac")
    return "".join(f"{indent}{line}\n" for line in lines)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    text = open(COMPONENT).read()
    found = re.search(r"^( *)# BEGIN sums[^\n]*\n(.*?)^ *# END sums\n", text, re.M | re.S)
    if not found:
        sys.exit(f"gitlab_component.py: no BEGIN sums ... END sums block in {COMPONENT}")
    wanted = block(found.group(1))
    if found.group(2) == wanted:
        print(f"{COMPONENT} records the sums packaging/release.SHA256SUMS records")
        return 0
    if check:
        print(f"FAILED: {COMPONENT} does not record the sums packaging/release.SHA256SUMS records; "
              "run packaging/gitlab_component.py", file=sys.stderr)
        return 1
    open(COMPONENT, "w").write(text[:found.start(2)] + wanted + text[found.end(2):])
    print(f"{COMPONENT}: the sums written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
