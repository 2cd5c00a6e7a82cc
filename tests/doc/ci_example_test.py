#!/usr/bin/env python3
"""The GitHub Actions example gives quorvane everything its comment needs.

Parses examples/github-actions.yml as YAML and checks that the step running
quorvane has every variable that the comment code reads (found by scanning
src/, see env_reads.py) set from the run's context, the token's permission to
write pull-request comments, and the result directory uploaded as an
artifact.

Also checks that README's short GitHub Actions step (its yaml block that runs
quorvane) agrees with the example on every variable: each one it sets (in
env, or by a flag on the command line) every quorvane step of the example
sets to the same value, and each one the example sets for all its steps
(workflow or job env) the README's step sets too. Variables of single
steps of the example (the baseline, the gates, the main branch's experiment
name) are the example's own.

Usage: ci_example_test.py SOURCE_ROOT
"""
import os
import pathlib
import re
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import env_reads  # noqa: E402

# The files that make the pull-request comment, and the member of the
# settings that they take it from.
COMMENT_CODE = re.compile(r"^src/(publish/[^/]+|github/[^/]+)$")
COMMENT_SETTINGS = "comment"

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


# The flags that stand for a variable.
FLAG_VARIABLES = {
    "--langsmith-experiment-name": "PQX_LANGCHAIN_EXPERIMENT_NAME",
    "--langchain-endpoint": "LANGCHAIN_ENDPOINT",
    "--result-location": "EVALS_RESULT_LOCATION",
    "--langsmith-api-key": "LANGCHAIN_API_KEY",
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


def flag_settings(run):
    """{variable: value} for the tool's flags on a step's quorvane command line."""
    settings = {}
    for m in re.finditer(r"(--[a-z-]+)(?:=|\s+)(\"[^\"]*\"|'[^']*'|\S+)", str(run)):
        if m.group(1) in FLAG_VARIABLES:
            settings[FLAG_VARIABLES[m.group(1)]] = m.group(2).strip("\"'")
    return settings


def readme_step(readme_text):
    """The README's yaml block that runs quorvane, parsed: one step."""
    blocks = [b for b in re.findall(r"^```yaml\n(.*?)^```", readme_text, re.M | re.S)
              if re.search(r"^\s*run:.*\bquorvane\b", b, re.M)]
    if len(blocks) != 1:
        raise ValueError(f"README has {len(blocks)} yaml blocks that run quorvane, want 1")
    steps = yaml.safe_load(blocks[0])
    if not isinstance(steps, list) or len(steps) != 1 or not isinstance(steps[0], dict):
        raise ValueError("README's yaml block is not a list of one step")
    return steps[0]


def check_agreement(readme, workflow):
    """Where README's step and the example's quorvane steps set variables differently."""
    faults = []
    settings = {**{k: str(v) for k, v in (readme.get("env") or {}).items()},
                **flag_settings(readme.get("run", ""))}
    for job_name, job, step in quorvane_steps(workflow):
        shared = {**(workflow.get("env") or {}), **(job.get("env") or {})}
        example = {**{k: str(v) for k, v in {**shared, **(step.get("env") or {})}.items()},
                   **flag_settings(step.get("run", ""))}
        where = f"job {job_name}, step {step.get('name', step.get('run'))!r}"
        for name, value in sorted(settings.items()):
            if name not in example:
                faults.append(f"README's step sets {name}, the example's {where} does not")
            elif example[name].strip() != value.strip():
                faults.append(f"README's step sets {name} to {value!r}, "
                              f"the example's {where} to {example[name]!r}")
        for name in sorted(set(shared) - set(settings)):
            faults.append(f"the example sets {name} for {where}, README's step does not")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    names, problems = env_reads.scan(root)
    comment_reads = {n for n, places in names.items()
                     if any(COMMENT_CODE.match(p.split(":")[0]) for p in places)}
    comment_reads |= {n for n, member in env_reads.table_members(root).items()
                      if member == COMMENT_SETTINGS}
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

    readme_text = (root / "README.md").read_text(encoding="utf-8")
    try:
        readme = readme_step(readme_text)
    except ValueError as e:
        faults.append(str(e))
    else:
        faults += check_agreement(readme, workflow)

        # The agreement check must notice each way of drifting apart.
        drifts = [
            ("a variable set from another context",
             lambda r: r["env"].update(TORVIN_WORKFLOW_ID="${{ github.workflow }}"),
             "README's step sets TORVIN_WORKFLOW_ID to '${{ github.workflow }}', the example's"),
            ("a flag for a variable with another value",
             lambda r: r.update(run="quorvane --result-location results langsmith eval x.py"),
             "README's step sets EVALS_RESULT_LOCATION to 'results', the example's"),
            ("a variable the example lacks",
             lambda r: r["env"].update(QUORVANE_PR_COMMENT="update"),
             "README's step sets QUORVANE_PR_COMMENT, the example's"),
            ("a variable README lacks",
             lambda r: r["env"].pop("TORVIN_PIPELINE_ID"),
             "the example sets TORVIN_PIPELINE_ID for"),
        ]
        for what, drift, expected in drifts:
            drifted = readme_step(readme_text)
            drift(drifted)
            if not any(f.startswith(expected) for f in check_agreement(drifted, workflow)):
                faults.append(f"the agreement check did not notice {what} ({expected}...)")

    for fault in faults:
        print(fault)
    print(f"checked {len(comment_reads)} variables read by the comment code: {sorted(comment_reads)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
