#!/usr/bin/env node
// The Windows programs' cases: one table, run on Windows itself or here under wine. Each case makes
// a temporary directory, runs readme_action.exe or readme_action_report.exe in it and compares
// what the program returned, printed (standard error byte for byte; standard output must stay
// empty) and left in the directory. What a case needs done by a Windows process (a file held open
// sharing nothing, attributes, a name no UTF-8 carries, standard error closed or broken) the
// helper windows_test_helper.exe does, on Windows and under wine alike. A case that cannot run
// here skips and says why. Every process the run starts ends by its deadline: the programs, the
// helpers, and under wine the wine servers it started.
//
// Usage: node tests/windows_cases.mjs --programs DIR [--helper EXE] [--wine [--wine-prefix DIR]]
//                                     [--deadline SECONDS] [--only PATTERN]
//   --programs DIR   the directory of readme_action.exe and readme_action_report.exe
//   --helper EXE     windows_test_helper.exe (default: DIR/../tests/windows_test_helper.exe)
//   --wine           run under wine (64-bit), in a wine prefix of its own made in the run's
//                    temporary directory, or in --wine-prefix DIR (made there where missing)
//   --deadline S     end everything after S seconds, failing (default 300)
//   --only PATTERN   run only the cases whose name the regular expression PATTERN matches
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const usage =
  "usage: node tests/windows_cases.mjs --programs DIR [--helper EXE] " +
  "[--wine [--wine-prefix DIR]] [--deadline SECONDS] [--only PATTERN]";
const options = { deadline: 300 };
for (let i = 2; i < process.argv.length; ++i) {
  const option = process.argv[i];
  const value = () => {
    if (i + 1 >= process.argv.length) fatal(`${option} needs a value\n${usage}`);
    return process.argv[++i];
  };
  if (option === "--programs") options.programs = path.resolve(value());
  else if (option === "--helper") options.helper = path.resolve(value());
  else if (option === "--wine") options.wine = true;
  else if (option === "--wine-prefix") options.winePrefix = path.resolve(value());
  else if (option === "--deadline") options.deadline = Number(value());
  else if (option === "--only") options.only = new RegExp(value());
  else fatal(usage);
}
if (!options.programs || !(options.deadline > 0)) fatal(usage);
const native = process.platform === "win32";
if (native && options.wine) fatal("--wine is for a system other than Windows");
if (!native && !options.wine) fatal(`on ${process.platform}, the programs run under wine: give --wine`);
options.helper ??= path.join(options.programs, "..", "tests", "windows_test_helper.exe");
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function fatal(message) {
  console.error(`FAILED: ${message}`);
  process.exit(2);
}

// ---------------------------------------------------------------------------------------------
// What the cases expect.

const readme = "# Readme";
const marker = "ran stuff\n";
const readmeDump = "# Readme\n";
// The working directory's path as the system names it, and PWD's value, each with its line end.
const systemPath = { path: "system" };
const pwdPath = { path: "pwd" };
const gib = 2 ** 30;
const largeSize = 4 * gib + 2 ** 20;
const largeHead = "the head of a sparse file";

// Where a panic is found and stopped: the function, the source file, and text that the line of
// the call holds, and no other line of that file.
const at = {
  readmeOpen: ["write_readme", "readme_step.cpp", "open_readme(readme_name)"],
  entryOpen: ["open_entry", "entry_open_windows.cpp", 'Error("open", name, last_error())'],
  entryRead: ["read_entry", "entry_content.cpp", "read_some("],
  actionReadme: ["main", "readme_action.cpp", "fatal_stop(written.error())"],
  reportReadme: ["main", "readme_action_report.cpp", "fatal_stop(written.error())"],
  reportEntry: ["main", "readme_action_report.cpp", "fatal_stop(content.error())"],
};
const panicOf = (text, found, stopped) => ({ text, found, stopped });
const held = "the process cannot access the file because it is being used by another process";
const noWindowsLinks =
  "wine shows a Unix symbolic link as the file it names, and makes no Windows link or junction";
const noLoneSurrogates =
  "wine cannot make a name with a surrogate alone: it keeps names as Unix's UTF-8";
const allBytes = Buffer.from(Array.from({ length: 256 }, (_, byte) => byte));

