#!/usr/bin/env python3
"""Draws the program's artwork and writes it as Windows resource files.

    logo.bmp  166 x 37, 8 bits per pixel run-length encoded (BI_RLE8) with a palette of
              the colours it uses: the dark "VORN" word mark on white.
    logo-150.bmp, logo-200.bmp  the same drawn at 150 % (249 x 56) and 200 %
              (332 x 74), which the dialog shows at those display scales.
    app.ico   one 32 x 32 icon, 16 colours with a transparency mask: a tilted
              IC package with pins carrying the word mark, on a transparent ground.

Only the standard library is used and the output is byte-for-byte reproducible,
so the committed files can be checked against a fresh run:

    python3 res/make_artwork.py [OUTPUT_DIR]     (default: the folder of this script)
"""
import math
import os
import struct
import sys

# ---------------------------------------------------------------------------
# Geometry: the word mark as polygons in a 0..1 box per letter, drawn with
# even-odd filling so rings (O, the bowl of R) are one polygon with a hole.

def _ellipse(cx, cy, rx, ry, n=48):
    return [(cx + rx * math.cos(2 * math.pi * i / n), cy + ry * math.sin(2 * math.pi * i / n))
            for i in range(n)]


def _inside(poly, x, y):
    """Even-odd point in polygon."""
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# Stroke width of the word mark, as a share of the letter height.
STROKE = 0.22


def letter_shapes(ch):
    """Each shape is a list of polygons filled together with even-odd (a ring is two)."""
    s = STROKE
    if ch == "V":
        return [[[(0.0, 0.0), (s * 1.15, 0.0), (0.5, 1.0 - s * 1.35), (1.0 - s * 1.15, 0.0),
                  (1.0, 0.0), (0.5 + s * 0.62, 1.0), (0.5 - s * 0.62, 1.0)]]]
    if ch == "O":
        return [[_ellipse(0.5, 0.5, 0.5, 0.5), _ellipse(0.5, 0.5, 0.5 - s * 0.95, 0.5 - s)]]
    if ch == "R":
        bowl_h = 0.58  # the bowl takes the upper part of the letter
        t = s * 0.9    # horizontal strokes are a little thinner than the stem
        ro, ri = bowl_h / 2, bowl_h / 2 - t
        cx = 1.0 - ro * 1.1
        top = [(cx + ro * 1.1 * math.cos(a), ro + ro * math.sin(a))
               for a in [-math.pi / 2 + math.pi * i / 16 for i in range(17)]]
        body = [(0.0, 0.0)] + top + [(s, bowl_h), (s, 1.0), (0.0, 1.0)]
        inner = [(cx + (ro * 1.1 - t * 1.1) * math.cos(a), ro + ri * math.sin(a))
                 for a in [-math.pi / 2 + math.pi * i / 16 for i in range(17)]]
        counter = [(s, t)] + inner + [(s, bowl_h - t)]
        leg = [(0.40, bowl_h - t), (0.40 + s * 1.3, bowl_h - t), (1.0, 1.0), (1.0 - s * 1.3, 1.0)]
        return [[body, counter], [leg]]
    if ch == "N":
        return [[[(0.0, 0.0), (s, 0.0), (s, 1.0), (0.0, 1.0)]],
                [[(1.0 - s, 0.0), (1.0, 0.0), (1.0, 1.0), (1.0 - s, 1.0)]],
                [[(0.0, 0.0), (s * 1.25, 0.0), (1.0, 1.0), (1.0 - s * 1.25, 1.0)]]]
    raise ValueError(ch)


def word_mark(x0, y0, height, widths, gap, slant):
    """Polygon groups of "VORN" placed at (x0, y0) in pixel units, slanted to the right."""
    groups = []
    x = x0
    for ch, w in zip("VORN", widths):
        for shape in letter_shapes(ch):
            group = []
            for poly in shape:
                group.append([(x + u * w * height + (1.0 - v) * height * slant, y0 + v * height)
                              for u, v in poly])
            groups.append(group)
        x += w * height + gap
    return groups


def coverage(groups, px, py, samples):
    """Share of the pixel (px, py) that the groups cover, by supersampling."""
    hit = 0
    for sy in range(samples):
        for sx in range(samples):
            x = px + (sx + 0.5) / samples
            y = py + (sy + 0.5) / samples
            for group in groups:
                n = sum(1 for poly in group if _inside(poly, x, y))
                if n % 2 == 1:
                    hit += 1
                    break
    return hit / (samples * samples)


# ---------------------------------------------------------------------------
# The logo: 166 x 37, and the same drawn larger for higher DPI.

LOGO_W, LOGO_H = 166, 37
# Display scale (percent) -> file; the dialog picks the one for its DPI.
LOGO_SCALES = {100: "logo.bmp", 150: "logo-150.bmp", 200: "logo-200.bmp"}
INK = (0x16, 0x22, 0x48)      # dark navy word mark
ACCENT = (0x16, 0x22, 0x48)


def draw_logo(percent=100):
    """The logo at a display scale: every length of the 100 % drawing times the scale,
    drawn afresh at that size (not an enlarged bitmap), so it stays sharp."""
    k = percent / 100.0
    width, height_px = round(LOGO_W * k), round(LOGO_H * k)
    height = 25.0 * k
    widths = [0.92, 0.98, 0.86, 0.86]
    gap = 5.0 * k
    slant = 0.18
    total = sum(w * height for w in widths) + gap * 3 + height * slant
    x0 = (width - total) / 2
    y0 = 4.0 * k
    groups = word_mark(x0, y0, height, widths, gap, slant)
    # A thin rule under the word mark, as wide as the word.
    rule_y = y0 + height + 3.0 * k
    groups.append([[(x0 + k, rule_y), (x0 + total - k, rule_y), (x0 + total - k, rule_y + 2.0 * k),
                    (x0 + k, rule_y + 2.0 * k)]])
    pixels = []
    for py in range(height_px):
        row = []
        for px in range(width):
            a = coverage(groups, px, py, 4)
            row.append(tuple(round(255 * (1 - a) + c * a) for c in INK))
        pixels.append(row)
    return pixels


