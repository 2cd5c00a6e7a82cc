#!/usr/bin/env python3
"""groff and man report nothing about the manual page.

Usage: roff_lint_test.py PAGE
"""
import os
import subprocess
import sys


def main():
    page = sys.argv[1]
    faults = []
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    for cmd in (["groff", "-man", "-ww", "-z", page], ["man", "--warnings", "-l", page]):
        proc = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=60)
        if proc.returncode != 0 or proc.stderr:
            faults.append(f"{' '.join(cmd)}: status {proc.returncode}\n{proc.stderr}")
        elif cmd[0] == "man" and "quorvane" not in proc.stdout:
            faults.append("man printed no page")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