// Each case: its name; the program (the report unless said); the entries made before the run
// (content as text or bytes; { content, attributes, readOnly }; { directory: entries };
// { link: target, directory }; { junction: target }; { head, size } for a large sparse file); a
// file held open, sharing nothing, by another process meanwhile; PWD (the directory's own path
// from the drive's root, another directory's, a relative one, or the directory's with its drive
// and forward slashes); standard error closed or broken; the run as an unprivileged user; and
// what is expected: the exit status, standard error (the panic's message after it), the files
// after the run, their attributes, and which are still links. `windowsOnly` skips the case under
// wine, saying why.
const cases = [
  // The README step.
  {
    name: "README.md made where it is missing: the 8 bytes, no CR",
    program: "readme_action",
    expect: { stderr: [], files: { "README.md": readme } },
  },
  {
    name: "a longer README.md cut to the 8 bytes",
    program: "readme_action",
    entries: { "README.md": "an older README, longer than eight bytes\r\n" },
    expect: { stderr: [], files: { "README.md": readme } },
  },
  {
    name: "a hidden system README.md written, and still hidden and system",
    program: "readme_action",
    entries: {
      "README.md": { content: "an older, hidden README", attributes: ["hidden", "system"] },
    },
    expect: {
      stderr: [],
      files: { "README.md": readme },
      attributes: { "README.md": ["hidden", "system"] },
    },
  },
  {
    name: "a symbolic link README.md written through to its file, and still a link",
    program: "readme_action",
    windowsOnly: noWindowsLinks,
    entries: { "target.md": "the link's older target", "README.md": { link: "target.md" } },
    expect: { stderr: [], files: { "target.md": readme }, links: ["README.md"] },
  },
  {
    name: "README.md a directory: is a directory, the directory untouched",
    program: "readme_action",
    entries: { "README.md": { directory: { inside: "kept" } } },
    expect: {
      panic: panicOf("open README.md: is a directory", at.readmeOpen, at.actionReadme),
      files: { "README.md/inside": "kept" },
    },
  },
  {
    name: "a read-only README.md: permission denied, the file unchanged",
    program: "readme_action",
    unprivileged: true,
    entries: { "README.md": { content: "read-only", readOnly: true } },
    expect: {
      panic: panicOf("open README.md: permission denied", at.readmeOpen, at.actionReadme),
      files: { "README.md": "read-only" },
    },
  },
  {
    name: "README.md held by a process that shares nothing: the file unchanged",
    program: "readme_action",
    entries: { "README.md": "held" },
    hold: "README.md",
    expect: {
      panic: panicOf(`open README.md: ${held}`, at.readmeOpen, at.actionReadme),
      files: { "README.md": "held" },
    },
  },
  {
    name: "README.md a directory in the report: is a directory, nothing reported",
    entries: { "README.md": { directory: {} } },
    expect: { panic: panicOf("open README.md: is a directory", at.readmeOpen, at.reportReadme) },
  },
  // The report's entries.
  {
    name: "an empty directory",
    expect: { stderr: [marker, readmeDump, systemPath] },
  },
  {
    name: "contents byte for byte: CR LF, NUL, every byte, nothing",
    entries: { crlf: "one\r\ntwo\r\n", zero: "\0", bytes: allBytes, empty: "" },
    expect: {
      stderr: [marker, readmeDump, allBytes, "\n", "one\r\ntwo\r\n\n", "\n", "\0\n", systemPath],
    },
  },
  {
    name: "names in byte order of their UTF-8",
    entries: { a: "a", B: "B", "é": "é", ".dot": ".dot", "\uff4f": "U+FF4F", "😀": "U+1F600" },
    expect: {
      stderr: [marker, ".dot\n", "B\n", readmeDump, "a\n", "é\n", "U+FF4F\n", "U+1F600\n",
        systemPath],
    },
  },
  {
    name: "hidden and system files reported",
    entries: {
      hidden: { content: "hidden", attributes: ["hidden"] },
      system: { content: "system", attributes: ["system"] },
    },
    expect: { stderr: [marker, readmeDump, "hidden\n", "system\n", systemPath] },
  },
  {
    name: "subdirectories passed over",
    entries: { a: "a", sub: { directory: { inner: "inner" } }, z: "z" },
    expect: { stderr: [marker, readmeDump, "a\n", "z\n", systemPath] },
  },
  {
    name: "a directory junction passed over",
    windowsOnly: noWindowsLinks,
    entries: {
      a: "a",
      sub: { directory: { inner: "inner" } },
      junction: { junction: "sub" },
      z: "z",
    },
    expect: { stderr: [marker, readmeDump, "a\n", "z\n", systemPath] },
  },
  {
    name: "a symbolic link to a file: the file's bytes",
    windowsOnly: noWindowsLinks,
    entries: { target: "target\r\n", link: { link: "target" } },
    expect: { stderr: [marker, readmeDump, "target\r\n\n", "target\r\n\n", systemPath] },
  },
  {
    name: "a symbolic link to a directory: read, is a directory",
    windowsOnly: noWindowsLinks,
    entries: { a: "a", sub: { directory: {} }, dirlink: { link: "sub", directory: true }, z: "z" },
    expect: {
      stderr: [marker, readmeDump, "a\n"],
      panic: panicOf("read dirlink: is a directory", at.entryRead, at.reportEntry),
    },
  },
  {
    name: "a dangling symbolic link: open, no such file or directory",
    windowsOnly: noWindowsLinks,
    entries: { a: "a", dangling: { link: "missing" }, z: "z" },
    expect: {
      stderr: [marker, readmeDump, "a\n"],
      panic: panicOf("open dangling: no such file or directory", at.entryOpen, at.reportEntry),
    },
  },
  {
    name: "names of devices and names ending in a dot or a blank read as the files they are",
    entries: Object.fromEntries(
      ["CON", "NUL", "AUX", "COM1", "nul.txt", "name.", "name "].map((name) => [name, `[${name}]`]),
    ),
    expect: {
      stderr: [marker, "[AUX]\n", "[COM1]\n", "[CON]\n", "[NUL]\n", readmeDump, "[name ]\n",
        "[name.]\n", "[nul.txt]\n", systemPath],
    },
  },
  {
    name: "an entry held by a process that shares nothing stops the report at its place",
    entries: { a: "a", b: "held", c: "c" },
    hold: "b",
    expect: {
      stderr: [marker, readmeDump, "a\n"],
      panic: panicOf(`open b: ${held}`, at.entryOpen, at.reportEntry),
    },
  },
  {
    name: "a file past 4 GiB whole",
    entries: { large: { head: largeHead, size: largeSize } },
    expect: {
      stderr: [marker, readmeDump, largeHead, { zeros: largeSize - largeHead.length }, "\n",
        systemPath],
    },
  },
  {
    name: "names with a surrogate alone in byte order of their WTF-8",
    windowsOnly: noLoneSurrogates,
    entries: {
      "\ud7ff": "U+D7FF",
      "\ud800": "U+D800 alone",
      "\ue000": "U+E000",
      "\udbff\udfff": "U+10FFFF",
    },
    expect: {
      stderr: [marker, readmeDump, "U+D7FF\n", "U+D800 alone\n", "U+E000\n", "U+10FFFF\n",
        systemPath],
    },
  },
  {
    name: "a surrogate alone in a name shown as its WTF-8 bytes",
    windowsOnly: noLoneSurrogates,
    entries: { a: "a", "\ud800": "held" },
    hold: "\ud800",
    expect: {
      stderr: [marker, readmeDump, "a\n"],
      panic: panicOf(`open \ud800: ${held}`, at.entryOpen, at.reportEntry),
    },
  },
  {
    name: "an entry whose full path is past 259 characters",
    // A name long enough for that, within a name's 255 units.
    entries: ({ directoryLength }) => ({
      [`long${"n".repeat(Math.min(Math.max(260 - directoryLength, 0), 251))}`]: "long",
    }),
    expect: { stderr: [marker, readmeDump, "long\n", systemPath] },
  },
  {
    name: "a working directory past 259 characters",
    windowsOnly:
      "wine starts no program in a working directory past 259 characters (it starts it in C:\\windows)",
    directory: "long",
    entries: { a: "a" },
    expect: { stderr: [marker, readmeDump, "a\n", systemPath] },
  },
  // The working directory's path.
  {
    name: "PWD naming the directory from the drive's root, with forward slashes: PWD",
    pwd: "same",
    expect: { stderr: [marker, readmeDump, pwdPath] },
  },
  {
    name: "PWD naming another directory: the system's path",
    pwd: "other",
    entries: { other: { directory: {} } },
    expect: { stderr: [marker, readmeDump, systemPath] },
  },
  {
    name: "PWD relative: the system's path",
    pwd: "relative",
    expect: { stderr: [marker, readmeDump, systemPath] },
  },
  {
    name: "PWD with the drive and forward slashes, as Git Bash converts it: the system's path",
    pwd: "drive",
    expect: { stderr: [marker, readmeDump, systemPath] },
  },
  // Standard error that takes nothing.
  {
    name: "standard error closed: status 0",
    standardError: "closed",
    entries: { a: "a" },
    expect: { status: 0, files: { "README.md": readme } },
  },
  {
    name: "standard error closed: status 2 after a panic",
    standardError: "closed",
    entries: { "README.md": { directory: {} } },
    expect: { status: 2 },
  },
  {
    name: "standard error a pipe without a reader: status 0",
    standardError: "broken",
    entries: { a: "a" },
    expect: { status: 0, files: { "README.md": readme } },
  },
  {
    name: "standard error a pipe without a reader: status 2 after a panic",
    standardError: "broken",
    entries: { "README.md": { directory: {} } },
    expect: { status: 2 },
  },
];

