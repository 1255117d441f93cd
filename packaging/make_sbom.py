#!/usr/bin/env python3
"""Writes ASSET.cdx.json beside a release asset: its bill of materials, CycloneDX 1.6 JSON, for
vulnerability scanners (trivy sbom, grype sbom:) and the release's attestations.

It names the asset (its SHA-256), our two programs in it (each program's SHA-256), and every
component of another project that the programs carry, with its exact version, its source and its
SPDX licence, all taken from the build itself:
  deb      the runtime dependencies the .deb declares (dpkg-deb -f ASSET Depends), each as the
           Debian package it names, with the constraint as declared; and, as for an archive, the
           Debian packages whose files the programs carry: those the link maps name (--linked:
           the C library's and GCC's start files, and any archive's members), and those whose
           headers were compiled in (ninja -t deps of --build, the build tree of the programs),
           each at the version dpkg has installed for the .deb's architecture.
  archive  the Debian packages whose files the static programs carry: those the link maps name
           (--linked, the archive's NOTICE made from them), and those whose headers were
           compiled in (the static build tree's own record of each object's headers, ninja -t
           deps of --build), each at the version dpkg has installed for --arch.
  macos    what Zig's toolchain compiled in: its libc++'s headers (their version from libc++'s own
           __config) and its compiler_rt, as the npm package that brings Zig (--zig) names them.
  windows  as for macOS, and MinGW-w64's start files, C runtime glue, import stubs and headers,
           which Zig bundles for its windows-gnu targets (their version from its _mingw_mac.h);
           the programs are the zip's bin/*.exe.
  image    the static programs' components, from the SBOMs of the Linux archives given.
The output is the same bytes from every build: no clock, and a serial number made from the
asset's SHA-256.

Usage: make_sbom.py deb ASSET --build BUILD_TREE --linked PACKAGE...
       make_sbom.py archive ASSET --arch DEBIAN_ARCH --build STATIC_TREE --linked PACKAGE...
       make_sbom.py macos ASSET --zig ZIG_DIRECTORY
       make_sbom.py windows ASSET --zig ZIG_DIRECTORY
       make_sbom.py image ASSET ARCHIVE_SBOM...
"""

import argparse
import functools
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import urllib.parse
import uuid
import zipfile

# The licence of each source package whose code the programs may carry, as SPDX writes it (the
# packages' copyright files say the same in Debian's words), for Debian 12's and 13's compilers.
# A package not here stops the build: its licence must be read before it ships. Of Linux, the
# programs are compiled with its user-space API headers alone (linux-libc-dev), under the GPL
# with the system call note.
LICENCES = {
    "musl": "MIT",
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-12-cross": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-14": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-14-cross": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "glibc": "LGPL-2.1-or-later",
    "linux": "GPL-2.0-only WITH Linux-syscall-note",
    "llvm-toolchain-22": "Apache-2.0 WITH LLVM-exception",
}
# A source package that builds the cross compilers' copies of other sources' packages: the
# source whose files each of its packages holds, by the package's name less "-ARCH-cross".
REPACKAGED = {
    "cross-toolchain-base": {"libc6": "glibc", "libc6-dev": "glibc", "linux-libc-dev": "linux"},
}
PROGRAMS = ("readme_action", "readme_action_report")


