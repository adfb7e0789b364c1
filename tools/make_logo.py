#!/usr/bin/env python3
"""Draws a program's 200x162 logo from simple shapes and gradients and writes
it as a 256-colour XPM with two characters per pixel:
  tools/make_logo.py > app32/logo_xpm.h          (a cartridge and "Quillow")
  tools/make_logo.py --pcb > app119/logo_xpm.h   (a printed circuit board)"""

import math
import sys

W, H = 200, 162


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def make_palette(ramps):
    """ramps: (count, dark, light) each; 256 distinct colours in all."""
    colours = []
    for n, dark, light in ramps:
        colours += [lerp(dark, light, i / (n - 1)) for i in range(n)]
    assert len(colours) == 256 and len(set(colours)) == 256
    return colours


# Cartridge palette: four ramps.
BG0, BG_N = 0, 96        # background, navy to steel blue
GR0, GR_N = 96, 64       # cartridge shell, dark to light grey
GD0, GD_N = 160, 64      # label and contacts, brown to gold
TX0, TX_N = 224, 32      # lettering, light cyan to white
CART_PALETTE = make_palette([
    (BG_N, (10, 20, 60), (70, 110, 170)),
    (GR_N, (40, 42, 48), (215, 218, 225)),
    (GD_N, (90, 50, 10), (255, 215, 90)),
    (TX_N, (150, 220, 245), (255, 255, 255)),
])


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


def text_on(x, y, text_y=TEXT_Y):
    gx, gy = (x - TEXT_X) // SCALE, (y - text_y) // SCALE
    if x < TEXT_X or y < text_y or gy >= 7 or gx < 0:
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


# Circuit board palette: four ramps.
PB0, PB_N = 0, 112       # board and solder mask, deep to light green
CU0, CU_N = 112, 72      # copper traces, pads and vias, dark copper to gold
IC0, IC_N = 184, 56      # chip bodies, near black to grey
SK0, SK_N = 240, 16      # silkscreen, pale yellow to white
PCB_PALETTE = make_palette([
    (PB_N, (4, 40, 18), (70, 160, 90)),
    (CU_N, (110, 60, 20), (250, 205, 110)),
    (IC_N, (14, 14, 18), (120, 122, 130)),
    (SK_N, (235, 235, 200), (255, 255, 250)),
])

BX0, BY0, BX1, BY1 = 6, 6, 193, 155  # the board
CHIP = (62, 34, 138, 92)             # the main chip's body
SMALL_CHIPS = [(18, 22, 44, 40), (152, 94, 180, 110)]
# Traces as polylines of (x, y) points, 45-degree bends.
TRACES = [
    [(14, 60), (40, 60), (52, 48), (62, 48)],
    [(14, 70), (44, 70), (54, 60), (62, 60)],
    [(14, 80), (48, 80), (56, 72), (62, 72)],
    [(138, 44), (160, 44), (172, 32), (186, 32)],
    [(138, 56), (168, 56), (180, 68), (186, 68)],
    [(138, 80), (156, 80), (166, 90), (166, 94)],
    [(80, 92), (80, 110), (86, 116), (186, 116)],
    [(100, 92), (100, 102), (152, 102)],
    [(31, 40), (31, 52), (40, 60)],
    [(120, 34), (120, 20), (128, 12), (186, 12)],
    [(74, 34), (74, 18), (66, 10), (20, 10)],
]
VIAS = [(186, 32), (186, 68), (186, 12), (20, 10), (14, 60), (14, 70), (14, 80), (186, 116)]
PCB_TEXT_Y = 125


def on_trace(x, y, width=1.7):
    for line in TRACES:
        for (ax, ay), (bx, by) in zip(line, line[1:]):
            if seg_dist(x, y, ax, ay, bx, by) <= width:
                return True
    return False


def pcb_pixel(x, y):
    if not in_round_rect(x, y, BX0, BY0, BX1, BY1, 8):
        # Table under the board, and the board's shadow.
        if in_round_rect(x - 3, y - 3, BX0, BY0, BX1, BY1, 8):
            return ramp(IC0, IC_N, 0.0)
        return ramp(IC0, IC_N, 0.45 + y / H * 0.3)

    # Silkscreen lettering under the chips.
    if text_on(x, y, PCB_TEXT_Y):
        return ramp(SK0, SK_N, (x - TEXT_X) / TEXT_W)

    cx0, cy0, cx1, cy1 = CHIP
    # Chip pins along the long sides, then the body with its pin-1 dot.
    if cx0 + 4 <= x <= cx1 - 4 and (cy0 - 5 <= y < cy0 or cy1 < y <= cy1 + 5):
        if (x - cx0) % 6 < 3:
            return ramp(CU0, CU_N, 0.9)
    if cx0 <= x <= cx1 and cy0 <= y <= cy1:
        if math.hypot(x - (cx0 + 8), y - (cy0 + 8)) < 3:
            return ramp(IC0, IC_N, 0.6)
        return ramp(IC0, IC_N, 0.1 + (cy1 - y) / (cy1 - cy0) * 0.2)
    for sx0, sy0, sx1, sy1 in SMALL_CHIPS:
        if sx0 - 3 <= x <= sx1 + 3 and sy0 + 2 <= y <= sy1 - 2 and (x < sx0 or x > sx1):
            if (y - sy0) % 5 < 2:
                return ramp(CU0, CU_N, 0.85)
        if sx0 <= x <= sx1 and sy0 <= y <= sy1:
            return ramp(IC0, IC_N, 0.18)

    # Vias: a copper ring round a drilled hole.
    for vx, vy in VIAS:
        d = math.hypot(x - vx, y - vy)
        if d < 1.6:
            return ramp(PB0, PB_N, 0.0)
        if d < 4:
            return ramp(CU0, CU_N, 1.0 - d / 8)

    if on_trace(x, y):
        return ramp(CU0, CU_N, 0.55 + ((x + y) % 7) / 30)

    # Solder mask: a soft sheen from the top left.
    t = 0.35 + (1 - math.hypot(x - 40, y - 30) / 230) * 0.5
    if x < BX0 + 2 or y < BY0 + 2:
        t = 0.95
    return ramp(PB0, PB_N, t)


CHARS = "abcdefghijklmnop"


def code(i):
    return CHARS[i // 16] + CHARS[i % 16]


def write_xpm(out, colours, pixel_of, what):
    out.write("// The program's logo, %s, 200x162, 256 colours; made by tools/make_logo.py.\n"
              % what)
    out.write("#pragma once\n\n")
    out.write("/* XPM */\n")
    out.write("static const char *const logo_xpm[] = {\n")
    out.write('"%d %d %d 2",\n' % (W, H, len(colours)))
    for i, (r, g, b) in enumerate(colours):
        out.write('"%s c #%02X%02X%02X",\n' % (code(i), r, g, b))
    for y in range(H):
        row = "".join(code(pixel_of(x, y)) for x in range(W))
        out.write('"%s"%s\n' % (row, "," if y < H - 1 else ""))
    out.write("};\n")


def main(args):
    if args == ["--pcb"]:
        write_xpm(sys.stdout, PCB_PALETTE, pcb_pixel, "a printed circuit board")
    elif not args:
        write_xpm(sys.stdout, CART_PALETTE, pixel, "a cartridge")
    else:
        sys.exit("usage: tools/make_logo.py [--pcb]")


if __name__ == "__main__":
    main(sys.argv[1:])
