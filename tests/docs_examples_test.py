#!/usr/bin/env python3
"""Holds the documents' pictures and example outputs to a fresh run of
docs/render-pictures.sh on this build (under its frozen clock): every
committed SVG of docs/ is the one the run draws, every block marked
`<!-- generado: NAME -->` is the text the run makes, and every plate that the
prose of such a document names is one that its blocks show. PNG bytes are not
compared: they differ between renderer versions.

usage: docs_examples_test.py SOURCE_DIR BUILD_DIR
Prints each difference and exits with 1 when there is one."""

import filecmp
import pathlib
import re
import subprocess
import sys
import tempfile

PLATE = re.compile(r"\b[A-Z]{3}[0-9]{3}\b")


def prose_plates(path):
    """(line number, plate) of the plates outside the fenced blocks."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), start=1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            for plate in PLATE.findall(line):
                yield number, plate


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    source = pathlib.Path(argv[1]).resolve()
    build = pathlib.Path(argv[2]).resolve()
    sys.path.insert(0, str(source / "docs"))
    import examples

    problems = []
    with tempfile.TemporaryDirectory() as fresh:
        fresh = pathlib.Path(fresh)
        run = subprocess.run(["bash", str(source / "docs" / "render-pictures.sh"), "--into",
                              str(fresh), str(build)], capture_output=True, text=True)
        if run.returncode != 0:
            print("docs/render-pictures.sh --into failed (%d):\n%s" % (run.returncode, run.stderr))
            return 1
        drawn = {path.name for path in fresh.glob("*.svg")}
        committed = {path.name for path in (source / "docs").glob("*.svg")}
        for name in sorted(committed - drawn):
            problems.append("docs/%s: no run draws it" % name)
        for name in sorted(drawn):
            if name not in committed:
                problems.append("docs/%s: drawn but not committed" % name)
            elif not filecmp.cmp(fresh / name, source / "docs" / name, shallow=False):
                problems.append("docs/%s differs from a fresh run" % name)
        problems += examples.check(fresh, source)

    for path in examples.documents(source):
        shown = "".join(examples.block_texts(path).values())
        if not shown:
            continue
        for number, plate in prose_plates(path):
            if plate not in shown:
                problems.append("%s:%d: %s is in no example of the document"
                                % (path.relative_to(source), number, plate))
    for problem in problems:
        print(problem)
    if problems:
        print("docs/render-pictures.sh makes them all again; then read the prose around each "
              "example once more, since it names their figures")
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
