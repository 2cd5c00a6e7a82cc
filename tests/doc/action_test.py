#!/usr/bin/env python3
"""action.yml installs the pinned release and runs the evaluation through it.

Runs the action's steps the way the GitHub Actions runner runs a composite
action: each `run:` script with bash (`--noprofile --norc -eo pipefail`), its
`env:` with the `${{ }}` expressions filled in from the inputs and the run's
context, fresh GITHUB_PATH and GITHUB_OUTPUT files per step (what a step adds
to GITHUB_PATH is on PATH for the steps after it), RUNNER_ARCH, RUNNER_OS and
RUNNER_TEMP set, stopping at the first step that fails. The release is a
directory of archives laid out as scripts/release lays them out
(quorvane-VERSION-linux-ARCH.tar.gz holding quorvane-VERSION-linux-ARCH/quorvane),
with the built binary in each, reached through a file:// address; the
evaluation command is a small script that records its words and
environment, and quorvane reports to the demo's loopback stand-in for
LangSmith and GitHub (scripts/demo/standin.py).

Checks that a matching sha256 puts a working quorvane on PATH that runs the
command with its words intact and the inputs in its environment (an empty
input setting nothing), writes the summary and posts the comment; that each
runner architecture takes its own archive and sha256; that a wrong, missing
or malformed sha256, an unknown architecture or a command of one line with
blanks fails the action with its message before the command runs (its marker
file is not created); and that the action's outputs are what the evaluation
step wrote to GITHUB_OUTPUT. Also checks action.yml itself: no expression
inside a script, every input used, every output taken from the evaluation
step, the version's default the project's, and README's quick start giving
only inputs that exist, every required one among them.

Usage: action_test.py SOURCE_ROOT BINARY VERSION [EMULATOR...]
"""
import hashlib
import io
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tarfile
import tempfile

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_standin  # noqa: E402

OUTPUTS = ["verdict", "failed-gates", "experiment-url", "comparison-url", "comment-url",
           "summary-path"]
# RUNNER_ARCH -> the architecture in the archive's name.
ARCHES = {"X64": "amd64", "ARM": "armhf", "ARM64": "arm64"}
EXPRESSION = re.compile(r"\$\{\{(.*?)\}\}")
PATH_EXPRESSION = re.compile(r"\s*([A-Za-z_][\w-]*(?:\.[A-Za-z_][\w-]*)*)\s*")

# The evaluation command: records its words, its environment and that it ran.
RECORDER = r"""#!/usr/bin/env python3
import json, os, sys
with open(os.environ["MARKER"], "w") as f:
    json.dump({"argv": sys.argv[1:], "env": dict(os.environ)}, f)
with open(os.environ["GITHUB_OUTPUT"], "a") as f:
    f.write("verdict=written-by-the-command\n")
"""


def fill(text, context):
    """The text with each ${{ a.b.c }} replaced from the context ('' when absent)."""

    def value(m):
        path = PATH_EXPRESSION.fullmatch(m.group(1))
        if not path:
            raise ValueError(f"this test reads only ${{{{ a.b.c }}}} expressions, not {m.group(0)!r}")
        node = context
        for part in path.group(1).split("."):
            node = node.get(part) if isinstance(node, dict) else None
        return "" if node is None else str(node)

    return EXPRESSION.sub(value, str(text))


def read_outputs(path):
    """GITHUB_OUTPUT's name=value and name<<DELIMITER lines; a later value wins."""
    outputs = {}
    lines = path.read_text(encoding="utf-8").split("\n") if path.exists() else []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if "<<" in line and ("=" not in line or line.index("<<") < line.index("=")):
            name, delimiter = line.split("<<", 1)
            value = []
            while i < len(lines) and lines[i] != delimiter:
                value.append(lines[i])
                i += 1
            i += 1
            outputs[name] = "\n".join(value)
        elif "=" in line:
            name, value = line.split("=", 1)
            outputs[name] = value
    return outputs


