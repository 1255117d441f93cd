#!/usr/bin/env python3
"""Checks the runner labels and actions that the workflows and the action use against the table
of what the hosting service offers (.github/hosted.txt): each must be in it and not past its
announced end, each action pinned by the commit the table records for the version its step names
(`uses: OWNER/REPO@COMMIT # vX.Y.Z`), and each entry of the table must be used. Within 120 days
of an end it warns (a workflow command the hosted runner shows as a warning) and passes. Prints
what it checked; exits 1 with every finding otherwise.

Usage: hosted_labels.py [TODAY]   (from the source tree's top; TODAY as YYYY-MM-DD, default today)
"""

import datetime
import glob
import re
import sys

import yaml

MATRIX = re.compile(r"^\$\{\{\s*matrix\.([A-Za-z0-9_-]+)\s*\}\}$")
# A step's uses: as written, with the version in its comment (which a YAML reader drops).
USES = re.compile(r"^\s*(?:-\s+)?uses:\s*([^\s@#]+)@(\S+)(?:\s+#\s*(\S+))?\s*$")
COMMIT = re.compile(r"^[0-9a-f]{40}$")
WARNING_DAYS = 120


def table():
    entries = {}
    for line in open(".github/hosted.txt"):
        if not line.strip() or line.startswith("#"):
            continue
        kind, name, ends, commit, *_ = line.split()
        entries[(kind, name)] = (ends, commit)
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
    """(kind, name, commit, where) for every runner label and remote action used: an action named
    OWNER/REPO@VERSION from its step's comment, or by the reference alone where it has none."""
    for path in sorted(glob.glob(".github/workflows/*.yml")) + ["action.yml"]:
        document = yaml.safe_load(open(path))
        for name, job in (document.get("jobs") or {}).items():
            for label in labels(job):
                yield "runner", label, "-", f"{path}: job {name}"
        for number, line in enumerate(open(path), 1):
            found = USES.match(line)
            if not found or found.group(1).startswith(("./", "docker:")):
                continue
            action, reference, version = found.groups()
            if COMMIT.match(reference) and version:
                yield "action", f"{action}@{version}", reference, f"{path}:{number}"
            else:
                yield "action", f"{action}@{reference}", None, f"{path}:{number}"


def permissions():
    """Findings in the workflows' permissions: each workflow reads no more than its contents at
    its top, and a job asks for more itself."""
    for path in sorted(glob.glob(".github/workflows/*.yml")):
        granted = yaml.safe_load(open(path)).get("permissions")
        if granted not in ({"contents": "read"}, {}):
            yield f"{path}: the workflow's permissions are {granted}, not contents: read alone"


def dependabot():
    """Findings in .github/dependabot.yml, by the keys its documentation requires (no JSON schema
    of it is published on npm): version 2, and an update of github-actions and of npm at the
    top directory, each with a schedule."""
    config = yaml.safe_load(open(".github/dependabot.yml"))
    if config.get("version") != 2:
        yield ".github/dependabot.yml: version is not 2"
    ecosystems = {}
    for update in config.get("updates") or []:
        missing = [key for key in ("package-ecosystem", "directory", "schedule") if key not in update]
        if missing or "interval" not in (update.get("schedule") or {}):
            yield f".github/dependabot.yml: an update lacks {', '.join(missing) or 'schedule.interval'}"
            continue
        ecosystems[update["package-ecosystem"]] = update["directory"]
    for ecosystem in ("github-actions", "npm"):
        if ecosystems.get(ecosystem) != "/":
            yield f".github/dependabot.yml: no update of {ecosystem} at the top directory"


def main():
    today = datetime.date.fromisoformat(sys.argv[1]) if len(sys.argv) > 1 else datetime.date.today()
    entries = table()
    findings = []
    seen = set()
    for kind, name, commit, where in used():
        seen.add((kind, name))
        if commit is None:
            findings.append(f"{where}: the action {name} is pinned by a tag, not by its commit with"
                            " the version in a comment (uses: OWNER/REPO@COMMIT # vX.Y.Z)")
            continue
        if (kind, name) not in entries:
            findings.append(f"{where}: the {kind} {name} is not in .github/hosted.txt")
            continue
        ends, recorded = entries[(kind, name)]
        if commit != recorded:
            findings.append(f"{where}: the action {name} is pinned to {commit}, where"
                            f" .github/hosted.txt records {recorded} for that version")
        ends = end_date(ends)
        if ends is not None and today >= ends:
            findings.append(f"{where}: the {kind} {name} ended on {ends} (.github/hosted.txt)")
        elif ends is not None and today >= ends - datetime.timedelta(days=WARNING_DAYS):
            print(f"::warning::{where}: the {kind} {name} ends on {ends}, in {(ends - today).days}"
                  " days (.github/hosted.txt): move to its successor before then")
    for kind, name in sorted(set(entries) - seen):
        findings.append(f".github/hosted.txt: the {kind} {name} is used by no workflow")
    findings += dependabot()
    findings += permissions()
    for finding in findings:
        print(f"FAILED: {finding}", file=sys.stderr)
    if findings:
        return 1
    print(f"every runner label and action the workflows use is offered on {today}: "
          + ", ".join(sorted(name for _, name in seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
