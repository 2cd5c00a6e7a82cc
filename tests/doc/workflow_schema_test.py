#!/usr/bin/env python3
"""The GitHub Actions example is a workflow that GitHub accepts.

Runs action-validator (the npm package @action-validator/cli, a test peer
pinned in tests/peers/package-lock.json; it checks a file against the
workflow schema that it carries, without the network) on
examples/github-actions.yml, and on README's short step set in a workflow
of its own: both must pass without a word. Then, so that a validator that
accepts anything cannot pass, on copies of the example broken the way a
user might break it: each must be refused, with its error at the broken
place.

QUORVANE_SKIP_NODE_PEERS=1 skips the test (status 77), as it skips the
other npm peers' tests; otherwise a missing node or validator fails it.

Usage: workflow_schema_test.py SOURCE_ROOT
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

SKIPPED = 77

# (what, text in the example, its replacement, a path the error names)
BROKEN = [
    ("a permission level that does not exist",
     "\n  pull-requests: write\n", "\n  pull-requests: comment\n", '"path": "/permissions'),
    ("an event that does not exist",
     "\n  pull_request:\n", "\n  pull-request:\n", '"path": "/on'),
    ("a misspelt job key",
     "runs-on: ubuntu-latest", "runs_on: ubuntu-latest",
     "Additional property 'runs_on' is not allowed"),
]


def validate(validator, path):
    """(exit status, output) of action-validator on a workflow file."""
    done = subprocess.run(["node", str(validator), str(path)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "NO_COLOR": "1"})
    return done.returncode, done.stdout + done.stderr


def readme_workflow(readme_text):
    """README's yaml step that runs quorvane, as the one step of a workflow."""
    blocks = [b for b in re.findall(r"^```yaml\n(.*?)^```", readme_text, re.M | re.S)
              if re.search(r"\bquorvane\b", b)]
    if len(blocks) != 1:
        raise ValueError(f"README has {len(blocks)} yaml blocks that run quorvane, want 1")
    return {
        "name": "readme",
        "on": {"pull_request": None},
        "permissions": {"pull-requests": "write"},
        "jobs": {"evaluate": {"runs-on": "ubuntu-latest", "steps": yaml.safe_load(blocks[0])}},
    }


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    if os.environ.get("QUORVANE_SKIP_NODE_PEERS") == "1":
        print("skipped: QUORVANE_SKIP_NODE_PEERS=1")
        return SKIPPED
    validator = root / "tests/peers/node_modules/@action-validator/cli/cli.mjs"
    if shutil.which("node") is None:
        print("node is not on PATH (scripts/setup installs it)")
        return 1
    if not validator.exists():
        print(f"{validator} is missing (scripts/setup installs the test peers)")
        return 1

    faults = []
    example = root / "examples/github-actions.yml"
    text = example.read_text(encoding="utf-8")
    status, output = validate(validator, example)
    if status != 0 or output.strip():
        faults.append(f"the example is refused (status {status}):\n{output}")

    with tempfile.TemporaryDirectory(prefix="quorvane-workflow-") as tmp:
        tmp = pathlib.Path(tmp)
        try:
            workflow = readme_workflow((root / "README.md").read_text(encoding="utf-8"))
        except ValueError as e:
            faults.append(str(e))
        else:
            path = tmp / "readme.yml"
            path.write_text(yaml.safe_dump(workflow, sort_keys=False), encoding="utf-8")
            status, output = validate(validator, path)
            if status != 0 or output.strip():
                faults.append(f"README's step is refused (status {status}):\n{output}")

        for what, old, new, expected in BROKEN:
            if text.count(old) != 1:
                faults.append(f"the example holds {old!r} {text.count(old)} times, want once "
                              f"(the control for {what} needs another place)")
                continue
            path = tmp / "broken.yml"
            path.write_text(text.replace(old, new), encoding="utf-8")
            status, output = validate(validator, path)
            if status == 0:
                faults.append(f"a workflow with {what} is accepted")
            elif expected not in output:
                faults.append(f"a workflow with {what} is refused (status {status}), "
                              f"but the output lacks {expected!r}:\n{output}")

    for fault in faults:
        print(fault)
    print(f"checked the example, README's step and {len(BROKEN)} broken workflows")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
