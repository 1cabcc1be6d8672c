#!/usr/bin/env python3
"""Draws the launcher's pictures: the application icon (orv.ico) and the
splash picture (splash.bmp, bitmap resource 101).

Needs Python 3 and ImageMagick's `convert` with the DejaVu fonts. The
generated files are committed, so building never runs this script:

    res/make_pictures.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = (16, 24, 32, 48, 64)   # 32-bit images stored as DIBs
LARGE_ICON = 256                    # stored as PNG
SPLASH_W, SPLASH_H = 720, 400
FONT = "DejaVu-Sans-Bold"
FONT_LIGHT = "DejaVu-Sans"


def convert(*args, stdout=False):
    result = subprocess.run(["convert", *args], check=True,
                            stdout=subprocess.PIPE if stdout else None)
    return result.stdout


def draw_mark(path, size=1024):
    """The brand mark: a rounded tile in an orange-to-violet gradient holding
    a white ring with a chevron, the O and V of the name."""
    s = size
    r = s * 0.215
    ring = s * 0.30
    stroke = s * 0.085
    c = s / 2
    tile = [
        "(", "-size", f"{s}x{s}", "xc:", "-sparse-color", "Bilinear",
        f"0,0 #ffa040 {s - 1},0 #f0506a 0,{s - 1} #d03a8c {s - 1},{s - 1} #5a3cf0",
        # Soft light across the upper half.
        "-fill", "rgba(255,255,255,0.13)",
        "-draw", f"ellipse {c},{s * 0.05} {s * 0.75},{s * 0.45} 0,360",
        # The ring and the chevron.
        "-fill", "none", "-stroke", "white", "-strokewidth", f"{stroke}",
        "-draw", f"circle {c},{c} {c + ring},{c}",
        "-draw", "stroke-linecap round stroke-linejoin round "
        f"polyline {c - s * 0.135},{c - s * 0.085} {c},{c + s * 0.13} {c + s * 0.135},{c - s * 0.085}",
        ")",
    ]
    shape = ["(", "-size", f"{s}x{s}", "xc:black", "-stroke", "none", "-fill", "white",
             "-draw", f"roundrectangle 0,0 {s - 1},{s - 1} {r},{r}", ")"]
    convert(*tile, *shape, "-alpha", "off", "-compose", "CopyOpacity", "-composite",
        f"PNG32:{path}")


def icon_dib(mark, size):
    """One 32-bit icon image: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask."""
    bgra = convert(mark, "-filter", "Lanczos", "-resize", f"{size}x{size}",
                   "-depth", "8", "BGRA:-", stdout=True)
    assert len(bgra) == size * size * 4
    rows = [bgra[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    pixels = b"".join(reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:  # fully transparent: masked out for old readers
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def write_icon(mark, path):
    images = [(size, icon_dib(mark, size)) for size in ICON_SIZES]
    png = convert(mark, "-filter", "Lanczos", "-resize", f"{LARGE_ICON}x{LARGE_ICON}",
                  "PNG32:-", stdout=True)
    images.append((LARGE_ICON, png))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 means 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(directory + entries + b"".join(data for _, data in images))


def write_splash(mark, path, work):
    """A dark card with the mark, the name and what is happening, on pure
    black: black is what the splash window makes transparent. Nothing in it
    looks like a progress bar: a still picture cannot measure progress."""
    w, h = SPLASH_W, SPLASH_H
    m = 16          # black margin around the card
    cw, ch = w - 2 * m, h - 2 * m
    card = os.path.join(work, "card.png")
    convert(
        "(", "-size", f"{cw}x{ch}", "xc:", "-sparse-color", "Bilinear",
        f"0,0 #27345e {cw - 1},0 #1a2146 0,{ch - 1} #141a38 {cw - 1},{ch - 1} #0d1226", ")",
        "(", "-size", f"{cw}x{ch}", "xc:black", "-fill", "white",
        "-draw", f"roundrectangle 0,0 {cw - 1},{ch - 1} 30,30", ")",
        "-alpha", "off", "-compose", "CopyOpacity", "-composite",
        # Hairline border.
        "-compose", "Over", "-fill", "none", "-stroke", "rgba(150,170,255,0.35)", "-strokewidth", "2",
        "-draw", f"roundrectangle 1,1 {cw - 2},{ch - 2} 29,29",
        f"PNG32:{card}")
    picture = os.path.join(work, "splash.png")
    convert(
        "-size", f"{w}x{h}", "xc:black",
        card, "-geometry", f"+{m}+{m}", "-composite",
        "(", mark, "-filter", "Lanczos", "-resize", "176x176", ")",
        "-geometry", "+66+72", "-composite",
        "-font", FONT, "-fill", "white", "-pointsize", "104",
        "-annotate", "+282+178", "ORV",
        "-font", FONT_LIGHT, "-fill", "#a9b6e8", "-pointsize", "30", "-kerning", "9",
        "-annotate", "+288+226", "EDITOR",
        "-kerning", "0", "-fill", "#7f8bbd", "-pointsize", "17",
        "-annotate", "+289+262", "Create  \u00b7  Build  \u00b7  Play",
        "-fill", "#aab4dc", "-pointsize", "15",
        "-annotate", f"+50+{h - 52}", "Starting the editor\u2026",
        "-fill", "#6c77a6", "-pointsize", "13",
        "-gravity", "SouthEast", "-annotate", f"+{m + 34}+{m + 35}", "Version 2026.1",
        "-alpha", "off", f"PNG24:{picture}")
    write_bmp32(picture, path)


def write_bmp32(picture, path):
    """A 32-bit BI_RGB bitmap (the fourth byte unused): loaded as a picture
    without alpha, so every pixel is either the pure-black background or
    opaque, and its rows copy four bytes to a pixel like the working bitmap."""
    w, h = SPLASH_W, SPLASH_H
    bgra = convert(picture, "-depth", "8", "BGRA:-", stdout=True)
    assert len(bgra) == w * h * 4
    rows = [bytearray(bgra[y * w * 4:(y + 1) * w * 4]) for y in range(h)]
    for row in rows:
        row[3::4] = bytes(w)
    pixels = b"".join(bytes(row) for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    with tempfile.TemporaryDirectory() as work:
        mark = os.path.join(work, "mark.png")
        draw_mark(mark)
        write_icon(mark, os.path.join(HERE, "orv.ico"))
        write_splash(mark, os.path.join(HERE, "splash.bmp"), work)


if __name__ == "__main__":
    main()
