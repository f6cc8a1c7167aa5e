#!/usr/bin/env python3
"""Draws the program's pictures and writes them as PNG files.

Every picture is drawn here from simple shapes (and, for the product name,
from the outlines of DejaVu Sans Bold), so the program ships only its own
artwork. The files are named by resource id ("bitmaps/143.png", "icons/120.png");
image lists are put together from them by the resource library.

usage: make_images.py --list            prints the file names, one a line
       make_images.py OUT_DIR BOLD_TTF  writes the files into OUT_DIR

Only the standard library and fontTools are used; the output is the same on
every run.
"""
import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Canvas with an antialiased polygon filler (non-zero winding)
# ---------------------------------------------------------------------------

SUBSAMPLES = 5


def rgb(hex_colour, alpha=1.0):
    v = int(hex_colour.lstrip("#"), 16)
    return ((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha


class Canvas:
    def __init__(self, width, height, background=None):
        self.w = width
        self.h = height
        # Premultiplied RGBA.
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
        if background:
            self.fill_rect(0, 0, width, height, background)

    def blend(self, x, y, colour, coverage):
        if coverage <= 0.0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        r, g, b, a = colour
        a *= min(coverage, 1.0)
        p = self.px[y * self.w + x]
        k = 1.0 - a
        p[0] = r * a + p[0] * k
        p[1] = g * a + p[1] * k
        p[2] = b * a + p[2] * k
        p[3] = a + p[3] * k

    def fill(self, contours, colour):
        """Fills closed contours (lists of (x, y)) with the non-zero rule."""
        edges = []
        for c in contours:
            n = len(c)
            for i in range(n):
                x0, y0 = c[i]
                x1, y1 = c[(i + 1) % n]
                if y0 == y1:
                    continue
                winding = 1 if y1 > y0 else -1
                if y0 > y1:
                    x0, y0, x1, y1 = x1, y1, x0, y0
                edges.append((y0, y1, x0, (x1 - x0) / (y1 - y0), winding))
        if not edges:
            return
        top = max(0, int(math.floor(min(e[0] for e in edges))))
        bottom = min(self.h, int(math.ceil(max(e[1] for e in edges))))
        for y in range(top, bottom):
            row = {}
            for s in range(SUBSAMPLES):
                sy = y + (s + 0.5) / SUBSAMPLES
                crossings = []
                for y0, y1, x0, slope, winding in edges:
                    if y0 <= sy < y1:
                        crossings.append((x0 + (sy - y0) * slope, winding))
                if not crossings:
                    continue
                crossings.sort()
                wind = 0
                for i in range(len(crossings) - 1):
                    wind += crossings[i][1]
                    if wind != 0:
                        self._span(row, crossings[i][0], crossings[i + 1][0])
            for x, cov in row.items():
                self.blend(x, y, colour, cov / SUBSAMPLES)

    def _span(self, row, xa, xb):
        xa = max(xa, 0.0)
        xb = min(xb, float(self.w))
        if xb <= xa:
            return
        first = int(math.floor(xa))
        last = int(math.floor(xb))
        if first == last:
            row[first] = row.get(first, 0.0) + (xb - xa)
            return
        row[first] = row.get(first, 0.0) + (first + 1 - xa)
        for x in range(first + 1, last):
            row[x] = row.get(x, 0.0) + 1.0
        if xb > last:
            row[last] = row.get(last, 0.0) + (xb - last)

    # --- shapes -------------------------------------------------------------

    def fill_rect(self, x0, y0, x1, y1, colour):
        self.fill([[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]], colour)

    def frame_rect(self, x0, y0, x1, y1, colour, width=1.0):
        outer = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
        inner = [(x0 + width, y0 + width), (x0 + width, y1 - width), (x1 - width, y1 - width), (x1 - width, y0 + width)]
        self.fill([outer, inner], colour)

    def round_rect(self, x0, y0, x1, y1, radius, colour):
        self.fill([round_rect_path(x0, y0, x1, y1, radius)], colour)

    def circle(self, cx, cy, r, colour):
        self.fill([circle_path(cx, cy, r)], colour)

    def ring(self, cx, cy, r_out, r_in, colour):
        self.fill([circle_path(cx, cy, r_out), list(reversed(circle_path(cx, cy, r_in)))], colour)

    def line(self, points, colour, width=1.5, round_caps=True):
        """A stroked polyline: one quad per segment, round joins."""
        half = width / 2.0
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            dx, dy = x1 - x0, y1 - y0
            length = math.hypot(dx, dy)
            if length == 0:
                continue
            nx, ny = -dy / length * half, dx / length * half
            self.fill([[(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]], colour)
        if round_caps:
            joints = points if len(points) > 2 else []
            for x, y in joints[1:-1]:
                self.circle(x, y, half, colour)

    def polygon(self, points, colour):
        self.fill([points], colour)

    def text(self, font, text, x, baseline, size, colour, tracking=0.0):
        """Draws text from the font's outlines; returns the advance in pixels."""
        scale = size / font.units_per_em
        pen_x = x
        contours = []
        for ch in text:
            glyph = font.glyph_name(ch)
            contours.extend(font.outline(glyph, pen_x, baseline, scale))
            pen_x += font.advance(glyph) * scale + tracking
        self.fill(contours, colour)
        return pen_x - x

    # --- output -------------------------------------------------------------

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw.extend(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                r, g, b, a = other.px[y * other.w + x]
                if a > 0:
                    self.blend(ox + x, oy + y, (r / a, g / a, b / a, 1.0), a)


def circle_path(cx, cy, r, steps=None):
    steps = steps or max(12, int(r * 6))
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps)) for i in range(steps)]


def round_rect_path(x0, y0, x1, y1, r):
    pts = []
    for cx, cy, start in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(7):
            a = math.radians(start + 15 * i)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def sine(x0, x1, mid, amp, cycles, steps=24, phase=0.0):
    return [(x0 + (x1 - x0) * i / steps, mid - amp * math.sin(phase + 2 * math.pi * cycles * i / steps))
            for i in range(steps + 1)]


# ---------------------------------------------------------------------------
# Glyph outlines of a TrueType font
# ---------------------------------------------------------------------------


class Font:
    def __init__(self, path):
        from fontTools.ttLib import TTFont
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units_per_em = self.font["head"].unitsPerEm

    def glyph_name(self, ch):
        name = self.cmap.get(ord(ch))
        if name is None:
            raise KeyError("no glyph for %r" % ch)
        return name

    def advance(self, glyph):
        return self.font["hmtx"][glyph][0]

    def outline(self, glyph, x, baseline, scale):
        from fontTools.pens.basePen import BasePen

        contours = []

        class Flatten(BasePen):
            def __init__(self, glyph_set):
                super().__init__(glyph_set)
                self.current = None

            def _moveTo(self, p):
                self.current = [self._map(p)]
                contours.append(self.current)

            def _lineTo(self, p):
                self.current.append(self._map(p))

            def _qCurveToOne(self, p1, p2):
                p0 = self._getCurrentPoint()
                for i in range(1, 7):
                    t = i / 6.0
                    u = 1 - t
                    self.current.append(self._map((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                                                   u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])))

            def _curveToOne(self, p1, p2, p3):
                p0 = self._getCurrentPoint()
                for i in range(1, 9):
                    t = i / 8.0
                    u = 1 - t
                    self.current.append(self._map(
                        (u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                         u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1])))

            def _closePath(self):
                self.current = None

            def _map(self, p):
                return (x + p[0] * scale, baseline - p[1] * scale)

        self.glyphs[glyph].draw(Flatten(self.glyphs))
        return contours

    def text_width(self, text, size, tracking=0.0):
        scale = size / self.units_per_em
        return sum(self.advance(self.glyph_name(c)) * scale + tracking for c in text)


