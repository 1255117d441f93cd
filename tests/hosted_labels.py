#!/usr/bin/env python3
"""Checks the runner labels and actions that the workflows and the action use against the table
of what the hosting service offers (.github/hosted.txt): each must be in it and not past its
announced end, and each entry of the table must be used. Prints what it checked; exits 1 with
every finding otherwise.

Usage: hosted_labels.py [TODAY]   (from the source tree's top; TODAY as YYYY-MM-DD, default today)
"""

import datetime
import glob
import re
import sys

import yaml

MATRIX = re.compile(r"^\$\{\{\s*matrix\.([A-Za-z0-9_-]+)\s*\}\}$")


def table():
    entries = {}
    for line in open(".github/hosted.txt"):
        if not line.strip() or line.startswith("#"):
            continue
        kind, name, ends, *_ = line.split()
        entries[(kind, name)] = ends
    return entries


def end_date(ends):
    if ends == "-":
        return None
    parts = [int(part) for part in ends.split("-")]
    return datetime.date(parts[0], parts[1], parts[2] if len(parts) == 3 else 1)


def labels(job):
    """The labels a job's runs-on names, a matrix value resolved to every value it takes."""
    runs_on = job.get("runs-on")
    if runs_on is None:
        return []
    values = runs_on if isinstance(runs_on, list) else [runs_on]
    found = []
    for value in values:
        matched = MATRIX.match(str(value))
        if not matched:
            found.append(str(value))
            continue
        matrix = (job.get("strategy") or {}).get("matrix") or {}
        key = matched.group(1)
        found += [str(v) for v in matrix.get(key, [])]
        found += [str(row[key]) for row in matrix.get("include", []) if key in row]
    return found


def used():
    """(kind, name, where) for every runner label and remote action used."""
    for path in sorted(glob.glob(".github/workflows/*.yml")) + ["action.yml"]:
        document = yaml.safe_load(open(path))
        jobs = document.get("jobs") or {}
        steps = []
        for name, job in jobs.items():
            for label in labels(job):
                yield "runner", label, f"{path}: job {name}"
            steps += [(f"{path}: job {name}", step) for step in job.get("steps") or []]
        steps += [(path, step) for step in (document.get("runs") or {}).get("steps") or []]
        for where, step in steps:
            uses = step.get("uses")
            if uses and not uses.startswith("./") and not uses.startswith("docker://"):
                yield "action", uses, where


def main():
    today = datetime.date.fromisoformat(sys.argv[1]) if len(sys.argv) > 1 else datetime.date.today()
    entries = table()
    findings = []
    seen = set()
    for kind, name, where in used():
        seen.add((kind, name))
        if (kind, name) not in entries:
            findings.append(f"{where}: the {kind} {name} is not in .github/hosted.txt")
            continue
        ends = end_date(entries[(kind, name)])
        if ends is not None and today >= ends:
            findings.append(f"{where}: the {kind} {name} ended on {ends} (.github/hosted.txt)")
    for kind, name in sorted(set(entries) - seen):
        findings.append(f".github/hosted.txt: the {kind} {name} is used by no workflow")
    for finding in findings:
        print(f"FAILED: {finding}", file=sys.stderr)
    if findings:
        return 1
    print(f"every runner label and action the workflows use is offered on {today}: "
          + ", ".join(sorted(name for _, name in seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
