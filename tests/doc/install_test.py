#!/usr/bin/env python3
"""`cmake --install` puts the program, its manual page and the documentation
under the prefix, and nothing of the tests or benchmarks.

Usage: install_test.py CMAKE BUILD_DIR
"""
import os
import pathlib
import subprocess
import sys
import tempfile

WANT = {
    "usr/bin/quorvane": 0o755,
    "usr/share/man/man1/quorvane.1": 0o644,
    "usr/share/doc/quorvane/README.md": 0o644,
    "usr/share/doc/quorvane/examples/ci-job.sh": 0o644,
    "usr/share/doc/quorvane/examples/evaluate.mjs": 0o644,
    "usr/share/doc/quorvane/examples/github-actions.yml": 0o644,
    "usr/share/doc/quorvane/examples/fork-evaluation.yml": 0o644,
    "usr/share/doc/quorvane/examples/fork-publish.yml": 0o644,
}


def main():
    cmake, build = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="quorvane-install-") as dest:
        proc = subprocess.run([cmake, "--install", build, "--prefix", "/usr"],
                              env=dict(os.environ, DESTDIR=dest), capture_output=True, text=True,
                              timeout=120)
        if proc.returncode != 0:
            print(proc.stdout + proc.stderr)
            return 1
        root = pathlib.Path(dest)
        got = {p.relative_to(root).as_posix(): p.stat().st_mode & 0o777
               for p in root.rglob("*") if not p.is_dir()}
    faults = [f"not installed: {path}" for path in sorted(set(WANT) - set(got))]
    faults += [f"installed but not wanted: {path}" for path in sorted(set(got) - set(WANT))]
    faults += [f"{path} has mode {got[path]:o}, want {mode:o}"
               for path, mode in sorted(WANT.items()) if path in got and got[path] != mode]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
