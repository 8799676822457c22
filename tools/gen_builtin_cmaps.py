"""Generates the 25 built-in CMaps compiled into the module.

Sources:
- the CMap resources of Debian's poppler-data package (cMap/): the four
  CID-to-Unicode CMaps Adobe-{CNS1,GB1,Japan1,Korea1}-UCS2, Identity-H,
  Identity-V and the Unicode-to-CID CMaps Uni{CNS,GB,JIS,KS}-{UCS2,UTF16}-{H,V}
  and UniJIS-UCS2-HW-{H,V}, each compiled whole from its own file (a CMap's
  usecmap base is recorded, never merged in);
- TrueType-UCS2: the 258 glyph names of the standard Macintosh glyph order
  (the base set of a format 1 'post' table, from Debian's libfont-ttf-perl)
  mapped through the glyph list of Debian's aglfn package.

Each CMap is stored as ranges of consecutive codes with consecutive values,
plus code-to-sequence entries for codes that map to several values.

Writes src/fonts/generated/builtin_cmaps_data.inc.

Also generates the predefined code-to-CID CMaps of ISO 32000-1 (Table 118)
that are not among the built-in CMaps, from the same poppler-data files, with
the character collection each names in its CIDSystemInfo; a row of that table
points at the built-in record where the CMap is one of the 25. Writes
src/fonts/generated/predefined_cmaps_data.inc.
"""

import re
import sys

from gen_common import Inputs, c_string, number_rows, output_dir, read_glyph_list, write_include

POPPLER = "poppler-data"

# (name, path suffix in poppler-data); TrueType-UCS2 is built from the glyph order.
CMAPS = [
    ("Adobe-CNS1-UCS2", "/cMap/Adobe-CNS1/Adobe-CNS1-UCS2"),
    ("Adobe-GB1-UCS2", "/cMap/Adobe-GB1/Adobe-GB1-UCS2"),
    ("Adobe-Japan1-UCS2", "/cMap/Adobe-Japan1/Adobe-Japan1-UCS2"),
    ("Adobe-Korea1-UCS2", "/cMap/Adobe-Korea1/Adobe-Korea1-UCS2"),
    ("Identity-H", "/poppler/cMap/Identity-H"),
    ("Identity-V", "/poppler/cMap/Identity-V"),
    ("TrueType-UCS2", None),
    ("UniCNS-UCS2-H", "/cMap/Adobe-CNS1/UniCNS-UCS2-H"),
    ("UniCNS-UCS2-V", "/cMap/Adobe-CNS1/UniCNS-UCS2-V"),
    ("UniCNS-UTF16-H", "/cMap/Adobe-CNS1/UniCNS-UTF16-H"),
    ("UniCNS-UTF16-V", "/cMap/Adobe-CNS1/UniCNS-UTF16-V"),
    ("UniGB-UCS2-H", "/cMap/Adobe-GB1/UniGB-UCS2-H"),
    ("UniGB-UCS2-V", "/cMap/Adobe-GB1/UniGB-UCS2-V"),
    ("UniGB-UTF16-H", "/cMap/Adobe-GB1/UniGB-UTF16-H"),
    ("UniGB-UTF16-V", "/cMap/Adobe-GB1/UniGB-UTF16-V"),
    ("UniJIS-UCS2-H", "/cMap/Adobe-Japan1/UniJIS-UCS2-H"),
    ("UniJIS-UCS2-V", "/cMap/Adobe-Japan1/UniJIS-UCS2-V"),
    ("UniJIS-UCS2-HW-H", "/cMap/Adobe-Japan1/UniJIS-UCS2-HW-H"),
    ("UniJIS-UCS2-HW-V", "/cMap/Adobe-Japan1/UniJIS-UCS2-HW-V"),
    ("UniJIS-UTF16-H", "/cMap/Adobe-Japan1/UniJIS-UTF16-H"),
    ("UniJIS-UTF16-V", "/cMap/Adobe-Japan1/UniJIS-UTF16-V"),
    ("UniKS-UCS2-H", "/cMap/Adobe-Korea1/UniKS-UCS2-H"),
    ("UniKS-UCS2-V", "/cMap/Adobe-Korea1/UniKS-UCS2-V"),
    ("UniKS-UTF16-H", "/cMap/Adobe-Korea1/UniKS-UTF16-H"),
    ("UniKS-UTF16-V", "/cMap/Adobe-Korea1/UniKS-UTF16-V"),
]

