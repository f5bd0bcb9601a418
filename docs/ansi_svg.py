#!/usr/bin/env python3
"""Turns a terminal capture with its colours (the output of
`tmux capture-pane -e -p`) into an SVG: one monospace cell per character, the
SGR attributes of the capture (bold, underline, reverse, the 16 ANSI colours,
the 256-colour palette and direct colours) as fills.

usage: ansi_svg.py COLUMNS ROWS [CURSOR_COLUMN CURSOR_ROW] < capture > picture.svg

The cursor, when given (0-based, as `tmux display -p '#{cursor_x} #{cursor_y}'`
prints it), is drawn as a block. The picture stands alone: no scripts, fonts
or images to fetch."""

import re
import sys
from xml.sax.saxutils import escape

CELL_WIDTH = 9
CELL_HEIGHT = 18
BASELINE = 14
FONT_SIZE = 15
MARGIN = 8
FOREGROUND = "#d3d7cf"
BACKGROUND = "#1c1c1c"
# The 16 colours of the ANSI palette (xterm's Tango-like defaults).
PALETTE16 = [
    "#2e3436", "#cc0000", "#4e9a06", "#c4a000", "#3465a4", "#75507b", "#06989a", "#d3d7cf",
    "#555753", "#ef2929", "#8ae234", "#fce94f", "#729fcf", "#ad7fa8", "#34e2e2", "#eeeeec",
]
# The SGR codes that set or clear one attribute, and those that pick a colour
# of the 16 (None: the terminal's default).
FLAGS = {1: ("bold", True), 22: ("bold", False), 4: ("underline", True),
         24: ("underline", False), 7: ("reverse", True), 27: ("reverse", False)}
COLOURS = {39: ("fg", None), 49: ("bg", None)}
for n in range(8):
    COLOURS[30 + n] = ("fg", PALETTE16[n])
    COLOURS[90 + n] = ("fg", PALETTE16[n + 8])
    COLOURS[40 + n] = ("bg", PALETTE16[n])
    COLOURS[100 + n] = ("bg", PALETTE16[n + 8])
SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;:?]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)")


def palette256(index):
    if index < 16:
        return PALETTE16[index]
    if index < 232:
        index -= 16
        steps = [0, 95, 135, 175, 215, 255]
        r, g, b = steps[index // 36], steps[index // 6 % 6], steps[index % 6]
        return "#%02x%02x%02x" % (r, g, b)
    grey = 8 + 10 * (index - 232)
    return "#%02x%02x%02x" % (grey, grey, grey)


class Style:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None
        self.bg = None
        self.bold = False
        self.underline = False
        self.reverse = False

    def copy(self):
        other = Style()
        other.__dict__.update(self.__dict__)
        return other

    def apply(self, parameters):
        codes = [int(p) if p.isdigit() else 0 for p in re.split("[;:]", parameters)] or [0]
        i = 0
        while i < len(codes):
            code = codes[i]
            if code == 0:
                self.reset()
            elif code in FLAGS:
                setattr(self, *FLAGS[code])
            elif code in COLOURS:
                setattr(self, *COLOURS[code])
            elif code in (38, 48) and i + 1 < len(codes):
                colour = None
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    colour = palette256(codes[i + 2] % 256)
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = "#%02x%02x%02x" % tuple(c % 256 for c in codes[i + 2:i + 5])
                    i += 4
                setattr(self, "fg" if code == 38 else "bg", colour)
            i += 1

    def colours(self):
        fg = self.fg or FOREGROUND
        bg = self.bg or BACKGROUND
        return (bg, fg) if self.reverse else (fg, bg)


def parse(capture, columns, rows):
    """The cells of the capture: rows of (character, Style) pairs."""
    style = Style()
    grid = []
    for line in capture.split("\n")[:rows]:
        cells = []
        position = 0
        while position < len(line) and len(cells) < columns:
            match = SGR.match(line, position)
            if match:
                style.apply(match.group(1))
                position = match.end()
                continue
            match = OTHER_ESCAPE.match(line, position)
            if match:
                position = match.end()
                continue
            character = line[position]
            position += 1
            cells.append((character if character >= " " else " ", style.copy()))
        grid.append(cells)
    while len(grid) < rows:
        grid.append([])
    return grid


def svg(grid, columns, rows, cursor):
    width = columns * CELL_WIDTH + 2 * MARGIN
    height = rows * CELL_HEIGHT + 2 * MARGIN
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (width, height, width, height),
        '<rect width="%d" height="%d" fill="%s"/>' % (width, height, BACKGROUND),
        '<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="%d">'
        % FONT_SIZE,
    ]
    for row, cells in enumerate(grid):
        y = MARGIN + row * CELL_HEIGHT
        for column, (character, style) in enumerate(cells):
            x = MARGIN + column * CELL_WIDTH
            fg, bg = style.colours()
            if cursor == (column, row):
                fg, bg = bg, fg
            if bg != BACKGROUND:
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (x, y, CELL_WIDTH, CELL_HEIGHT, bg))
            if character != " ":
                weight = ' font-weight="bold"' if style.bold else ""
                decoration = ' text-decoration="underline"' if style.underline else ""
                out.append('<text x="%d" y="%d" fill="%s"%s%s>%s</text>'
                           % (x, y + BASELINE, fg, weight, decoration, escape(character)))
        if cursor is not None and cursor[1] == row and cursor[0] >= len(cells):
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                       % (MARGIN + cursor[0] * CELL_WIDTH, y, CELL_WIDTH, CELL_HEIGHT, FOREGROUND))
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (3, 5):
        sys.exit(__doc__.split("\n\n")[1])
    columns, rows = int(argv[1]), int(argv[2])
    cursor = (int(argv[3]), int(argv[4])) if len(argv) == 5 else None
    capture = sys.stdin.buffer.read().decode("utf-8", errors="replace")
    sys.stdout.write(svg(parse(capture, columns, rows), columns, rows, cursor))


if __name__ == "__main__":
    main(sys.argv)