class Runner:
    """One job's run of the action: the runner's environment and context."""

    def __init__(self, root, action, tmp, base_env, github, arch):
        self.root, self.action, self.tmp = root, action, tmp
        self.workspace = tmp / "workspace"
        self.runner_temp = tmp / "runner-temp"
        self.workspace.mkdir()
        self.runner_temp.mkdir()
        self.env = dict(base_env, RUNNER_ARCH=arch, RUNNER_OS="Linux",
                        RUNNER_TEMP=str(self.runner_temp), GITHUB_WORKSPACE=str(self.workspace),
                        GITHUB_ACTION_PATH=str(root),
                        GITHUB_STEP_SUMMARY=str(tmp / "step-summary.md"))
        self.github = github
        self.added_paths = []

    def run(self, with_inputs):
        """Runs the action's steps; returns (status, output, outputs, evaluation step's raw)."""
        inputs = {}
        for name, declared in (self.action.get("inputs") or {}).items():
            default = fill(declared.get("default", ""), {"github": self.github})
            inputs[name] = with_inputs.get(name, default)
        unknown = set(with_inputs) - set(inputs)
        if unknown:
            raise ValueError(f"inputs the action does not declare: {sorted(unknown)}")
        steps = {}
        context = {"inputs": inputs, "github": self.github, "steps": steps}
        output = ""
        for n, step in enumerate(self.action["runs"]["steps"]):
            files = self.tmp / f"step-{n}"
            files.mkdir()
            github_path, github_output = files / "path", files / "output"
            github_path.touch()
            github_output.touch()
            script = files / "script.sh"
            script.write_text(step["run"], encoding="utf-8")
            env = dict(self.env, GITHUB_PATH=str(github_path), GITHUB_OUTPUT=str(github_output))
            env["PATH"] = ":".join([*reversed(self.added_paths), env["PATH"]])
            env.update({k: fill(v, context) for k, v in (step.get("env") or {}).items()})
            proc = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", str(script)],
                                  cwd=self.workspace, env=env, capture_output=True, text=True,
                                  timeout=120)
            output += proc.stdout + proc.stderr
            self.added_paths += [p for p in github_path.read_text().splitlines() if p]
            if "id" in step:
                steps[step["id"]] = {"outputs": read_outputs(github_output)}
            if proc.returncode != 0:
                return proc.returncode, output, {}, steps
        outputs = {name: fill(declared.get("value", ""), context)
                   for name, declared in (self.action.get("outputs") or {}).items()}
        return 0, output, outputs, steps


def check_action(action, version):
    """What is wrong with action.yml as such."""
    faults = []
    runs = action.get("runs") or {}
    if runs.get("using") != "composite":
        return [f"runs.using is {runs.get('using')!r}, want composite"]
    text_used = ""
    run_ids = []
    for step in runs.get("steps") or []:
        where = f"step {step.get('name')!r}"
        if "run" not in step:
            faults.append(f"{where} runs no script")
            continue
        if step.get("shell") != "bash":
            faults.append(f"{where} has shell {step.get('shell')!r}, want bash")
        if "${{" in step["run"]:
            faults.append(f"{where}: an expression inside run: "
                          "(inputs reach scripts through env: only)")
        if re.search(r"^\s*(exec\s+)?quorvane\s", step["run"], re.M):
            run_ids.append(step.get("id"))
        text_used += yaml.safe_dump(step.get("env") or {})
    read = set(re.findall(r"\binputs\.([\w-]+)", text_used))
    for name in action.get("inputs") or {}:
        if name not in read:
            faults.append(f"input {name} is declared but no step reads it")
    for name in sorted(read - set(action.get("inputs") or {})):
        faults.append(f"a step reads input {name}, which is not declared")
    if len(run_ids) != 1 or not run_ids[0]:
        faults.append(f"want one step with an id that runs quorvane, found ids {run_ids}")
    else:
        for name in OUTPUTS:
            value = ((action.get("outputs") or {}).get(name) or {}).get("value")
            want = f"${{{{ steps.{run_ids[0]}.outputs.{name} }}}}"
            if value != want:
                faults.append(f"output {name} is {value!r}, want {want!r}")
    default = ((action.get("inputs") or {}).get("version") or {}).get("default")
    if default != version:
        faults.append(f"input version defaults to {default!r}, the project's version is {version!r}")
    return faults


