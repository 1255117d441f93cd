#!/usr/bin/env node
// Runs a composite action's bash steps as the hosted runner runs them, and records what the
// runner would take from them. Usage:
//
//   node action_runner.mjs ACTION_YML RECORD_DIR [--step ID] [CONTEXT=VALUE ...]
//
// The expressions (`${{ }}` in a step's run:, env: and working-directory:, its if:, and the
// action's outputs) are parsed and evaluated by GitHub's own evaluator, @actions/expressions,
// over the CONTEXT values given (github.workspace=PATH, inputs.report=true, ...; an input not
// given takes the action's default, anything else not given is empty) and, as the run goes on,
// the steps' outputs and the status functions success(), failure(), always() and cancelled().
// As on the runner, an if: without a status function is taken as success() && (if:), and inside
// a composite action the variables GITHUB_ACTION_REPOSITORY and GITHUB_ACTION_REF are empty and
// the expressions github.action_repository and github.action_ref have their values only in a
// step's env:. Each step's run: is written to a file and run by
// `bash --noprofile --norc -eo pipefail FILE`, in its working-directory: or the current one,
// with this process's environment, the step's env: and a GITHUB_OUTPUT file of its own, which is
// read afterwards as the runner reads it (NAME=VALUE, and NAME<<DELIMITER up to a line that is
// the delimiter).
//
// Every line a step writes, on standard output or standard error, is read for workflow commands
// as the runner reads it (its ActionCommandManager): the line is split where .NET's ReadLine
// splits it (a line feed, a carriage return, or both); `::NAME PROPERTIES::DATA` after any
// leading white space and `##[NAME PROPERTIES]DATA` anywhere in it are a command when NAME is
// one the runner knows (case aside); `::stop-commands::TOKEN` stops the reading until a line
// whose command is TOKEN. The lines themselves are passed to this process's standard error, as
// the log shows them before it acts on them.
//
// Without --step the whole action runs, its steps in order, each as its if: says; with --step
// only that step runs, whatever its if:, its steps.*.outputs.* coming from the CONTEXT given.
// RECORD_DIR receives: `steps`, a line per step (ID ran STATUS, or ID skipped); `commands`, a
// line per command the runner would take (ID NAME DATA, DATA with its line ends as \n);
// `outputs/ID/NAME`, each step's outputs; and `action/NAME`, the action's outputs, byte for
// byte. The exit status is the action's: 0 when every step that ran passed, else the first
// failed step's status.
//
// Not modelled: what a command does once taken (masking, annotations, set-env), other shells,
// node and docker actions, nested uses: steps, and the job's steps around the action.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Evaluator, Lexer, Parser, data } from "@actions/expressions";
import { truthy } from "@actions/expressions/result";
import YAML from "yaml";

// The commands the runner registers (its IActionCommandExtension implementations).
const COMMANDS = ["add-mask", "add-matcher", "add-path", "debug", "echo", "endgroup", "error",
  "group", "internal-set-repo-path", "notice", "remove-matcher", "save-state", "set-env",
  "set-output", "stop-commands", "warning"];
const CONTEXTS = ["github", "inputs", "runner", "steps", "env", "job", "matrix", "strategy",
  "secrets", "vars"];
const STATUS_FUNCTIONS = ["success", "failure", "always", "cancelled"];
// What the runner gives only to a step's env:, and leaves empty in its run: script.
const ENV_ONLY = ["github.action_repository", "github.action_ref"];

function usage(message) {
  process.stderr.write(`action_runner.mjs: ${message}\n`);
  process.exit(64);
}

// The context dictionary of dotted NAME=VALUE pairs, one level of dictionary per dot.
function contextData(values) {
  const root = new data.Dictionary(...CONTEXTS.map((key) => ({ key, value: new data.Dictionary() })));
  for (const [name, value] of Object.entries(values)) {
    const parts = name.split(".");
    let dictionary = root;
    for (const part of parts.slice(0, -1)) {
      let next = dictionary.get(part);
      if (!next) {
        next = new data.Dictionary();
        dictionary.add(part, next);
      }
      dictionary = next;
    }
    dictionary.add(parts.at(-1), new data.StringData(value));
  }
  return root;
}

