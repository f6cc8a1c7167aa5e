#!/usr/bin/env python3
"""Draws the desktop icons of the two programs as PNG files.

The pictures are the programs' own window icons, drawn larger with the
canvas of make_images.py: the main program's dark screen with a decaying
trace and the quill mark, and the viewer's measuring grid with a square
wave and a magnifier handle.

usage: make_desktop_icons.py OUT_DIR
       writes OUT_DIR/<n>x<n>/apps/quillscan.png and metrobrowse.png

Only the standard library is used; the output is the same on every run.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import make_images as mi  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)


def viewer_icon(size):
    """The viewer's icon, on a 32-unit grid as the program draws it."""
    c = mi.Canvas(size, size)
    s = size / 32.0
    c.fill_rect(2 * s, 4 * s, 28 * s, 26 * s, mi.rgb("#FFFFE0"))
    c.frame_rect(1 * s, 3 * s, 29 * s, 27 * s, mi.rgb("#000080"), 2 * s)
    wave = [(4, 20), (9, 20), (9, 9), (16, 9), (16, 20), (22, 20), (22, 9), (26, 9)]
    c.line([(x * s, y * s) for x, y in wave], mi.rgb("#008000"), 2 * s)
    c.line([(24 * s, 24 * s), (30 * s, 30 * s)], mi.rgb("#800000"), 3 * s)
    return c


def icons():
    for size in SIZES:
        folder = "%dx%d/apps" % (size, size)
        yield os.path.join(folder, "quillscan.png"), lambda n=size: mi.app_icon(None, n)
        yield os.path.join(folder, "metrobrowse.png"), lambda n=size: viewer_icon(n)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_desktop_icons.py OUT_DIR\n")
        return 1
    out_dir = argv[1]
    # Everything is drawn before anything is written, so a failure leaves
    # the previous files as they were.
    files = [(name, build().png()) for name, build in icons()]
    for name, data in files:
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