def check_readme(readme_text, action, version):
    """README's quick start: the step that uses the action."""
    uses = []
    for block in re.findall(r"^```yaml\n(.*?)^```", readme_text, re.M | re.S):
        doc = yaml.safe_load(block)
        steps = doc if isinstance(doc, list) else [
            s for job in ((doc or {}).get("jobs") or {}).values() for s in job.get("steps") or []]
        uses += [s for s in steps if isinstance(s, dict)
                 and re.match(r"[^/]+/quorvane@", str(s.get("uses", "")))]
    if not uses:
        return ["README has no step that uses the action"]
    faults = []
    inputs = action.get("inputs") or {}
    for step in uses:
        if step["uses"] != f"OWNER/quorvane@v{version}":
            faults.append(f"README's step uses {step['uses']!r}, want OWNER/quorvane@v{version}")
        given = step.get("with") or {}
        for name in sorted(set(given) - set(inputs)):
            faults.append(f"README's step gives input {name}, which the action does not declare")
        for name, declared in inputs.items():
            if declared.get("required") and name not in given:
                faults.append(f"README's step lacks the required input {name}")
    return faults


def archive(path, name, executable):
    """A release archive of scripts/release's layout around one executable."""
    with tarfile.open(path, "w:gz") as tar:
        for member, data, mode in [(f"{name}/quorvane", executable, 0o755),
                                   (f"{name}/quorvane.1", b".TH QUORVANE 1\n", 0o644)]:
            info = tarfile.TarInfo(member)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    binary, version, emulator = os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4:]
    action = yaml.safe_load((root / "action.yml").read_text(encoding="utf-8"))
    faults = check_action(action, version)
    faults += check_readme((root / "README.md").read_text(encoding="utf-8"), action, version)

    # The check must notice an expression in a script.
    broken = yaml.safe_load((root / "action.yml").read_text(encoding="utf-8"))
    broken["runs"]["steps"][-1]["run"] += "echo ${{ inputs.gates }}\n"
    if not any("an expression inside run:" in f for f in check_action(broken, version)):
        faults.append("the check did not notice an expression inside a script")

    if emulator:
        executable = ("#!/bin/sh\nexec " + " ".join(map(shlex.quote, [*emulator, binary]))
                      + ' "$@"\n').encode()
    else:
        executable = pathlib.Path(binary).read_bytes()

    with tempfile.TemporaryDirectory(prefix="quorvane-action-") as tmp:
        tmp = pathlib.Path(tmp)
        # The release as GitHub serves it for OWNER/REPO, and a mirror of it.
        release = tmp / "server/acme/quorvane/releases/download" / f"v{version}"
        release.mkdir(parents=True)
        sums = {arch: archive(release / f"quorvane-{version}-linux-{arch}.tar.gz",
                              f"quorvane-{version}-linux-{arch}", executable)
                for arch in ARCHES.values()}
        recorder = tmp / "record-evaluation"
        recorder.write_text(RECORDER)
        recorder.chmod(0o755)

        with demo_standin.running(root, tmp) as (port, comments):
            faults += run_cases(root, action, tmp, release, sums, recorder, port, comments)

    for fault in faults:
        print(fault)
    return 1 if faults else 0


