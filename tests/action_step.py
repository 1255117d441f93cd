#!/usr/bin/env python3
"""Prints the script of the step of action.yml whose id is ID, as the hosted runner writes a
composite action's bash step to a file before it runs it.

Usage: action_step.py ID   (from the source tree's top)
"""

import sys

import yaml

if len(sys.argv) != 2:
    sys.exit(__doc__)
steps = yaml.safe_load(open("action.yml"))["runs"]["steps"]
print(next(step["run"] for step in steps if step.get("id") == sys.argv[1]), end="")
