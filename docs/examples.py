#!/usr/bin/env python3
"""The example outputs of the documents, made by docs/render-pictures.sh.

A document marks each block that a run makes with a comment on the line
before its fence, naming the example:

    <!-- generado: tools-estadisticas -->
    ```text
    ...
    ```

usage:
  examples.py session INPUTS NOTES < STREAM > TEXT
      the transcript of a run in stream mode: each screen up to its prompt,
      the line typed there and its note (INPUTS and NOTES: one a line, as
      many notes as inputs, an empty note for none), empty lines left out
  examples.py screen N [TYPED] [--abridged] < STREAM > TEXT
      the screen up to the Nth prompt (from 0), with TYPED after it;
      --abridged keeps, of the lines of entries, the first two and the last,
      with "..." between, and drops what follows them
  examples.py splice FOLDER ROOT
      puts FOLDER/NAME.txt into every block marked NAME in ROOT's documents
  examples.py check FOLDER ROOT
      says which marked blocks differ from FOLDER/NAME.txt; exits with 1 then
"""

import pathlib
import re
import sys

MARK = re.compile(r"^<!-- generado: ([a-z0-9-]+) -->$")
FENCE = "```"
# The column at which the notes of a transcript start.
NOTE_COLUMN = 55


def documents(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def blocks(text):
    """(name, first line, end line) of each marked block of `text`: the lines
    between its fences, as indices into text.split("\\n")."""
    lines = text.split("\n")
    found = []
    for number, line in enumerate(lines):
        match = MARK.match(line)
        if not match:
            continue
        if number + 1 >= len(lines) or not lines[number + 1].startswith(FENCE):
            raise SystemExit("a mark with no block after it: " + line)
        end = number + 2
        while end < len(lines) and lines[end] != FENCE:
            end += 1
        found.append((match.group(1), number + 2, end))
    return found


def block_texts(path):
    """{name: the text of its block, with a line end} of the document."""
    lines = path.read_text(encoding="utf-8").split("\n")
    return {name: "".join(line + "\n" for line in lines[first:end])
            for name, first, end in blocks("\n".join(lines))}


def splice(folder, root):
    for path in documents(root):
        text = path.read_text(encoding="utf-8")
        lines = text.split("\n")
        for name, first, end in reversed(blocks(text)):
            made = (folder / (name + ".txt")).read_text(encoding="utf-8")
            lines[first:end] = made.rstrip("\n").split("\n")
        path.write_text("\n".join(lines), encoding="utf-8")


def check(folder, root):
    problems = []
    used = set()
    for path in documents(root):
        for name, text in block_texts(path).items():
            used.add(name)
            made = folder / (name + ".txt")
            if not made.exists():
                problems.append("%s: no example named %s is made" % (path.name, name))
            elif made.read_text(encoding="utf-8") != text:
                problems.append("%s: the block %s differs from a fresh run:\n%s"
                                % (path.name, name, made.read_text(encoding="utf-8")))
    for made in sorted(folder.glob("*.txt")):
        if made.stem not in used:
            problems.append("no document shows the example " + made.stem)
    return problems


def screens(stream):
    """The stream's pieces between form feeds: each ends where a line was read."""
    return [piece.lstrip("\n") for piece in stream.split("\f")]


def session(inputs, notes, stream):
    out = []
    for number, piece in enumerate(screens(stream)):
        typed = inputs[number] if number < len(inputs) else ""
        note = notes[number] if number < len(notes) else ""
        lines = piece.split("\n")
        last = lines[-1] + typed
        if note:
            last = last.ljust(NOTE_COLUMN - 1) + " " + note
        out += [line.rstrip() for line in lines[:-1]] + [last.rstrip()]
    return "".join(line + "\n" for line in out if line)


def screen(stream, number, typed, abridged):
    lines = screens(stream)[number].split("\n")
    lines = [line.rstrip() for line in lines[:-1]] + [(lines[-1] + typed).rstrip()]
    if abridged:
        entries = [i for i, line in enumerate(lines) if line.startswith("(")]
        if len(entries) > 3:
            lines = lines[:entries[1] + 1] + ["..."] + [lines[entries[-1]]]
        else:
            lines = lines[:entries[-1] + 1]
    return "".join(line + "\n" for line in lines)


# The streams are UTF-8 whatever the locale says.
def read():
    return sys.stdin.buffer.read().decode("utf-8")


def write(text):
    sys.stdout.buffer.write(text.encode("utf-8"))


def main(argv):
    if len(argv) >= 2 and argv[1] == "session" and len(argv) == 4:
        inputs = pathlib.Path(argv[2]).read_text(encoding="utf-8").split("\n")
        notes = pathlib.Path(argv[3]).read_text(encoding="utf-8").split("\n")
        write(session(inputs, notes, read()))
        return 0
    if len(argv) >= 3 and argv[1] == "screen":
        stream = read()
        number = int(argv[2])
        typed = argv[3] if len(argv) > 3 and argv[3] != "--abridged" else ""
        write(screen(stream, number, typed, "--abridged" in argv))
        return 0
    if len(argv) == 4 and argv[1] in ("splice", "check"):
        folder, root = pathlib.Path(argv[2]), pathlib.Path(argv[3])
        if argv[1] == "splice":
            splice(folder, root)
            return 0
        problems = check(folder, root)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    sys.exit(__doc__.split("\n\n")[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
