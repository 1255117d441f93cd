#!/usr/bin/env node
// Checks a release's bills of materials (ASSET.cdx.json beside each asset of ASSETS_DIR, as
// packaging/make_sbom.py writes them): every .deb, archive and image layout has one; each is
// valid CycloneDX 1.6 to the CycloneDX library's strict JSON validator; each names its asset by
// the asset's own SHA-256, with a serial number made from it; each component of another project
// has a version or a declared constraint, a package URL and an SPDX licence, and is named once
// (by its package URL; in the bill of a .deb or a Linux archive, one architecture's, by its name);
// a .deb's bill names every dependency the .deb declares, as declared; and the bill of every .deb
// and Linux archive names, at the versions installed, the packages whose code every program of
// theirs carries: the C library's start files (libc6-dev, musl-dev), GCC's (libgcc-N-dev) and
// the C++ library's headers, whose templates the programs instantiate (libstdc++-N-dev,
// libc++-N-dev), a cross toolchain's copies (PACKAGE-ARCH-cross) standing for them; the bill of
// every Windows zip names what Zig linked into its programs (MinGW-w64's C runtime, Zig's
// compiler_rt, libc++'s headers), each at a version, and each program by the SHA-256 of the
// zip's bin/PROGRAM.exe.
// Usage: node tests/sbom_check.mjs ASSETS_DIR
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { Validation } from "@cyclonedx/cyclonedx-library";