function evaluate(expression, values, status) {
  const lexed = new Lexer(expression).lex();
  const infos = STATUS_FUNCTIONS.map((name) => ({ name, minArgs: 0, maxArgs: 0 }));
  const tree = new Parser(lexed.tokens, CONTEXTS, infos).parse();
  const functions = new Map([
    ["success", () => !status.failed],
    ["failure", () => status.failed],
    ["always", () => true],
    ["cancelled", () => false],
  ].map(([name, result]) => [name,
    { name, minArgs: 0, maxArgs: 0, call: () => new data.BooleanData(result()) }]));
  return new Evaluator(tree, contextData(values), functions).evaluate();
}

// A string with each ${{ }} replaced by its value as a string.
function substitute(text, values, status) {
  return String(text ?? "").replace(/\$\{\{(.*?)\}\}/gs,
    (_, expression) => evaluate(expression, values, status).coerceString());
}

// A step's if:, as the runner takes it: success() && (CONDITION) unless it calls a status
// function itself.
function shouldRun(condition, values, status) {
  let expression = String(condition ?? "").trim();
  const whole = expression.match(/^\$\{\{(.*)\}\}$/s);
  if (whole) expression = whole[1];
  if (expression === "") expression = "success()";
  else if (!new RegExp(`\\b(${STATUS_FUNCTIONS.join("|")})\\s*\\(`, "i").test(expression)) {
    expression = `success() && (${expression})`;
  }
  return truthy(evaluate(expression, values, status));
}

// The runner's reading of GITHUB_OUTPUT.
function readOutputs(text) {
  const outputs = {};
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line === "") continue;
    const equals = line.indexOf("=");
    const heredoc = line.indexOf("<<");
    if (equals >= 0 && (heredoc < 0 || equals < heredoc)) {
      outputs[line.slice(0, equals)] = line.slice(equals + 1);
      continue;
    }
    if (heredoc < 0) throw new Error(`GITHUB_OUTPUT: invalid line '${line}'`);
    const name = line.slice(0, heredoc);
    const delimiter = line.slice(heredoc + 2);
    const value = [];
    for (i++; i < lines.length && lines[i] !== delimiter; i++) value.push(lines[i]);
    if (i >= lines.length) throw new Error(`GITHUB_OUTPUT: no delimiter '${delimiter}' after ${name}`);
    outputs[name] = value.join("\n");
  }
  return outputs;
}

// The runner's command reader, its state (stopped, and the token that resumes) shared by a
// step's two streams as the runner's is.
class CommandReader {
  constructor(stepId, taken) {
    this.stepId = stepId;
    this.taken = taken;
    this.registered = new Set(COMMANDS);
    this.token = null;
  }

  // The command's name and data in `line`, where the runner finds one.
  static parse(line, registered) {
    const trimmed = line.trimStart();
    if (trimmed.startsWith("::")) {
      const end = trimmed.indexOf("::", 2);
      if (end >= 0) {
        const info = trimmed.slice(2, end);
        const name = info.split(" ")[0].toLowerCase();
        if (registered.has(name)) return { name, data: trimmed.slice(end + 2) };
      }
    }
    const prefix = line.indexOf("##[");
    if (prefix >= 0) {
      const bracket = line.indexOf("]", prefix);
      if (bracket >= 0) {
        const name = line.slice(prefix + 3, bracket).split(" ")[0].toLowerCase();
        if (registered.has(name)) return { name, data: line.slice(bracket + 1) };
      }
    }
    return null;
  }

  line(line) {
    const command = CommandReader.parse(line, this.registered);
    if (!command) return;
    if (this.token !== null) {
      if (command.name !== this.token) return;
      this.registered.delete(this.token);
      this.token = null;
    } else if (command.name === "stop-commands") {
      this.token = command.data.toLowerCase();
      this.registered.add(this.token);
    }
    this.taken.push(`${this.stepId} ${command.name} ${command.data}`);
  }
}

// Splits a stream into lines where ReadLine does, handing each to `each`.
function lines(stream, each) {
  let pending = "";
  let carriageReturn = false;
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => {
    for (const character of chunk) {
      if (carriageReturn && character === "\n") {
        carriageReturn = false;
        continue;
      }
      carriageReturn = character === "\r";
      if (character === "\n" || character === "\r") {
        each(pending);
        pending = "";
      } else {
        pending += character;
      }
    }
  });
  return new Promise((resolve) => stream.on("end", () => {
    if (pending !== "") each(pending);
    resolve();
  }));
}

