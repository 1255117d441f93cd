#!/usr/bin/env python3
"""Runs the step of a composite action whose id is ID as the hosted runner runs it, and exits
with the step's status.

The runner's own variables (RUNNER_*, GITHUB_*) come from this process's environment, as the
caller sets them. Inside a composite action's steps the runner leaves GITHUB_ACTION_REPOSITORY
and GITHUB_ACTION_REF empty, and the expressions github.action_repository and github.action_ref
are empty where they stand in a `run:` script: only a step's `env:` gets their values. The step's
`run:` script, its `env:` and its `working-directory:` have their expressions replaced from the
CONTEXT values given (github.workspace=PATH, inputs.report=true, steps.release.outputs.bin=PATH,
...; an input not given takes the action's default, anything else not given is empty), the
script is written to a file and run by `bash --noprofile --norc -eo pipefail FILE` in the step's
working directory (the current one where the step names none), with the step's `env:` added to
the environment. In a job's container, github.workspace and github.action_path name the host's
paths while GITHUB_WORKSPACE and GITHUB_ACTION_PATH name the container's: give them apart to
model one. Only the expression forms the action uses are modelled (names, quoted strings, ||);
any other stops with an error, so that a new form is modelled before it is relied on.

Usage: action_step.py ACTION_YML ID [CONTEXT=VALUE ...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

EXPRESSION = re.compile(r"\$\{\{(.*?)\}\}", re.S)
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*(\.[A-Za-z_][A-Za-z0-9_-]*)*$")
# What the runner gives only to a step's env:, and leaves empty in its run: script.
ENV_ONLY = ("github.action_repository", "github.action_ref")


def evaluate(expression, context, in_script):
    """The value of `expression`: operands joined by ||, each a name or a quoted string."""
    for operand in expression.split("||"):
        operand = operand.strip()
        if operand.startswith("'") and operand.endswith("'") and len(operand) >= 2:
            value = operand[1:-1].replace("''", "'")
        elif NAME.match(operand):
            value = "" if in_script and operand in ENV_ONLY else context.get(operand, "")
        else:
            sys.exit(f"action_step.py: the expression form '{operand}' is not modelled")
        if value:
            return value
    return ""


def substitute(text, context, in_script=False):
    return EXPRESSION.sub(lambda found: evaluate(found.group(1), context, in_script), str(text))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    action = yaml.safe_load(open(sys.argv[1]))
    step_id = sys.argv[2]
    context = {}
    for pair in sys.argv[3:]:
        name, separator, value = pair.partition("=")
        if not separator:
            sys.exit(f"action_step.py: '{pair}' is not CONTEXT=VALUE")
        context[name] = value
    for name, declared in (action.get("inputs") or {}).items():
        context.setdefault(f"inputs.{name}", substitute(declared.get("default", ""), context))
    steps = [step for step in action["runs"]["steps"] if step.get("id") == step_id]
    if len(steps) != 1:
        sys.exit(f"action_step.py: no step {step_id}")
    step = steps[0]
    if step.get("shell") != "bash":
        sys.exit(f"action_step.py: step {step_id} is not a bash step")

    environment = dict(os.environ)
    environment["GITHUB_ACTION_REPOSITORY"] = ""
    environment["GITHUB_ACTION_REF"] = ""
    for name, value in (step.get("env") or {}).items():
        environment[name] = substitute(value, context)
    directory = substitute(step.get("working-directory", ""), context) or None
    with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as script:
        script.write(substitute(step["run"], context, in_script=True))
    try:
        bash = shutil.which("bash") or "/bin/bash"
        os.chmod(script.name, 0o644)
        try:
            return subprocess.call([bash, "--noprofile", "--norc", "-eo", "pipefail", script.name],
                                   cwd=directory, env=environment)
        except (FileNotFoundError, NotADirectoryError) as error:
            print(f"the step's working directory cannot be entered: {error}", file=sys.stderr)
            return 1
    finally:
        os.unlink(script.name)


if __name__ == "__main__":
    sys.exit(main())
