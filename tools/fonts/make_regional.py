#!/usr/bin/env python3
"""Makes the fallback font that draws the regional-indicator letters (U+1F1E6 to U+1F1FF) as capitals.

No font the program ships or Windows offers draws a flag emoji, a pair of these letters, and Qt draws a missing
glyph as a box. Where a view cannot paint the flag picture (text being typed into a field), the pair shows as its
two capitals instead, as Windows itself shows it, in the capitals of the text's own weight.

usage: make_regional.py FAMILY_DIR FAMILY OUTPUT_DIR
reads FAMILY_DIR/FAMILY-Regular.ttf, -Medium, -SemiBold and -Bold and writes OUTPUT_DIR/RegionalLetters-<style>.ttf.
"""

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

from make_instances import STYLES, arguments, save

FAMILY = "RegionalLetters"
REGIONAL_A = 0x1F1E6


def cmap_table(fmt, platform, encoding, mapping):
    table = CmapSubtable.newSubtable(fmt)
    table.platformID = platform
    table.platEncID = encoding
    table.language = 0
    table.cmap = mapping
    return table


def main(argv):
    args = arguments(argv, __doc__)
    if args is None:
        return 2
    source_dir, source_family, out_dir = args
    for weight, style in STYLES:
        font = TTFont(os.path.join(source_dir, f"{source_family}-{style}.ttf"))
        best = font.getBestCmap()
        capitals = [best[code] for code in range(ord("A"), ord("Z") + 1)]
        options = subset.Options()
        options.layout_features = []
        options.name_IDs = ["*"]
        options.notdef_outline = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(glyphs=capitals)
        subsetter.subset(font)
        letters = {REGIONAL_A + index: glyph for index, glyph in enumerate(capitals)}
        # The letters lie beyond the basic plane (format 12); an empty basic-plane table keeps older readers content.
        font["cmap"].tables = [cmap_table(4, 3, 1, {}), cmap_table(12, 3, 10, letters)]
        font["OS/2"].recalcUnicodeRanges(font)
        save(font, FAMILY, style, weight, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
