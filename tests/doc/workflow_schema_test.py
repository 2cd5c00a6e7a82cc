#!/usr/bin/env python3
"""The GitHub Actions example is a workflow that GitHub accepts.

Runs action-validator (the npm package @action-validator/cli, a test peer
pinned in tests/peers/package-lock.json; it checks a file against the
workflow schema that it carries, without the network) on
examples/github-actions.yml, on the pair for pull requests from forks
(examples/fork-evaluation.yml and examples/fork-publish.yml), and on
README's short step set in a workflow of its own: each must pass without a
word. Then, so that a validator that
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
import sys
import tempfile

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import action_validator  # noqa: E402
from action_validator import validate  # noqa: E402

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


def readme_workflow(readme_text):
    """README's yaml step that runs quorvane, as the one step of a workflow."""
    blocks = [b for b in re.findall(r"^```yaml\n(.*?)^```", readme_text, re.M | re.S)
              if re.search(r"^\s*run:.*\bquorvane\b", b, re.M)]
    if len(blocks) != 1:
        raise ValueError(f"README has {len(blocks)} yaml blocks that run quorvane, want 1")
    return action_validator.workflow_of(yaml.safe_load(blocks[0]))


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    validator, status = action_validator.find(root)
    if validator is None:
        return status

    faults = []
    example = root / "examples/github-actions.yml"
    text = example.read_text(encoding="utf-8")
    status, output = validate(validator, example)
    if status != 0 or output.strip():
        faults.append(f"the example is refused (status {status}):\n{output}")

    for name in ("fork-evaluation.yml", "fork-publish.yml"):
        status, output = validate(validator, root / "examples" / name)
        if status != 0 or output.strip():
            faults.append(f"examples/{name} is refused (status {status}):\n{output}")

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

        faults += action_validator.refusals(validator, text, BROKEN, tmp / "broken.yml",
                                            "workflow")

    for fault in faults:
        print(fault)
    print(f"checked the examples, README's step and {len(BROKEN)} broken workflows")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
