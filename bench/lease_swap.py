#!/usr/bin/env python3
"""Soaks readme_action_report against a real lease and a named pipe swapped in while the lease is
broken, and counts how the runs end.

Each run: a file outside the reported directory under a write lease (F_SETLEASE), the entry `e`
a symbolic link to it. When the program's open breaks the lease, the holder is told (SIGIO), keeps
the lease HOLD_MS more and lets go; meanwhile another process (a few lines of C, built here with
the system's cc, fast enough to land in the instant between a look and an open) swaps `e` with a
named pipe and back (renameat2 with RENAME_EXCHANGE, atomic) as fast as it can, so that the
program's looks and opens meet either. A run must end by itself, in either report: the file's content, or nothing for `e`
(the pipe passed over). A run still going after TIMEOUT seconds counts as held, and is killed.
Linux only; the lease needs the file to be the holder's own (any user's own file will do).

Usage: bench/lease_swap.py PROGRAM [RUNS [HOLD_MS [TIMEOUT]]]
"""

import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time

SWAPPER = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  long swaps = 0;
  while (swaps % 4096 != 0 || access(argv[3], F_OK) != 0) {
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) return 1;
    ++swaps;
  }
  return swaps % 2 == 0 ? 0 : renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
"""


def hold_lease(path, hold_ms, ready):
    """In a child: a write lease on `path`, let go HOLD_MS after the system asks; exits 0 once
    asked and let go, 1 if never asked within 20 s."""
    asked = []
    signal.signal(signal.SIGIO, lambda *_: asked.append(True))
    descriptor = os.open(path, os.O_RDONLY)
    fcntl.fcntl(descriptor, fcntl.F_SETLEASE, fcntl.F_WRLCK)
    os.write(ready, b"x")
    deadline = time.monotonic() + 20
    while not asked and time.monotonic() < deadline:
        time.sleep(0.001)
    if asked:
        time.sleep(hold_ms / 1000)
    fcntl.fcntl(descriptor, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os._exit(0 if asked else 1)


def one_run(program, swapper, hold_ms, timeout):
    with tempfile.TemporaryDirectory() as work:
        reported = os.path.join(work, "reported")
        os.mkdir(reported)
        target = os.path.join(work, "target")
        with open(target, "w") as file:
            file.write("leased content")
        os.symlink(target, os.path.join(reported, "e"))
        os.mkfifo(os.path.join(work, "pipe"))
        stop = os.path.join(work, "stop")
        ready_read, ready_write = os.pipe()
        holder = os.fork()
        if holder == 0:
            os.close(ready_read)
            hold_lease(target, hold_ms, ready_write)
        os.close(ready_write)
        os.read(ready_read, 1)
        os.close(ready_read)
        swapping = subprocess.Popen([swapper, os.path.join(reported, "e"),
                                     os.path.join(work, "pipe"), stop])
        try:
            done = subprocess.run([program], cwd=reported, stderr=subprocess.PIPE, timeout=timeout)
            outcome = "content" if b"leased content" in done.stderr else "passed over"
            if done.returncode != 0:
                outcome = f"status {done.returncode}: {done.stderr.decode(errors='replace')}"
        except subprocess.TimeoutExpired:
            outcome = "held"
        open(stop, "w").close()
        swapping.wait()
        os.kill(holder, signal.SIGIO)
        os.waitpid(holder, 0)
        return outcome


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    hold_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 1500
    timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    counts = {}
    with tempfile.TemporaryDirectory() as tools:
        swapper = os.path.join(tools, "swapper")
        with open(swapper + ".c", "w") as source:
            source.write(SWAPPER)
        subprocess.run(["cc", "-O2", "-o", swapper, swapper + ".c"], check=True)
        for _ in range(runs):
            outcome = one_run(program, swapper, hold_ms, timeout)
            counts[outcome] = counts.get(outcome, 0) + 1
    print(f"{program}: {runs} runs, the lease held {hold_ms} ms: "
          + ", ".join(f"{outcome} {count}" for outcome, count in sorted(counts.items())))
    return 1 if "held" in counts or any(key.startswith("status") for key in counts) else 0


if __name__ == "__main__":
    sys.exit(main())