# ---------------------------------------------------------------------------
# The pictures
# ---------------------------------------------------------------------------

WHITE = rgb("#FFFFFF")
INK = rgb("#1B2430")
SCREEN = rgb("#14202E")
TRACE = rgb("#3DDC84")
SELECT_RING = rgb("#F2A516")

# One colour per kind of object, used by every list that shows it.
KIND_COLOURS = {
    "card_channel": "#2F6FD0",
    "file": "#5A6B7D",
    "math": "#7B3FB8",
    "extended_math": "#4B2A85",
    "sub": "#138A8A",
    "average": "#D9751E",
    "playback": "#2E8B3E",
    "split_playback": "#1F6E30",
    "fft": "#C8323C",
    "parameter": "#6C7A89",
    "trigger": "#B8860B",
    "zoom": "#2A7FB8",
    "equation": "#8E3A59",
    "predefined": "#3A7D8E",
    "standard": "#5E6E2A",
    "generic": "#7F8C99",
}


def tile(c, kind, selected):
    """The rounded square on which the channel-kind pictures stand. The
    selected picture is lighter and ringed."""
    base = KIND_COLOURS[kind]
    fill = rgb(base)
    if selected:
        r, g, b, _ = fill
        fill = (r + (1 - r) * 0.25, g + (1 - g) * 0.25, b + (1 - b) * 0.25, 1.0)
        c.round_rect(0, 0, 16, 16, 3.5, SELECT_RING)
        c.round_rect(1.5, 1.5, 14.5, 14.5, 2.5, fill)
    else:
        c.round_rect(1, 1, 15, 15, 3, fill)


def glyph_on(c, font, ch, size, colour=WHITE, dy=0.0):
    w = font.text_width(ch, size)
    c.text(font, ch, (16 - w) / 2.0, 12.0 + dy, size, colour)


def draw_wave(c, colour=WHITE, width=1.6, mid=8.0, amp=3.2, cycles=1.0, x0=3.5, x1=12.5):
    c.line(sine(x0, x1, mid, amp, cycles), colour, width)


def pic_scope_display(c, sel, font):
    c.round_rect(0.5, 1.5, 15.5, 14.5, 2, SELECT_RING if sel else rgb("#6B7785"))
    c.fill_rect(2, 3, 14, 13, SCREEN)
    for gx in (5, 8, 11):
        c.fill_rect(gx, 3, gx + 0.5, 13, rgb("#2C3E50"))
    c.fill_rect(2, 7.75, 14, 8.25, rgb("#2C3E50"))
    c.line(sine(2.5, 13.5, 8, 3, 1.5, 30), TRACE if not sel else rgb("#8CF5B5"), 1.3)


def pic_spectrum_view(c, sel, font):
    c.round_rect(0.5, 1.5, 15.5, 14.5, 2, SELECT_RING if sel else rgb("#6B7785"))
    c.fill_rect(2, 3, 14, 13, SCREEN)
    for i, h in enumerate((2, 8, 5, 3, 6, 2)):
        c.fill_rect(2.5 + 2 * i, 12.5 - h, 3.7 + 2 * i, 12.5, rgb("#FF6B6B") if not sel else rgb("#FFA3A3"))


def pic_card(c, sel, font, board="#2E7D32"):
    if sel:
        c.round_rect(0, 1, 16, 15, 2, SELECT_RING)
    for i in range(6):
        c.fill_rect(2.5 + 2 * i, 10, 3.8 + 2 * i, 14.5, rgb("#D4A017"))
    c.fill_rect(1, 2, 15, 11.5, rgb(board))
    c.frame_rect(1, 2, 15, 11.5, rgb("#1B4D1E" if board == "#2E7D32" else "#1A3F66"), 0.7)
    c.fill_rect(5, 4, 11, 9.5, INK)
    c.fill_rect(11.5, 4.5, 13.5, 6, rgb("#C0C6CC"))


def pic_generator_card(c, sel, font):
    pic_card(c, sel, font, board="#2460A8")
    c.fill_rect(5, 4.5, 11, 9.5, rgb("#0E1A29"))
    c.line(sine(5.6, 10.4, 7, 1.6, 1, 12), TRACE, 1.0)