// ---------------------------------------------------------------------------------------------
// Processes, each ended by the run's deadline.

const running = new Set();
const wineServers = [];
let scratch;

function endProcess(child) {
  try {
    if (native) child.kill("SIGKILL");
    else process.kill(-child.pid, "SIGKILL");
  } catch {
    // Already gone.
  }
}

function endEverything() {
  for (const child of running) endProcess(child);
  for (const server of wineServers) server.stop();
  if (scratch) removeTree(scratch);
}

const deadline = setTimeout(() => {
  console.error(`FAILED: the run passed its deadline of ${options.deadline} s; ` +
                "every process it started is ended");
  endEverything();
  process.exit(1);
}, options.deadline * 1000);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    endEverything();
    process.exit(1);
  });
}

// Runs `command`, in its own process group where there are groups, so that ending it ends what
// it started too. Resolves with the exit status (or signal), standard output and standard error
// (or, with `compareError`, its verdict on standard error as it streamed), and whether it ran
// past `seconds`. `onStart` is given the child as it starts.
function runProcess(command, args, options) {
  const { cwd, env, seconds = 60, compareError, input = "ignore", output = "pipe", onStart } = options;
  return new Promise((resolve) => {
    const child = spawn(command, args, {
      cwd,
      env,
      stdio: [input, output, output],
      detached: !native,
      windowsHide: true,
    });
    running.add(child);
    const stdout = [];
    const stderr = [];
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      endProcess(child);
    }, seconds * 1000);
    child.stdout?.on("data", (chunk) => stdout.push(chunk));
    child.stderr?.on("data", (chunk) => (compareError ? compareError.take(chunk) : stderr.push(chunk)));
    let ended = false;
    const finish = (result) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      running.delete(child);
      resolve(result);
    };
    child.on("error", (failure) => finish({ startError: failure }));
    // Its output ends with its end; a process it started that still holds the output open (wine's
    // own services, started by the first program of a prefix) is not waited for past a few
    // seconds.
    child.on("exit", (status, signal) => {
      const done = () =>
        finish({
          status,
          signal,
          timedOut,
          stdout: Buffer.concat(stdout),
          stderr: compareError ? compareError.verdict() : Buffer.concat(stderr),
        });
      const late = setTimeout(() => {
        child.stdout?.destroy();
        child.stderr?.destroy();
        done();
      }, 5000);
      child.on("close", () => {
        clearTimeout(late);
        done();
      });
    });
    onStart?.(child);
  });
}

