#!/usr/bin/env python3
"""The manual page keeps up with the program.

Fails when a flag or an environment variable that the built binary's --help
prints is not described in the page's OPTIONS or ENVIRONMENT section (nor
--version, which the help does not offer), when an environment variable that
the code reads (see env_reads.py) has no entry in ENVIRONMENT, or when the
page's version is not the project's or the binary's --version.

Usage: man_page_test.py SOURCE_ROOT PAGE VERSION BINARY [EMULATOR...]
"""
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import env_reads  # noqa: E402


def plain(roff_line):
    """A roff line as text: escapes for minus signs, fonts and glyphs gone."""
    s = roff_line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    s = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", s)
    s = re.sub(r"\\\((..)", " ", s)
    return s


def sections(page_text):
    """{section name: [lines]} of the page's .SH sections."""
    out = {}
    current = None
    for line in page_text.splitlines():
        m = re.match(r'\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            current = m.group(1).strip()
            out[current] = []
        elif current is not None:
            out[current].append(line)
    return out


def tags(lines):
    """The words of the tag lines (the line after each .TP) of a section."""
    words = set()
    for i, line in enumerate(lines[:-1]):
        if line.strip() == ".TP":
            tag = plain(lines[i + 1])
            tag = re.sub(r"^\.\w+\s*", "", tag)
            words.update(re.findall(r"-{0,2}[A-Za-z_][A-Za-z0-9_-]*", tag))
    return words


def help_items(help_text):
    """The flags and environment variables that the help text names."""
    flags = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])",
                           help_text.split("Flags:", 1)[-1]))
    envs = set(re.findall(r"\$([A-Za-z_][A-Za-z0-9_]*)", help_text))
    return flags, envs


def check(page_text, version, flags, help_envs, code_envs):
    """The list of faults; empty when the page covers everything."""
    faults = []
    secs = sections(page_text)
    for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                 "EXIT STATUS", "EXAMPLES"):
        if name not in secs:
            faults.append(f"section {name} is missing")
    options = tags(secs.get("OPTIONS", []))
    environment = tags(secs.get("ENVIRONMENT", []))
    for flag in sorted(flags):
        if flag not in options:
            faults.append(f"flag {flag} (in --help) has no entry in OPTIONS")
    for env in sorted(help_envs):
        if env not in environment:
            faults.append(f"variable {env} (in --help) has no entry in ENVIRONMENT")
        if env not in " ".join(plain(line) for line in secs.get("OPTIONS", [])):
            faults.append(f"variable {env} (in --help) is not named in OPTIONS")
    for env, places in sorted(code_envs.items()):
        if env not in environment:
            faults.append(f"variable {env} (read at {', '.join(places)}) has no entry in ENVIRONMENT")
    th = re.search(r'^\.TH\s+\S+\s+1\s+\S+\s+"quorvane ([^"]+)"', page_text, re.M)
    if not th or th.group(1) != version:
        faults.append(f".TH does not give the version quorvane {version}")
    if "summary.html" not in " ".join(secs.get("FILES", [])):
        faults.append("FILES does not name summary.html")
    return faults


def main():
    root, page, version, binary, *emulator = sys.argv[1:]
    env = dict(os.environ, COLUMNS="1000")
    proc = subprocess.run([*emulator, binary, "--help"], capture_output=True, text=True,
                          env=env, timeout=60)
    if proc.returncode != 0:
        print(f"{binary} --help exited with {proc.returncode}: {proc.stderr}")
        return 1
    flags, help_envs = help_items(proc.stdout)
    version_proc = subprocess.run([*emulator, binary, "--version"], capture_output=True,
                                  text=True, timeout=60)
    told = version_proc.stdout.split("\n", 1)[0]
    if version_proc.returncode != 0 or told != f"quorvane {version}":
        print(f"{binary} --version exited with {version_proc.returncode} and said {told!r}")
        return 1
    flags.add("--version")
    code_envs, problems = env_reads.scan(root)

    # The scans must see what is known to be there, or they prove nothing.
    for flag in ("--help", "-h", "--result-location"):
        if flag not in flags:
            problems.append(f"the help scan did not find {flag}: {proc.stdout!r}")
    for name in ("GITHUB_TOKEN", "COLUMNS", "HTTPS_PROXY", "https_proxy"):
        if name not in code_envs:
            problems.append(f"the source scan did not find the read of {name}")

    page_text = pathlib.Path(page).read_text(encoding="utf-8")
    faults = problems + check(page_text, version, flags, help_envs, code_envs)

    # The check itself must notice a missing entry: drop one and look.
    without = re.sub(r"^\.TP\n\.B GITHUB_TOKEN\n", "", page_text, flags=re.M)
    if without == page_text or not any("GITHUB_TOKEN" in f
                                       for f in check(without, version, flags, help_envs,
                                                      code_envs)):
        faults.append("the check did not notice a page without the GITHUB_TOKEN entry")

    for fault in faults:
        print(fault)
    print(f"checked {len(flags)} flags, {len(help_envs)} variables from --help and "
          f"{len(code_envs)} variables read in src/")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