def pic_card_channel(c, sel, font):
    tile(c, "card_channel", sel)
    draw_wave(c)


def pic_file(c, sel, font):
    page = rgb("#FFFFFF")
    edge = SELECT_RING if sel else rgb("#5A6B7D")
    c.polygon([(2.5, 0.5), (10.5, 0.5), (14, 4), (14, 15.5), (2.5, 15.5)], edge)
    c.polygon([(3.5, 1.5), (10, 1.5), (13, 4.5), (13, 14.5), (3.5, 14.5)], page)
    c.polygon([(10, 1.5), (10, 4.5), (13, 4.5)], rgb("#C9D2DB"))
    c.line(sine(4.5, 12, 10, 2.2, 1, 16), rgb(KIND_COLOURS["card_channel"]), 1.4)


def pic_math(c, sel, font):
    tile(c, "math", sel)
    glyph_on(c, font, "\u03a3", 11.5)


def pic_extended_math(c, sel, font):
    tile(c, "extended_math", sel)
    glyph_on(c, font, "\u222b", 12.5, dy=0.5)


def window_wave(c, x0, x1, w0, w1, mid, amp, cycles, faint, bold, width):
    """A wave from x0 to x1 drawn faint, and bold inside the window w0..w1."""
    def y(x):
        return mid - amp * math.sin(2 * math.pi * cycles * (x - x0) / (x1 - x0))
    c.line([(x0 + (x1 - x0) * i / 30.0, y(x0 + (x1 - x0) * i / 30.0)) for i in range(31)], faint, 1.0)
    c.line([(w0 + (w1 - w0) * i / 12.0, y(w0 + (w1 - w0) * i / 12.0)) for i in range(13)], bold, width)


def pic_sub(c, sel, font):
    tile(c, "sub", sel)
    c.fill_rect(4.2, 3, 5.2, 13, rgb("#BFE9E9"))
    c.fill_rect(10.8, 3, 11.8, 13, rgb("#BFE9E9"))
    window_wave(c, 2.5, 13.5, 5.25, 10.75, 8, 3.2, 2, rgb("#8FD3D3"), WHITE, 1.8)


def pic_average(c, sel, font):
    tile(c, "average", sel)
    draw_wave(c, rgb("#FFD9B3"), 1.1, amp=3.5, cycles=2.0)
    c.fill_rect(3, 7.3, 13, 8.7, WHITE)


def pic_playback(c, sel, font):
    tile(c, "playback", sel)
    c.polygon([(5.5, 4), (12, 8), (5.5, 12)], WHITE)


def pic_split_playback(c, sel, font):
    tile(c, "split_playback", sel)
    c.polygon([(3.5, 4.5), (8.5, 8), (3.5, 11.5)], WHITE)
    for y in (3.5, 6.5, 9.5):
        c.fill_rect(10, y, 12.5, y + 2, WHITE)


def pic_parameter(c, sel, font):
    tile(c, "parameter", sel)
    c.fill_rect(3, 5, 3.9, 11, WHITE)
    c.fill_rect(12.1, 5, 13, 11, WHITE)
    c.line([(4.5, 8), (11.5, 8)], WHITE, 1.1, round_caps=False)
    c.polygon([(4.2, 8), (6.5, 6.3), (6.5, 9.7)], WHITE)
    c.polygon([(11.8, 8), (9.5, 6.3), (9.5, 9.7)], WHITE)


def pic_fft(c, sel, font):
    tile(c, "fft", sel)
    for i, h in enumerate((3, 8, 5, 2, 4)):
        c.fill_rect(3.5 + 2 * i, 12.5 - h, 4.9 + 2 * i, 12.5, WHITE)


def pic_trigger(c, sel, font):
    tile(c, "trigger", sel)
    c.line([(3, 11.5), (7, 11.5), (9, 4.5), (13, 4.5)], WHITE, 1.5)
    c.polygon([(8, 9.5), (9.8, 7.2), (6.4, 7.2)], WHITE)


def pic_zoom(c, sel, font):
    tile(c, "zoom", sel)
    c.ring(7, 7, 3.6, 2.3, WHITE)
    c.line([(9.6, 9.6), (12.5, 12.5)], WHITE, 2.0)


def pic_equation(c, sel, font):
    tile(c, "equation", sel)
    glyph_on(c, font, "f", 12)


def pic_predefined(c, sel, font):
    tile(c, "predefined", sel)
    c.line([(2.5, 10.5), (4.5, 10.5), (4.5, 5.5), (8, 5.5), (8, 10.5), (11.5, 10.5), (11.5, 5.5), (13.5, 5.5)],
           WHITE, 1.4)


def pic_standard(c, sel, font):
    tile(c, "standard", sel)
    c.line([(2.5, 11), (5.5, 5), (8.5, 11), (11.5, 5), (13.5, 9)], WHITE, 1.4)


def pic_generic_channel(c, sel, font):
    tile(c, "generic", sel)
    draw_wave(c)


# The 30 object pictures, one bitmap each from 180 on; even indexes are the
# normal picture, the next index the selected one.
OBJECT_PAIRS = [
    pic_scope_display,  # 0/1 scope display
    pic_spectrum_view,  # 2/3 spectrum view
    pic_card,  # 4/5 card (and a system with a card)
    pic_card_channel,  # 6/7 card input, zoom and generator waveform channels
    pic_file,  # 8/9 signal-file channel (and a system without cards)
    pic_math,  # 10/11 math channel
    pic_sub,  # 12/13 sub-channel
    pic_average,  # 14/15 averaged channel
    pic_playback,  # 16/17 playback channel
    pic_parameter,  # 18/19 waveform parameter
    pic_fft,  # 20/21 spectrum trace
    pic_trigger,  # 22/23 trigger
    pic_zoom,  # 24/25 zoom window
    pic_generator_card,  # 26/27 generator card
    pic_equation,  # 28/29 equation
]