def fail(message):
    sys.exit(f"make_sbom.py: {message}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def installed(package):
    """The source, version and architecture of an installed package, as dpkg-query gives them, or
    None where dpkg has no such package installed."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}\t${Version}\t${Architecture}",
                           package], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    return dict(zip(("source", "version", "architecture"), done.stdout.split("\t")))


@functools.cache
def distribution():
    """The build machine's Debian release, as scanners match Debian packages by it (debian-12)."""
    fields = dict(line.rstrip("\n").split("=", 1) for line in open("/etc/os-release") if "=" in line)
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', '').strip(chr(34))}"


def encoded(text):
    """A name or version as a package URL writes it (an epoch's ":", libc++'s "+")."""
    return urllib.parse.quote(text, safe="")


def debian_component(name, architecture, declared=None):
    """A Debian binary package, as installed for `architecture` or, a cross package, for its own
    (all, or the build machine's): its version, its source's licence. A declared dependency
    (`declared`) names a package of the asset's architecture, which need not be installed here:
    its version is the constraint declared, its source the one of any architecture's."""
    found = (None if declared else installed(f"{name}:{architecture}")) or installed(name)
    if found is None:
        fail(f"dpkg knows no installed {name}")
    source = found["source"]
    origin = REPACKAGED.get(source, {}).get(re.sub(r"-[a-z0-9]+-cross$", "", name), source)
    if origin not in LICENCES:
        fail(f"{name} comes from the source package {source}, whose licence is not recorded")
    version = None if declared else found["version"]
    purl = f"pkg:deb/debian/{encoded(name)}"
    if version:
        purl += f"@{encoded(version)}"
    purl += f"?arch={architecture if declared else found['architecture']}&distro={distribution()}"
    component = {"type": "library", "bom-ref": purl, "name": name}
    if version:
        component["version"] = version
    component["licenses"] = [{"expression": LICENCES[origin]}]
    component["purl"] = purl
    properties = [{"name": "debian:source", "value": source}]
    if declared:
        properties.append({"name": "debian:depends", "value": declared})
    component["properties"] = properties
    return component


def program_components(files, version, suffix=""):
    """Our programs, from their names and bytes as found in the asset (their files' names PROGRAM
    and `suffix`)."""
    return [{
        "type": "application",
        "bom-ref": f"readme-action/{name}",
        "name": name + suffix,
        "version": version,
        "hashes": [{"alg": "SHA-256", "content": sha256(files[name])}],
        "licenses": [{"license": {"id": "MIT"}}],
    } for name in PROGRAMS]


def programs_in(tree):
    """The programs in a tar tree (an archive's bin/, a .deb's usr/bin/): name to bytes."""
    found = {}
    for member in tree.getmembers():
        name = os.path.basename(member.name)
        if member.isfile() and name in PROGRAMS and os.path.basename(os.path.dirname(member.name)) == "bin":
            found[name] = tree.extractfile(member).read()
    return found


def from_archive(path):
    with tarfile.open(path) as archive:
        return programs_in(archive)


def from_zip(path):
    """The programs of a Windows zip, TOP/bin/PROGRAM.exe: name (without .exe) to bytes."""
    found = {}
    with zipfile.ZipFile(path) as archive:
        for member in archive.infolist():
            directory, name = os.path.split(member.filename)
            if name.endswith(".exe") and name[:-4] in PROGRAMS and os.path.basename(directory) == "bin":
                found[name[:-4]] = archive.read(member)
    return found


def from_deb(path):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tree:
        return programs_in(tree)


def compiled_in(tree):
    """The Debian packages whose headers the objects of the build tree were compiled with."""
    deps = subprocess.run(["ninja", "-C", tree, "-t", "deps"], capture_output=True, text=True,
                          check=True).stdout
    headers = sorted({os.path.realpath(line.strip()) for line in deps.splitlines()
                      if line.startswith(" ") and line.strip().startswith("/")})
    # The project's own headers, and those its build made.
    ours = [os.path.realpath(os.path.join(os.path.dirname(__file__), "..")), os.path.realpath(tree)]
    headers = [header for header in headers
               if not any(header.startswith(directory + "/") for directory in ours)]
    found = subprocess.run(["dpkg-query", "-S"] + headers, capture_output=True, text=True)
    owners = {}
    for line in found.stdout.splitlines():
        matched = re.match(r"^(.+?): (/.*)$", line)
        if matched:
            owners[matched.group(2)] = matched.group(1).split(", ")[0]
    unowned = [header for header in headers if header not in owners]
    if unowned:
        fail(f"headers of no Debian package were compiled in: {', '.join(unowned[:5])}")
    return sorted({owner.split(":")[0] for owner in owners.values()})


def zig_components(zig):
    """What Zig compiles into a macOS program: its libc++'s headers and its compiler_rt."""
    package = json.load(open(os.path.join(zig, "package.json")))
    config = open(os.path.join(zig, "lib/libcxx/include/__config")).read()
    matched = re.search(r"#\s*define\s+_LIBCPP_VERSION\s+(\d+)", config)
    if not matched:
        fail(f"no _LIBCPP_VERSION in {zig}/lib/libcxx/include/__config")
    number = int(matched.group(1))
    libcxx = f"{number // 10000}.{number // 100 % 100}.{number % 100}"
    zig_purl = f"pkg:npm/{package['name'].replace('@', '%40')}@{package['version']}"
    return [
        {"type": "library", "bom-ref": f"pkg:generic/llvm/libcxx@{libcxx}", "name": "libc++",
         "version": libcxx, "description": f"LLVM's libc++ headers as Zig {package['version']} bundles them",
         "licenses": [{"expression": "Apache-2.0 WITH LLVM-exception"}],
         "purl": f"pkg:generic/llvm/libcxx@{libcxx}"},
        {"type": "library", "bom-ref": zig_purl, "name": "zig-compiler-rt",
         "version": package["version"],
         "description": f"Zig's compiler_rt, from {package['name']} {package['version']}",
         "licenses": [{"license": {"id": "MIT"}}], "purl": zig_purl},
    ]


def mingw_component(zig):
    """What Zig's windows-gnu targets link from MinGW-w64: the start files (crt2), the C runtime
    glue (mingw32, mingwex and msvcrt-os pieces), the import stubs of the system's DLLs, built
    from its headers."""
    package = json.load(open(os.path.join(zig, "package.json")))
    mac = open(os.path.join(zig, "lib/libc/include/any-windows-any/_mingw_mac.h")).read()
    parts = [re.search(rf"#\s*define\s+__MINGW64_VERSION_{part}\s+(\d+)", mac) for part in ("MAJOR", "MINOR", "BUGFIX")]
    if not all(parts):
        fail(f"no MinGW-w64 version in {zig}/lib/libc/include/any-windows-any/_mingw_mac.h")
    version = ".".join(part.group(1) for part in parts)
    purl = f"pkg:generic/mingw-w64/mingw-w64-crt@{version}"
    return {"type": "library", "bom-ref": purl, "name": "mingw-w64-crt", "version": version,
            "description": f"MinGW-w64's start files, C runtime glue and import stubs, and its headers, "
                           f"as Zig {package['version']} bundles them",
            "licenses": [{"license": {"id": "ZPL-2.1"}}], "purl": purl}


def write(asset, kind, version, files, components, suffix=""):
    data = open(asset, "rb").read()
    digest = hashlib.sha256(data).digest()
    name = os.path.basename(asset)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.UUID(bytes=digest[:16], version=5)}",
        "version": 1,
        "metadata": {
            "component": {
                "type": "container" if kind == "image" else "application",
                "bom-ref": name,
                "name": name,
                "version": version,
                "hashes": [{"alg": "SHA-256", "content": digest.hex()}],
                "licenses": [{"license": {"id": "MIT"}}],
            },
            "tools": {"components": [{"type": "application", "name": "make_sbom.py",
                                      "description": "write_a_readme's packaging/make_sbom.py"}]},
        },
        "components": program_components(files, version, suffix) + components if files else components,
        "dependencies": [{"ref": name, "dependsOn": ([f"readme-action/{p}" for p in PROGRAMS] if files else [])
                          + sorted({c["bom-ref"] for c in components})}],
    }
    with open(f"{asset}.cdx.json", "w") as out:
        json.dump(bom, out, indent=2, sort_keys=True)
        out.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("kind", choices=["deb", "archive", "macos", "windows", "image"])
    parser.add_argument("asset")
    parser.add_argument("sboms", nargs="*")
    parser.add_argument("--arch")
    parser.add_argument("--build")
    parser.add_argument("--linked", nargs="*", default=[])
    parser.add_argument("--zig")
    options = parser.parse_args()
    version_found = re.search(r"readme-action[-_](\d+\.\d+\.\d+)", os.path.basename(options.asset))
    if not version_found:
        fail(f"{options.asset} names no version")
    version = version_found.group(1)

    if options.kind == "deb":
        fields = subprocess.run(["dpkg-deb", "-f", options.asset, "Architecture", "Depends"],
                                capture_output=True, text=True, check=True).stdout
        architecture = re.search(r"^Architecture: (\S+)", fields, re.M).group(1)
        depends = re.search(r"^Depends: (.*)$", fields, re.M)
        if not options.build:
            fail("a .deb needs --build")
        components = {}
        for entry in (depends.group(1).split(",") if depends else []):
            matched = re.match(r"^\s*([a-z0-9][a-z0-9+.-]*)\s*(\(.*\))?\s*$", entry)
            if not matched:
                fail(f"cannot read the dependency '{entry}'")
            components[matched.group(1)] = debian_component(matched.group(1), architecture,
                                                            declared=entry.strip())
        # What the programs carry; a package they also depend on is named once, as declared.
        for package in set(options.linked) | set(compiled_in(options.build)):
            if package not in components:
                components[package] = debian_component(package, architecture)
        write(options.asset, "deb", version, from_deb(options.asset),
              [components[name] for name in sorted(components)])
    elif options.kind == "archive":
        if not options.arch or not options.build:
            fail("an archive needs --arch and --build")
        packages = sorted(set(options.linked) | set(compiled_in(options.build)))
        write(options.asset, "archive", version, from_archive(options.asset),
              [debian_component(package, options.arch) for package in packages])
    elif options.kind == "macos":
        if not options.zig:
            fail("a macOS archive needs --zig")
        write(options.asset, "macos", version, from_archive(options.asset),
              zig_components(options.zig))
    elif options.kind == "windows":
        if not options.zig:
            fail("a Windows zip needs --zig")
        write(options.asset, "windows", version, from_zip(options.asset),
              zig_components(options.zig) + [mingw_component(options.zig)], suffix=".exe")
    else:
        components = {}
        for sbom in options.sboms:
            for component in json.load(open(sbom))["components"]:
                if component["type"] == "library":
                    components[component["bom-ref"]] = component
        write(options.asset, "image", version, None,
              [components[reference] for reference in sorted(components)])


if __name__ == "__main__":
    main()
