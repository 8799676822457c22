"""Generates the Unicode Character Database 16.0.0 tables of src/extract/.

Reads the UCD files as JSON from tools/data/ucd-16.0.0/ (--ucd names another
folder) and writes
src/unicode/generated/unicode_data.inc:

- property records of six bytes (general category, canonical combining class,
  bidirectional class, East Asian width, script, line-break class) and a
  three-stage lookup (code point >> 8 in a byte table, blocks of 32, blocks of
  8) giving each code point's record; record 0 is that of an unassigned code
  point (Cn, 0, ON, N, Unknown, XX). Values missing from EastAsianWidth, Scripts
  and LineBreak are N, Unknown and XX (their @missing lines are not applied);
- decomposition mappings (canonical and compatibility, one level) as a header
  (length << 8 | type) and UTF-16 units, found by a three-stage lookup (>> 10
  in a byte table, blocks of 64, blocks of 16);
- the canonical pairs that compose (canonical two-code-point decompositions
  whose composite is not Full_Composition_Exclusion), sorted by pair;
- mirroring pairs and paired brackets, sorted by code point.

Checks the facts the data's README states: 1,168 records, 428 mirroring pairs,
128 brackets, 171 scripts, longest decomposition 18 code points.
"""

import argparse
import hashlib
import json
import pathlib
import sys

from gen_common import ROOT, Inputs, number_rows, write_include

UCD_VERSION = "16.0.0"
DEFAULT_UCD = ROOT / "tools" / "data" / ("ucd-" + UCD_VERSION)
OUT_DIR = ROOT / "src" / "unicode" / "generated"
CODE_POINTS = 0x110000