# The channel-kind pictures of the New dialog's list, by index 0..10.
KIND_PICTURES = [
    (349, pic_generic_channel),
    (350, pic_math),
    (351, pic_fft),
    (390, pic_playback),
    (427, pic_extended_math),
    (430, pic_sub),
    (436, pic_average),
    (437, pic_equation),
    (438, pic_predefined),
    (439, pic_standard),
    (476, pic_split_playback),
]

# The kinds of the channel lists (bitmap 236): (kind code - 6) / 2, then the
# "shown" overlay.
CHANNEL_LIST_PICTURES = [pic_card_channel, pic_file, pic_math, pic_sub, pic_average, pic_playback]


def small(draw, font, selected=False, size=16):
    c = Canvas(size, size)
    draw(c, selected, font)
    return c


def shown_overlay():
    c = Canvas(16, 16)
    c.circle(4.5, 11.5, 4.2, rgb("#FFFFFF"))
    c.circle(4.5, 11.5, 3.4, rgb("#2E8B3E"))
    c.line([(2.6, 11.6), (4.0, 13.0), (6.5, 10.0)], WHITE, 1.2)
    return c


def check_box(checked, size=16):
    c = Canvas(size, size)
    o = (size - 13) / 2.0
    c.fill_rect(o + 0.5, o + 0.5, o + 12.5, o + 12.5, rgb("#5A6B7D"))
    c.fill_rect(o + 1.5, o + 1.5, o + 11.5, o + 11.5, WHITE)
    if checked:
        c.line([(o + 3.5, o + 6.5), (o + 5.5, o + 9), (o + 9.8, o + 3.8)], rgb("#1E7D32"), 2.0)
    return c


def slope(rising):
    c = Canvas(13, 13)
    low, high = 10.5, 2.5
    ink = rgb("#1B2430")
    a, b = (low, high) if rising else (high, low)
    c.line([(0.5, a), (4.5, a), (8.5, b), (12.5, b)], ink, 1.3)
    # The edge itself in red, with an arrow head the way it goes.
    c.line([(4.5, a), (8.5, b)], rgb("#C8323C"), 1.8)
    tip = (7.6, b + (1.2 if rising else -1.2))
    d = 1 if rising else -1
    c.polygon([tip, (tip[0] - 3.2, tip[1] + d * 1.0), (tip[0] - 0.6, tip[1] + d * 3.4)], rgb("#C8323C"))
    return c


def slope_icon(rising):
    """The slope buttons of the trigger page: the edge with an arrow beside it."""
    c = Canvas(16, 16)
    low, high = 13.5, 3.5
    ink = rgb("#1B2430")
    a, b = (low, high) if rising else (high, low)
    c.line([(0.5, a), (3.5, a), (7.5, b), (9.5, b)], ink, 1.4)
    c.line([(3.5, a), (7.5, b)], rgb("#C8323C"), 1.8)
    # The arrow: up for the rising edge, down for the falling one.
    x = 13.0
    c.line([(x, 13.0), (x, 4.0)], rgb("#2F6FD0"), 1.4)
    tip, base = (4.0, 8.0) if rising else (13.5, 9.5)
    c.polygon([(x, tip), (x - 2.6, base), (x + 2.6, base)], rgb("#2F6FD0"))
    return c


def operation_icon(kind):
    """The operation buttons of the New dialog's math page: a sign on a
    light key."""
    c = Canvas(16, 16)
    c.round_rect(0.5, 0.5, 15.5, 15.5, 2.5, rgb("#E8EEF5"))
    ink = rgb("#1B2430")
    blue = rgb("#2F6FD0")
    if kind == "sum":
        c.line([(3.5, 8), (12.5, 8)], ink, 2.0)
        c.line([(8, 3.5), (8, 12.5)], ink, 2.0)
    elif kind == "difference":
        c.line([(3.5, 8), (12.5, 8)], ink, 2.0)
    elif kind == "product":
        c.line([(4.5, 4.5), (11.5, 11.5)], ink, 2.0)
        c.line([(11.5, 4.5), (4.5, 11.5)], ink, 2.0)
    elif kind == "quotient":
        c.line([(3.5, 8), (12.5, 8)], ink, 2.0)
        c.circle(8, 4.2, 1.4, ink)
        c.circle(8, 11.8, 1.4, ink)
    elif kind == "integral":
        c.line([(10.5, 3.0), (9.5, 2.2), (8.5, 3.0), (7.5, 13.0), (6.5, 13.8), (5.5, 13.0)], ink, 1.5)
    elif kind == "derivative":
        c.line(sine(2.5, 13.5, 9.0, 3.5, 0.5), ink, 1.3)
        c.line([(4.0, 12.5), (12.0, 4.5)], blue, 1.4)
    elif kind == "correlation":
        c.line(sine(2.0, 14.0, 8.0, 4.0, 1.0), ink, 1.3)
    else:  # correlation of two channels
        c.line(sine(2.0, 14.0, 8.0, 4.0, 1.0), ink, 1.3)
        c.line(sine(2.0, 14.0, 8.0, 4.0, 1.0, phase=1.2), blue, 1.3)
    return c


def any_crossing_icon():
    """The sub-channel page's "any crossing" radio: an edge each way."""
    c = Canvas(16, 16)
    ink = rgb("#1B2430")
    c.line([(0.5, 13.5), (3.5, 13.5), (7.5, 3.5), (11.5, 13.5), (15.5, 13.5)], ink, 1.4)
    c.line([(0.5, 8.5), (15.5, 8.5)], rgb("#C8323C"), 1.0)
    return c


def autosave_tab():
    c = Canvas(16, 16)
    c.round_rect(1.5, 1.5, 14.5, 14.5, 1.5, rgb("#2F6FD0"))
    c.fill_rect(4, 1.5, 12, 6, rgb("#E8EEF5"))
    c.fill_rect(9.5, 2.3, 11, 5.2, rgb("#2F6FD0"))
    c.fill_rect(3.5, 8.5, 12.5, 14.5, WHITE)
    c.ring(11.5, 11.5, 4, 3, rgb("#FFFFFF"))
    c.circle(11.5, 11.5, 3.0, rgb("#2E8B3E"))
    c.line([(11.5, 9.6), (11.5, 11.6), (12.9, 12.6)], WHITE, 0.9)
    return c


