#!/usr/bin/env python3
"""Draws the program's 200x162 logo (a cartridge and the word "Quillow")
from simple shapes and gradients and writes it as a 256-colour XPM with two
characters per pixel: tools/make_logo.py > app32/logo_xpm.h"""

import math
import sys

W, H = 200, 162

# Palette: four ramps, 256 distinct colours in all.
BG0, BG_N = 0, 96        # background, navy to steel blue
GR0, GR_N = 96, 64       # cartridge shell, dark to light grey
GD0, GD_N = 160, 64      # label and contacts, brown to gold
TX0, TX_N = 224, 32      # lettering, light cyan to white


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


palette = []
for i in range(BG_N):
    palette.append(lerp((10, 20, 60), (70, 110, 170), i / (BG_N - 1)))
for i in range(GR_N):
    palette.append(lerp((40, 42, 48), (215, 218, 225), i / (GR_N - 1)))
for i in range(GD_N):
    palette.append(lerp((90, 50, 10), (255, 215, 90), i / (GD_N - 1)))
for i in range(TX_N):
    palette.append(lerp((150, 220, 245), (255, 255, 255), i / (TX_N - 1)))
assert len(palette) == 256 and len(set(palette)) == 256


def ramp(base, n, t):
    t = min(max(t, 0.0), 1.0)
    return base + round(t * (n - 1))


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


GLYPHS = {
    'Q': [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    'u': [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    'i': ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    'l': [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    'o': [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    'w': [".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."],
}
WORD = "Quillow"
SCALE = 4
TEXT_W = len(WORD) * 6 * SCALE - SCALE
TEXT_X = (W - TEXT_W) // 2
TEXT_Y = 124


def text_on(x, y):
    gx, gy = (x - TEXT_X) // SCALE, (y - TEXT_Y) // SCALE
    if x < TEXT_X or y < TEXT_Y or gy >= 7 or gx < 0:
        return False
    ch, col = divmod(gx, 6)
    if ch >= len(WORD) or col == 5:
        return False
    return GLYPHS[WORD[ch]][gy][col] == '#'


# Cartridge shell and its parts.
SX0, SY0, SX1, SY1 = 55, 8, 145, 114


def pixel(x, y):
    # Lettering with a drop shadow.
    if text_on(x, y):
        return ramp(TX0, TX_N, 1.0 - (y - TEXT_Y) / (7 * SCALE))
    if text_on(x - 2, y - 2):
        return ramp(BG0, BG_N, 0.0)

    if in_round_rect(x, y, SX0, SY0, SX1, SY1, 10):
        # Contacts along the bottom edge.
        if y >= SY1 - 6 and SX0 + 14 <= x <= SX1 - 14:
            return ramp(GD0, GD_N, 0.8 if (x - SX0) % 4 < 2 else 0.35)
        # Label with a quill drawn across it.
        if in_round_rect(x, y, 68, 20, 132, 78, 5):
            d = seg_dist(x, y, 80, 70, 122, 28)
            if d < 1.6:
                return ramp(GD0, GD_N, 0.05)
            vane = seg_dist(x, y, 92, 58, 120, 30)
            if vane < 7 and (x + y) % 5 != 0:
                return ramp(GD0, GD_N, 0.55 + vane / 20)
            return ramp(GD0, GD_N, 0.95 - (y - 20) / 58 * 0.5)
        # Grip ridges under the label.
        if 86 <= y <= 102 and 70 <= x <= 130 and y % 4 == 0:
            return ramp(GR0, GR_N, 0.15)
        # Shell: light from the left, darker towards the right edge.
        t = 0.85 - (x - SX0) / (SX1 - SX0) * 0.55
        if x < SX0 + 3 or y < SY0 + 3:
            t = 1.0
        elif x > SX1 - 3 or y > SY1 - 3:
            t = 0.1
        return ramp(GR0, GR_N, t)

    # Shadow of the shell.
    if in_round_rect(x - 4, y - 4, SX0, SY0, SX1, SY1, 10):
        return ramp(BG0, BG_N, 0.05)

    # Background: vertical gradient with a soft glow behind the cartridge.
    glow = max(0.0, 1.0 - math.hypot(x - 100, y - 60) / 110)
    return ramp(BG0, BG_N, 0.25 + y / H * 0.45 + glow * 0.3)


CHARS = "abcdefghijklmnop"


def code(i):
    return CHARS[i // 16] + CHARS[i % 16]


def main():
    out = sys.stdout
    out.write("// The program's logo, 200x162, 256 colours; made by tools/make_logo.py.\n")
    out.write("#pragma once\n\n")
    out.write("/* XPM */\n")
    out.write("static const char *const logo_xpm[] = {\n")
    out.write('"%d %d %d 2",\n' % (W, H, len(palette)))
    for i, (r, g, b) in enumerate(palette):
        out.write('"%s c #%02X%02X%02X",\n' % (code(i), r, g, b))
    for y in range(H):
        row = "".join(code(pixel(x, y)) for x in range(W))
        out.write('"%s"%s\n' % (row, "," if y < H - 1 else ""))
    out.write("};\n")


if __name__ == "__main__":
    main()
