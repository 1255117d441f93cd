#!/usr/bin/env node
// Checks the hosted workflows and the action with GitHub's own parser, @actions/workflow-parser:
// each file against the service's schema (every key, every permission, every expression's named
// values and functions). Prints each file checked; exits 1 with every error found otherwise.
// Usage: node tests/workflow_files.mjs FILE ...   (an action where the name is action.yml)
import { readFileSync } from "node:fs";
import { register } from "node:module";
import { basename } from "node:path";

// The parser imports its schemas as JSON modules without the import attribute Node asks for
// (its own build bundles them): the attribute is added as they load.
const hook = `export async function load(url, context, next) {
  return next(url, url.endsWith(".json") ? { ...context, importAttributes: { type: "json" } } : context);
}`;
register(`data:text/javascript,${encodeURIComponent(hook)}`);
const { parseWorkflow, NoOperationTraceWriter } = await import("@actions/workflow-parser");
const { parseAction } = await import("@actions/workflow-parser/actions/action-parser");

let failed = false;
for (const name of process.argv.slice(2)) {
  const file = { name, content: readFileSync(name, "utf8") };
  const parse = basename(name) === "action.yml" ? parseAction : parseWorkflow;
  const errors = parse(file, new NoOperationTraceWriter()).context.errors.getErrors();
  for (const error of errors) console.error(`FAILED: ${error.message}`);
  if (errors.length) failed = true;
  else console.log(`${name}: as GitHub's workflow parser takes it`);
}
process.exitCode = failed ? 1 : 0;