def quill_mark(c, x, y, s, colour):
    """The program's mark: a quill whose stroke becomes a wave."""
    c.polygon([(x + 0.62 * s, y + 0.05 * s), (x + 0.95 * s, y), (x + 0.58 * s, y + 0.52 * s),
               (x + 0.40 * s, y + 0.66 * s), (x + 0.44 * s, y + 0.45 * s)], colour)
    pts = [(x + t * 0.42 * s, y + 0.80 * s - 0.13 * s * math.sin(2 * math.pi * 1.5 * t)) for t in
           [i / 20.0 for i in range(21)]]
    c.line(pts, colour, max(1.0, 0.06 * s))


def splash(font):
    w, h = 480, 280
    c = Canvas(w, h)
    top, bottom = rgb("#0F2238"), rgb("#050B14")
    for y in range(h):
        t = y / (h - 1.0)
        col = tuple(top[i] * (1 - t) + bottom[i] * t for i in range(3)) + (1.0,)
        for x in range(w):
            c.px[y * w + x] = list(col)
    grid = rgb("#1E3A5A", 0.55)
    for gx in range(0, w + 1, 40):
        c.fill_rect(gx, 0, gx + 1, h, grid)
    for gy in range(20, h, 40):
        c.fill_rect(0, gy, w, gy + 1, grid)
    # A decaying burst across the screen, as a capture would show it.
    pts = []
    for i in range(481):
        x = i
        t = i / 480.0
        env = math.exp(-((t - 0.30) / 0.22) ** 2) * 0.9 + 0.08
        pts.append((x, 200 - 48 * env * math.sin(2 * math.pi * 9 * t)))
    c.line(pts, rgb("#3DDC84", 0.25), 5.0)
    c.line(pts, rgb("#3DDC84"), 1.6)
    quill_mark(c, 40, 58, 76, rgb("#FFFFFF"))
    c.text(font, "Quillscan", 128, 118, 58, WHITE)
    c.fill_rect(130, 132, 440, 134, rgb("#3DDC84"))
    c.text(font, "Digitizer capture and waveform analysis", 130, 158, 13.5, rgb("#C9D6E3"))
    c.frame_rect(0, 0, w, h, rgb("#3B5775"), 1)
    return c


def caption_logo(font):
    c = Canvas(67, 16)
    quill_mark(c, 0, 1, 14, rgb("#FFFFFF"))
    size = 10.5
    while font.text_width("Quillscan", size) > 67 - 16:
        size -= 0.25
    c.text(font, "Quillscan", 16, 12, size, rgb("#FFFFFF"))
    return c


def mask_of(c):
    """The AND mask of a picture: black where it is drawn, white elsewhere."""
    m = Canvas(c.w, c.h)
    for i, p in enumerate(c.px):
        v = 0.0 if p[3] >= 0.5 else 1.0
        m.px[i] = [v, v, v, 1.0]
    return m


def strip(canvases):
    out = Canvas(sum(c.w for c in canvases), max(c.h for c in canvases))
    x = 0
    for c in canvases:
        out.paste(c, x, 0)
        x += c.w
    return out

# ---------------------------------------------------------------------------
# Tool-bar buttons: 17 x 16 each, in the order of the main frame's commands
# ---------------------------------------------------------------------------

RED = rgb("#C8323C")
GREEN = rgb("#2E8B3E")
BLUE = rgb("#2F6FD0")
GREY = rgb("#5A6B7D")
GOLD = rgb("#D4A017")


def tb_screen(c, x0=1.5, y0=2.5, x1=15.5, y1=13.5):
    c.fill_rect(x0 - 1, y0 - 1, x1 + 1, y1 + 1, rgb("#6B7785"))
    c.fill_rect(x0, y0, x1, y1, SCREEN)


def tb_wave(c, x0=2.5, x1=14.5, mid=8, amp=3, cycles=1.5, colour=TRACE, width=1.3):
    c.line(sine(x0, x1, mid, amp, cycles, 30), colour, width)


def tb_magnifier(c, sign):
    c.ring(7, 7, 5, 3.6, INK)
    c.circle(7, 7, 3.6, rgb("#DDEEFF"))
    c.line([(10.5, 10.5), (15, 15)], INK, 2.4)
    c.fill_rect(4.5, 6.4, 9.5, 7.6, INK)
    if sign == "+":
        c.fill_rect(6.4, 4.5, 7.6, 9.5, INK)


def tb_disk(c, colour=BLUE, x=1.5, y=1.5, size=13):
    c.round_rect(x, y, x + size, y + size, 1.2, colour)
    c.fill_rect(x + 3, y, x + size - 3, y + 4.5, rgb("#E8EEF5"))
    c.fill_rect(x + size - 5.5, y + 0.8, x + size - 4, y + 3.8, colour)
    c.fill_rect(x + 2.5, y + 7, x + size - 2.5, y + size, WHITE)


def tb_folder(c):
    c.polygon([(1, 4), (6, 4), (7.5, 5.5), (14, 5.5), (14, 14), (1, 14)], rgb("#C8961E"))
    c.polygon([(2.5, 7.5), (16, 7.5), (14, 14), (1, 14)], rgb("#F2C14E"))


def tb_play(c, x=5, colour=GREEN, size=8):
    c.polygon([(x, 8 - size / 2.0), (x + size * 0.85, 8), (x, 8 + size / 2.0)], colour)


def tb_page(c, x0=3, y0=1, x1=13, y1=15):
    c.polygon([(x0 - 0.5, y0 - 0.5), (x1 - 3, y0 - 0.5), (x1 + 0.5, y0 + 3), (x1 + 0.5, y1 + 0.5), (x0 - 0.5, y1 + 0.5)],
              GREY)
    c.polygon([(x0 + 0.5, y0 + 0.5), (x1 - 3.4, y0 + 0.5), (x1 - 0.5, y0 + 3.4), (x1 - 0.5, y1 - 0.5),
               (x0 + 0.5, y1 - 0.5)], WHITE)