# The predefined CMaps of ISO 32000-1 Table 118 other than Identity-H and
# Identity-V, by collection; "*" marks the ones among the built-in CMaps.
PREDEFINED = {
    "Adobe-GB1": ["GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H",
                  "GBKp-EUC-V", "GBK2K-H", "GBK2K-V", "*UniGB-UCS2-H", "*UniGB-UCS2-V", "*UniGB-UTF16-H",
                  "*UniGB-UTF16-V"],
    "Adobe-CNS1": ["B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H",
                   "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V", "*UniCNS-UCS2-H", "*UniCNS-UCS2-V", "*UniCNS-UTF16-H",
                   "*UniCNS-UTF16-V"],
    "Adobe-Japan1": ["83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H",
                     "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V",
                     "*UniJIS-UCS2-H", "*UniJIS-UCS2-V", "*UniJIS-UCS2-HW-H", "*UniJIS-UCS2-HW-V",
                     "*UniJIS-UTF16-H", "*UniJIS-UTF16-V"],
    "Adobe-Korea1": ["KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V",
                     "KSCpc-EUC-H", "*UniKS-UCS2-H", "*UniKS-UCS2-V", "*UniKS-UTF16-H", "*UniKS-UTF16-V"],
}

MAX_CODESPACE_SLOTS = 40

TOKEN = re.compile(rb"%[^\r\n]*|\((?:\\.|[^\\)])*\)|<<|>>|<[^<>]*>|[\[\]{}]|[^\s%()<>\[\]{}]+")


class CMap:
    def __init__(self, name):
        self.name = name
        self.base = ""
        self.wmode = 0
        self.codespace = []  # (byte count, low, high)
        self.values = {}  # code -> list of values
        self.registry = ""
        self.ordering = ""


def hex_code(token):
    digits = token[1:-1].decode("ascii")
    if not digits or len(digits) % 2 or len(digits) > 8:
        sys.exit("bad code token %r" % token)
    return len(digits) // 2, int(digits, 16)


def utf16_values(token):
    digits = token[1:-1].decode("ascii")
    if not digits or len(digits) % 4:
        sys.exit("bad destination %r" % token)
    units = [int(digits[i:i + 4], 16) for i in range(0, len(digits), 4)]
    values, i = [], 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u < 0xDC00 and i + 1 < len(units) and 0xDC00 <= units[i + 1] < 0xE000:
            values.append(0x10000 + ((u - 0xD800) << 10) + units[i + 1] - 0xDC00)
            i += 2
        elif 0xD800 <= u < 0xE000:
            sys.exit("unpaired surrogate in %r" % token)
        else:
            values.append(u)
            i += 1
    return values


