#!/usr/bin/env python3
"""Draws the window backdrop and the program icon.

Only the standard library is used, so the pictures can be redrawn on any
machine with Python 3 and come out byte for byte the same:

    python3 resources/tools/make_artwork.py

writes resources/img/162588536125195222.png (the backdrop),
resources/img/arrow-down.png (the service box's arrow),
resources/icons/kestrelpix-<size>.png and resources/icons/kestrelpix.ico.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)

# --------------------------------------------------------------------------
# PNG and ICO writing


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _png(width, height, colour_type, rows, palette=None):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter: the picture is mostly flat, zlib does the rest
        raw += row
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    out += _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        out += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    out += _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += _chunk(b"IEND", b"")
    return bytes(out)


def write_palette_png(path, width, height, indices, palette):
    rows = (indices[y * width:(y + 1) * width] for y in range(height))
    with open(path, "wb") as f:
        f.write(_png(width, height, 3, rows, palette))


def write_rgba_png(path, size, rgba):
    rows = (rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    with open(path, "wb") as f:
        f.write(_png(size, size, 6, rows))


def _dib(size, rgba):
    """One icon image as a 32-bit BMP (bottom-up BGRA plus an AND mask)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def write_ico(path, images):
    """images: list of (size, rgba bytes)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    blobs = [_dib(size, rgba) for size, rgba in images]
    offset = 6 + 16 * len(images)
    for (size, _), blob in zip(images, blobs):
        dim = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    with open(path, "wb") as f:
        f.write(bytes(out))


# --------------------------------------------------------------------------
# Curves


def catmull_rom(points, steps=12):
    """A smooth curve through all the given points, as a list of points."""
    if len(points) < 3:
        return list(points)
    pts = [points[0]] + list(points) + [points[-1]]
    out = []
    for i in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[i + 1], pts[i + 2]
        for s in range(steps):
            t = s / steps
            t2, t3 = t * t, t * t * t
            out.append(tuple(
                0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t
                       + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t2
                       + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t3)
                for k in range(2)))
    out.append(points[-1])
    return out


def ellipse(cx, cy, rx, ry, start=0.0, end=360.0, steps=64):
    out = []
    for i in range(steps + 1):
        a = math.radians(start + (end - start) * i / steps)
        out.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return out


# --------------------------------------------------------------------------
# The backdrop

BACKDROP_W, BACKDROP_H = 1919, 1079
GROUND = (0x33, 0x2F, 0x46)
INKS = {
    "ink": (0x4A, 0x44, 0x53),
    "light": (0x56, 0x4F, 0x5E),
    "deep": (0x41, 0x3C, 0x50),
}
LEVELS = 8  # shades per ink between the ground and the full ink


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.cover = {}  # pixel index -> (coverage, ink)

    def _plot(self, x, y, c, ink):
        if 0 <= x < self.width and 0 <= y < self.height and c > 0:
            i = y * self.width + x
            old = self.cover.get(i)
            if old is None or c > old[0]:
                self.cover[i] = (min(c, 1.0), ink)

    def segment(self, a, b, ra, rb, ink):
        (x0, y0), (x1, y1) = a, b
        r = max(ra, rb)
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy
        for y in range(int(math.floor(min(y0, y1) - r - 1)), int(math.ceil(max(y0, y1) + r + 1)) + 1):
            for x in range(int(math.floor(min(x0, x1) - r - 1)), int(math.ceil(max(x0, x1) + r + 1)) + 1):
                px, py = x + 0.5, y + 0.5
                t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length2))
                qx, qy = x0 + t * dx - px, y0 + t * dy - py
                d = math.sqrt(qx * qx + qy * qy)
                rad = ra + (rb - ra) * t
                self._plot(x, y, rad + 0.5 - d, ink)

    def stroke(self, points, width=4.0, ink="ink", taper=True):
        """A line along the points; tapered strokes thin out at both ends."""
        n = len(points)
        def radius(i):
            if not taper or n < 3:
                return width / 2
            t = i / (n - 1)
            return width / 2 * (0.35 + 0.65 * math.sin(math.pi * t))
        for i in range(n - 1):
            self.segment(points[i], points[i + 1], radius(i), radius(i + 1), ink)

    def palette_image(self):
        palette = [GROUND]
        index = {}
        for name in ("ink", "light", "deep"):
            for level in range(1, LEVELS + 1):
                f = level / LEVELS
                colour = tuple(round(g + (c - g) * f) for g, c in zip(GROUND, INKS[name]))
                index[(name, level)] = len(palette)
                palette.append(colour)
        pixels = bytearray(self.width * self.height)
        for i, (c, ink) in self.cover.items():
            level = round(c * LEVELS)
            if level > 0:
                pixels[i] = index[(ink, level)]
        return pixels, palette


def draw_kestrel(cv, ox, oy, s):
    """A kestrel perched on a branch, facing right; drawn in a 600 x 800 box."""
    def P(points):
        return [(ox + x * s, oy + y * s) for x, y in points]

    def line(points, width=5.0, ink="ink", steps=14, taper=True):
        cv.stroke(catmull_rom(P(points), steps), width * s, ink, taper)

    # A large faint halo behind the bird, broken into arcs.
    for start, end in ((200, 330), (345, 420), (435, 520)):
        cv.stroke(P(ellipse(330, 380, 300, 300, start, end, 90)), 3.0 * s, "deep", taper=True)
    for start, end in ((215, 300), (360, 395)):
        cv.stroke(P(ellipse(330, 380, 326, 326, start, end, 60)), 2.0 * s, "deep", taper=True)

    # Head.
    line([(300, 250), (268, 200), (272, 140), (318, 104), (372, 108), (404, 140), (412, 172)], 6)
    # Hooked beak.
    line([(412, 172), (436, 176), (446, 196), (438, 216)], 5, taper=False)
    line([(412, 196), (430, 200), (438, 216)], 3.5)
    line([(410, 186), (430, 188)], 2.5, "light")
    # Eye with its light ring.
    cv.stroke(P(ellipse(372, 160, 13, 13)), 4.0 * s, "light", taper=False)
    cv.stroke(P(ellipse(374, 161, 4, 4, steps=16)), 5.0 * s, "ink", taper=False)
    # The dark stripe under the eye.
    line([(366, 182), (358, 214), (350, 246)], 7)
    # Crown.
    line([(292, 150), (320, 128), (352, 124)], 3, "light")

    # Throat and chest.
    line([(410, 212), (426, 262), (442, 330), (438, 410), (412, 490), (366, 560)], 6)
    # Back, running into the folded wing.
    line([(272, 196), (250, 250), (238, 330), (242, 420), (262, 500), (296, 580), (328, 640)], 6)
    # Edge of the folded wing.
    line([(300, 262), (286, 330), (290, 420), (310, 520), (336, 600), (356, 660)], 5)
    # Flight feathers along the wing.
    for k in range(5):
        y = 420 + 48 * k
        line([(300 + 6 * k, y), (316 + 8 * k, y + 60), (338 + 6 * k, y + 110)], 3, "light")
    # Coverts: short scallops on the shoulder.
    for k in range(4):
        y = 300 + 36 * k
        line([(292, y), (310, y + 14), (330, y + 10)], 3, "deep")

    # Spots on the breast.
    for cx, cy in ((384, 300), (410, 350), (378, 388), (406, 430), (366, 470), (390, 510)):
        cv.stroke(P(ellipse(cx, cy, 7, 10, 0, 360, 20)), 3.0 * s, "light", taper=False)

    # Tail, barred, with its dark band near the end.
    line([(330, 620), (322, 700), (318, 790)], 5)
    line([(370, 612), (384, 700), (392, 790)], 5)
    line([(318, 790), (356, 802), (392, 790)], 5)
    for k in range(4):
        y = 660 + 26 * k
        line([(326 - k, y), (354, y + 6), (380 + 2 * k, y)], 2.5, "light")
    line([(320, 764), (356, 774), (390, 764)], 7, "deep")

    # Legs and talons gripping the branch.
    for fx in (356, 384):
        line([(fx - 6, 560), (fx - 2, 600), (fx, 632)], 4.5)
        for tx in (-18, 0, 16):
            line([(fx, 632), (fx + tx * 0.6, 640), (fx + tx, 652)], 3)

    # The branch, with a twig and two leaves.
    line([(-40, 668), (80, 652), (220, 646), (380, 652), (520, 640), (640, 612)], 10)
    line([(-30, 690), (120, 676), (300, 676), (470, 668), (600, 640)], 3, "deep")
    line([(470, 646), (520, 590), (560, 540)], 5)
    line([(520, 590), (560, 580), (596, 592)], 3.5)
    for leaf in (
        [(560, 540), (590, 500), (640, 488), (612, 530), (560, 540)],
        [(596, 592), (640, 570), (684, 586), (640, 606), (596, 592)],
    ):
        line(leaf, 3.5, taper=False)

    # Grass stems under the branch.
    for gx, lean in ((40, -20), (90, 10), (140, 30), (470, -16), (530, 24)):
        line([(gx, 800), (gx + lean * 0.4, 740), (gx + lean, 690)], 3, "deep")


def make_backdrop(path):
    cv = Canvas(BACKDROP_W, BACKDROP_H)
    draw_kestrel(cv, 190, 110, 1.12)
    pixels, palette = cv.palette_image()
    write_palette_png(path, BACKDROP_W, BACKDROP_H, pixels, palette)


# --------------------------------------------------------------------------
# The icon

ICON_SIZES = (16, 24, 32, 48, 128)
TILE = (0x22, 0x2B, 0x2E)
TEAL = (0x4F, 0xA0, 0x8B)
PALE = (0xD3, 0xDA, 0xE3)

# A kestrel diving head first (unit square, y down).
BIRD = [
    (0.50, 0.66), (0.58, 0.52), (0.86, 0.22), (0.61, 0.36), (0.555, 0.32),
    (0.57, 0.12), (0.50, 0.17), (0.43, 0.12), (0.445, 0.32), (0.39, 0.36),
    (0.14, 0.22), (0.42, 0.52),
]
# The tray it dives into.
TRAY = [(0.20, 0.60), (0.25, 0.82), (0.75, 0.82), (0.80, 0.60)]


def _inside(poly, x, y):
    inside = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def _near_polyline(points, x, y, half):
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x0 + t * dx - x, y0 + t * dy - y) <= half:
            return True
    return False


def _in_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return math.hypot(x - cx, y - cy) <= radius


def _icon_colour(x, y, size):
    """Colour and opacity of one sample point of the icon."""
    border = max(0.035, 1.0 / size)
    if not _in_rounded_square(x, y, 0.02, 0.2):
        return None
    if not _in_rounded_square(x, y, 0.02 + border, 0.2 - border):
        return TEAL
    if _inside(BIRD, x, y):
        return TEAL
    if _near_polyline(TRAY, x, y, max(0.04, 0.8 / size)):
        return PALE
    return TILE


def make_icon(size, grid=4):
    rgba = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                for sx in range(grid):
                    colour = _icon_colour((px + (sx + 0.5) / grid) / size,
                                          (py + (sy + 0.5) / grid) / size, size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            i = (py * size + px) * 4
            if a:
                rgba[i:i + 4] = bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (grid * grid))))
    return rgba


def make_arrow(size=12, grid=4, colour=(0xD3, 0xDA, 0xE3)):
    """A downward triangle, light on transparent, for the service box: the
    style sheet can colour a box but cannot draw an arrow."""
    triangle = [(1.5, 3.5), (size - 1.5, 3.5), (size / 2.0, size - 3.0)]
    rgba = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            hits = sum(
                1
                for sy in range(grid)
                for sx in range(grid)
                if _inside(triangle, px + (sx + 0.5) / grid, py + (sy + 0.5) / grid)
            )
            if hits:
                i = (py * size + px) * 4
                rgba[i:i + 4] = bytes(colour + (round(255 * hits / (grid * grid)),))
    return rgba


def main():
    os.makedirs(os.path.join(RESOURCES, "img"), exist_ok=True)
    os.makedirs(os.path.join(RESOURCES, "icons"), exist_ok=True)
    make_backdrop(os.path.join(RESOURCES, "img", "162588536125195222.png"))
    write_rgba_png(os.path.join(RESOURCES, "img", "arrow-down.png"), 12, make_arrow())
    images = []
    for size in ICON_SIZES:
        rgba = make_icon(size)
        write_rgba_png(os.path.join(RESOURCES, "icons", "kestrelpix-%d.png" % size), size, rgba)
        images.append((size, rgba))
    write_ico(os.path.join(RESOURCES, "icons", "kestrelpix.ico"), images)


if __name__ == "__main__":
    main()
