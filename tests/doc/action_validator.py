"""action-validator, the npm peer that checks GitHub Actions files.

The package @action-validator/cli (pinned in tests/peers/package-lock.json)
checks a file against the schema that it carries, without the network: an
action's when the file is named action.yml or action.yaml, a workflow's
otherwise. QUORVANE_SKIP_NODE_PEERS=1 skips its tests (status 77), as it
skips the other npm peers' tests; otherwise a missing node or validator fails
them.
"""
import os
import shutil
import subprocess

SKIPPED = 77


def find(root):
    """(the validator's script, None), or (None, the test's exit status)."""
    if os.environ.get("QUORVANE_SKIP_NODE_PEERS") == "1":
        print("skipped: QUORVANE_SKIP_NODE_PEERS=1")
        return None, SKIPPED
    validator = root / "tests/peers/node_modules/@action-validator/cli/cli.mjs"
    if shutil.which("node") is None:
        print("node is not on PATH (scripts/setup installs it)")
        return None, 1
    if not validator.exists():
        print(f"{validator} is missing (scripts/setup installs the test peers)")
        return None, 1
    return validator, None


def validate(validator, path):
    """(exit status, output) of action-validator on a file."""
    done = subprocess.run(["node", str(validator), str(path)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "NO_COLOR": "1"})
    return done.returncode, done.stdout + done.stderr


def refusals(validator, text, broken, path, kind):
    """What is wrong with the validator's answers to copies of `text` broken
    as `broken` says: (what, text in it, its replacement, a text the error
    must hold), each written to `path` in turn. Empty when each is refused
    with its error at the broken place."""
    faults = []
    for what, old, new, expected in broken:
        if text.count(old) != 1:
            faults.append(f"the {kind} holds {old!r} {text.count(old)} times, want once "
                          f"(the control for {what} needs another place)")
            continue
        path.write_text(text.replace(old, new), encoding="utf-8")
        status, output = validate(validator, path)
        if status == 0:
            faults.append(f"a {kind} with {what} is accepted")
        elif expected not in output:
            faults.append(f"a {kind} with {what} is refused (status {status}), "
                          f"but the output lacks {expected!r}:\n{output}")
    return faults


def workflow_of(steps):
    """A workflow whose one job runs `steps` on a pull request."""
    return {
        "name": "readme",
        "on": {"pull_request": None},
        "permissions": {"pull-requests": "write"},
        "jobs": {"evaluate": {"runs-on": "ubuntu-latest", "steps": steps}},
    }