def parse_cmap(name, data):
    tokens = [t for t in TOKEN.findall(data) if not t.startswith(b"%")]
    cmap = CMap(name)
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        if tok == b"usecmap":
            cmap.base = tokens[i - 1].decode("ascii").lstrip("/")
        elif tok == b"/WMode":
            cmap.wmode = int(tokens[i + 1])
        elif tok in (b"/Registry", b"/Ordering") and tokens[i + 1].startswith(b"("):
            setattr(cmap, tok[1:].decode("ascii").lower(), tokens[i + 1][1:-1].decode("ascii"))
        elif tok == b"/CMapName" and tokens[i + 1].decode("ascii") != "/" + name:
            sys.exit("%s: the file names itself %r" % (name, tokens[i + 1]))
        elif tok == b"begincodespacerange":
            i += 1
            while tokens[i] != b"endcodespacerange":
                (n1, low), (n2, high) = hex_code(tokens[i]), hex_code(tokens[i + 1])
                if n1 != n2:
                    sys.exit("%s: codespace ends of different lengths" % name)
                cmap.codespace.append((n1, low, high))
                i += 2
        elif tok in (b"beginbfchar", b"begincidchar"):
            end = b"end" + tok[5:]
            i += 1
            while tokens[i] != end:
                _, code = hex_code(tokens[i])
                dest = tokens[i + 1]
                cmap.values[code] = utf16_values(dest) if dest.startswith(b"<") else [int(dest)]
                i += 2
        elif tok in (b"beginbfrange", b"begincidrange"):
            end = b"end" + tok[5:]
            i += 1
            while tokens[i] != end:
                (_, low), (_, high) = hex_code(tokens[i]), hex_code(tokens[i + 1])
                dest = tokens[i + 2]
                if dest.startswith(b"<"):
                    first = utf16_values(dest)
                    if len(first) != 1:
                        sys.exit("%s: range destination %r is not one value" % (name, dest))
                    first = first[0]
                elif re.fullmatch(rb"\d+", dest):
                    first = int(dest)
                else:
                    sys.exit("%s: unexpected range destination %r" % (name, dest))
                for code in range(low, high + 1):
                    cmap.values[code] = [first + code - low]
                i += 3
        i += 1
    return cmap


def truetype_ucs2(inputs, glyphs):
    source = inputs.package_file("libfont-ttf-perl", "/Font/TTF/Post.pm").decode("latin-1")
    match = re.search(r"@base_set\s*=\s*qw\(([^)]*)\)", source)
    if not match:
        sys.exit("Post.pm: no base set")
    order = match.group(1).split()
    if len(order) != 258 or order[:4] != [".notdef", ".null", "nonmarkingreturn", "space"]:
        sys.exit("Post.pm: the base set is not the 258-glyph Macintosh order")
    cmap = CMap("TrueType-UCS2")
    cmap.codespace.append((2, 0, 0xFFFF))
    for index, glyph in enumerate(order):
        if glyph in glyphs:
            cmap.values[index] = [glyphs[glyph]]
    return cmap


def compile_lists(cmap):
    """Ranges of consecutive codes with consecutive single values, split into the
    16-bit and the wide list, and the code-to-sequence entries with their pool."""
    ranges, wide, multi, pool = [], [], [], []
    run = None  # [low, high, first value]

    def close():
        if run:
            last_value = run[2] + run[1] - run[0]
            (wide if run[1] > 0xFFFF or last_value > 0xFFFF else ranges).append(tuple(run))

    for code in sorted(cmap.values):
        values = cmap.values[code]
        if len(values) != 1:
            multi.append((code, len(pool)))
            pool.append(len(values))
            pool.extend(values)
            continue
        value = values[0]
        if run and code == run[1] + 1 and value == run[2] + code - run[0]:
            run[1] = code
            continue
        close()
        run = [code, code, value]
    close()
    return ranges, wide, multi, pool


def identifier(name):
    return "k" + re.sub(r"[^A-Za-z0-9]", "_", name)


