#!/usr/bin/env python3
"""Measures both programs side by side with the tools they are held against.

Run from the project's top directory after `cmake --workflow --preset release` (and, for the
release archive's programs on musl and the .deb's, `cmake --workflow --preset package`):

    python3 bench/run.py [--build build/release] [--large-mib 512] [--quick] [--only NAME]
                         [--against OTHER_BUILD]

--against puts another build's programs (the package build's, or an earlier commit's) beside
these in the start-up table, and its report beside this one's on the 10,000 small files, measured
in the same run.

Every comparison alternates the two commands run by run and reports medians, so that both see the
same machine. Nothing here is a pass or fail: it prints the figures and the ratios.
"""

import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DEVNULL = os.open(os.devnull, os.O_WRONLY)


def spawn_and_wait(argv, cwd, stderr=DEVNULL, env=None):
    """Runs argv in cwd; returns its wall time in seconds."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(DEVNULL, 1)
            os.dup2(stderr, 2)
            os.execve(argv[0], argv, env if env is not None else os.environ)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} exited with {os.waitstatus_to_exitcode(status)}")
    return elapsed


def peak_memory(argv, cwd):
    """Peak resident KiB of argv alone. GNU time forks a small copy of itself before the exec,
    where a fork of this interpreter would count the interpreter's own pages."""
    with tempfile.NamedTemporaryFile(mode="r") as out:
        subprocess.run(["/usr/bin/time", "-o", out.name, "-f", "%M"] + argv, cwd=cwd,
                       stdout=DEVNULL, stderr=DEVNULL, check=True)
        return int(out.read().split()[-1])


def shell(command, cwd):
    return spawn_and_wait(["/bin/sh", "-c", command], cwd)


def alternate(runs, first, second):
    """Runs first() and second() alternately; returns their median times."""
    a, b = [], []
    for _ in range(runs):
        a.append(first())
        b.append(second())
    return statistics.median(a), statistics.median(b)


