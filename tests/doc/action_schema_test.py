#!/usr/bin/env python3
"""action.yml is an action that GitHub accepts, and README's workflows that
use it are workflows that GitHub accepts.

Runs action-validator (the npm peer, as workflow_schema_test.py does) on
action.yml and on each of README's yaml blocks that use the action (a whole
workflow as it stands, a list of steps as the steps of a workflow of its
own): each must pass without a word. Then, so that a validator that accepts
anything cannot pass, on copies of action.yml broken the way an editor might
break it: each must be refused, with its error at the broken place.

QUORVANE_SKIP_NODE_PEERS=1 skips the test (status 77).

Usage: action_schema_test.py SOURCE_ROOT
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

# (what, text in action.yml, its replacement, a path the error names)
BROKEN = [
    ("a kind of action that does not exist",
     "\n  using: composite\n", "\n  using: compose\n", '"path": "/runs/using"'),
    ("an output without its value",
     "\n    value: ${{ steps.evaluate.outputs.verdict }}\n", "\n",
     '"path": "/outputs/verdict/value"'),
    ("a script step without its shell",
     "    - name: Install quorvane\n      shell: bash\n", "    - name: Install quorvane\n",
     '"path": "/runs/steps/0/shell"'),
]


def readme_workflows(readme_text):
    """README's yaml blocks that use the action, each as a workflow's text: a
    whole workflow as it stands, a list of steps as the steps of one job."""
    blocks = [b for b in re.findall(r"^```yaml\n(.*?)^```", readme_text, re.M | re.S)
              if re.search(r"^\s*(- )?uses: [^/\s]+/quorvane@", b, re.M)]
    if not blocks:
        raise ValueError("README has no yaml block that uses the action")
    workflows = []
    for block in blocks:
        doc = yaml.safe_load(block)
        if isinstance(doc, list):
            block = yaml.safe_dump(action_validator.workflow_of(doc), sort_keys=False)
        elif not isinstance(doc, dict) or "jobs" not in doc:
            raise ValueError(f"README's block is neither a workflow nor a list of steps:\n{block}")
        workflows.append(block)
    return workflows


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    validator, status = action_validator.find(root)
    if validator is None:
        return status

    faults = []
    action = root / "action.yml"
    text = action.read_text(encoding="utf-8")
    status, output = validate(validator, action)
    if status != 0 or output.strip():
        faults.append(f"action.yml is refused (status {status}):\n{output}")

    with tempfile.TemporaryDirectory(prefix="quorvane-action-schema-") as tmp:
        tmp = pathlib.Path(tmp)
        try:
            workflows = readme_workflows((root / "README.md").read_text(encoding="utf-8"))
        except ValueError as e:
            faults.append(str(e))
            workflows = []
        for n, workflow in enumerate(workflows):
            path = tmp / f"readme-{n}.yml"
            path.write_text(workflow, encoding="utf-8")
            status, output = validate(validator, path)
            if status != 0 or output.strip():
                faults.append(f"README's workflow {n + 1} with the action is refused "
                              f"(status {status}):\n{output}")

        # The validator tells an action from a workflow by the file's name.
        (tmp / "broken").mkdir()
        faults += action_validator.refusals(validator, text, BROKEN, tmp / "broken/action.yml",
                                            "action")

    for fault in faults:
        print(fault)
    print(f"checked action.yml, README's {len(workflows)} workflows with it and "
          f"{len(BROKEN)} broken actions")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
