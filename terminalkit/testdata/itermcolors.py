"""Writes the colour-preset fixtures of theme_files_test into a folder.

Run by the test itself: python3 itermcolors.py <folder>.
"""
import os
import plistlib
import sys


def color(r, g, b, space=None):
    c = {"Red Component": r, "Green Component": g, "Blue Component": b, "Alpha Component": 1.0}
    if space is not None:
        c["Color Space"] = space
    return c


def preset(space="sRGB", **extra):
    p = {f"Ansi {i} Color": color(i / 15, i / 15, i / 15, space) for i in range(16)}
    p["Background Color"] = color(0.0, 0.0, 0.0, space)
    p["Foreground Color"] = color(0.5, 0.5, 0.5, space)
    p.update(extra)
    return p


def without(p, *keys):
    return {k: v for k, v in p.items() if k not in keys}


def write(folder, name, value, fmt=plistlib.FMT_XML):
    with open(os.path.join(folder, name), "wb") as f:
        plistlib.dump(value, f, fmt=fmt)


def main(folder):
    full = preset(**{
        "Cursor Color": color(1.0, 0.0, 0.0, "sRGB"),
        "Cursor Text Color": color(0.0, 1.0, 0.0, "sRGB"),
        "Selection Color": color(0.0, 0.0, 1.0, "srgb"),
        "Selected Text Color": color(1.0, 1.0, 1.0, "sRGB"),
        "Link Color": color(0.1, 0.2, 0.3, "sRGB"),
        "Bold Color": color(0.1, 0.2, 0.3, "sRGB"),
    })
    write(folder, "full.xml", full)
    write(folder, "full.bin", full, plistlib.FMT_BINARY)
    write(folder, "p3.xml", preset(**{"Background Color": color(0.8, 0.4, 0.2, "P3"),
                                      "Foreground Color": color(0.2, 0.6, 0.9, "p3")}))
    write(folder, "generic.xml", preset(**{"Background Color": color(0.8, 0.4, 0.2),
                                           "Foreground Color": color(0.2, 0.6, 0.9, "Calibrated")}))
    write(folder, "no-ansi-7.xml", without(preset(), "Ansi 7 Color", "Background Color"))
    write(folder, "ansi-3-text.xml", preset(**{"Ansi 3 Color": "red"}))
    green_text = color(0.1, "x", 0.1, "sRGB")
    write(folder, "ansi-0-green.xml", preset(**{"Ansi 0 Color": green_text}))
    write(folder, "ansi-0-no-blue.xml", preset(**{"Ansi 0 Color": without(color(0.1, 0.1, 0.1), "Blue Component")}))
    write(folder, "nan.bin", preset(**{"Ansi 5 Color": color(float("nan"), 0.1, 0.1)}), plistlib.FMT_BINARY)
    write(folder, "no-background.xml", without(preset(), "Background Color"))
    write(folder, "no-foreground.xml", without(preset(), "Foreground Color"))
    write(folder, "background-number.xml", preset(**{"Background Color": 3}))
    write(folder, "cursor-text.xml", preset(**{"Cursor Color": [1, 2]}))
    write(folder, "list.xml", [1, 2, 3])


if __name__ == "__main__":
    main(sys.argv[1])
