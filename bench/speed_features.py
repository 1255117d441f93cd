#!/usr/bin/env python3
"""Puts two builds' readme_action_report side by side where a speed feature would show: a build
with the feature (A) against one without it (B), each run alternately with the other, medians of
the wall time and their ratio B / A (above 1: the feature saves time).

Cases, each in a tree made once on a memory file system (/dev/shm where there is one):
  names-N       N empty files named by 1 to 24 random bytes (the listing's sort at work)
  prefixed-N    N empty files whose names share a 40-byte beginning
  large         one file of LARGE_MIB MiB, reported into /dev/null and through a pipe into cat
for N in 1,000, 100,000 and 1,000,000 (--counts to choose).

Usage: bench/speed_features.py A_PROGRAM B_PROGRAM [--runs N] [--counts 1000,100000]
                               [--only names,prefixed,large] [--large-mib 512]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

DEVNULL = os.open(os.devnull, os.O_WRONLY)


def timed(argv, cwd, into_pipe):
    start = time.perf_counter()
    if into_pipe:
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=DEVNULL)
        subprocess.run(argv, cwd=cwd, stdout=DEVNULL, stderr=reader.stdin, check=True)
        reader.stdin.close()
        reader.wait()
    else:
        subprocess.run(argv, cwd=cwd, stdout=DEVNULL, stderr=DEVNULL, check=True)
    return time.perf_counter() - start


def compare(name, a, b, cwd, runs, into_pipe=False):
    timed([a], cwd, into_pipe)
    timed([b], cwd, into_pipe)
    a_times, b_times = [], []
    for _ in range(runs):
        a_times.append(timed([a], cwd, into_pipe))
        b_times.append(timed([b], cwd, into_pipe))
    a_median, b_median = statistics.median(a_times), statistics.median(b_times)
    print(f"| {name} | {a_median * 1000:.1f} ms | {b_median * 1000:.1f} ms |"
          f" {b_median / a_median:.3f} |", flush=True)


def names_tree(root, count, prefix):
    names = set()
    generator = random.Random(count)
    while len(names) < count:
        length = generator.randint(1, 24)
        name = bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-")
                     for _ in range(length))
        if prefix + name not in (b".", b"..", b"README.md"):
            names.add(prefix + name)
    for name in names:
        os.close(os.open(os.path.join(root.encode(), name), os.O_WRONLY | os.O_CREAT, 0o644))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--counts", default="1000,100000,1000000")
    parser.add_argument("--only", default="names,prefixed,large")
    parser.add_argument("--large-mib", type=int, default=512)
    options = parser.parse_args()
    a, b = os.path.realpath(options.a), os.path.realpath(options.b)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    print(f"A: {a}\nB: {b}\n\n| case | A | B | B / A |\n| --- | --- | --- | --- |")
    only = options.only.split(",")
    for kind, prefix in (("names", b""), ("prefixed", b"p" * 40)):
        if kind not in only:
            continue
        for count in (int(text) for text in options.counts.split(",")):
            root = tempfile.mkdtemp(dir=base)
            try:
                names_tree(root, count, prefix)
                compare(f"{kind}-{count}", a, b, root, options.runs)
            finally:
                shutil.rmtree(root)
    if "large" in only:
        root = tempfile.mkdtemp(dir=base)
        try:
            with open(os.path.join(root, "large"), "wb") as file:
                chunk = bytes(range(256)) * 4096
                for _ in range(options.large_mib):
                    file.write(chunk)
            compare(f"large {options.large_mib} MiB, into /dev/null", a, b, root, options.runs)
            compare(f"large {options.large_mib} MiB, through a pipe", a, b, root, options.runs,
                    into_pipe=True)
        finally:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()