// bash as the runner finds it, on the step's PATH; the system's where that has none (a test's
// PATH of stand-in commands).
function bash(path) {
  for (const directory of (path ?? "").split(":")) {
    const candidate = join(directory || ".", "bash");
    if (existsSync(candidate)) return candidate;
  }
  return "/bin/bash";
}

async function runStep(step, values, status, taken, scratch) {
  if (step.shell !== "bash") usage(`step ${step.id} is not a bash step`);
  const script = join(scratch, `${step.id}.sh`);
  const output = join(scratch, `${step.id}.output`);
  const scriptValues = { ...values };
  for (const name of ENV_ONLY) scriptValues[name] = "";
  writeFileSync(script, substitute(step.run, scriptValues, status));
  writeFileSync(output, "");
  const environment = { ...process.env, GITHUB_ACTION_REPOSITORY: "", GITHUB_ACTION_REF: "",
    GITHUB_OUTPUT: output };
  for (const [name, value] of Object.entries(step.env ?? {})) {
    environment[name] = substitute(value, values, status);
  }
  const directory = substitute(step["working-directory"], values, status) || undefined;
  const child = spawn(bash(environment.PATH), ["--noprofile", "--norc", "-eo", "pipefail", script],
    { cwd: directory, env: environment, stdio: ["ignore", "pipe", "pipe"] });
  const reader = new CommandReader(step.id, taken);
  const shown = (line) => {
    process.stderr.write(`${line}\n`);
    reader.line(line);
  };
  const exit = new Promise((resolve) => {
    child.on("error", (error) => {
      process.stderr.write(`the step ${step.id} could not start: ${error.message}\n`);
      resolve(1);
    });
    child.on("close", (code, signal) => resolve(signal ? 128 : code));
  });
  await Promise.all([lines(child.stdout, shown), lines(child.stderr, shown)]);
  const code = await exit;
  return { code, outputs: readOutputs(readFileSync(output, "utf8")) };
}

async function main() {
  const [actionFile, record, ...rest] = process.argv.slice(2);
  if (!actionFile || !record) usage("usage: action_runner.mjs ACTION_YML RECORD_DIR [--step ID] [CONTEXT=VALUE ...]");
  let only = null;
  const values = {};
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === "--step") {
      only = rest[++i];
      continue;
    }
    const separator = rest[i].indexOf("=");
    if (separator < 0) usage(`'${rest[i]}' is not CONTEXT=VALUE`);
    values[rest[i].slice(0, separator)] = rest[i].slice(separator + 1);
  }
  const action = YAML.parse(readFileSync(actionFile, "utf8"));
  const status = { failed: false };
  for (const [name, declared] of Object.entries(action.inputs ?? {})) {
    if (!(`inputs.${name}` in values)) {
      values[`inputs.${name}`] = substitute(declared.default ?? "", values, status);
    }
  }
  const steps = action.runs.steps.filter((step) => only === null || step.id === only);
  if (only !== null && steps.length !== 1) usage(`no step ${only}`);

  rmSync(record, { recursive: true, force: true });
  mkdirSync(join(record, "action"), { recursive: true });
  const scratch = mkdtempSync(join(tmpdir(), "action-runner."));
  const ran = [];
  const taken = [];
  let exitCode = 0;
  try {
    for (const step of steps) {
      if (only === null && !shouldRun(step.if, values, status)) {
        ran.push(`${step.id} skipped`);
        continue;
      }
      const result = await runStep(step, values, status, taken, scratch);
      ran.push(`${step.id} ran ${result.code}`);
      mkdirSync(join(record, "outputs", step.id), { recursive: true });
      for (const [name, value] of Object.entries(result.outputs)) {
        values[`steps.${step.id}.outputs.${name}`] = value;
        writeFileSync(join(record, "outputs", step.id, name), value);
      }
      if (result.code !== 0 && !status.failed) {
        status.failed = true;
        exitCode = result.code;
      }
    }
    if (only === null) {
      for (const [name, declared] of Object.entries(action.outputs ?? {})) {
        writeFileSync(join(record, "action", name), substitute(declared.value, values, status));
      }
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  writeFileSync(join(record, "steps"), ran.map((line) => `${line}\n`).join(""));
  writeFileSync(join(record, "commands"),
    taken.map((line) => `${line.replaceAll("\n", "\\n")}\n`).join(""));
  return exitCode;
}

process.exitCode = await main();