def tb_printer(c):
    c.fill_rect(4, 1.5, 13, 6, WHITE)
    c.frame_rect(4, 1.5, 13, 6, GREY, 0.8)
    c.round_rect(1, 5.5, 16, 12.5, 1.5, rgb("#7F8C99"))
    c.fill_rect(4, 10, 13, 15, WHITE)
    c.frame_rect(4, 10, 13, 15, GREY, 0.8)
    c.fill_rect(5.5, 12, 11.5, 12.8, GREY)
    c.circle(13.7, 7.7, 0.8, rgb("#3DDC84"))


def tb_gear(c, cx, cy, r, colour=GREY):
    pts = []
    for i in range(16):
        a = 2 * math.pi * i / 16
        rr = r if i % 2 == 0 else r * 0.72
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    c.polygon(pts, colour)
    c.circle(cx, cy, r * 0.35, WHITE)


def tb_letter(c, font, text, size, colour=INK, x=None, baseline=12.5):
    w = font.text_width(text, size)
    c.text(font, text, (17 - w) / 2.0 if x is None else x, baseline, size, colour)


def tb_trigger_align(c, where):
    tb_screen(c)
    tb_wave(c, amp=2.5, cycles=2)
    x = {"left": 3.5, "center": 8.5, "right": 13.5}[where]
    c.fill_rect(x - 0.5, 2.5, x + 0.5, 13.5, rgb("#FFD24D"))
    c.polygon([(x - 2.5, 0), (x + 2.5, 0), (x, 3)], RED)


def tb_windows(c, arrangement):
    frame, title = GREY, BLUE
    if arrangement == "cascade":
        rects = [(1, 1, 11, 10), (6, 6, 16, 15)]
    elif arrangement == "horizontal":
        rects = [(1, 1, 16, 7.5), (1, 8.5, 16, 15)]
    else:
        rects = [(1, 1, 8, 15), (9, 1, 16, 15)]
    for x0, y0, x1, y1 in rects:
        c.fill_rect(x0, y0, x1, y1, frame)
        c.fill_rect(x0 + 1, y0 + 1, x1 - 1, y0 + 3, title)
        c.fill_rect(x0 + 1, y0 + 3, x1 - 1, y1 - 1, WHITE)


def split_save_picture(c):
    """Card memory written as a series of files: two disks, one behind the other."""
    tb_disk(c, BLUE, 0.5, 0.5, 10)
    tb_disk(c, BLUE, 6.5, 5.5, 10)


def split_save_icon():
    c = Canvas(16, 16)
    tb_disk(c, BLUE, 0.5, 0.5, 9.5)
    tb_disk(c, BLUE, 6, 6, 9.5)
    return c