// ---------------------------------------------------------------------------------------------
// The system the programs run on: Windows itself, or wine.

function environmentWords(environment) {
  return Object.entries(environment).map(([name, value]) => `${name}=${value}`);
}

// A command run as the user `as` (undefined: this one), in `environment`.
function asUser(as, environment, words) {
  return as ? ["runuser", ["-u", as, "--", "env", ...environmentWords(environment), ...words]]
            : [words[0], words.slice(1)];
}

// The wine server of a prefix, kept running between the runs (each run then takes some 30 ms
// rather than half a second).
function wineServer(prefix, environment, as) {
  const run = (words, seconds) => {
    const [command, args] = asUser(as, environment, words);
    // Nothing of the server's kept open: it stays, and spawnSync would wait for its end.
    return spawnSync(command, args, {
      env: { ...process.env, ...environment },
      stdio: "ignore",
      timeout: seconds * 1000,
    });
  };
  return {
    start() {
      // 2: a server of this prefix runs already.
      const started = run(["wineserver", "-p"], 30);
      if (started.error || (started.status !== 0 && started.status !== 2)) {
        const why = started.error ?? `status ${started.status}`;
        throw new Error(`wineserver -p for ${prefix} failed: ${why}`);
      }
    },
    stop() {
      run(["wineserver", "-k"], 20);
    },
  };
}

class Wine {
  constructor(root) {
    this.root = root;
    this.unprivileged = null;
  }

  async prepare(needUnprivileged) {
    const prefix = options.winePrefix ?? path.join(this.root, "wine");
    this.environment = this.environmentFor(prefix, this.root);
    const made = [this.makePrefix(prefix, this.environment)];
    // Root ignores a file's permissions: the unprivileged cases run as nobody, in a prefix of
    // nobody's own (made beside the other, at once).
    if (needUnprivileged && process.getuid() === 0) {
      const nobody = spawnSync("id", ["-u", "nobody"], { encoding: "utf8" });
      if (nobody.status !== 0 || spawnSync("runuser", ["--version"]).error) {
        this.unprivilegedProblem =
          "the run is root, and there is no user nobody or no runuser to run as another";
      } else {
        const home = path.join(this.root, "nobody");
        fs.mkdirSync(home);
        const uid = Number(nobody.stdout);
        fs.chownSync(home, uid, -1);
        const environment = this.environmentFor(path.join(home, "wine"), home);
        this.unprivileged = { user: "nobody", uid, environment };
        made.push(this.makePrefix(path.join(home, "wine"), environment, "nobody"));
      }
    }
    await Promise.all(made);
    const drive = path.join(prefix, "dosdevices", "z:");
    if (!fs.existsSync(drive) || fs.realpathSync(drive) !== "/") {
      throw new Error(`the wine prefix ${prefix} has no drive Z: for /, by which the cases name paths`);
    }
  }

