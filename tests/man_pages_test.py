#!/usr/bin/env python3
"""Checks each program's manual page against the program: man formats it
without a warning, whatis can index its name, it names the documents'
folder, every usage line of the program's --help stands in its synopsis,
and the options of its OPCIONES section are those that --help lists, no
more and no fewer.

usage: man_pages_test.py PROGRAM=PAGE...
Prints each problem as PAGE: what; exits with 1 when there is one, 77 when
man-db is not installed."""

import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77
DOCS_FOLDER = "share/doc/patentes"
# An option: its name, and the name of its argument when it takes one
# ("--semilla N").
OPTION = r"-[^\s,=]*(?: [A-ZÁÉÍÓÚÑ][A-ZÁÉÍÓÚÑ0-9_.]*)?"
# A line of --help that lists options: two blanks, then the options, each
# after ", ", then two blanks or more before what they do.
HELP_OPTIONS = re.compile(r"^  (%s(?:, %s)*)(?:\s{2,}|$)" % (OPTION, OPTION))
# A tag of the formatted OPCIONES section, at the section's indent of 7; a
# short one has what it does on its line, after one blank or more.
PAGE_OPTIONS = re.compile(r"^ {7}(%s(?:, %s)*)(?:\s|$)" % (OPTION, OPTION))
OVERSTRIKE = re.compile(r".\x08")


def man(page, *options):
    environment = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    environment.pop("MAN_KEEP_FORMATTING", None)
    return subprocess.run(["man", *options, "-l", page], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def sections(text):
    """{heading: [lines]} of a formatted page: a heading is a line at
    column 0 between the page's header and footer lines."""
    found = {}
    lines = text.split("\n")
    current = None
    for line in lines[1:-2]:
        if line and not line[0].isspace():
            current = found.setdefault(line.strip(), [])
        elif current is not None:
            current.append(line)
    return found


def options_in(lines, pattern):
    found = set()
    for line in lines:
        match = pattern.match(line)
        if match:
            found.update(match.group(1).split(", "))
    return found


def usage_lines(help_text):
    return [" ".join(line[len("uso:"):].split()) for line in help_text.split("\n")
            if line.startswith("uso:")]


def check(program, page):
    problems = []
    where = page + ": "
    formatted = man(page, "--warnings")
    warnings = formatted.stderr.decode("utf-8", errors="replace")
    if formatted.returncode != 0 or warnings:
        problems.append(where + "man --warnings -l ended with %d:\n%s"
                        % (formatted.returncode, warnings))
    text = OVERSTRIKE.sub("", formatted.stdout.decode("utf-8"))
    parts = sections(text)
    for heading in ("NOMBRE", "SINOPSIS", "DESCRIPCIÓN", "OPCIONES", "ESTADO DE SALIDA",
                    "ARCHIVOS", "EJEMPLOS", "VÉASE TAMBIÉN"):
        if heading not in parts:
            problems.append(where + "no section " + heading)
    if DOCS_FOLDER not in text:
        problems.append(where + "the documents' folder %s is not named" % DOCS_FOLDER)
    name = os.path.basename(program)
    indexed = subprocess.run(["lexgrog", page], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if indexed.returncode != 0 or (": \"%s - " % name) not in indexed.stdout.decode("utf-8"):
        problems.append(where + "whatis does not find its name: " + indexed.stdout.decode("utf-8"))

    shown = subprocess.run([program, "--help"], stdout=subprocess.PIPE)
    help_text = shown.stdout.decode("utf-8")
    if shown.returncode != 0:
        problems.append(where + "%s --help ended with %d" % (name, shown.returncode))
    synopsis = [" ".join(line.split()) for line in parts.get("SINOPSIS", [])]
    for usage in usage_lines(help_text):
        if usage not in synopsis:
            problems.append(where + "the synopsis lacks --help's usage \"%s\"" % usage)
    in_help = options_in(help_text.split("\n"), HELP_OPTIONS)
    in_page = options_in(parts.get("OPCIONES", []), PAGE_OPTIONS)
    if not in_help:
        problems.append(where + "no options found in %s --help" % name)
    for option in sorted(in_help - in_page):
        problems.append(where + "%s --help lists %s, the page does not" % (name, option))
    for option in sorted(in_page - in_help):
        problems.append(where + "the page lists %s, %s --help does not" % (option, name))
    return problems


def main(argv):
    if len(argv) < 2 or any("=" not in pair for pair in argv[1:]):
        sys.exit(__doc__.split("\n\n")[1])
    if shutil.which("man") is None or shutil.which("lexgrog") is None:
        print("man-db is not installed (.ci/run installs man-db and groff-base): skipped")
        return SKIPPED
    problems = []
    for pair in argv[1:]:
        program, page = pair.split("=", 1)
        problems += check(program, page)
    for problem in problems:
        print(problem)
    print("%d pages checked, %d problems" % (len(argv) - 1, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