const directory = process.argv[2];
if (!directory) {
  console.error("usage: node tests/sbom_check.mjs ASSETS_DIR");
  process.exit(2);
}
// CycloneDX 1.6, as the library names its versions.
const validator = new Validation.JsonStrictValidator("1.6");
const findings = [];
// What every program of a .deb or a Linux archive carries, by the Debian package it comes from.
const carriedByEvery = [
  ["the C library's start files", /^(libc6-dev|musl-dev)(-[a-z0-9]+-cross)?$/],
  ["GCC's start files", /^libgcc-[0-9]+-dev(-[a-z0-9]+-cross)?$/],
  ["the C++ library's headers", /^(libstdc\+\+|libc\+\+)-[0-9]+-dev(-[a-z0-9]+-cross)?$/],
];
// The dependencies a .deb declares, as dpkg-deb reads them.
function declaredDepends(path) {
  let depends;
  try {
    depends = execFileSync("dpkg-deb", ["-f", path, "Depends"], { encoding: "utf8" }).trim();
  } catch (error) {
    findings.push(`cannot read the dependencies of ${path} with dpkg-deb: ${error.message}`);
    return [];
  }
  return depends ? depends.split(",").map((entry) => entry.trim()) : [];
}
// What Zig links into every Windows program, by the bill's component names.
const carriedByWindows = [
  ["MinGW-w64's C runtime", /^mingw-w64-crt$/],
  ["Zig's compiler_rt", /^zig-compiler-rt$/],
  ["libc++'s headers", /^libc\+\+$/],
];
// The files of a zip, name to bytes, from its central directory (stored or deflated members).
function zipMembers(path) {
  const data = readFileSync(path);
  const end = data.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (end < 0) throw new Error("no end of central directory");
  const members = new Map();
  let entry = data.readUInt32LE(end + 16);
  for (let count = data.readUInt16LE(end + 10); count > 0; count--) {
    if (data.readUInt32LE(entry) !== 0x02014b50) throw new Error("a broken central directory");
    const method = data.readUInt16LE(entry + 10);
    const size = data.readUInt32LE(entry + 20);
    const nameLength = data.readUInt16LE(entry + 28);
    const skip = nameLength + data.readUInt16LE(entry + 30) + data.readUInt16LE(entry + 32);
    const local = data.readUInt32LE(entry + 42);
    const name = data.toString("utf8", entry + 46, entry + 46 + nameLength);
    const start = local + 30 + data.readUInt16LE(local + 26) + data.readUInt16LE(local + 28);
    const raw = data.subarray(start, start + size);
    members.set(name, method === 8 ? inflateRawSync(raw) : raw);
    entry += 46 + skip;
  }
  return members;
}
const assets = readdirSync(directory).filter((name) => /\.(deb|tar\.gz|tar|zip)$/.test(name)).sort();
if (assets.length === 0) findings.push(`no assets in ${directory}`);
for (const asset of assets) {
  const sbomPath = join(directory, `${asset}.cdx.json`);
  if (!existsSync(sbomPath)) {
    findings.push(`${asset} has no bill of materials`);
    continue;
  }
  const text = readFileSync(sbomPath, "utf8");
  const invalid = await validator.validate(text);
  if (invalid !== null) findings.push(`${asset}.cdx.json is not valid CycloneDX 1.6: ${JSON.stringify(invalid)}`);
  const bom = JSON.parse(text);
  const digest = createHash("sha256").update(readFileSync(join(directory, asset))).digest("hex");
  const named = bom.metadata?.component;
  if (named?.name !== asset || named?.hashes?.[0]?.content !== digest) {
    findings.push(`${asset}.cdx.json does not name ${asset} by its SHA-256 ${digest}`);
  }
  if (!bom.serialNumber?.startsWith(`urn:uuid:${digest.slice(0, 8)}-`)) {
    findings.push(`${asset}.cdx.json's serial number ${bom.serialNumber} is not made from the asset's sum`);
  }
  const libraries = (bom.components ?? []).filter((component) => component.type === "library");
  if (libraries.length === 0) findings.push(`${asset}.cdx.json names no component of another project`);
  const declaredOf = (component) =>
    (component.properties ?? []).find((property) => property.name === "debian:depends")?.value;
  for (const component of libraries) {
    const declared = declaredOf(component) !== undefined;
    if (!component.purl || !component.licenses?.length || !(component.version || declared)) {
      findings.push(`${asset}.cdx.json: ${component.name} lacks a version, a package URL or a licence`);
    }
  }
  const linux = asset.endsWith(".deb") || /-linux-[a-z0-9_]+\.tar\.gz$/.test(asset);
  const keys = libraries.map((component) => (linux ? component.name : component.purl));
  for (const key of new Set(keys.filter((key, index) => keys.indexOf(key) !== index))) {
    findings.push(`${asset}.cdx.json names ${key} more than once`);
  }
  if (asset.endsWith(".deb")) {
    const declared = new Set(libraries.map(declaredOf).filter((value) => value !== undefined));
    for (const entry of declaredDepends(join(directory, asset))) {
      if (!declared.has(entry)) findings.push(`${asset}.cdx.json does not name the dependency ${entry} it declares`);
    }
  }
  if (linux) {
    for (const [what, pattern] of carriedByEvery) {
      if (!libraries.some((component) => pattern.test(component.name) && component.version)) {
        findings.push(`${asset}.cdx.json does not name the package of ${what}, at its version`);
      }
    }
  }
  if (asset.endsWith(".zip")) {
    for (const [what, pattern] of carriedByWindows) {
      if (!libraries.some((component) => pattern.test(component.name) && component.version)) {
        findings.push(`${asset}.cdx.json does not name ${what}, at its version`);
      }
    }
    let members = new Map();
    try {
      members = zipMembers(join(directory, asset));
    } catch (error) {
      findings.push(`${asset} cannot be read as a zip: ${error.message}`);
    }
    const top = asset.replace(/\.zip$/, "");
    for (const program of ["readme_action.exe", "readme_action_report.exe"]) {
      const bytes = members.get(`${top}/bin/${program}`);
      const named = (bom.components ?? []).find((component) => component.type === "application" && component.name === program);
      const sum = bytes && createHash("sha256").update(bytes).digest("hex");
      if (!bytes) findings.push(`${asset} holds no ${top}/bin/${program}`);
      else if (named?.hashes?.[0]?.content !== sum) findings.push(`${asset}.cdx.json does not name ${program} by its SHA-256 ${sum}`);
    }
  }
  // The archives and packages hold the programs; the image layout's own bill names what their
  // programs carry.
  const programs = (bom.components ?? []).filter((component) => component.type === "application");
  if (!asset.endsWith(".tar") && programs.length !== 2) {
    findings.push(`${asset}.cdx.json does not name both programs`);
  }
}
for (const finding of findings) console.error(`FAILED: ${finding}`);
if (findings.length === 0) console.log(`${assets.length} bills of materials, valid CycloneDX 1.6, each naming its asset: ${assets.join(", ")}`);
process.exitCode = findings.length ? 1 : 0;
