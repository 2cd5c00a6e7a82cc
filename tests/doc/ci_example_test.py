#!/usr/bin/env python3
"""The GitHub Actions example gives quorvane everything its comment needs.

Parses examples/github-actions.yml as YAML and checks that the step running
quorvane has every variable that the comment code reads (found by scanning
src/, see env_reads.py) set from the run's context, the token's permission to
write pull-request comments, and the result directory uploaded as an
artifact.

Usage: ci_example_test.py SOURCE_ROOT
"""
import os
import pathlib
import re
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import env_reads  # noqa: E402

# The files that make the pull-request comment.
COMMENT_CODE = re.compile(r"^src/(service/github[^/]*|github/[^/]+)$")

# Set by the GitHub Actions runner itself.
RUNNER_PROVIDES = {"GITHUB_API_URL", "GITHUB_STEP_SUMMARY", "PATH"}

# Choices of the user, not needed for a comment.
OPTIONAL = {"QUORVANE_PR_COMMENT", "QUORVANE_REPORT_KEY"}

# The run's context for each variable.
EXPECTED = {
    "TORVIN_PULL_REQUEST": {"${{ github.event.pull_request.html_url }}"},
    "TORVIN_PROJECT_USERNAME": {"${{ github.repository_owner }}"},
    "TORVIN_PROJECT_REPONAME": {"${{ github.event.repository.name }}"},
    "TORVIN_PIPELINE_ID": {"${{ github.run_id }}"},
    "TORVIN_WORKFLOW_ID": {"${{ github.run_attempt }}"},
    "GITHUB_TOKEN": {"${{ secrets.GITHUB_TOKEN }}", "${{ github.token }}"},
}


def quorvane_steps(workflow):
    """(job name, job, step) for every step that runs quorvane."""
    for name, job in (workflow.get("jobs") or {}).items():
        for step in job.get("steps") or []:
            if re.search(r"(^|[\s;&|(])quorvane(\s|$)", str(step.get("run", "")), re.M):
                yield name, job, step


def check(workflow, comment_reads, all_reads):
    faults = []
    # PyYAML reads the key "on" as the boolean true.
    triggers = workflow.get("on", workflow.get(True))
    if not isinstance(triggers, dict) or "pull_request" not in triggers:
        faults.append("the workflow does not run on pull_request")

    steps = list(quorvane_steps(workflow))
    if not steps:
        return faults + ["no step runs quorvane"]

    required = (set(comment_reads) - RUNNER_PROVIDES - OPTIONAL) | set(EXPECTED)
    for name in sorted(set(EXPECTED) - set(all_reads)):
        faults.append(f"{name} is not read anywhere in src/ any more: update this test")

    for job_name, job, step in steps:
        where = f"job {job_name}, step {step.get('name', step.get('run'))!r}"
        env = {**(workflow.get("env") or {}), **(job.get("env") or {}), **(step.get("env") or {})}
        for name in sorted(required):
            value = env.get(name)
            if value in (None, ""):
                faults.append(f"{where}: {name} is not set")
            elif name in EXPECTED and str(value).strip() not in EXPECTED[name]:
                faults.append(f"{where}: {name} is {value!r}, want one of {sorted(EXPECTED[name])}")
        mode = env.get("QUORVANE_PR_COMMENT")
        if mode not in (None, "", "new", "update"):
            faults.append(f"{where}: QUORVANE_PR_COMMENT is {mode!r}, want new or update")

        permissions = job.get("permissions", workflow.get("permissions")) or {}
        if not isinstance(permissions, dict) or permissions.get("pull-requests") != "write":
            faults.append(f"{where}: the token lacks pull-requests: write")

        m = re.search(r"--result-location[= ](\S+)", str(step.get("run", "")))
        location = m.group(1) if m else env.get("EVALS_RESULT_LOCATION")
        if not location:
            faults.append(f"{where}: no result location (the default /results is outside the workspace)")
            continue
        uploads = [s for s in job.get("steps") or []
                   if str(s.get("uses", "")).startswith("actions/upload-artifact@")]
        kept = [s for s in uploads
                if str((s.get("with") or {}).get("path", "")).rstrip("/") == str(location).rstrip("/")]
        if not kept:
            faults.append(f"{where}: the result location {location!r} is not uploaded as an artifact")
        elif not any("always()" in str(s.get("if", "")) for s in kept):
            faults.append(f"{where}: the artifact upload does not run when the evaluation fails")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    names, problems = env_reads.scan(root)
    comment_reads = {n for n, places in names.items()
                     if any(COMMENT_CODE.match(p.split(":")[0]) for p in places)}
    if "GITHUB_TOKEN" not in comment_reads:
        problems.append("the scan found no GITHUB_TOKEN read in the comment code")
    workflow = yaml.safe_load((root / "examples/github-actions.yml").read_text(encoding="utf-8"))
    faults = problems + check(workflow, comment_reads, names)

    # The check itself must notice a missing variable.
    broken = yaml.safe_load((root / "examples/github-actions.yml").read_text(encoding="utf-8"))
    for job in broken["jobs"].values():
        job.get("env", {}).pop("TORVIN_PULL_REQUEST", None)
        for step in job.get("steps") or []:
            (step.get("env") or {}).pop("TORVIN_PULL_REQUEST", None)
    broken.get("env", {}).pop("TORVIN_PULL_REQUEST", None)
    if not any("TORVIN_PULL_REQUEST is not set" in f for f in check(broken, comment_reads, names)):
        faults.append("the check did not notice a workflow without TORVIN_PULL_REQUEST")

    for fault in faults:
        print(fault)
    print(f"checked {len(comment_reads)} variables read by the comment code: {sorted(comment_reads)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