def callgrind_instructions(argv, cwd):
    """Instructions of argv; valgrind's own words go to a file, the program's to nowhere."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/cg",
                        f"--log-file={out}/log"] + argv,
                       cwd=cwd, stdout=DEVNULL, stderr=DEVNULL, check=True)
        return int(re.search(r"Collected : (\d+)", open(f"{out}/log").read()).group(1))


def syscall_counts(argv, cwd):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["strace", "-f", "-c", "-o", f"{out}/counts"] + argv, cwd=cwd,
                       stdout=DEVNULL, stderr=DEVNULL, check=True)
        counts = {}
        for line in open(f"{out}/counts"):
            fields = line.split()
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
        return counts


def fill(directory, count, size, prefix="f"):
    block = os.urandom(size)
    for i in range(count):
        with open(os.path.join(directory, f"{prefix}{i:06d}"), "wb") as f:
            f.write(block)


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


# The programs of a build whose start-up is measured: the static ones, and the dynamic ones the
# .deb ships where the build makes both; in a package build, the dynamic ones in bin/ and the
# release archive's static ones on musl in static/bin/.
PROGRAMS = ("bin/readme_action", "bin/readme_action_report", "bin/readme_action_dynamic",
            "bin/readme_action_report_dynamic", "static/bin/readme_action",
            "static/bin/readme_action_report")


def stripped_size(program):
    """Bytes of the program once stripped, as the packages ship it."""
    with tempfile.TemporaryDirectory() as out:
        copy = os.path.join(out, "program")
        subprocess.run(["strip", "--strip-all", "--remove-section=.comment", "-o", copy, program],
                       check=True)
        return os.path.getsize(copy)


def startup(builds, work, runs):
    print("\n### Start-up: each program against /bin/true, in one run\n")
    row("build", "program", "stripped size", "instructions (callgrind)", "ratio",
        f"median wall time ({runs} alternating runs)", "ratio")
    row("---", "---", "---", "---", "---", "---", "---")
    true = callgrind_instructions(["/bin/true"], work)
    row("", "/bin/true", "", true, "1.00", "", "1.00")
    for build in builds:
        for name in PROGRAMS:
            program = os.path.abspath(os.path.join(build, name))
            if not os.access(program, os.X_OK):
                continue
            ours = callgrind_instructions([program], work)
            a, b = alternate(runs, lambda: spawn_and_wait([program], work),
                             lambda: spawn_and_wait(["/bin/true"], work))
            row(build, name, stripped_size(program), ours, f"{ours / true:.2f}",
                f"{a * 1e3:.3f} ms", f"{a / b:.2f}")


def small_files(report, work, runs, other=None):
    print("\n### 10,000 files of 1 KiB: readme_action_report against cat\n")
    directory = os.path.join(work, "small")
    os.mkdir(directory)
    fill(directory, 10000, 1024)
    spawn_and_wait([report], directory)  # README.md is in place for every later run
    a, b = alternate(runs, lambda: spawn_and_wait([report], directory),
                     lambda: shell("cat -- * >/dev/null", directory))
    row("measure", "readme_action_report", "cat -- * >/dev/null", "ratio")
    row("---", "---", "---", "---")
    row(f"median wall time, {runs} alternating runs", f"{a * 1e3:.1f} ms", f"{b * 1e3:.1f} ms",
        f"{a / b:.2f}")
    if other:
        spawn_and_wait([other], directory)
        a, b = alternate(runs, lambda: spawn_and_wait([other], directory),
                         lambda: spawn_and_wait([report], directory))
        print(f"\n{other}: {a * 1e3:.1f} ms against this build's {b * 1e3:.1f} ms, "
              f"{a / b:.3f} of its time (median of {runs} alternating runs); instructions "
              f"{callgrind_instructions([other], directory):,} against "
              f"{callgrind_instructions([report], directory):,}")
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    base = syscall_counts([report], empty)
    full = syscall_counts([report], directory)
    per_entry = {call: (full[call] - base.get(call, 0)) / 10000 for call in full
                 if full[call] - base.get(call, 0) >= 10000}
    print("\nSystem calls per entry (strace -c, beyond those of an empty directory): " +
          ", ".join(f"{call} {n:g}" for call, n in sorted(per_entry.items())))
    shutil.rmtree(directory)


def large_file(report, work, runs, mib):
    print(f"\n### One file of {mib} MiB: readme_action_report against cat\n")
    directory = os.path.join(work, "large")
    os.mkdir(directory)
    with open(os.path.join(directory, "big"), "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    spawn_and_wait([report], directory)
    row("measure", "readme_action_report", "cat", "ratio")
    row("---", "---", "---", "---")
    a, b = alternate(runs, lambda: spawn_and_wait([report], directory),
                     lambda: shell("cat big >/dev/null", directory))
    row(f"into /dev/null, median of {runs}", f"{a * 1e3:.0f} ms", f"{b * 1e3:.0f} ms",
        f"{a / b:.2f}")
    a, b = alternate(runs, lambda: shell(f"'{report}' 2>&1 | cat >/dev/null", directory),
                     lambda: shell("cat big | cat >/dev/null", directory))
    row(f"through a pipe into cat, median of {runs}", f"{a * 1e3:.0f} ms", f"{b * 1e3:.0f} ms",
        f"{a / b:.2f}")
    peak = max(peak_memory([report], directory) for _ in range(3))
    print(f"\nPeak resident memory: {peak / 1024:.1f} MiB for a {mib} MiB file "
          f"({peak / 1024 - mib:+.1f} MiB beyond its size).")
    shutil.rmtree(directory)


def many_entries(report, work, runs, sizes):
    print("\n### Many entries: growth of time and memory with the number of entries\n")
    row("entries", "median time", "time / (n log n), relative", "peak memory",
        "memory beyond an empty directory", "names + 8 bytes each")
    row("---", "---", "---", "---", "---", "---")
    empty = os.path.join(work, "empty-many")
    os.mkdir(empty)
    spawn_and_wait([report], empty)
    base_memory = max(peak_memory([report], empty) for _ in range(3))
    first = None
    for n in sizes:
        directory = os.path.join(work, f"many-{n}")
        os.mkdir(directory)
        fill(directory, n, 0, prefix="entry-")
        spawn_and_wait([report], directory)
        times = [spawn_and_wait([report], directory) for _ in range(runs)]
        peak = max(peak_memory([report], directory) for _ in range(3))
        t = statistics.median(times)
        scaled = t / (n * math.log(n))
        first = first or scaled
        names = sum(len(f"entry-{i:06d}") + 1 + 8 for i in range(n))
        row(n, f"{t * 1e3:.1f} ms", f"{scaled / first:.2f}", f"{peak / 1024:.1f} MiB",
            f"{(peak - base_memory) / 1024:.2f} MiB", f"{names / (1 << 20):.2f} MiB")
        shutil.rmtree(directory)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--large-mib", type=int, default=512)
    parser.add_argument("--quick", action="store_true", help="fewer runs and smaller inputs")
    parser.add_argument("--only", choices=("startup", "small-files", "large-file", "many-entries"),
                        help="run this comparison alone")
    parser.add_argument("--against", help="another build whose start-up is measured beside")
    options = parser.parse_args()
    action = os.path.abspath(os.path.join(options.build, "bin", "readme_action"))
    report = os.path.abspath(os.path.join(options.build, "bin", "readme_action_report"))
    for program in (action, report):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: run `cmake --workflow --preset release` first")
    print(f"Machine: {os.cpu_count()} cores, {os.uname().sysname} {os.uname().release}")
    quick = options.quick
    wanted = lambda name: options.only in (None, name)
    with tempfile.TemporaryDirectory(prefix="readme-bench-") as work:
        if wanted("startup"):
            builds = [options.build] + ([options.against] if options.against else [])
            startup(builds, work, 41 if quick else 101)
        if wanted("small-files"):
            other = None
            if options.against:
                for name in ("static/bin/readme_action_report", "bin/readme_action_report"):
                    candidate = os.path.abspath(os.path.join(options.against, name))
                    if os.access(candidate, os.X_OK):
                        other = candidate
                        break
            small_files(report, work, 5 if quick else 11, other)
        if wanted("large-file"):
            large_file(report, work, 3 if quick else 7, 64 if quick else options.large_mib)
        if wanted("many-entries"):
            many_entries(report, work, 3 if quick else 5,
                         (1000, 10000) if quick else (10000, 30000, 100000))


if __name__ == "__main__":
    main()
