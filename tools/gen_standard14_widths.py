"""Generates the advance widths of the standard 14 fonts.

Inputs: the AFM files of Debian's fonts-urw-base35, whose faces are metric
compatible with the standard 14 (Nimbus Roman for Times, Nimbus Sans for
Helvetica, Nimbus Mono PS for Courier, Standard Symbols PS for Symbol,
D050000L for ZapfDingbats). Each face gives the width of every glyph it has,
by glyph name, its built-in encoding (the AFM's character codes) and its
FontBBox.

Symbol's built-in encoding is Ghostscript's SymbolEncoding vector (Debian's
libgs10-common): the URW face also encodes an Apple logo at 0x80, which the
font's own encoding leaves empty.

Writes src/fonts/generated/standard14_widths_data.inc.
"""

import re
import sys

from gen_common import Inputs, c_string, number_rows, output_dir, write_include
from gen_glyph_tables import GS_PACKAGE, evaluate_vector

PACKAGE = "fonts-urw-base35"

# (standard name, URW file) in the order of the generated tables.
FACES = [
    ("Courier", "NimbusMonoPS-Regular"),
    ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Symbol", "StandardSymbolsPS"),
    ("ZapfDingbats", "D050000L"),
]

METRIC = re.compile(r"^C\s+(-?\d+)\s*;\s*WX\s+(\d+)\s*;\s*N\s+(\S+)\s*;")

# Widths every copy of these faces must give (thousandths of an em).
CHECKS = [("Times-Roman", "Q", 722), ("Times-Roman", "r", 333), ("Helvetica-Bold", "a", 556),
          ("Courier", "A", 600), ("Symbol", "alpha", 631), ("ZapfDingbats", "a1", 974)]


def font_bbox(data):
    """The FontBBox of an AFM file: four numbers."""
    for line in data.decode("latin-1").splitlines():
        if line.startswith("FontBBox "):
            return [int(v) for v in line.split()[1:5]]
    sys.exit("no FontBBox")


def read_afm(data):
    """Glyph name -> width, and code -> glyph name of the built-in encoding."""
    widths = {}
    encoding = {}
    for line in data.decode("latin-1").splitlines():
        match = METRIC.match(line)
        if not match:
            continue
        code, width, name = int(match.group(1)), int(match.group(2)), match.group(3)
        if name in widths and widths[name] != width:
            sys.exit("glyph %s has two widths" % name)
        widths[name] = width
        if 0 <= code <= 255:
            encoding[code] = name
    return widths, encoding


def main():
    out = output_dir()
    inputs = Inputs()
    faces = []
    for standard, urw in FACES:
        data = inputs.package_file(PACKAGE, "/%s.afm" % urw)
        widths, encoding = read_afm(data)
        if len(widths) < 150:
            sys.exit("%s: only %d glyphs" % (urw, len(widths)))
        faces.append((standard, urw, widths, encoding, font_bbox(data)))
    vector = evaluate_vector(inputs.package_file(GS_PACKAGE, "/Resource/Init/gs_sym_e.ps").decode("latin-1"),
                             "SymbolEncoding", {"StandardEncoding": evaluate_vector(
                                 inputs.package_file(GS_PACKAGE, "/Resource/Init/gs_std_e.ps").decode("latin-1"),
                                 "StandardEncoding", {})})
    symbol = faces[FACES.index(("Symbol", "StandardSymbolsPS"))][3]
    extra = {code: name for code, name in symbol.items() if vector[code] != name}
    if extra != {0x80: "apple"} or any(vector[c] != ".notdef" and vector[c] != symbol.get(c) for c in range(256)):
        sys.exit("Symbol: the AFM encoding differs from SymbolEncoding beyond the Apple logo: %r" % extra)
    del symbol[0x80]
    by_name = {f[0]: f for f in faces}
    for standard, glyph, width in CHECKS:
        if by_name[standard][2].get(glyph) != width:
            sys.exit("%s %s: width %r, expected %d" % (standard, glyph, by_name[standard][2].get(glyph), width))
    text_encoding = by_name["Times-Roman"][3]
    for standard, _, _, encoding, _ in faces[:12]:
        if encoding != text_encoding:
            sys.exit("%s: built-in encoding differs from the other text faces" % standard)

    names = sorted({name for face in faces for name in face[2]})
    if len(names) >= 0x7FFF:
        sys.exit("too many glyph names")
    index = {name: i for i, name in enumerate(names)}

    body = ["// Standard names of the faces, in table order, and the files they were read from."]
    body.append("constexpr const char* kStandard14FaceNames[%d] = {" % len(faces))
    for standard, urw, _, _, _ in faces:
        body.append("    %s,  // %s" % (c_string(standard), urw))
    body.append("};")
    body.append("")
    body.append("// Bottom and top of each face's FontBBox in thousandths of an em.")
    body.append("constexpr std::int16_t kStandard14BoxBottomTop[%d][2] = {" % len(faces))
    for standard, _, _, _, bbox in faces:
        body.append("    {%d, %d},  // %s" % (bbox[1], bbox[3], standard))
    body.append("};")
    body.append("")
    body.append("// Glyph names of all faces, in byte order.")
    body.append("constexpr const char* kStandard14GlyphNames[%d] = {" % len(names))
    cells = [c_string(n) + "," for n in names]
    for i in range(0, len(cells), 8):
        body.append("    " + " ".join(cells[i:i + 8]))
    body.append("};")
    body.append("")
    body.append("// Advance width in thousandths of an em by face and glyph name; -1: the face")
    body.append("// has no such glyph.")
    body.append("constexpr std::int16_t kStandard14Widths[%d][%d] = {" % (len(faces), len(names)))
    for standard, _, widths, _, _ in faces:
        body.append("    {  // " + standard)
        body.append(number_rows([widths.get(n, -1) for n in names], 20, "        "))
        body.append("    },")
    body.append("};")
    body.append("")
    body.append("// Built-in encoding of each face: glyph name index by code; -1: no glyph.")
    body.append("constexpr std::int16_t kStandard14BuiltinEncoding[%d][256] = {" % len(faces))
    for standard, _, _, encoding, _ in faces:
        body.append("    {  // " + standard)
        body.append(number_rows([index[encoding[c]] if c in encoding else -1 for c in range(256)], 16,
                                "        "))
        body.append("    },")
    body.append("};")
    write_include(out, "standard14_widths_data.inc", "gen_standard14_widths.py",
                  "Advance widths and built-in encodings of the standard 14 fonts (%d glyph names)." %
                  len(names), inputs, "\n".join(body))


if __name__ == "__main__":
    main()
