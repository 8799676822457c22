"""Generates the glyph list and the four simple-encoding glyph-name tables.

Glyph list: glyphlist.txt of Debian's aglfn package (a name with several code
points keeps the first), extended by the TeX glyph list of Debian's
texlive-base (texglyphlist.txt) for the names the first lacks: the first of a
name's alternatives that is one Unicode scalar value. Encodings: the encoding vectors of Ghostscript's
resource files (StandardEncoding, MacRomanEncoding, MacExpertEncoding,
WinAnsiEncoding, and ISOLatin1Encoding on which WinAnsiEncoding is built).

Symbol and ZapfDingbats: their built-in encodings (Ghostscript's SymbolEncoding
vector, the ZapfDingbats AFM of Debian's fonts-urw-base35), each name read
through the glyph list (Symbol) or aglfn's zapfdingbats.txt (ZapfDingbats).

Writes src/fonts/generated/glyph_list_data.inc,
src/fonts/generated/simple_encodings_data.inc and
src/fonts/generated/symbol_encodings_data.inc.
"""

import re
import sys

from gen_common import Inputs, c_string, number_rows, output_dir, read_glyph_list, write_include

TEX_PACKAGE = "texlive-base"

GS_PACKAGE = "libgs10-common"

# (vector name, resource file, C++ table, names expected, codes that must
# name a glyph beyond the ISO 32000-1 Annex D table)
ENCODINGS = [
    ("StandardEncoding", "gs_std_e.ps", "tv_glyph_name_from_adobe_standard", 149, {}),
    ("MacRomanEncoding", "gs_mro_e.ps", "tv_glyph_name_from_mac_roman", 208, {0xCA: "space"}),
    ("MacExpertEncoding", "gs_mex_e.ps", "tv_glyph_name_from_mac_expert", 165, {}),
    ("WinAnsiEncoding", "gs_wan_e.ps", "tv_glyph_name_from_win_ansi", 224,
     {0xA0: "space", 0xAD: "hyphen", 0x7F: "bullet", 0x81: "bullet", 0x8D: "bullet",
      0x8F: "bullet", 0x90: "bullet", 0x9D: "bullet"}),
]


def ps_tokens(text):
    text = re.sub(r"%[^\n]*", " ", text)
    return re.findall(r"/?[^\s/{}\[\]()<>]+|[{}\[\]]", text)


def evaluate_vector(text, name, known):
    """Runs the body of an encoding definition: the tokens after /name up to the
    256 that closes the vector. Only the operators these files use are known."""
    tokens = ps_tokens(text)
    start = tokens.index("/" + name) + 1
    stack = []
    for tok in tokens[start:]:
        if tok == "256":
            break
        if tok.startswith("/"):
            stack.append(tok[1:])
        elif re.fullmatch(r"-?\d+", tok):
            stack.append(int(tok))
        elif tok in known:
            stack.append(list(known[tok]))
        elif tok == "getinterval":
            count, first, array = stack.pop(), stack.pop(), stack.pop()
            stack.append(array[first:first + count])
        elif tok == "aload":
            array = stack.pop()
            stack.extend(array)
            stack.append(array)
        elif tok == "pop":
            stack.pop()
        elif tok == "index":
            n = stack.pop()
            stack.append(stack[-1 - n])
        else:
            sys.exit("%s: unexpected token %r" % (name, tok))
    if len(stack) != 256 or not all(isinstance(v, str) for v in stack):
        sys.exit("%s: the vector does not hold 256 names" % name)
    return stack


URW_PACKAGE = "fonts-urw-base35"

# (Ghostscript vector, its resource file, URW font whose AFM encoding is read
# too, C++ table, glyph list of its names, codes expected, codes that must give
# these code points). Symbol takes the vector: the URW face adds an Apple logo
# at 0x80 that the font's encoding lacks. ZapfDingbats takes the AFM's
# encoding: the vector lacks the ornaments at 0x80-0x8D.
SYMBOL_ENCODINGS = [
    ("SymbolEncoding", "gs_sym_e.ps", "StandardSymbolsPS", "vector", "kSymbolEncodingCodePoints", "glyphlist",
     189, {0x41: 0x0391, 0x80: 0, 0xA0: 0x20AC, 0xBD: 0xF8E6, 0xF1: 0x232A}),
    ("DingbatsEncoding", "gs_dbt_e.ps", "D050000L", "afm", "kDingbatsEncodingCodePoints", "zapfdingbats",
     202, {0x21: 0x2701, 0x80: 0x2768, 0x8D: 0x2775, 0xA1: 0x2761, 0xFE: 0x27BE}),
]

AFM_METRIC = re.compile(r"^C\s+(-?\d+)\s*;\s*WX\s+\d+\s*;\s*N\s+(\S+)\s*;")


def afm_encoding(data):
    """The 256 glyph names of an AFM file's built-in encoding; None where none."""
    names = [None] * 256
    for line in data.decode("latin-1").splitlines():
        match = AFM_METRIC.match(line)
        if match and 0 <= int(match.group(1)) <= 255:
            names[int(match.group(1))] = match.group(2)
    return names