BI_RLE8 = 1


def rle8_row(indices):
    """One row in BI_RLE8: runs of one index as (count, index); stretches of three or more
    indices without a run as one absolute block (0, count, indices, padded to a word)."""
    out = bytearray()
    i, n = 0, len(indices)
    while i < n:
        run = 1
        while i + run < n and run < 255 and indices[i + run] == indices[i]:
            run += 1
        if run >= 2:
            out += bytes((run, indices[i]))
            i += run
            continue
        # Literal stretch: up to the next run of two or more.
        j = i + 1
        while j < n and j - i < 255 and not (j + 1 < n and indices[j] == indices[j + 1]):
            j += 1
        literal = indices[i:j]
        if len(literal) >= 3:
            out += bytes((0, len(literal))) + bytes(literal) + bytes(len(literal) % 2)
        else:
            for index in literal:
                out += bytes((1, index))
        i = j
    return out


def bmp_bytes(pixels):
    """An 8 bpp bitmap compressed with BI_RLE8, its palette exactly the colours the
    drawing uses (the logo has 17: white, the ink and the edge shades between), so the
    dialog shows the same pixels as an uncompressed 24 bpp file at a fraction of the size."""
    h = len(pixels)
    w = len(pixels[0])
    # Lightest first: white is index 0. Sorted, so the output is reproducible.
    colours = sorted({c for row in pixels for c in row}, key=lambda c: (-sum(c), c))
    if len(colours) > 256:
        raise ValueError("%d colours do not fit an 8 bpp palette" % len(colours))
    index_of = {c: i for i, c in enumerate(colours)}
    body = bytearray()
    for y, row in enumerate(reversed(pixels)):  # bottom-up
        body += rle8_row([index_of[c] for c in row])
        body += bytes((0, 1)) if y == h - 1 else bytes((0, 0))  # end of bitmap / of line
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, BI_RLE8, len(body), 2835, 2835,
                         len(colours), 0)
    offset = 14 + len(header) + len(palette)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    return file_header + header + palette + bytes(body)


# ---------------------------------------------------------------------------
# The icon: 32 x 32, the standard 16-colour palette, AND mask for transparency.

PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, SILVER, GREY, WHITE = 0, 4, 7, 8, 15
TRANSPARENT = None

# The word mark on the package in a tiny pixel font. It stays upright on the
# tilted package: rotated letters five pixels tall would not be legible.
TINY = [
    "X.X..X..XX..X..X",
    "X.X.X.X.X.X.XX.X",
    "X.X.X.X.XX..X.XX",
    "X.X.X.X.X.X.X..X",
    ".X...X..X.X.X..X",
]
TEXT_X, TEXT_Y = 8, 14  # top-left pixel of the word mark

ICON = 32
TILT_DEG = -15.0
BODY_W, BODY_H = 22.0, 14.0  # package body, in package units (pixels before the tilt)
PIN_LEN, PIN_W, PINS = 3.0, 1.6, 6


def package_colour(u, v):
    """Colour at package coordinates (u, v), centred on the package; None outside."""
    hw, hh = BODY_W / 2, BODY_H / 2
    if -hw <= u <= hw and -hh <= v <= hh:
        # Pin-1 mark in the corner.
        if (u + hw - 3.0) ** 2 + (v + hh - 3.0) ** 2 <= 1.6:
            return GREY
        # A lighter rim along the top edge gives the package some depth.
        if v < -hh + 1.0:
            return GREY
        return BLACK
    # Pins along the two long sides.
    if hh < abs(v) <= hh + PIN_LEN:
        pitch = BODY_W / PINS
        k = (u + hw) / pitch
        if 0 <= k < PINS and abs((k - int(k)) - 0.5) * pitch <= PIN_W / 2:
            return SILVER
    return TRANSPARENT


def draw_icon():
    a = math.radians(TILT_DEG)
    ca, sa = math.cos(a), math.sin(a)
    c = ICON / 2.0
    pixels = []
    for py in range(ICON):
        row = []
        for px in range(ICON):
            # Sample the pixel centre in package coordinates (inverse rotation).
            x = px + 0.5 - c
            y = py + 0.5 - c
            u = x * ca + y * sa
            v = -x * sa + y * ca
            colour = package_colour(u, v)
            ty, tx = py - TEXT_Y, px - TEXT_X
            if colour == BLACK and 0 <= ty < len(TINY) and 0 <= tx < len(TINY[0]):
                if TINY[ty][tx] == "X":
                    colour = WHITE
            row.append(colour)
        pixels.append(row)
    return pixels


def ico_bytes(pixels):
    n = len(pixels)
    xor_stride = ((n * 4 + 31) // 32) * 4
    and_stride = ((n + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, colour in enumerate(row):
            index = 0 if colour is TRANSPARENT else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for percent, name in LOGO_SCALES.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(bmp_bytes(draw_logo(percent)))
    with open(os.path.join(out_dir, "app.ico"), "wb") as f:
        f.write(ico_bytes(draw_icon()))


if __name__ == "__main__":
    main()
