#!/usr/bin/env python3
"""examples/ci-job.sh does its job with the built binary.

Runs the example with quorvane on PATH and its evaluation script
(examples/evaluate.mjs, as evals/evaluate.mjs beside a node_modules with
LangSmith's JavaScript SDK of tests/peers), against the demo's loopback
LangSmith and GitHub stand-in (scripts/demo/standin.py): on a pull-request
build it writes eval-results/summary.html and posts the comment; on a branch
build it writes the page and skips the comment; a failed evaluation fails
the step. The SDK records each experiment under the name with a suffix,
which quorvane finds. The pull request's report compares with the newest
main-branch evaluation and shows its gates.

QUORVANE_SKIP_NODE_PEERS=1 skips the test (status 77), as it skips the other
npm peers' tests; otherwise a missing node or SDK fails it.

Usage: shell_example_test.py SOURCE_ROOT BINARY [EMULATOR...]
"""
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_standin  # noqa: E402


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    binary, emulator = os.path.abspath(sys.argv[2]), sys.argv[3:]
    sdk = root / "tests/peers/node_modules"
    if os.environ.get("QUORVANE_SKIP_NODE_PEERS") == "1":
        print("skipped: QUORVANE_SKIP_NODE_PEERS=1")
        return 77
    node = shutil.which("node")
    if node is None or not (sdk / "langsmith/package.json").exists():
        print("node or tests/peers/node_modules/langsmith is missing "
              "(scripts/setup installs the test peers)")
        return 1
    faults = []
    with tempfile.TemporaryDirectory(prefix="quorvane-example-") as tmp:
        tmp = pathlib.Path(tmp)
        bin_dir = tmp / "bin"
        bin_dir.mkdir()
        wrapper = bin_dir / "quorvane"
        wrapper.write_text("#!/bin/sh\nexec " + " ".join(map(shlex.quote, [*emulator, binary]))
                           + ' "$@"\n')
        wrapper.chmod(0o755)
        (bin_dir / "node").symlink_to(node)
        failing = bin_dir / "failing"
        failing.mkdir()
        (failing / "node").write_text("#!/bin/sh\necho evaluation failed >&2\nexit 2\n")
        (failing / "node").chmod(0o755)

        with demo_standin.running(root, tmp) as (port, comments):
            base = demo_standin.clean_environment()
            base.update({
                "PATH": f"{bin_dir}:/usr/bin:/bin",
                "LANGCHAIN_ENDPOINT": f"http://127.0.0.1:{port}",
                "LANGCHAIN_API_KEY": "example-key",
                "GITHUB_API_URL": f"http://127.0.0.1:{port}/github/",
                "GITHUB_TOKEN": "example-token",
                "TORVIN_PIPELINE_ID": "1234",
                "TORVIN_WORKFLOW_ID": "1",
                "TORVIN_PROJECT_USERNAME": "acme",
                "TORVIN_PROJECT_REPONAME": "bot",
            })
            cases = [
                ("pull request", {"TORVIN_PULL_REQUEST": "https://github.com/acme/bot/pull/12"}, 0, True),
                ("branch build", {}, 0, False),
                ("failed evaluation", {"PATH": f"{failing}:{bin_dir}:/usr/bin:/bin"}, 1, False),
            ]
            for name, extra, want_status, want_comment in cases:
                # The repository as the example expects it.
                work = tmp / name.replace(" ", "-")
                (work / "evals").mkdir(parents=True)
                shutil.copy(root / "examples/evaluate.mjs", work / "evals/evaluate.mjs")
                (work / "node_modules").symlink_to(sdk)
                if comments.exists():
                    comments.unlink()
                proc = subprocess.run(["sh", str(root / "examples/ci-job.sh")], cwd=work,
                                      env={**base, **extra}, capture_output=True, text=True,
                                      timeout=120)
                page = work / "eval-results/summary.html"
                if proc.returncode != want_status:
                    faults.append(f"{name}: exit status {proc.returncode}, want {want_status}:\n"
                                  f"{proc.stdout}{proc.stderr}")
                    continue
                if want_status == 0:
                    if "Langsmith Experiment Results" not in (page.read_text() if page.exists() else ""):
                        faults.append(f"{name}: no report in eval-results/summary.html")
                    if "experiment found by its recorded name" not in proc.stdout:
                        faults.append(f"{name}: the experiment the SDK recorded was not found:\n"
                                      f"{proc.stdout}{proc.stderr}")
                    if "report: eval-results/summary.html" not in proc.stdout:
                        faults.append(f"{name}: the step does not say where the report is")
                elif page.exists():
                    faults.append(f"{name}: a report was written for a failed evaluation")
                posted = comments.read_text() if comments.exists() else ""
                if want_comment and not posted.startswith("<details>"):
                    faults.append(f"{name}: no comment was posted")
                if want_comment and not ('<table class="comparison">' in posted
                                         and "Comparison with main-" in posted
                                         and " gates held \u00b7 " in posted):
                    faults.append(f"{name}: the comment does not compare with main's evaluation")
                if want_comment and "<h2>Per example</h2>" not in posted:
                    faults.append(f"{name}: the comment does not compare example by example")
                elif want_comment and "examples:</strong></span> 40 in this run, 40 in the baseline" \
                        not in posted:
                    i = posted.find("<h2>Per example</h2>")
                    faults.append(f"{name}: the per-example comparison is not of the 40 examples:\n"
                                  + posted[i:i + 600])
                if not want_comment and posted:
                    faults.append(f"{name}: a comment was posted")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
