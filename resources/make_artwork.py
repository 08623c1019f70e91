#!/usr/bin/python3
"""Draws the program's artwork and writes it beside this script.

A red tile with a white "K" made of three straight strokes, in the installer window's colours. Pure Python
(zlib and struct only), so the files are the same on every machine:

  window_icon.png   256 x 256 RGBA, the installer window's icon
  logo.png          180 x 180 RGBA, the logo in the installer window
  bootstrapper.ico  the program's own icon (red tile, white mark), 16 to 256 px, 32-bit
  client.ico        the game client's icon (dark tile, red mark), 16 to 256 px, 32-bit

Run: /usr/bin/python3 resources/make_artwork.py
"""

import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent

RED = (224, 56, 62)
DARK = (42, 9, 13)
OUTLINE = (96, 28, 35)
WHITE = (255, 255, 255)

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis and pixel, for smooth edges

# The mark in tile units (0..1): a stem and two arms, all cut flat at the same top and bottom lines.
TOP, BOTTOM = 0.24, 0.76
STEM = (0.29, 0.43)
ARMS = (((0.40, 0.60), (0.71, TOP - 0.05)), ((0.50, 0.47), (0.74, BOTTOM + 0.05)))
ARM_HALF_WIDTH = 0.072


def inside_rounded_square(x, y, margin, radius):
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    px, py = ax + t * vx - x, ay + t * vy - y
    return (px * px + py * py) ** 0.5


def inside_mark(x, y):
    if not TOP <= y <= BOTTOM:
        return False
    if STEM[0] <= x <= STEM[1]:
        return True
    return x >= STEM[0] and any(distance_to_segment(x, y, a, b) <= ARM_HALF_WIDTH for a, b in ARMS)


def draw(size, tile, mark, margin, radius, border=None):
    """RGBA rows of the mark on a rounded tile; border is an optional (colour, width in tile units)."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            tile_hits = mark_hits = border_hits = 0
            for sy in range(SAMPLES):
                y = (py * SAMPLES + sy + 0.5) * step
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    if not inside_rounded_square(x, y, margin, radius):
                        continue
                    tile_hits += 1
                    if inside_mark(x, y):
                        mark_hits += 1
                    elif border and not inside_rounded_square(x, y, margin + border[1], radius - border[1]):
                        border_hits += 1
            if tile_hits == 0:
                row += b"\0\0\0\0"
                continue
            plain = tile_hits - mark_hits - border_hits
            colour = [(c_tile * plain + c_mark * mark_hits + c_border * border_hits) / tile_hits
                      for c_tile, c_mark, c_border in zip(tile, mark, border[0] if border else tile)]
            row += bytes(round(c) for c in colour) + bytes([round(255 * tile_hits / SAMPLES ** 2)])
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(rows):
    """The bitmap form of an icon image: a bottom-up BGRA bitmap, then the 1-bit transparency mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """An icon file; the 256 px image is stored as PNG, the smaller ones as bitmaps, as Windows expects."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for rows in images:
        size = len(rows)
        blob = png(rows) if size >= 256 else dib(rows)
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def main():
    # Small icons get a thinner margin so the mark stays legible.
    def icon(size, tile, mark, border=None):
        margin = 0.02 if size <= 32 else 0.04
        return draw(size, tile, mark, margin, 0.16, border)

    (HERE / "window_icon.png").write_bytes(png(icon(256, RED, WHITE)))
    (HERE / "logo.png").write_bytes(png(draw(180, RED, WHITE, 0.06, 0.16)))
    (HERE / "bootstrapper.ico").write_bytes(ico([icon(s, RED, WHITE) for s in ICON_SIZES]))
    (HERE / "client.ico").write_bytes(ico([icon(s, DARK, RED, (OUTLINE, 0.03)) for s in ICON_SIZES]))


if __name__ == "__main__":
    main()