def symbol_encodings(out, glyphs):
    """Code -> code point of the two symbol fonts' built-in encodings; 0: no glyph."""
    inputs = Inputs()
    lists = {"glyphlist": glyphs, "zapfdingbats": read_glyph_list(inputs, "/zapfdingbats.txt")}
    known = {"StandardEncoding": evaluate_vector(
        inputs.package_file(GS_PACKAGE, "/Resource/Init/gs_std_e.ps").decode("latin-1"), "StandardEncoding", {})}
    body = []
    for vector, resource, urw, source, table, glyph_list, expected, checks in SYMBOL_ENCODINGS:
        text = inputs.package_file(GS_PACKAGE, "/Resource/Init/" + resource).decode("latin-1")
        from_vector = [None if n == ".notdef" else n for n in evaluate_vector(text, vector, known)]
        from_afm = afm_encoding(inputs.package_file(URW_PACKAGE, "/%s.afm" % urw))
        # The two sources agree wherever both name a glyph.
        for code in range(256):
            if from_vector[code] and from_afm[code] and from_vector[code] != from_afm[code]:
                sys.exit("%s: code 0x%02X is %s in the vector, %s in the AFM" %
                         (vector, code, from_vector[code], from_afm[code]))
        names = from_vector if source == "vector" else from_afm
        count = sum(1 for n in names if n)
        if count != expected:
            sys.exit("%s has %d names, expected %d" % (vector, count, expected))
        names_of = lists[glyph_list]
        values = []
        for name in names:
            if name is None:
                values.append(0)
            elif name in names_of:
                values.append(names_of[name])
            elif name in glyphs:
                values.append(glyphs[name])
            else:
                sys.exit("%s: name %s is in no glyph list" % (vector, name))
        for code, value in checks.items():
            if values[code] != value:
                sys.exit("%s: code 0x%02X gives U+%04X, expected U+%04X" % (vector, code, values[code], value))
        body.append("// %s: %d codes." % (vector, count))
        body.append("constexpr std::uint32_t %s[256] = {" % table)
        body.append(number_rows(["0x%04X" % v for v in values], 8, "    "))
        body.append("};")
        body.append("")
    write_include(out, "symbol_encodings_data.inc", "gen_glyph_tables.py",
                  "Code points of the built-in encodings of Symbol and ZapfDingbats by code (0: no glyph).",
                  inputs, "\n".join(body))


def read_tex_glyph_list(inputs):
    """Names of the TeX glyph list: name -> the first alternative that is a single
    scalar value (alternatives are separated by commas, the code points of a
    sequence by spaces; entries whose values are not characters are left out)."""
    data = inputs.package_file(TEX_PACKAGE, "/glyphlist/texglyphlist.txt").decode("ascii")
    names = {}
    for line in data.splitlines():
        if not line or line.startswith("#"):
            continue
        name, values = line.split(";")
        for alternative in values.split(","):
            points = [int(v, 16) for v in alternative.split()]
            if len(points) == 1 and not 0xD800 <= points[0] <= 0xDFFF and points[0] <= 0x10FFFF:
                names.setdefault(name, points[0])
                break
    return names


def main():
    out = output_dir()

    glyph_inputs = Inputs()
    glyphs = read_glyph_list(glyph_inputs)
    if len(glyphs) != 4281:
        sys.exit("glyph list has %d names, expected 4281" % len(glyphs))
    symbol_encodings(out, dict(glyphs))
    tex = read_tex_glyph_list(glyph_inputs)
    added = {name: value for name, value in tex.items() if name not in glyphs}
    for name in ("square", "angbracketleft"):
        if name not in added:
            sys.exit("TeX glyph list lacks %s" % name)
    glyphs.update(added)
    # In byte order of the names, so that a name is found by binary search.
    cells = ["{%s, 0x%04X}," % (c_string(name), glyphs[name]) for name in sorted(glyphs, key=str.encode)]
    body = ["constexpr GlyphListEntry kGlyphList[] = {"]
    body += ["    " + " ".join(cells[i:i + 4]) for i in range(0, len(cells), 4)]
    body.append("};")
    write_include(out, "glyph_list_data.inc", "gen_glyph_tables.py",
                  "Glyph names and their first code point (%d names: %d of the glyph list, %d of the\n// TeX glyph list), in byte order of the names." % (len(glyphs), len(glyphs) - len(added), len(added)),
                  glyph_inputs, "\n".join(body))

    inputs = Inputs()
    known = {}
    sources = {}
    for vector, resource in [("StandardEncoding", "gs_std_e.ps"), ("ISOLatin1Encoding", "gs_il1_e.ps")] + \
            [(e[0], e[1]) for e in ENCODINGS[1:]]:
        sources[vector] = inputs.package_file(GS_PACKAGE, "/Resource/Init/" + resource).decode("latin-1")
    known["StandardEncoding"] = evaluate_vector(sources["StandardEncoding"], "StandardEncoding", known)
    known["ISOLatin1Encoding"] = evaluate_vector(sources["ISOLatin1Encoding"], "ISOLatin1Encoding", known)

    body = []
    for vector, _, table, expected, extras in ENCODINGS:
        names = known[vector] if vector in known else evaluate_vector(sources[vector], vector, known)
        names = [None if n == ".notdef" else n for n in names]
        if any(names[:0x20]):
            sys.exit("%s names a glyph below 0x20" % vector)
        count = sum(1 for n in names if n)
        if count != expected:
            sys.exit("%s has %d names, expected %d" % (vector, count, expected))
        for code, name in extras.items():
            if names[code] != name:
                sys.exit("%s: code 0x%02X is %r, expected %r" % (vector, code, names[code], name))
        missing = [n for n in names if n and n not in glyphs]
        if missing:
            sys.exit("%s: names not in the glyph list: %s" % (vector, missing))
        body.append("// %s: %d names." % (vector, count))
        body.append("const char* const %s[256] = {" % table)
        for row in range(0, 256, 8):
            cells = [c_string(n) if n else "nullptr" for n in names[row:row + 8]]
            body.append("    " + ", ".join(cells) + ",")
        body.append("};")
        body.append("")
    write_include(out, "simple_encodings_data.inc", "gen_glyph_tables.py",
                  "Glyph names of the four simple encodings, indexed by code.",
                  inputs, "\n".join(body))


if __name__ == "__main__":
    main()
