"""Looks at a picture that patentes-dibujar drew, for the tool tests.

  svg_probe.py elements FILE.svg   parses the SVG with an XML parser and prints
                                   "TAG.CLASS COUNT" for every class in use
  svg_probe.py pixels FILE.png     decodes the PNG and prints "WIDTH HEIGHT
                                   INKED COLOURS": the pixels that are not the
                                   white background and the distinct colours
"""
import collections
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib


def elements(path):
    counts = collections.Counter()
    for element in ElementTree.parse(path).iter():
        name = element.tag.split("}")[-1]
        if element.get("class"):
            counts[name + "." + element.get("class")] += 1
    for key in sorted(counts):
        print(key, counts[key])


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    offset, idat = 8, b""
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    assert depth == 8 and colour in (2, 6), "unexpected PNG format"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    inked, colours = 0, set()
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
        for x in range(width):
            pixel = tuple(line[x * channels:x * channels + 3])
            if channels == 4 and line[x * channels + 3] == 0:
                pixel = (255, 255, 255)
            colours.add(pixel)
            if pixel != (255, 255, 255):
                inked += 1
        previous = line
    print(width, height, inked, len(colours))


if __name__ == "__main__":
    {"elements": elements, "pixels": pixels}[sys.argv[1]](sys.argv[2])
