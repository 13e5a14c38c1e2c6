#!/usr/bin/env python3
"""Cuts static instances at fixed weights out of a variable font with a "wght" axis.

Qt 6.4 registers only the default instance of a variable application font, so every weight the program
asks for must exist as a file of its own, with a family and style name fontconfig reports as such.

usage: make_instances.py INPUT.ttf FAMILY OUTPUT_DIR
writes OUTPUT_DIR/FAMILY-Regular.ttf, -Medium, -SemiBold and -Bold (weights 400, 500, 600, 700).
"""

import os
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

STYLES = [(400, "Regular"), (500, "Medium"), (600, "SemiBold"), (700, "Bold")]
REPLACED_NAMES = (1, 2, 3, 4, 6, 16, 17, 21, 22, 25)


def rename(font, family, style, weight):
    name = font["name"]
    version = font["head"].fontRevision
    postscript = f"{family}-{style}"
    for record in list(name.names):
        if record.nameID in REPLACED_NAMES:
            name.removeNames(nameID=record.nameID)
    values = {
        1: family,
        2: style,
        3: f"{version:.3f};{postscript}",
        4: f"{family} {style}",
        6: postscript,
        16: family,
        17: style,
    }
    for name_id, text in values.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)

    os2 = font["OS/2"]
    os2.usWeightClass = weight
    # fsSelection: bit 0 italic, bit 5 bold, bit 6 regular.
    selection = os2.fsSelection & ~((1 << 0) | (1 << 5) | (1 << 6))
    if weight == 700:
        selection |= 1 << 5
    elif weight == 400:
        selection |= 1 << 6
    os2.fsSelection = selection
    mac_style = font["head"].macStyle & ~0b11
    font["head"].macStyle = mac_style | (1 if weight == 700 else 0)


def save(font, family, style, weight, out_dir):
    """Names the font and writes it as OUT_DIR/FAMILY-STYLE.ttf, whole or not at all."""
    rename(font, family, style, weight)
    target = os.path.join(out_dir, f"{family}-{style}.ttf")
    partial = target + ".part"
    font.save(partial)
    os.replace(partial, target)


def arguments(argv, usage):
    """The three arguments both font tools take, the last a folder made here, or None after printing the usage."""
    if len(argv) != 4:
        sys.stderr.write(usage)
        return None
    os.makedirs(argv[3], exist_ok=True)
    return argv[1:]


def main(argv):
    args = arguments(argv, __doc__)
    if args is None:
        return 2
    source, family, out_dir = args
    for weight, style in STYLES:
        font = TTFont(source)
        if "fvar" not in font:
            sys.stderr.write(f"{source}: not a variable font\n")
            return 1
        # Pin every axis: wght to the weight, any other to its default.
        axes = {axis.axisTag: axis.defaultValue for axis in font["fvar"].axes}
        if "wght" not in axes:
            sys.stderr.write(f"{source}: no wght axis\n")
            return 1
        axes["wght"] = weight
        static = instancer.instantiateVariableFont(font, axes)
        for table in ("STAT",):
            if table in static:
                del static[table]
        save(static, family, style, weight, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