  environmentFor(prefix, home) {
    // Names in UTF-8, as wine takes them only from a UTF-8 locale; no debugging output of wine's;
    // no menu entries, .NET or HTML engine for the prefix.
    return {
      WINEPREFIX: prefix,
      WINEDEBUG: "-all",
      WINEDLLOVERRIDES: "winemenubuilder.exe=d;mscoree=d;mshtml=d",
      HOME: home,
      LC_ALL: "C.UTF-8",
      PATH: process.env.PATH ?? "/usr/bin:/bin",
    };
  }

  async makePrefix(prefix, environment, as) {
    fs.mkdirSync(prefix, { recursive: true });
    if (as) fs.chownSync(prefix, this.unprivileged.uid, -1);
    // The server first, so that wineboot and every later run use it.
    const server = wineServer(prefix, environment, as);
    wineServers.push(server);
    server.start();
    if (fs.existsSync(path.join(prefix, "system.reg"))) return;
    const [command, args] = asUser(as, environment, ["wine", "wineboot", "--init"]);
    const made = await runProcess(command, args,
      { env: environment, cwd: prefix, seconds: 120, output: "ignore" });
    if (made.startError || made.status !== 0) {
      const why = made.startError ?? `status ${made.status}`;
      throw new Error(`wine wineboot --init for ${prefix} failed: ${why}`);
    }
  }

  // The path of a directory of this machine as the programs see it: through wine's drive Z:.
  windowsPath(directory) {
    return `Z:${directory.replaceAll("/", "\\")}`;
  }

  entryPath(directory, name) {
    return path.join(directory, name);
  }

  // How to run a Windows program: the command, its words, its environment.
  command(program, args, { unprivileged } = {}) {
    if (unprivileged && this.unprivileged) {
      const { user, environment } = this.unprivileged;
      return [...asUser(user, environment, ["wine", program, ...args]), { ...environment }];
    }
    return ["wine", [program, ...args], { ...this.environment }];
  }

  // Why the run cannot be unprivileged, or nothing.
  unprivilegedSkip() {
    if (process.getuid() !== 0) return undefined;
    return this.unprivileged ? undefined : this.unprivilegedProblem;
  }

  makeOwned(directory) {
    if (this.unprivileged) chownTree(directory, this.unprivileged.uid);
  }

  // PWD goes to the program through the helper: wine leaves PWD out of the environment that it
  // gives a Windows program.
  pwdThroughHelper() {
    return true;
  }
}

class Windows {
  windowsPath(directory) {
    return directory;
  }

  // Through \\?\, so that CON, nul.txt and "name." are the files of those names.
  entryPath(directory, name) {
    return `\\\\?\\${directory}\\${name.replaceAll("/", "\\")}`;
  }

  command(program, args) {
    const environment = { ...process.env };
    for (const name of Object.keys(environment)) {
      if (name.toUpperCase() === "PWD") delete environment[name];
    }
    return [program, args, environment];
  }

  unprivilegedSkip() {
    // A read-only file's attribute refuses writes to every user, administrators among them.
    return undefined;
  }

  makeOwned() {}

  pwdThroughHelper() {
    return false;
  }
}

function chownTree(top, uid) {
  fs.lchownSync(top, uid, -1);
  if (!fs.lstatSync(top).isDirectory()) return;
  for (const name of fs.readdirSync(top)) chownTree(path.join(top, name), uid);
}

function removeTree(top) {
  try {
    fs.rmSync(top, { recursive: true, force: true, maxRetries: 3 });
  } catch (failure) {
    console.error(`note: could not remove ${top}: ${failure.message}`);
  }
}

// ---------------------------------------------------------------------------------------------
// The expected bytes.