def toolbar_buttons(font):
    def b(draw):
        c = Canvas(17, 16)
        draw(c)
        return c

    def load_channel(c):
        tb_folder(c)
        c.line(sine(4, 13, 10.5, 2, 1, 16), BLUE, 1.3)

    def save_channel(c):
        tb_disk(c)
        c.line(sine(4.5, 12.5, 11.5, 1.8, 1, 16), BLUE, 1.2)

    def scope_mode(c):
        tb_screen(c)
        tb_wave(c, cycles=2.5)

    def one_shot(c):
        c.line([(1, 12.5), (5.5, 12.5), (5.5, 3.5), (11.5, 3.5), (11.5, 12.5), (16, 12.5)], INK, 1.5)
        tb_letter(c, font, "1", 8, RED, x=7, baseline=11.5)

    def continuous(c):
        c.ring(8.5, 8, 6, 4.5, GREEN)
        c.polygon([(8.5, 0.5), (12.5, 2.2), (8.5, 4.5)], GREEN)
        tb_play(c, x=6.5, size=6)

    def stop(c):
        c.round_rect(3, 2.5, 14, 13.5, 1.5, RED)

    def force_trigger(c):
        c.line([(1, 12.5), (6, 12.5), (8, 3.5), (16, 3.5)], INK, 1.4)
        c.polygon([(11, 5.5), (15, 5.5), (12.5, 9), (15.5, 9), (10, 15.5), (11.5, 10.5), (9, 10.5)], GOLD)

    def abort(c):
        c.circle(8.5, 8, 7, RED)
        c.line([(5.5, 5), (11.5, 11)], WHITE, 2.0)
        c.line([(11.5, 5), (5.5, 11)], WHITE, 2.0)

    def arrange(c):
        for i, colour in enumerate((rgb("#3DDC84"), rgb("#FFD24D"), rgb("#6BB6FF"))):
            c.line(sine(1.5, 15.5, 3.5 + 4.5 * i, 1.5, 2, 24), colour, 1.3)

    def arrange_on_screen(c):
        tb_screen(c, 1.5, 1.5, 15.5, 14.5)
        arrange(c)

    def overdraw(c):
        tb_screen(c)
        for k in range(4):
            tb_wave(c, amp=3.2 - 0.5 * k, colour=rgb("#3DDC84", 0.35 + 0.2 * k), width=1.0)

    def erase(c):
        tb_screen(c)
        c.polygon([(6, 14), (12, 5), (16, 8), (11, 16)], rgb("#F29CB0"))
        c.polygon([(6, 14), (9, 9.5), (13, 12.5), (11, 16)], WHITE)

    def math_(c):
        tb_letter(c, font, "\u03a3", 13, rgb("#7B3FB8"))

    def fft(c):
        for i, h in enumerate((3, 11, 7, 4, 9, 2, 5)):
            c.fill_rect(1 + 2 * i, 14.5 - h, 2.5 + 2 * i, 14.5, RED)
        c.fill_rect(1, 14.5, 16, 15.3, INK)

    def integral(c):
        tb_letter(c, font, "\u222b", 14, rgb("#4B2A85"), baseline=13)

    def parameters(c):
        c.fill_rect(2, 3, 3, 13, INK)
        c.fill_rect(14, 3, 15, 13, INK)
        c.line([(3.5, 8), (13.5, 8)], INK, 1.0)
        c.polygon([(3.2, 8), (6, 6), (6, 10)], INK)
        c.polygon([(13.8, 8), (11, 6), (11, 10)], INK)

    def autosave_playback(c):
        tb_disk(c, GREEN, 0.5, 2.5, 11)
        tb_play(c, x=9, colour=BLUE, size=8)

    def align_records(c):
        c.fill_rect(2, 2, 3.2, 14, INK)
        for i in range(3):
            c.fill_rect(4.5, 3 + 4 * i, 15 - 2 * i, 5.5 + 4 * i, BLUE)

    def run_player(c):
        tb_play(c, x=4.5, size=10)

    def continuous_play(c):
        tb_play(c, x=2, size=9)
        tb_play(c, x=8.5, size=9)

    def pause(c):
        c.fill_rect(4, 3, 7, 13, BLUE)
        c.fill_rect(10, 3, 13, 13, BLUE)

    def previous_record(c):
        c.fill_rect(3, 3, 5, 13, BLUE)
        c.polygon([(14, 3), (6, 8), (14, 13)], BLUE)

    def next_record(c):
        c.polygon([(3, 3), (11, 8), (3, 13)], BLUE)
        c.fill_rect(12, 3, 14, 13, BLUE)

    def cursor(n):
        def draw(c):
            tb_screen(c)
            tb_wave(c, amp=2.5)
            x = 6.5 if n == 1 else 10.5
            c.fill_rect(x - 0.5, 2.5, x + 0.5, 13.5, rgb("#FFFFFF"))
            tb_letter(c, font, str(n), 6.5, rgb("#FFD24D"), x=x + 1.2, baseline=8.5)
        return draw

    def track_mode(c):
        tb_screen(c)
        c.fill_rect(5, 2.5, 6, 13.5, WHITE)
        c.fill_rect(11, 2.5, 12, 13.5, WHITE)
        c.line([(6.5, 11), (10.5, 11)], rgb("#FFD24D"), 1.0)
        c.polygon([(6.2, 11), (8, 9.6), (8, 12.4)], rgb("#FFD24D"))
        c.polygon([(10.8, 11), (9, 9.6), (9, 12.4)], rgb("#FFD24D"))

    def superres(c):
        tb_letter(c, font, "SR", 8.5, rgb("#2F6FD0"), baseline=11.5)
        c.fill_rect(2, 13, 15, 14, rgb("#2F6FD0"))

    def combo_slot(c):
        c.frame_rect(1, 3, 16, 13, GREY, 1)
        c.polygon([(10.5, 7), (14.5, 7), (12.5, 9.5)], INK)

    def new_display(c):
        tb_screen(c, 1.5, 2.5, 12.5, 12.5)
        tb_wave(c, 2, 12, 7.5, 2.2, 1)
        c.circle(13, 12, 3.8, GREEN)
        c.fill_rect(11, 11.4, 15, 12.6, WHITE)
        c.fill_rect(12.4, 10, 13.6, 14, WHITE)

    def full_screen(c):
        c.frame_rect(3.5, 3.5, 13.5, 12.5, GREY, 1)
        for (x, y, dx, dy) in ((1, 1, 1, 1), (16, 1, -1, 1), (1, 15, 1, -1), (16, 15, -1, -1)):
            c.polygon([(x, y), (x + 4 * dx, y), (x, y + 4 * dy)], BLUE)

    def print_preview(c):
        tb_page(c, 2, 1, 12, 15)
        for y in (4, 6.5, 9):
            c.fill_rect(4, y, 10, y + 1, rgb("#9AA5B1"))
        c.ring(11, 10, 3.6, 2.4, INK)
        c.line([(13.5, 12.5), (16, 15)], INK, 2.0)

    def autosave_setup(c):
        tb_disk(c, GREEN, 0.5, 0.5, 11)
        tb_gear(c, 12.5, 11.5, 4.2)

    def sub_channel(c):
        c.fill_rect(3.5, 2, 4.5, 14, rgb("#138A8A"))
        c.fill_rect(12.5, 2, 13.5, 14, rgb("#138A8A"))
        window_wave(c, 1, 16, 4.75, 12.25, 8, 4.5, 2, rgb("#8FD3D3"), rgb("#138A8A"), 1.8)

    def averaged(c):
        c.line(sine(1, 16, 8, 4, 3, 40), rgb("#F0B27A"), 1.0)
        c.fill_rect(1, 7, 16, 9, rgb("#D9751E"))

    def help_(c):
        c.circle(8.5, 8, 7, BLUE)
        tb_letter(c, font, "?", 11, WHITE, baseline=12)

    def about(c):
        c.circle(8.5, 8, 7, BLUE)
        tb_letter(c, font, "i", 11, WHITE, baseline=12)

    def print_setup(c):
        tb_printer(c)
        tb_gear(c, 13, 12, 3.8)

    def preferences(c):
        tb_gear(c, 8.5, 8, 7)

    def save_setup(c):
        tb_disk(c)
        tb_gear(c, 12.5, 11.5, 4.2, INK)

    def load_setup(c):
        tb_folder(c)
        tb_gear(c, 12.5, 11, 4.2, INK)

    def new_item(c):
        tb_page(c)
        c.polygon([(12, 0), (13.2, 3), (16.5, 3.2), (13.9, 5.2), (14.8, 8.5), (12, 6.6), (9.2, 8.5), (10.1, 5.2),
                   (7.5, 3.2), (10.8, 3)], GOLD)

    def deep_zoom(c):
        c.fill_rect(1, 10, 9, 15, rgb("#2E7D32"))
        for i in range(4):
            c.fill_rect(1.8 + 2 * i, 15, 2.8 + 2 * i, 16, GOLD)
        tb_magnifier(c, "+")

    def split_save(c):
        split_save_picture(c)

    def split_playback(c):
        tb_page(c, 1, 1, 9, 12)
        tb_page(c, 4, 4, 12, 15)
        tb_play(c, x=11, size=7)

    def launch_advanced_demo(c):
        tb_play(c, x=2, size=12)
        c.polygon([(12.5, 0.5), (13.6, 3.2), (16.5, 3.4), (14.2, 5.2), (15, 8), (12.5, 6.4), (10, 8), (10.8, 5.2),
                   (8.5, 3.4), (11.4, 3.2)], GOLD)

    def launch_demo(c):
        tb_play(c, x=3, size=12)

    def new_channel(c):
        # Math and the other derived channels: the sum sign with a plus.
        tb_letter(c, font, "\u03a3", 12, rgb("#7B3FB8"), x=1, baseline=12)
        c.circle(13, 12, 3.6, GREEN)
        c.fill_rect(11, 11.4, 15, 12.6, WHITE)
        c.fill_rect(12.4, 10, 13.6, 14, WHITE)

    order = [
        (32922, load_channel), (32927, save_channel), (57607, tb_printer), (33112, scope_mode),
        (32944, one_shot), (32945, continuous), (32943, stop), (32976, force_trigger), (32974, abort),
        (32924, lambda c: tb_trigger_align(c, "left")), (32925, lambda c: tb_trigger_align(c, "center")),
        (32926, lambda c: tb_trigger_align(c, "right")), (32910, lambda c: tb_magnifier(c, "+")),
        (32911, lambda c: tb_magnifier(c, "-")), (32935, arrange_on_screen), (32934, overdraw), (32964, erase),
        (32991, new_channel), (32971, fft), (32973, integral), (33019, parameters), (32972, autosave_playback),
        (32957, align_records), (32953, run_player), (32979, continuous_play), (32954, pause),
        (32956, previous_record), (32955, next_record), (32936, cursor(1)), (32940, cursor(2)),
        (32942, track_mode), (32977, superres), (32978, combo_slot), (57648, new_display),
        (57652, lambda c: tb_windows(c, "vertical")), (32937, full_screen), (57609, print_preview),
        (32968, autosave_setup), (32970, math_), (32992, sub_channel), (32993, averaged),
        (57650, lambda c: tb_windows(c, "cascade")), (57651, lambda c: tb_windows(c, "horizontal")),
        (57667, help_), (57664, about), (57606, print_setup), (32975, preferences), (32966, save_setup),
        (32967, load_setup), (32915, new_item), (33140, deep_zoom), (33125, split_save), (33138, split_playback),
        (33150, launch_advanced_demo), (33139, launch_demo),
    ]
    return [b(draw) for _, draw in order]


