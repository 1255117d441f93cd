#!/usr/bin/env node
// Checks a release's bills of materials (ASSET.cdx.json beside each asset of ASSETS_DIR, as
// packaging/make_sbom.py writes them): every .deb, archive and image layout has one; each is
// valid CycloneDX 1.6 to the CycloneDX library's strict JSON validator; each names its asset by
// the asset's own SHA-256, with a serial number made from it; and each component of another
// project has a version or a declared constraint, a package URL and an SPDX licence.
// Usage: node tests/sbom_check.mjs ASSETS_DIR
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Validation } from "@cyclonedx/cyclonedx-library";

const directory = process.argv[2];
if (!directory) {
  console.error("usage: node tests/sbom_check.mjs ASSETS_DIR");
  process.exit(2);
}
// CycloneDX 1.6, as the library names its versions.
const validator = new Validation.JsonStrictValidator("1.6");
const findings = [];
const assets = readdirSync(directory).filter((name) => /\.(deb|tar\.gz|tar)$/.test(name)).sort();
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
  for (const component of libraries) {
    const declared = (component.properties ?? []).some((property) => property.name === "debian:depends");
    if (!component.purl || !component.licenses?.length || !(component.version || declared)) {
      findings.push(`${asset}.cdx.json: ${component.name} lacks a version, a package URL or a licence`);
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
