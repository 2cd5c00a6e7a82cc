"""The demo's loopback stand-in for LangSmith and GitHub
(scripts/demo/standin.py), as the doc tests run it."""
import contextlib
import os
import subprocess
import sys
import time


@contextlib.contextmanager
def running(root, tmp):
    """Starts the stand-in and waits until it listens; yields its port and
    the file that the comments posted to it go to. Stops it on leaving."""
    port_file, comments = tmp / "standin-port", tmp / "comments.html"
    standin = subprocess.Popen([sys.executable, str(root / "scripts/demo/standin.py"),
                                str(port_file), str(comments)])
    try:
        while not (port_file.exists() and port_file.read_text()):
            if standin.poll() is not None:
                raise RuntimeError(f"the stand-in ended with status {standin.returncode} "
                                   "before it listened")
            time.sleep(0.02)
        yield port_file.read_text().strip(), comments
    finally:
        standin.terminate()
        standin.wait(timeout=10)


def clean_environment():
    """This process's environment without the variables that would steer
    quorvane, its requests or a CI runner."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("TORVIN_", "GITHUB_", "LANGCHAIN_", "EVALS_", "PQX_",
                                 "QUORVANE_", "INPUT_", "RUNNER_", "HTTP", "http", "NO_PROXY",
                                 "no_proxy"))}
