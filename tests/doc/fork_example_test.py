#!/usr/bin/env python3
"""The example pair for pull requests from forks keeps the write token away
from the pull request's code.

examples/fork-evaluation.yml runs the evaluation on pull_request with a
read-only token that it passes to nothing, and uploads the result directory
(with the report the run saves there) as an artifact, also when the
evaluation fails. examples/fork-publish.yml runs on workflow_run of that
workflow (by its name), checks nothing out, passes every value of the event
to its scripts through env only, downloads that artifact from the run that
completed, and runs quorvane with QUORVANE_PUBLISH_ONLY naming the directory
it downloaded to, without a command, with the token and the pull request's
variables set.

Also breaks copies of the pair the way a careless edit would, and fails
when the check does not notice.

Usage: fork_example_test.py SOURCE_ROOT
"""
import copy
import pathlib
import re
import sys

import yaml


def on(workflow):
    # PyYAML reads the key "on" as the boolean true.
    return workflow.get("on", workflow.get(True)) or {}


def steps(workflow):
    for name, job in (workflow.get("jobs") or {}).items():
        for step in job.get("steps") or []:
            yield name, job, step


def step_env(workflow, job, step):
    return {**(workflow.get("env") or {}), **(job.get("env") or {}), **(step.get("env") or {})}


def runs_quorvane(step):
    return re.search(r"(^|[\s;&|(])quorvane(\s|$)", str(step.get("run", "")), re.M)


def check(evaluation, publish):
    faults = []
    triggers = on(evaluation)
    if "pull_request" not in triggers or "pull_request_target" in triggers:
        faults.append("the evaluation does not run on pull_request (and only there)")
    for job_name, job, step in steps(evaluation):
        permissions = job.get("permissions", evaluation.get("permissions")) or {}
        if not isinstance(permissions, dict) or any(v == "write" for v in permissions.values()):
            faults.append(f"the evaluation's job {job_name} has a permission to write")
        if "GITHUB_TOKEN" in step_env(evaluation, job, step) or "GH_TOKEN" in step_env(
                evaluation, job, step):
            faults.append(f"the evaluation's step {step.get('name')!r} is given the token")
    quorvane = [(j, s) for _, j, s in steps(evaluation) if runs_quorvane(s)]
    if not quorvane:
        faults.append("no step of the evaluation runs quorvane")
    uploaded = None
    for job, step in quorvane:
        location = str(step_env(evaluation, job, step).get("EVALS_RESULT_LOCATION", "")).rstrip("/")
        for s in job.get("steps") or []:
            w = s.get("with") or {}
            if (str(s.get("uses", "")).startswith("actions/upload-artifact@")
                    and str(w.get("path", "")).rstrip("/") == location and location
                    and "always()" in str(s.get("if", ""))):
                uploaded = w.get("name")
    if uploaded is None:
        faults.append("the evaluation does not upload its result location, also on failure")

    run = (on(publish).get("workflow_run") or {}) if isinstance(on(publish), dict) else {}
    if evaluation.get("name") not in (run.get("workflows") or []):
        faults.append("the publishing workflow does not run on the evaluation workflow by its name")
    if "completed" not in (run.get("types") or []):
        faults.append("the publishing workflow does not run when the evaluation has completed")
    for trigger in ("pull_request", "pull_request_target", "push"):
        if trigger in on(publish):
            faults.append(f"the publishing workflow also runs on {trigger}")
    downloaded = None
    for job_name, job, step in steps(publish):
        uses = str(step.get("uses", ""))
        if uses.startswith("actions/checkout@"):
            faults.append("the publishing workflow checks code out")
        if "${{" in str(step.get("run", "")):
            faults.append(f"the publishing step {step.get('name')!r} puts ${{{{ }}}} into its script")
        w = step.get("with") or {}
        if uses.startswith("actions/download-artifact@") and w.get("name") == uploaded:
            if "github.event.workflow_run.id" not in str(w.get("run-id", "")):
                faults.append("the artifact is not downloaded from the run that completed")
            downloaded = str(w.get("path", "")).rstrip("/")
    if downloaded is None:
        faults.append("the publishing workflow does not download the evaluation's artifact")
    published = False
    for job_name, job, step in steps(publish):
        if not runs_quorvane(step):
            continue
        env = step_env(publish, job, step)
        permissions = job.get("permissions", publish.get("permissions")) or {}
        if permissions.get("pull-requests") != "write":
            faults.append("the publishing job's token lacks pull-requests: write")
        if str(env.get("QUORVANE_PUBLISH_ONLY", "")).rstrip("/") != downloaded:
            faults.append("QUORVANE_PUBLISH_ONLY does not name the downloaded artifact")
        if str(step.get("run", "")).strip() != "quorvane":
            faults.append("the publishing step gives quorvane more than itself: "
                          f"{step.get('run')!r}")
        for name in ("GITHUB_TOKEN", "TORVIN_PROJECT_USERNAME", "TORVIN_PROJECT_REPONAME",
                     "TORVIN_PULL_REQUEST"):
            if not env.get(name):
                faults.append(f"the publishing step does not set {name}")
        published = True
    if not published:
        faults.append("no step of the publishing workflow runs quorvane")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    evaluation = yaml.safe_load((root / "examples/fork-evaluation.yml").read_text(encoding="utf-8"))
    publish = yaml.safe_load((root / "examples/fork-publish.yml").read_text(encoding="utf-8"))
    faults = check(evaluation, publish)

    def first_step(workflow, uses=None, quorvane=False):
        for _, _, step in steps(workflow):
            if (uses and str(step.get("uses", "")).startswith(uses)) or (
                    quorvane and runs_quorvane(step)):
                return step
        raise KeyError(uses)

    breakages = [
        ("a token for the evaluation",
         lambda e, p: e["jobs"]["evaluate"]["env"].update(GITHUB_TOKEN="${{ github.token }}")),
        ("pull_request_target",
         lambda e, p: e.update({"on": {"pull_request_target": None}}) or e.pop(True, None)),
        ("a checkout in the publishing job",
         lambda e, p: p["jobs"]["publish"]["steps"].insert(0, {"uses": "actions/checkout@v4"})),
        ("the event's text in a script",
         lambda e, p: first_step(p, quorvane=True).update(
             run="quorvane # ${{ github.event.workflow_run.head_branch }}")),
        ("another directory to publish",
         lambda e, p: first_step(p, quorvane=True)["env"].update(QUORVANE_PUBLISH_ONLY="elsewhere")),
        ("a command to run",
         lambda e, p: first_step(p, quorvane=True).update(run="quorvane -- make eval")),
        ("another workflow's runs",
         lambda e, p: on(p)["workflow_run"].update(workflows=["build"])),
    ]
    for what, breaking in breakages:
        e, p = copy.deepcopy(evaluation), copy.deepcopy(publish)
        breaking(e, p)
        if not check(e, p):
            faults.append(f"the check did not notice {what}")

    for fault in faults:
        print(fault)
    print(f"checked the pair and {len(breakages)} broken copies")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