def emit(cmap, inline=True):
    """The arrays of one CMap and its CompiledCMap: as the initializer of a row
    of the built-in table (inline), or as a named constant."""
    ranges, wide, multi, pool = compile_lists(cmap)
    if len(cmap.codespace) > MAX_CODESPACE_SLOTS:
        sys.exit("%s: more than %d codespace ranges" % (cmap.name, MAX_CODESPACE_SLOTS))
    ident = identifier(cmap.name)
    lines = ["// %s: %d codes, %d ranges, %d wide ranges, %d sequences." %
             (cmap.name, len(cmap.values), len(ranges), len(wide), len(multi))]
    fields = []

    def array(suffix, ctype, numbers):
        if not numbers:
            fields.append("{}")
            return
        lines.append("constexpr %s %s%s[] = {" % (ctype, ident, suffix))
        lines.append(number_rows(numbers, per_line=24))
        lines.append("};")
        fields.append(ident + suffix)

    if cmap.codespace:
        cells = ", ".join("{%d, 0x%X, 0x%X}" % r for r in cmap.codespace)
        lines.append("constexpr CompiledCodespaceRange %sCodespace[] = {%s};" % (ident, cells))
        fields.append(ident + "Codespace")
    else:
        fields.append("{}")
    array("Ranges", "std::uint16_t", [n for r in ranges for n in r])
    array("WideRanges", "std::uint32_t", [n for r in wide for n in r])
    array("MultiEntries", "std::uint32_t", [n for m in multi for n in m])
    array("ValuePool", "std::int32_t", pool)
    record = "{%s, %s, %d, %s}" % (c_string(cmap.name), c_string(cmap.base), cmap.wmode, ", ".join(fields))
    if not inline:
        lines.append("constexpr CompiledCMap %s = %s;" % (ident, record))
        return "\n".join(lines), None
    return "\n".join(lines), "    {%s, %s}," % (c_string(cmap.name), record)


def predefined(builtin_names):
    """The predefined CMaps that are not built in, and the rows of the table of
    every predefined CMap."""
    inputs = Inputs()
    blocks, rows = [], []
    for collection, names in PREDEFINED.items():
        ordering = collection.split("-", 1)[1]
        for name in names:
            if name.startswith("*"):
                name = name[1:]
                rows.append("    {%s, %s, &builtin_cmap_table[%d].cmap}," %
                            (c_string(name), c_string(collection), builtin_names.index(name)))
                continue
            cmap = parse_cmap(name, inputs.package_file(POPPLER, "/cMap/%s/%s" % (collection, name)))
            if (cmap.registry, cmap.ordering) != ("Adobe", ordering):
                sys.exit("%s: collection %s-%s, expected %s" % (name, cmap.registry, cmap.ordering, collection))
            block, _ = emit(cmap, inline=False)
            blocks.append(block)
            rows.append("    {%s, %s, &%s}," % (c_string(name), c_string(collection), identifier(name)))
    body = "\n\n".join(blocks)
    body += "\n\nconst PredefinedCMapRow predefined_cmap_table[%d] = {\n%s\n};\n" % (len(rows), "\n".join(rows))
    return inputs, body


def main():
    out = output_dir()
    inputs = Inputs()
    glyphs = read_glyph_list(inputs)
    cmaps = []
    for name, suffix in CMAPS:
        if suffix is None:
            cmaps.append(truetype_ucs2(inputs, glyphs))
        else:
            cmaps.append(parse_cmap(name, inputs.package_file(POPPLER, suffix)))

    blocks, rows = [], []
    for cmap in cmaps:
        block, row = emit(cmap)
        blocks.append(block)
        rows.append(row)
    body = "\n\n".join(blocks)
    body += "\n\nconst BuiltinCMapRow builtin_cmap_table[%d] = {\n%s\n};\n" % (len(rows), "\n".join(rows))
    write_include(out, "builtin_cmaps_data.inc", "gen_builtin_cmaps.py",
                  "The built-in CMaps: ranges are (low code, high code, first value) triples,\n"
                  "// multi entries (code, pool index) pairs, the pool count-prefixed sequences.",
                  inputs, body)
    predefined_inputs, predefined_body = predefined([cmap.name for cmap in cmaps])
    write_include(out, "predefined_cmaps_data.inc", "gen_builtin_cmaps.py",
                  "The predefined code-to-CID CMaps that are not built-in CMaps, in the form of the\n"
                  "// built-in ones, and the table of every predefined CMap with its collection.\n"
                  "// Included after builtin_cmaps_data.inc.",
                  predefined_inputs, predefined_body)


if __name__ == "__main__":
    main()