// A JavaScript string as WTF-8: UTF-8, with a surrogate alone as the three bytes of its number.
function wtf8(text) {
  const bytes = [];
  for (let i = 0; i < text.length; ++i) {
    let point = text.charCodeAt(i);
    if (point >= 0xd800 && point <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    const tail = (shift) => 0x80 | ((point >> shift) & 0x3f);
    if (point < 0x80) bytes.push(point);
    else if (point < 0x800) bytes.push(0xc0 | (point >> 6), tail(0));
    else if (point < 0x10000) bytes.push(0xe0 | (point >> 12), tail(6), tail(0));
    else bytes.push(0xf0 | (point >> 18), tail(12), tail(6), tail(0));
  }
  return Buffer.from(bytes);
}

function bytesOf(content) {
  return Buffer.isBuffer(content) ? content : wtf8(content);
}

const sourceLines = new Map();
// "found in FUNCTION at FILE:LINE" for a place of `at`: the line is the one line of the file
// that holds the call.
function traceLine(word, [name, file, call]) {
  const relative = `_examples/actions/write_a_readme/${file}`;
  if (!sourceLines.has(file)) {
    sourceLines.set(file, fs.readFileSync(path.join(source, relative), "utf8").split("\n"));
  }
  const lines = sourceLines.get(file)
    .map((line, index) => (line.includes(call) ? index + 1 : 0))
    .filter((number) => number > 0);
  if (lines.length !== 1) {
    throw new Error(`${relative} holds "${call}" on ${lines.length} lines, not one`);
  }
  return `${word} in ${name} at ${relative}:${lines[0]}\n`;
}

// The parts of standard error a case expects: bytes, and runs of zero bytes.
function expectedParts(expect, paths) {
  const parts = [];
  for (const part of expect.stderr ?? []) {
    if (part === systemPath) parts.push(wtf8(`${paths.system}\n`));
    else if (part === pwdPath) parts.push(wtf8(`${paths.pwd}\n`));
    else if (part.zeros !== undefined) parts.push(part);
    else parts.push(bytesOf(part));
  }
  if (expect.panic) {
    const { text, found, stopped } = expect.panic;
    parts.push(wtf8(`panic: ${text}\n\n${traceLine("found", found)}${traceLine("stopped", stopped)}`));
  }
  return parts;
}

// Compares standard error with the expected parts as it streams, holding none of it: for a
// report of gigabytes.
class StreamedComparison {
  constructor(parts) {
    this.parts = parts;
    this.index = 0;
    this.offset = 0;
    this.seen = 0;
    this.mismatch = null;
    this.zeros = Buffer.alloc(1 << 20);
    this.digest = createHash("sha256");
  }

  take(chunk) {
    this.digest.update(chunk);
    for (let at = 0; at < chunk.length && !this.mismatch;) {
      const part = this.parts[this.index];
      if (!part) {
        this.mismatch = `has ${chunk.length - at} bytes more after the ${this.seen} expected`;
        return;
      }
      const length = part.zeros ?? part.length;
      const count = Math.min(length - this.offset, chunk.length - at, this.zeros.length);
      const expected = part.zeros !== undefined ? this.zeros.subarray(0, count)
                                                : part.subarray(this.offset, this.offset + count);
      if (!chunk.subarray(at, at + count).equals(expected)) {
        this.mismatch = `differs within bytes ${this.seen}..${this.seen + count} (part ${this.index})`;
        return;
      }
      at += count;
      this.offset += count;
      this.seen += count;
      if (this.offset === length) {
        ++this.index;
        this.offset = 0;
      }
    }
  }

  verdict() {
    if (!this.mismatch && this.index < this.parts.length) {
      this.mismatch = `ends after ${this.seen} bytes, before part ${this.index}`;
    }
    return { streamed: true, mismatch: this.mismatch, sha256: this.digest.digest("hex") };
  }
}

function shown(bytes, limit = 600) {
  let text = "";
  for (const byte of bytes.subarray(0, limit)) {
    if (byte === 0x0a) text += "\\n\n";
    else if (byte === 0x5c) text += "\\\\";
    else if (byte >= 0x20 && byte < 0x7f) text += String.fromCharCode(byte);
    else text += `\\x${byte.toString(16).padStart(2, "0")}`;
  }
  return bytes.length > limit ? `${text}... (${bytes.length} bytes)` : text;
}

// ---------------------------------------------------------------------------------------------
// The cases' directories.

class Skip extends Error {}

// A name as the helper takes it: as it is, or, where it is not well-formed UTF-16, as its units.
function helperName(name) {
  if (name.isWellFormed()) return name;
  const units = Array.from({ length: name.length }, (_, i) => name.charCodeAt(i).toString(16));
  return `units:${units.join(".")}`;
}

async function makeEntries(directory, entries, sys, helper) {
  for (const [name, entry] of Object.entries(entries)) {
    const at = sys.entryPath(directory, name);
    if (typeof entry === "string" || Buffer.isBuffer(entry)) {
      if (name.isWellFormed()) fs.writeFileSync(at, bytesOf(entry));
      else await helper(["create", helperName(name), entry], directory);
    } else if (entry.link !== undefined) {
      try {
        fs.symlinkSync(entry.link, at, entry.directory ? "dir" : "file");
      } catch (failure) {
        if (failure.code !== "EPERM") throw failure;
        throw new Skip("this user may not make symbolic links (no privilege, no developer mode)");
      }
    } else if (entry.directory) {
      fs.mkdirSync(at);
      await makeEntries(path.join(directory, name), entry.directory, sys, helper);
    } else if (entry.junction !== undefined) {
      fs.symlinkSync(path.join(directory, entry.junction), at, "junction");
    } else if (entry.size !== undefined) {
      // The program holds the whole file; what the machine's other work needs meanwhile is left.
      const wanted = entry.size + 4 * gib;
      if (os.freemem() < wanted) {
        throw new Skip(`the program holds the whole ${entry.size}-byte file: ${os.freemem()} bytes ` +
                       `of memory available, ${wanted} wanted`);
      }
      const file = fs.openSync(at, "w");
      try {
        fs.writeSync(file, bytesOf(entry.head));
        fs.ftruncateSync(file, entry.size);
      } catch (failure) {
        throw new Skip(`no sparse file of ${entry.size} bytes here: ${failure.message}`);
      } finally {
        fs.closeSync(file);
      }
    } else {
      fs.writeFileSync(at, bytesOf(entry.content));
      if (entry.attributes) {
        const words = entry.attributes.map((word) => `+${word}`);
        await helper(["attributes", helperName(name), ...words], directory);
      }
      if (entry.readOnly) fs.chmodSync(at, 0o444);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The run.

async function main() {
  const given = {
    "readme_action.exe": path.join(options.programs, "readme_action.exe"),
    "readme_action_report.exe": path.join(options.programs, "readme_action_report.exe"),
    "windows_test_helper.exe": options.helper,
  };
  for (const file of Object.values(given)) if (!fs.existsSync(file)) fatal(`no program ${file}`);
  scratch = fs.realpathSync.native(fs.mkdtempSync(path.join(os.tmpdir(), "windows-cases-")));
  // Passable by every user, and the programs copied where every user may run them, for the
  // unprivileged cases.
  fs.chmodSync(scratch, 0o755);
  const programs = path.join(scratch, "programs");
  fs.mkdirSync(programs);
  fs.chmodSync(programs, 0o755);
  for (const [file, from] of Object.entries(given)) {
    fs.copyFileSync(from, path.join(programs, file));
    fs.chmodSync(path.join(programs, file), 0o755);
  }

  const selected = cases.filter((row) => !options.only || options.only.test(row.name));
  if (selected.length === 0) fatal(`no case's name matches ${options.only}`);
  const sys = native ? new Windows() : new Wine(scratch);
  if (!native) {
    try {
      await sys.prepare(selected.some((row) => row.unprivileged && !row.windowsOnly));
    } catch (failure) {
      console.error(`FAILED: ${failure.message}`);
      endEverything();
      process.exit(1);
    }
  }
  const program = (file) => sys.windowsPath(path.join(programs, file));

  // Runs the helper in `directory`; its failure fails the case.
  const helper = async (args, directory, extra = {}) => {
    const [command, words, env] = sys.command(program("windows_test_helper.exe"), args);
    const ran = await runProcess(command, words, { cwd: directory, env, seconds: 30, ...extra });
    if (ran.startError || ran.status !== 0) {
      const why = ran.startError ?? `status ${ran.status}, ${ran.stderr}`;
      throw new Error(`windows_test_helper ${args.join(" ")}: ${why}`);
    }
    return ran;
  };

  const passed = [];
  const failed = [];
  const skipped = [];
  for (const [index, row] of selected.entries()) {
    const label = `${index + 1}/${selected.length} ${row.name}`;
    const started = Date.now();
    let problems;
    try {
      if (row.windowsOnly && !native) throw new Skip(row.windowsOnly);
      if (row.unprivileged && sys.unprivilegedSkip()) throw new Skip(sys.unprivilegedSkip());
      problems = await runCase(row, index + 1, sys, program, helper);
    } catch (failure) {
      if (!(failure instanceof Skip)) {
        problems = [`${failure.stack ?? failure}`];
      } else {
        skipped.push(`${row.name}: ${failure.message}`);
        console.log(`SKIP ${label}: ${failure.message}`);
        continue;
      }
    }
    const took = `${((Date.now() - started) / 1000).toFixed(2)} s`;
    if (problems.length === 0) {
      passed.push(row.name);
      console.log(`ok   ${label} (${took})`);
    } else {
      failed.push(row.name);
      console.log(`FAIL ${label} (${took})`);
      for (const problem of problems) console.log(`     ${problem.replaceAll("\n", "\n     ")}`);
    }
  }
  clearTimeout(deadline);
  endEverything();
  const listed = (lines) => lines.map((line) => `  ${line}\n`).join("");
  if (skipped.length > 0) console.log(`skipped, each with its reason:\n${listed(skipped)}`);
  if (failed.length > 0) console.log(`failed:\n${listed(failed)}`);
  console.log(`${passed.length} passed, ${failed.length} failed, ${skipped.length} skipped`);
  process.exit(failed.length > 0 ? 1 : 0);
}

async function runCase(row, number, sys, program, helper) {
  let directory = path.join(scratch, `case-${number}`);
  if (row.directory === "long") {
    for (const part of ["d", "e", "f"]) directory = path.join(directory, part.repeat(100));
  }
  fs.mkdirSync(directory, { recursive: true });
  const windowsDirectory = sys.windowsPath(directory);
  const entries = typeof row.entries === "function"
    ? row.entries({ directoryLength: windowsDirectory.length })
    : row.entries ?? {};
  await makeEntries(directory, entries, sys, helper);
  if (row.unprivileged) sys.makeOwned(directory);

  // PWD, where the case sets it: the directory (or another) from its drive's root with forward
  // slashes, a relative path, or the directory's path with its drive.
  const slashes = (text) => text.replaceAll("\\", "/");
  const pwd = {
    same: slashes(windowsDirectory.slice(2)),
    other: `${slashes(windowsDirectory.slice(2))}/other`,
    relative: ".",
    drive: slashes(windowsDirectory),
  }[row.pwd];

  // A file held open, sharing nothing, by a Windows process of its own until the run is over.
  let holder;
  let holding;
  if (row.hold !== undefined) {
    let said = "";
    let ready;
    const saidHeld = new Promise((resolve) => (ready = resolve));
    holding = helper(["hold", helperName(row.hold)], directory, {
      input: "pipe",
      onStart: (child) => {
        holder = child;
        child.stdout.on("data", (chunk) => {
          said += chunk;
          if (said.includes("held\n")) ready(true);
        });
        child.on("close", () => ready(false));
      },
    });
    holding.catch(() => {});
    if (!(await saidHeld)) await holding;
  }

  const programFile = program(`${row.program ?? "readme_action_report"}.exe`);
  const expected = expectedParts(row.expect, { system: windowsDirectory, pwd });
  const large = expected.some((part) => part.zeros !== undefined);
  const runOptions = {
    cwd: directory,
    seconds: large ? 240 : 30,
    compareError: large ? new StreamedComparison(expected) : undefined,
  };
  let ran;
  if (row.standardError || (pwd !== undefined && sys.pwdThroughHelper())) {
    const settings = pwd !== undefined ? [`PWD=${pwd}`] : [];
    const [command, words, env] = sys.command(program("windows_test_helper.exe"),
      ["run", row.standardError ?? "inherit", ...settings, programFile],
      { unprivileged: row.unprivileged });
    ran = await runProcess(command, words, { ...runOptions, env });
  } else {
    const [command, words, env] = sys.command(programFile, [], { unprivileged: row.unprivileged });
    if (pwd !== undefined) env.PWD = pwd;
    ran = await runProcess(command, words, { ...runOptions, env });
  }
  if (holder) {
    holder.stdin.end();
    await holding;
  }
  if (row.directory === "long" && ran.startError) {
    throw new Skip("Windows starts no program in a working directory past 259 characters here: " +
                   ran.startError.message);
  }
  const problems = await problemsOf(row, ran, expected, directory, sys, helper);
  // Names that Node.js cannot pass to the system (a surrogate alone) the helper removes.
  for (const name of Object.keys(entries)) {
    if (!name.isWellFormed()) await helper(["remove", helperName(name)], directory);
  }
  return problems;
}

async function problemsOf(row, ran, expected, directory, sys, helper) {
  if (ran.startError) return [`the program did not start: ${ran.startError.message}`];
  const problems = [];
  if (ran.timedOut) problems.push("the program did not end in time, and was ended");
  const status = row.expect.status ?? (row.expect.panic ? 2 : 0);
  if (ran.status !== status) {
    problems.push(`exit status ${ran.status ?? `none (signal ${ran.signal})`}, not ${status}`);
  }
  if (ran.stdout.length > 0) problems.push(`standard output not empty: ${shown(ran.stdout)}`);
  if (ran.stderr.streamed) {
    if (ran.stderr.mismatch) {
      problems.push(`standard error ${ran.stderr.mismatch} (its sha256: ${ran.stderr.sha256})`);
    }
  } else {
    // Standard error closed or broken: nothing reaches this one.
    const wanted = row.standardError ? Buffer.alloc(0) : Buffer.concat(expected);
    if (!ran.stderr.equals(wanted)) {
      let first = 0;
      while (first < wanted.length && wanted[first] === ran.stderr[first]) ++first;
      problems.push(`standard error differs from byte ${first}:\n--- expected\n${shown(wanted)}\n` +
                    `--- got\n${shown(ran.stderr)}`);
    }
  }
  for (const [name, content] of Object.entries(row.expect.files ?? {})) {
    let found;
    try {
      found = fs.readFileSync(sys.entryPath(directory, name));
    } catch (failure) {
      problems.push(`${name} cannot be read after the run: ${failure.message}`);
      continue;
    }
    const bytes = bytesOf(content);
    if (!found.equals(bytes)) problems.push(`${name} holds ${shown(found)}, not ${shown(bytes)}`);
  }
  for (const [name, words] of Object.entries(row.expect.attributes ?? {})) {
    const said = (await helper(["attributes", helperName(name)], directory)).stdout;
    const have = said.toString().trim().split(" ");
    const missing = words.filter((word) => !have.includes(word));
    if (missing.length > 0) {
      problems.push(`${name} has the attributes "${have.join(" ")}", without ${missing.join(", ")}`);
    }
  }
  for (const name of row.expect.links ?? []) {
    if (!fs.lstatSync(sys.entryPath(directory, name)).isSymbolicLink()) {
      problems.push(`${name} is no longer a symbolic link`);
    }
  }
  return problems;
}

main().catch((failure) => {
  console.error(`FAILED: ${failure.stack ?? failure}`);
  endEverything();
  process.exit(1);
});
