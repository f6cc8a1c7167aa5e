#!/usr/bin/env python3
"""Builds the display font QxArial from DejaVu Sans.

QxArial is DejaVu Sans with the micro sign (U+00B5) drawn at "<" and the
plus-minus sign (U+00B1) drawn at ">", under the family name "QxArial". The
program writes "<" and ">" where it means those two signs and draws such texts
in this font. The licence of the source font is written beside the result.

usage: make_qxarial.py SOURCE_TTF SOURCE_LICENCE OUT_TTF OUT_LICENCE

Any failure exits non-zero, so the build stops instead of shipping a font
without the two signs.
"""
import os
import sys

from fontTools.ttLib import TTFont

FAMILY = "QxArial"
# Code point placed -> code point whose glyph it shows.
PLACEMENTS = {ord("<"): 0x00B5, ord(">"): 0x00B1}


def fail(message):
    sys.stderr.write("make_qxarial: %s\n" % message)
    sys.exit(1)


def place_glyphs(font):
    cmaps = [t for t in font["cmap"].tables if t.isUnicode()]
    if not cmaps:
        fail("the source font has no Unicode character map")
    for table in cmaps:
        for target, source in PLACEMENTS.items():
            glyph = table.cmap.get(source)
            if glyph is None:
                fail("the source font has no glyph for U+%04X" % source)
            table.cmap[target] = glyph


def rename(font, source_name):
    names = font["name"]
    style = names.getDebugName(2) or "Book"
    replacements = {
        1: FAMILY,  # family
        3: "%s %s; generated from %s" % (FAMILY, style, source_name),  # unique id
        4: FAMILY,  # full name
        6: FAMILY,  # PostScript name
        16: FAMILY,  # typographic family
    }
    for record in list(names.names):
        if record.nameID in replacements:
            record.string = replacements[record.nameID]
    # Make sure the family is there even when the source had no such record.
    for name_id in (1, 4, 6):
        if not names.getName(name_id, 3, 1, 0x409):
            names.setName(replacements[name_id], name_id, 3, 1, 0x409)
        if not names.getName(name_id, 1, 0, 0):
            names.setName(replacements[name_id], name_id, 1, 0, 0)


def main(argv):
    if len(argv) != 5:
        fail("usage: make_qxarial.py SOURCE_TTF SOURCE_LICENCE OUT_TTF OUT_LICENCE")
    source_ttf, source_licence, out_ttf, out_licence = argv[1:]
    try:
        with open(source_licence, encoding="utf-8") as f:
            licence = f.read()
        font = TTFont(source_ttf, recalcTimestamp=False)
        source_name = font["name"].getDebugName(4) or source_ttf
        place_glyphs(font)
        rename(font, source_name)
        # Written under a temporary name first, so that a failed run leaves
        # no font behind that the build would take as up to date.
        font.save(out_ttf + ".tmp")
    except (OSError, KeyError, ValueError) as e:
        fail(str(e))
    note = (
        "QxArial is a modified version of the font %s: the glyphs of the\n"
        "micro sign (U+00B5) and of the plus-minus sign (U+00B1) are also\n"
        "placed at \"<\" and \">\", and the family is named QxArial. Its\n"
        "licence and copyright notice follow.\n\n" % source_name
    )
    with open(out_licence + ".tmp", "w", encoding="utf-8") as f:
        f.write(note + licence)
    os.replace(out_licence + ".tmp", out_licence)
    os.replace(out_ttf + ".tmp", out_ttf)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