def run_cases(root, action, tmp, release, sums, recorder, port, comments):
    faults = []
    base_env = demo_standin.clean_environment()
    base_env.update({
        "PATH": "/usr/bin:/bin",
        "LANGCHAIN_ENDPOINT": f"http://127.0.0.1:{port}",
        "LANGCHAIN_API_KEY": "example-key",
        "GITHUB_API_URL": f"http://127.0.0.1:{port}/github/",
        "GITHUB_SERVER_URL": (tmp / "server").as_uri(),
        # A job's own setting, which an empty input leaves alone.
        "QUORVANE_REPORT_KEY": "set-by-the-job",
    })
    github = {
        "token": "example-token",
        "action_repository": "acme/quorvane",
        "repository_owner": "acme",
        "run_id": "4242",
        "run_attempt": "2",
        "event": {"repository": {"name": "bot"},
                  "pull_request": {"html_url": "https://github.com/acme/bot/pull/12"}},
    }
    version = release.name[1:]
    words = [str(recorder), "--begins-with-a-dash", "two  words", "$HOME", "*", "'quoted'"]
    command = "\n".join(["", *(f"  {w} " for w in words), ""])

    # Each case: what it is, RUNNER_ARCH, the inputs beside the command, the
    # line of a failure (None: the evaluation runs) and whether the failure
    # comes before the install, and the run's context where it differs.
    def case(what, arch, inputs, error=None, installs=False, **context):
        return {"what": what, "arch": arch, "inputs": inputs, "error": error,
                "installs": installs, "context": context}

    cases = [
        case("a matching sha256 from a mirror", "X64",
             {"sha256-amd64": sums["amd64"].upper(), "release-url": release.as_uri() + "/",
              "gates": "run_count >= 1", "baseline-prefix": "main-"}),
        case("arm64 from the action's own release", "ARM64",
             {"sha256-arm64": sums["arm64"], "sha256-amd64": sums["amd64"]}),
        # A runner that names the action only by the path it checked it out to.
        case("armhf from the release of the action's path", "ARM",
             {"sha256-armhf": sums["armhf"]}, action_repository="",
             action_path=f"/home/runner/work/_actions/acme/quorvane/v{version}"),
        case("a wrong sha256", "X64", {"sha256-amd64": sums["arm64"]},
             f"quorvane-{version}-linux-amd64.tar.gz has sha256 {sums['amd64']}, "
             f"but input sha256-amd64 says {sums['arm64']}: not installed"),
        case("another architecture's sha256 only", "ARM64", {"sha256-amd64": sums["amd64"]},
             f"input sha256-arm64 is empty: set it to the sha256 of "
             f"quorvane-{version}-linux-arm64.tar.gz from the release's SHA256SUMS"),
        case("a sha256 that is no sha256", "X64", {"sha256-amd64": sums["amd64"][:-1]},
             f"input sha256-amd64 is not a sha256 (64 hexadecimal digits): "
             f"\"{sums['amd64'][:-1]}\""),
        case("an architecture without a release", "X86", {"sha256-amd64": sums["amd64"]},
             "quorvane has no release for the runner's architecture \"X86\" "
             "(X64, ARM and ARM64 have one)"),
        case("no release address", "X64", {"sha256-amd64": sums["amd64"]},
             "no release address: set input release-url (this action was not taken from a "
             "GitHub repository)", action_repository="", action_path=str(root)),
        case("the command on one line", "X64",
             {"sha256-amd64": sums["amd64"], "command": f"{recorder} evals/my_eval.py"},
             f"input command is one line with blanks, \"{recorder} evals/my_eval.py\": give one "
             f"word per line (command: |, then each word on a line of its own)", installs=True),
    ]
    for n, c in enumerate(cases):
        what, arch, inputs = c["what"], c["arch"], c["inputs"]
        case_dir = tmp / f"case-{n}"
        case_dir.mkdir()
        marker = case_dir / "marker.json"
        if comments.exists():
            comments.unlink()
        context = dict(github, **{k: v for k, v in c["context"].items() if k != "action_path"})
        env = dict(base_env, MARKER=str(marker))
        runner = Runner(root, action, case_dir, env, context, arch)
        if "action_path" in c["context"]:
            runner.env["GITHUB_ACTION_PATH"] = c["context"]["action_path"]
        status, output, outputs, steps = runner.run({"command": command, **inputs})
        ran = marker.exists()
        if c["error"] is not None:
            want = f"::error title=quorvane::{c['error']}"
            if status == 0:
                faults.append(f"{what}: the action passed:\n{output}")
            elif want not in output.splitlines():
                faults.append(f"{what}: the output lacks {want!r}:\n{output}")
            if ran:
                faults.append(f"{what}: the evaluation command ran")
            left = runner.added_paths or any(runner.runner_temp.rglob("quorvane"))
            if not c["installs"] and left:
                faults.append(f"{what}: a quorvane was left in RUNNER_TEMP or put on PATH")
            continue
        if status != 0 or not ran:
            faults.append(f"{what}: status {status}, command ran: {ran}:\n{output}")
            continue
        record = json.loads(marker.read_text())
        env = record["env"]
        if record["argv"] != words[1:]:
            faults.append(f"{what}: the command got the words {record['argv']}, want {words[1:]}")
        installed = [p for p in runner.added_paths if (pathlib.Path(p) / "quorvane").is_file()]
        if not installed or not installed[0].startswith(str(runner.runner_temp)):
            faults.append(f"{what}: no quorvane put on PATH under RUNNER_TEMP: {runner.added_paths}")
        elif ((pathlib.Path(installed[0]) / "quorvane").read_bytes()
              != runner_executable(release, ARCHES[arch])):
            faults.append(f"{what}: the quorvane on PATH is not the archive's")
        want_env = {
            "EVALS_RESULT_LOCATION": "eval-results",
            "PQX_LANGCHAIN_EXPERIMENT_NAME": hashlib.md5(b"4242_2").hexdigest(),
            "GITHUB_TOKEN": "example-token",
            "TORVIN_PULL_REQUEST": "https://github.com/acme/bot/pull/12",
            "TORVIN_PROJECT_USERNAME": "acme",
            "TORVIN_PROJECT_REPONAME": "bot",
            "QUORVANE_REPORT_KEY": "set-by-the-job",
            "QUORVANE_GATES": inputs.get("gates"),
            "QUORVANE_BASELINE_PREFIX": inputs.get("baseline-prefix"),
            "QUORVANE_BASELINE_EXPERIMENT": None,
            "QUORVANE_PR_COMMENT": None,
        }
        for name, value in want_env.items():
            if env.get(name) != value:
                faults.append(f"{what}: the command's {name} is {env.get(name)!r}, want {value!r}")
        leaked = sorted(k for k in env if k.startswith("INPUT_"))
        if leaked:
            faults.append(f"{what}: the command sees the action's own variables {leaked}")
        page = runner.workspace / "eval-results/summary.html"
        if "Langsmith Experiment Results" not in (page.read_text() if page.exists() else ""):
            faults.append(f"{what}: no report in eval-results/summary.html:\n{output}")
        if not (comments.exists() and comments.read_text().startswith("<details>")):
            faults.append(f"{what}: no comment was posted:\n{output}")
        written = {k: v for step in steps.values() for k, v in step["outputs"].items()}
        if written.get("verdict") is None:
            faults.append(f"{what}: the evaluation step's GITHUB_OUTPUT was not read")
        for name in OUTPUTS:
            if outputs.get(name) != written.get(name, ""):
                faults.append(f"{what}: output {name} is {outputs.get(name)!r}, "
                              f"the evaluation step wrote {written.get(name)!r}")
    return faults


def runner_executable(release, arch):
    """The executable in the release's archive for arch."""
    name = f"quorvane-{release.name[1:]}-linux-{arch}"
    with tarfile.open(release / f"{name}.tar.gz") as tar:
        return tar.extractfile(f"{name}/quorvane").read()


if __name__ == "__main__":
    sys.exit(main())
