#!/usr/bin/env python3
"""Runs the README's own commands as a new user would, in a fresh clone of the
repository: the first quick-start line (it builds the program and starts it)
with a short session on standard input, then the install line with its user
prefix replaced by a temporary folder, and the installed verifier's --version.

usage: quick_start_test.py SOURCE_DIR
The clone is of the source's committed HEAD, not of its working tree. Exits
with 0 when all ran as the README says, 1 when not (keeping the clone and
naming it), 77 when there is no git or the source is no git repository. Builds
take CMAKE_BUILD_PARALLEL_LEVEL jobs (4 unless set)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

BANNER = "INDICE B+ DE PATENTES, CON NODOS DE 512 BYTES"
SESSION = "indice.idx\nT\n"
USER_PREFIX = "~/.local"
PROGRAMS = ["patentes"] + ["patentes-" + tool for tool in
                           ("verificar", "estadisticas", "buscar", "volcar", "cargar", "dibujar")]
SKIPPED = 77
FENCE = re.compile(r"^```(\w*)\s*$")


def shell_blocks(readme):
    """The lines of each ```sh block of the README, in order."""
    blocks = []
    block = None  # the lines of the open shell block
    fenced = False
    for line in readme.split("\n"):
        match = FENCE.match(line)
        if not fenced and match:
            fenced = True
            block = [] if match.group(1) in ("sh", "bash", "shell") else None
        elif fenced and line.startswith("```"):
            fenced = False
            if block is not None:
                blocks.append(block)
        elif block is not None and fenced:
            block.append(line)
    return blocks


def readme_commands(readme):
    """The first quick-start line (the first line of the first shell block)
    and the line that installs (`cmake --install`)."""
    blocks = shell_blocks(readme)
    if not blocks or not blocks[0]:
        raise ValueError("the README has no shell block")
    installs = [line for block in blocks for line in block if "cmake --install" in line]
    if len(installs) != 1:
        raise ValueError("the README has %d install lines, not one" % len(installs))
    return blocks[0][0], installs[0]


def run(command, folder, stdin=""):
    print("$ " + command, flush=True)
    done = subprocess.run(["bash", "-c", command], cwd=folder, input=stdin.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = done.stdout.decode("utf-8", errors="replace")
    return done.returncode, output


def check(clone):
    failures = []
    first, install = readme_commands((clone / "README.md").read_text(encoding="utf-8"))
    if "./build/patentes" not in first:
        failures.append("the first quick-start line does not start the program: " + first)

    code, output = run(first, clone, SESSION)
    if code != 0 or BANNER not in output:
        failures.append("the first quick-start line ended with %d%s:\n%s"
                        % (code, "" if BANNER in output else " without the banner", output[-3000:]))
    elif not (clone / "indice.idx").is_file():
        failures.append("the session created no index")

    if USER_PREFIX not in install:
        failures.append("the install line has no user prefix %s: %s" % (USER_PREFIX, install))
        return failures
    prefix = clone / "prefijo"
    code, output = run(install.replace(USER_PREFIX, str(prefix)), clone)
    if code != 0:
        failures.append("the install line ended with %d:\n%s" % (code, output[-3000:]))
        return failures
    missing = [p for p in PROGRAMS if not os.access(prefix / "bin" / p, os.X_OK)]
    if missing:
        failures.append("the install put no %s under %s/bin" % (", ".join(missing), prefix))
    verifier = prefix / "bin" / "patentes-verificar"
    if verifier.exists():
        done = subprocess.run([str(verifier), "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if done.returncode != 0 or not done.stdout.strip():
            failures.append("patentes-verificar --version ended with %d and wrote %r"
                            % (done.returncode, done.stdout))
    return failures


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    source = pathlib.Path(argv[1]).resolve()
    if shutil.which("git") is None:
        print("skipped: needs git")
        return SKIPPED
    inside = subprocess.run(["git", "-C", str(source), "rev-parse", "--is-inside-work-tree"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if inside.returncode != 0:
        print("skipped: %s is no git repository" % source)
        return SKIPPED
    os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="patentes-quick-start-"))
    clone = folder / "patentes"
    subprocess.run(["git", "clone", "--quiet", str(source), str(clone)], check=True)
    head = subprocess.run(["git", "-C", str(clone), "log", "-1", "--format=%h %s"],
                          stdout=subprocess.PIPE, text=True).stdout.strip()
    print("fresh clone of " + head, flush=True)
    try:
        failures = check(clone)
    except ValueError as error:
        failures = [str(error)]
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        print("the clone stays in " + str(clone))
        return 1
    shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