def tab_icon(kind, font):
    """The New dialog's tab pictures."""
    c = Canvas(16, 16)
    if kind == "channel":
        pic_card_channel(c, False, font)
    elif kind == "parameter":
        pic_parameter(c, False, font)
    elif kind == "analysis":
        pic_fft(c, False, font)
    else:
        pic_predefined(c, False, font)
    return c


def app_icon(font, size):
    c = Canvas(size, size)
    s = size / 32.0
    c.round_rect(1 * s, 1 * s, 31 * s, 31 * s, 5 * s, rgb("#0F2238"))
    c.line([(x * s, (22 - 6 * math.exp(-((x - 12) / 6.0) ** 2) * math.sin(x * 1.3)) * s) for x in
            [3 + i * 0.5 for i in range(53)]], TRACE, 1.6 * s)
    quill_mark(c, 8 * s, 4 * s, 18 * s, WHITE)
    return c


def pictures(font):
    """Every picture as (file name below the output folder, builder)."""
    items = []
    for pair, draw in enumerate(OBJECT_PAIRS):
        items.append((180 + 2 * pair, lambda d=draw: small(d, font)))
        items.append((181 + 2 * pair, lambda d=draw: small(d, font, True)))
    for rid, draw in KIND_PICTURES:
        items.append((rid, lambda d=draw: small(d, font)))
    items.append((143, lambda: splash(font)))
    items.append((152, lambda: strip([Canvas(16, 16), check_box(False), check_box(True)])))
    items.append((163, lambda: slope(True)))
    items.append((166, lambda: slope(False)))
    items.append((236, lambda: strip([small(d, font) for d in CHANNEL_LIST_PICTURES] + [shown_overlay()])))
    items.append((343, autosave_tab))
    items.append((387, lambda: caption_logo(font)))
    items.append((388, lambda: mask_of(caption_logo(font))))
    items.append((391, lambda: check_box(False)))
    items.append((403, lambda: check_box(True)))
    items.append((120, lambda: strip(toolbar_buttons(font))))
    files = [("bitmaps/%d.png" % rid, build) for rid, build in sorted(items)]
    icons = [(120, lambda: app_icon(font, 32)), (297, lambda: tab_icon("parameter", font)),
             (307, lambda: tab_icon("channel", font)), (401, lambda: tab_icon("analysis", font)),
             (442, lambda: tab_icon("generator", font)), (392, lambda: slope_icon(False)),
             (393, lambda: slope_icon(True)), (431, any_crossing_icon), (477, split_save_icon)]
    for rid, kind in ((419, "sum"), (420, "difference"), (421, "product"), (422, "quotient"),
                      (423, "integral"), (424, "derivative"), (426, "correlation"), (428, "correlation2")):
        icons.append((rid, lambda k=kind: operation_icon(k)))
    files += [("icons/%d.png" % rid, build) for rid, build in icons]
    return files


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for name, _ in pictures(None):
            print(name)
        return 0
    if len(argv) != 3:
        sys.stderr.write("usage: make_images.py --list | OUT_DIR BOLD_TTF\n")
        return 1
    out_dir, font_path = argv[1:]
    font = Font(font_path)
    os.makedirs(out_dir, exist_ok=True)
    # Everything is drawn before anything is written, so a failure leaves
    # the previous files as they were.
    files = [(name, build().png()) for name, build in pictures(font)]
    for name, data in files:
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
