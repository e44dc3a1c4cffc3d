#!/usr/bin/env python3
"""Runs the examples of a Markdown guide through the ovra binary.

    run_examples.py <ovra binary> <guide.md> [<guide.md> ...]

Fenced blocks, by their info string:

  ```ovra              a program. The block right after it (blank lines
                       between are allowed) must be an ```output block: what
                       the program writes, log lines without their date and
                       time. It runs as `ovra run main.ovra` in a fresh folder
                       that is also its code root, and must exit with 0.
  ```ovra file=PATH    a module the next program imports; written to PATH in
                       that program's folder.
  ```console           a console session: lines beginning with ">>> " are
                       typed, every other line is the output expected before
                       the next prompt.

Other blocks (```sh, ```text, ...) are not run. A program without output
block, an output block without program and a module that no program follows
all count as failures, so no example can slip through unchecked.
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)(.*)$")
LOG_PREFIX = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M)
PROMPT = re.compile(r">>> ?")
TIMEOUT = 20


def blocks(path):
    """(line number, info, options, body) of every fenced block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, info, rest = i + 1, m.group(1), m.group(2).strip()
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        opts = dict(kv.split("=", 1) for kv in rest.split() if "=" in kv)
        yield start, info, opts, "\n".join(body) + ("\n" if body else "")
        i += 1


def clean_env():
    env = dict(os.environ)
    env.pop("TERM", None)  # plain line mode for the console
    return env


def run_program(ovra, source, modules):
    with tempfile.TemporaryDirectory() as d:
        for path, text in modules:
            full = os.path.join(d, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(d, "main.ovra"), "w", encoding="utf-8") as f:
            f.write(source)
        p = subprocess.run([ovra, "run", "-dir", d, "main.ovra"], cwd=d, env=clean_env(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.returncode, LOG_PREFIX.sub("", p.stdout.decode("utf-8", "replace"))


def run_console(ovra, body):
    typed, want = [], []
    for line in body.splitlines():
        if line.startswith(">>> "):
            typed.append(line[4:])
        else:
            want.append(line)
    with tempfile.TemporaryDirectory() as d:
        p = subprocess.run([ovra, "console", "-dir", d], cwd=d, env=clean_env(),
                           input="\n".join(typed + ["q"]).encode() + b"\n",
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    out = p.stdout.decode("utf-8", "replace")
    # The banner is the two lines before the first prompt. Log lines (on
    # standard error) follow a prompt on the same line, so the prompts go
    # before the time stamps.
    out = out.split("\n", 2)[2] if out.count("\n") >= 2 else ""
    got = LOG_PREFIX.sub("", PROMPT.sub("", out))
    return p.returncode, got, "".join(w + "\n" for w in want)


def main():
    ovra = os.path.abspath(sys.argv[1])
    passed, failed = 0, 0

    def fail(where, message, want=None, got=None):
        nonlocal failed
        failed += 1
        print(f"FAIL: {where}: {message}")
        if want is not None:
            print("--- expected:\n" + want + "--- got:\n" + got + "---")

    def compare(where, what, run):
        """Runs one example: run() gives (status, got, want)."""
        nonlocal passed
        try:
            status, got, want = run()
        except subprocess.TimeoutExpired:
            fail(where, f"{what} did not end within {TIMEOUT}s")
            return
        if status != 0:
            fail(where, f"{what} exit status {status}", want, got)
        elif got != want:
            fail(where, f"{what} output differs", want, got)
        else:
            passed += 1

    for guide in sys.argv[2:]:
        pending = None  # (line, source, modules) of a program awaiting its output
        modules = []
        for line, info, opts, body in blocks(guide):
            where = f"{os.path.basename(guide)}:{line}"
            if pending and info != "output":
                fail(pending[0], "program without output block")
                pending = None
            if info == "ovra" and "file" in opts:
                modules.append((opts["file"], body))
            elif info == "ovra":
                pending = (where, body, modules)
                modules = []
            elif info == "output":
                if not pending:
                    fail(where, "output block without a program before it")
                    continue
                pwhere, source, mods = pending
                pending = None
                compare(pwhere, "program",
                        lambda: (*run_program(ovra, source, mods), body))
            elif info == "console":
                compare(where, "console", lambda: run_console(ovra, body))
            if modules and info != "ovra":
                fail(where, "module block not followed by a program")
                modules = []
        if pending:
            fail(pending[0], "program without output block")
        if modules:
            fail(guide, "module block at the end without a program")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


sys.exit(main())