CATEGORIES = ["Cc", "Cf", "Cn", "Co", "Cs", "Ll", "Lm", "Lo", "Lt", "Lu", "Mc", "Me", "Mn", "Nd", "Nl",
              "No", "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "Sc", "Sk", "Sm", "So", "Zl", "Zp", "Zs"]
BIDI_CLASSES = ["L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN", "CS", "NSM",
                "BN", "B", "S", "WS", "ON", "LRI", "RLI", "FSI", "PDI"]
WIDTHS = ["F", "H", "W", "Na", "A", "N"]
LINE_BREAKS = ["OP", "CL", "CP", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO", "NU", "AL", "HL", "ID",
               "IN", "HY", "BA", "BB", "B2", "ZW", "CM", "WJ", "H2", "H3", "JL", "JV", "JT", "RI", "EB",
               "EM", "ZWJ", "AI", "BK", "CB", "CJ", "CR", "LF", "NL", "SA", "SG", "SP", "XX", "AK", "AP",
               "AS", "VF", "VI"]
# Scripts with a fixed number; the others follow in the order of their first
# code point, skipping these numbers.
FIXED_SCRIPTS = {"Common": 0, "Latin": 1, "Greek": 2, "Cyrillic": 3, "Armenian": 4, "Hebrew": 5,
                 "Arabic": 6, "Devanagari": 9, "Thai": 19, "Hangul": 24, "Hiragana": 32, "Katakana": 33,
                 "Han": 35, "Inherited": 40, "Unknown": 102}
DECOMPOSITION_TAGS = ["font", "noBreak", "initial", "medial", "final", "isolated", "circle", "super",
                      "sub", "vertical", "wide", "narrow", "small", "square", "fraction", "compat"]
BRACKET_TYPES = {"o": 0, "c": 1}

EXPECTED_RECORDS = 1168
EXPECTED_MIRRORS = 428
EXPECTED_BRACKETS = 128
EXPECTED_SCRIPTS = 171
LONGEST_DECOMPOSITION = 18


class UcdFiles:
    """Reads the JSON files of one UCD folder and records their checksums,
    checked against the folder's SHA256SUMS."""

    def __init__(self, folder, inputs):
        self.folder = folder
        self.inputs = inputs
        sums = (folder / "SHA256SUMS").read_text(encoding="ascii").split("\n")
        self.sums = {name: digest for digest, name in (line.split() for line in sums if line.strip())}

    def load(self, name):
        file_name = name + ".json"
        data = (self.folder / file_name).read_bytes()
        digest = hashlib.sha256(data).hexdigest()
        if self.sums.get(file_name) != digest:
            sys.exit("%s does not match SHA256SUMS" % file_name)
        self.inputs.files.append(("ucd", UCD_VERSION, "ucd-%s/%s" % (UCD_VERSION, file_name), digest))
        return json.loads(data)[name]


def index_of(values, name, what):
    if name not in values:
        sys.exit("unknown %s %r" % (what, name))
    return values.index(name)


def ranges(entries, key):
    for entry in entries:
        span = entry["range"]
        yield int(span[0], 16), int(span[-1], 16), entry[key]


def read_unicode_data(entries):
    """Per code point: category, combining class, bidi class and decomposition,
    with First/Last pairs spread over their range."""
    category = ["Cn"] * CODE_POINTS
    combining = [0] * CODE_POINTS
    bidi = ["ON"] * CODE_POINTS
    decomposition = {}
    i = 0
    while i < len(entries):
        entry = entries[i]
        first = int(entry["codepoint"], 16)
        last = first
        if entry["name"].endswith(", First>"):
            closing = entries[i + 1]
            if not closing["name"].endswith(", Last>"):
                sys.exit("range at %s has no Last entry" % entry["codepoint"])
            last = int(closing["codepoint"], 16)
            i += 1
        i += 1
        for cp in range(first, last + 1):
            category[cp] = entry["category"]
            combining[cp] = int(entry["canonicalCombiningClass"])
            bidi[cp] = entry["bidirectionalCategory"]
        mapping = entry.get("characterDecompositionMapping")
        if mapping:
            if last != first:
                sys.exit("decomposition on a range at %s" % entry["codepoint"])
            parts = mapping.split()
            kind = 0
            if parts[0].startswith("<"):
                kind = 1 + index_of(DECOMPOSITION_TAGS, parts[0][1:-1], "decomposition tag")
                parts = parts[1:]
            decomposition[first] = (kind, tuple(int(p, 16) for p in parts))
    return category, combining, bidi, decomposition


def three_stages(values, mid_bits, low_bits, what):
    """Splits values into blocks of 2**low_bits, then blocks of 2**mid_bits block
    numbers, equal blocks shared; the top stage must fit in a byte."""
    low_size = 1 << low_bits
    mid_size = 1 << mid_bits
    low_blocks, low_index, low_numbers = [], {}, []
    for start in range(0, len(values), low_size):
        block = tuple(values[start:start + low_size])
        if block not in low_index:
            low_index[block] = len(low_blocks)
            low_blocks.append(block)
        low_numbers.append(low_index[block])
    mid_blocks, mid_index, top = [], {}, []
    for start in range(0, len(low_numbers), mid_size):
        block = tuple(low_numbers[start:start + mid_size])
        if block not in mid_index:
            mid_index[block] = len(mid_blocks)
            mid_blocks.append(block)
        top.append(mid_index[block])
    if len(mid_blocks) > 256 or len(low_blocks) > 65536 or max(values) > 65535:
        sys.exit("%s tables do not fit their element types" % what)
    return top, [n for b in mid_blocks for n in b], [v for b in low_blocks for v in b]


def utf16_units(code_points):
    units = []
    for cp in code_points:
        if cp >= 0x10000:
            cp -= 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(cp)
    return units


def array(c_type, name, numbers, comment):
    return "// %s\nconstexpr %s %s[%d] = {\n%s\n};\n" % (comment, c_type, name, len(numbers),
                                                      number_rows(numbers))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=pathlib.Path, default=OUT_DIR, help="folder for the generated file")
    parser.add_argument("--ucd", type=pathlib.Path, default=DEFAULT_UCD, help="folder of the UCD JSON files")
    args = parser.parse_args()
    if not args.ucd.is_dir():
        sys.exit("no UCD folder at %s" % args.ucd)

    inputs = Inputs()
    ucd = UcdFiles(args.ucd, inputs)
    category, combining, bidi, decomposition = read_unicode_data(ucd.load("UnicodeData"))
    width = ["N"] * CODE_POINTS
    for lo, hi, value in ranges(ucd.load("EastAsianWidth"), "width"):
        width[lo:hi + 1] = [value] * (hi - lo + 1)
    script = ["Unknown"] * CODE_POINTS
    first_seen = {}
    for lo, hi, value in ranges(ucd.load("Scripts"), "script"):
        script[lo:hi + 1] = [value] * (hi - lo + 1)
        first_seen[value] = min(lo, first_seen.get(value, lo))
    line_break = ["XX"] * CODE_POINTS
    for lo, hi, value in ranges(ucd.load("LineBreak"), "lineBreakProperty"):
        line_break[lo:hi + 1] = [value] * (hi - lo + 1)
    mirrors = sorted((int(k, 16), int(v, 16)) for k, v in ucd.load("BidiMirroring").items())
    brackets = sorted((int(b["codepoint"], 16), int(b["bracket"], 16), BRACKET_TYPES[b["type"]])
                      for b in ucd.load("BidiBrackets"))
    excluded = set()
    for entry in ucd.load("DerivedNormalizationProps"):
        if entry["property"] == "Full_Composition_Exclusion":
            lo, hi = int(entry["range"][0], 16), int(entry["range"][-1], 16)
            excluded.update(range(lo, hi + 1))

    # Script numbers.
    numbers = dict(FIXED_SCRIPTS)
    free = (n for n in range(1, EXPECTED_SCRIPTS) if n not in FIXED_SCRIPTS.values())
    for name in sorted(first_seen, key=lambda s: first_seen[s]):
        if name not in numbers:
            numbers[name] = next(free)
    if len(numbers) != EXPECTED_SCRIPTS or sorted(numbers.values()) != list(range(EXPECTED_SCRIPTS)):
        sys.exit("expected %d scripts numbered 0..%d, found %d" % (
            EXPECTED_SCRIPTS, EXPECTED_SCRIPTS - 1, len(numbers)))

    # Property records, record 0 first.
    unassigned = (CATEGORIES.index("Cn"), 0, BIDI_CLASSES.index("ON"), WIDTHS.index("N"),
                  numbers["Unknown"], LINE_BREAKS.index("XX"))
    records = {unassigned: 0}
    record_of = []
    for cp in range(CODE_POINTS):
        key = (index_of(CATEGORIES, category[cp], "category"), combining[cp],
               index_of(BIDI_CLASSES, bidi[cp], "bidi class"), index_of(WIDTHS, width[cp], "width"),
               numbers[script[cp]], index_of(LINE_BREAKS, line_break[cp], "line-break class"))
        record_of.append(records.setdefault(key, len(records)))
    if len(records) != EXPECTED_RECORDS:
        sys.exit("%d property records, expected %d" % (len(records), EXPECTED_RECORDS))
    prop_top, prop_mid, prop_low = three_stages(record_of, 5, 3, "property")

    # Decompositions: offset 0 is the empty header.
    data = [0]
    offsets = {}
    decomposition_of = [0] * CODE_POINTS
    longest = 0
    for cp, (kind, mapping) in sorted(decomposition.items()):
        longest = max(longest, len(mapping))
        if (kind, mapping) not in offsets:
            offsets[(kind, mapping)] = len(data)
            data += [len(mapping) << 8 | kind] + utf16_units(mapping)
        decomposition_of[cp] = offsets[(kind, mapping)]
    if longest != LONGEST_DECOMPOSITION or len(data) > 65536:
        sys.exit("longest decomposition %d (expected %d), %d data units" % (
            longest, LONGEST_DECOMPOSITION, len(data)))
    dec_top, dec_mid, dec_low = three_stages(decomposition_of, 6, 4, "decomposition")

    compositions = sorted((mapping[0], mapping[1], cp) for cp, (kind, mapping) in decomposition.items()
                          if kind == 0 and len(mapping) == 2 and cp not in excluded)

    if len(mirrors) != EXPECTED_MIRRORS or len(brackets) != EXPECTED_BRACKETS:
        sys.exit("%d mirroring pairs and %d brackets, expected %d and %d" % (
            len(mirrors), len(brackets), EXPECTED_MIRRORS, EXPECTED_BRACKETS))
    if any(max(m) > 0xFFFF for m in mirrors) or any(max(b[:2]) > 0xFFFF for b in brackets):
        sys.exit("mirroring pairs and brackets must lie in the BMP")

    body = ["constexpr char kUnicodeVersion[] = \"%s\";" % UCD_VERSION, ""]
    body.append("// Script numbers:")
    by_number = sorted((n, s) for s, n in numbers.items())
    for i in range(0, len(by_number), 6):
        body.append("//  " + ", ".join("%d %s" % ns for ns in by_number[i:i + 6]))
    body.append("")
    body.append("// Decomposition types: 0 canonical, " +
                ", ".join("%d %s" % (i + 1, t) for i, t in enumerate(DECOMPOSITION_TAGS)) + ".")
    body.append("")
    body.append("// Property records: category, combining class, bidi class, width, script, line break.")
    body.append("constexpr UcdRecord kUcdRecords[%d] = {" % len(records))
    cells = ["{%d,%d,%d,%d,%d,%d}," % r for r in records]
    body += ["    " + "".join(cells[i:i + 8]) for i in range(0, len(cells), 8)]
    body.append("};")
    body.append("")
    body.append(array("std::uint8_t", "kPropertyStage1", prop_top, "Property block of code point >> 8."))
    body.append(array("std::uint16_t", "kPropertyStage2", prop_mid, "Blocks of 32: bits 3 to 7."))
    body.append(array("std::uint16_t", "kPropertyStage3", prop_low, "Blocks of 8: bits 0 to 2 give the record."))
    body.append(array("std::uint8_t", "kDecompositionStage1", dec_top, "Decomposition block of code point >> 10."))
    body.append(array("std::uint16_t", "kDecompositionStage2", dec_mid, "Blocks of 64: bits 4 to 9."))
    body.append(array("std::uint16_t", "kDecompositionStage3", dec_low,
                      "Blocks of 16: bits 0 to 3 give the offset in kDecompositionData."))
    body.append(array("std::uint16_t", "kDecompositionData", data,
                      "Header (length in code points << 8 | type), then the mapping in UTF-16."))
    body.append("// Canonical pairs that compose: first, second, composite; sorted by pair.")
    body.append("constexpr UcdComposition kCompositions[%d] = {" % len(compositions))
    cells = ["{0x%04X,0x%04X,0x%04X}," % c for c in compositions]
    body += ["    " + "".join(cells[i:i + 6]) for i in range(0, len(cells), 6)]
    body.append("};")
    body.append("")
    body.append("// Mirroring pairs: code point, mirroring glyph; sorted by code point.")
    body.append("constexpr UcdMirror kMirrors[%d] = {" % len(mirrors))
    cells = ["{0x%04X,0x%04X}," % m for m in mirrors]
    body += ["    " + "".join(cells[i:i + 8]) for i in range(0, len(cells), 8)]
    body.append("};")
    body.append("")
    body.append("// Paired brackets: code point, paired bracket, type (0 open, 1 close).")
    body.append("constexpr UcdBracket kBrackets[%d] = {" % len(brackets))
    cells = ["{0x%04X,0x%04X,%d}," % b for b in brackets]
    body += ["    " + "".join(cells[i:i + 8]) for i in range(0, len(cells), 8)]
    body.append("};")

    write_include(args.out, "unicode_data.inc", "gen_unicode_tables.py",
                  "Unicode Character Database %s: %d property records, %d compositions, %d mirroring "
                  "pairs, %d paired brackets." % (UCD_VERSION, len(records), len(compositions), len(mirrors),
                                                  len(brackets)),
                  inputs, "\n".join(body))


if __name__ == "__main__":
    main()
