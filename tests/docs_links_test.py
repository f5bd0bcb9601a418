#!/usr/bin/env python3
"""Checks the project's documents: every relative link and picture in
README.md and docs/*.md points at a file of the repository that exists and,
with a #fragment, at a heading of that file (as GitHub names its anchors), and
the README stays short.

usage: docs_links_test.py SOURCE_DIR
Prints each broken link as FILE:LINE and exits with 1 when there is one."""

import pathlib
import re
import sys

README_MAX_LINES = 200

INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_LINK = re.compile(r"<(?:a|img)\s[^>]*?(?:href|src)=\"([^\"]*)\"", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"<a\s[^>]*?(?:id|name)=\"([^\"]*)\"", re.IGNORECASE)
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), start=1):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)[0] * len(match.group(1))
            continue
        if fence is not None:
            if line.strip().startswith(fence) and line.strip().strip(fence[0]) == "":
                fence = None
            continue
        yield number, line


def slug(heading):
    """The anchor that GitHub gives a heading: its text without markup, in
    lower case, with punctuation dropped and blanks as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    seen = {}
    for _, line in prose_lines(path.read_text(encoding="utf-8")):
        for match in HTML_ANCHOR.finditer(line):
            found.add(match.group(1))
        match = HEADING.match(line)
        if match:
            name = slug(match.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            found.add(name if count == 0 else "%s-%d" % (name, count))
    return found


def links(text):
    """(line number, target) of every link and picture outside code."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("", line)
        match = REFERENCE_DEFINITION.match(line)
        if match:
            yield number, match.group(1)
            continue
        for pattern in (INLINE_LINK, HTML_LINK):
            for match in pattern.finditer(line):
                yield number, match.group(1)


def broken_links(root, document):
    problems = []
    for number, target in links(document.read_text(encoding="utf-8")):
        where = "%s:%d: %s" % (document.relative_to(root), number, target or "(empty)")
        if SCHEME.match(target):
            continue
        path_part, _, fragment = target.partition("#")
        if not path_part and not fragment:
            problems.append(where + ": an empty link")
            continue
        if path_part.startswith("/"):
            problems.append(where + ": an absolute path, which no reader of the repository has")
            continue
        linked = (document.parent / path_part).resolve() if path_part else document.resolve()
        if linked != root and root not in linked.parents:
            problems.append(where + ": points outside the repository")
            continue
        if not linked.exists():
            problems.append(where + ": no such file")
            continue
        if fragment:
            if linked.suffix != ".md":
                problems.append(where + ": a heading named in a file that is not Markdown")
            elif fragment not in anchors(linked):
                problems.append(where + ": no heading #%s in %s" % (fragment, linked.relative_to(root)))
    return problems


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    root = pathlib.Path(argv[1]).resolve()
    readme = root / "README.md"
    documents = [readme] + sorted((root / "docs").glob("*.md")) + sorted(root.glob("*/README.md"))
    problems = []
    for document in documents:
        problems += broken_links(root, document)
    lines = len(readme.read_text(encoding="utf-8").splitlines())
    if lines >= README_MAX_LINES:
        problems.append("README.md: %d lines; it must stay under %d, with the rest in docs/"
                        % (lines, README_MAX_LINES))
    for problem in problems:
        print(problem)
    print("%d documents checked, %d problems" % (len(documents), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
