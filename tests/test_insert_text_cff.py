"""Text set in OpenType CFF fonts (Cantarell, Nimbus Sans), which are embedded
as subsets: every glyph the shaper draws is in the subset, also the ones it
reaches by composing decomposed text, by a ligature or by mirroring a bracket
in a right-to-left run. Checked by the glyph ids the page shows (none is 0)
and by PDFium's pixels (ink where each glyph and each accent is)."""
import json
import pathlib
import re
import shutil
import struct
import unicodedata
import zlib

import pytest

import tolvane_core
from pdfbuilder import simple_pdf

FONT_FILES = {
    "Cantarell-Regular.otf": "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
    "NimbusSans-Regular.otf": "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "DejaVuSans.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
}
SIZE = 24
SCALE = 3


def nfd(text):
    return unicodedata.normalize("NFD", text)


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fonts")
    for name, source in FONT_FILES.items():
        shutil.copy(source, folder / name)
    return str(folder)


def _shown_codes(pdf):
    """(font resource name, code) of every glyph the page's new text shows."""
    shown = []
    for m in re.finditer(rb"(?<!end)stream\r?\n", pdf):
        try:
            data = zlib.decompressobj().decompress(pdf[m.end():])
        except zlib.error:
            continue
        if b"BT" not in data or b" Tf" not in data:
            continue
        font = None
        for token in re.finditer(rb"/(\S+) [\d.]+ Tf|<([0-9A-F]+)>", data):
            if token.group(1):
                font = token.group(1).decode()
            else:
                codes = token.group(2)
                shown += [(font, int(codes[i:i + 4], 16)) for i in range(0, len(codes), 4)]
    return shown


def _ink(pixels, box):
    """True when a pixel inside the top-down box (points) is dark."""
    width, height, stride, samples = pixels
    x0, y0, x1, y1 = (int(round(v * SCALE)) for v in box)
    for y in range(max(y0, 0), min(y1, height)):
        row = samples[y * stride:(y + 1) * stride]
        for x in range(max(x0, 0), min(x1, width)):
            if min(row[4 * x:4 * x + 3]) < 128:
                return True
    return False


# Each row: a text in a CFF font whose drawn glyphs are not those of its
# code points (Nimbus Sans has the accented letters but no combining marks:
# it is chosen for decomposed text all the same). The marks' bands: above marks sit above the base letter's
# x-height (its cap height for capitals), below marks under the baseline.
ROWS = [
    ("NFD Latin", "Cantarell", nfd("\u00c9l\u00e8ve d\u00e9j\u00e0 \u00e0 l'\u00e9cole")),
    ("NFD Latin", "Nimbus Sans", nfd("\u00c9l\u00e8ve d\u00e9j\u00e0 \u00e0 l'\u00e9cole")),
    ("NFD Vietnamese", "Cantarell", nfd("Ng\u01b0\u1eddi Vi\u1ec7t Nam")),
    ("ligatures", "Nimbus Sans", "office affluent"),
    ("ligatures", "Cantarell", "office affluent"),
    # The opening bracket sits in the right-to-left run: it is drawn with the
    # closing bracket's glyph, which the text has nowhere else.
    ("bracket mirrored right to left", "Nimbus Sans", "\u05e9\u05dc\u05d5\u05dd (abc"),
]


@pytest.mark.parametrize("label, family, text", ROWS, ids=["%s in %s" % r[:2] for r in ROWS])
def test_every_drawn_glyph_is_in_the_subset(fonts, label, family, text):
    task = {"text": text, "rect": [40, 60, 560, 120], "size": SIZE, "color": [0, 0, 0], "font_family": family}
    out = tolvane_core.Document(simple_pdf([{"content": ""}])).insert_text_to_pages_json(
        json.dumps({"0": [task]}), fonts)
    doc = tolvane_core.Document(out)

    # Glyph ids: the CFF font's codes are its subset's glyph ids.
    basenames = doc.get_page_font_basenames(0)
    assert any(base.startswith(family.replace(" ", "")) for base in basenames.values()), basenames
    cff = {name for name, base in basenames.items() if not base.startswith("DejaVu")}
    shown = [code for font, code in _shown_codes(out) if font in cff]
    assert shown and 0 not in shown, (basenames, _shown_codes(out))
    assert doc.get_text_plain(0).strip() == text or label.startswith("bracket")

    page = doc.render_page(0, scale=SCALE)
    pixels = (page["width"], page["height"], page["stride"], page["samples"])
    chars = [c for b in doc.get_rawdict(0)["blocks"] for line in b.get("lines", []) for s in line["spans"]
             for c in s["chars"]]
    assert "".join(c["c"] for c in chars).replace(" ", "") == text.replace(" ", "") or label.startswith("bracket")
    base = None
    for c in chars:
        x0, _, x1, _ = c["bbox"]
        baseline = c["origin"][1]
        if unicodedata.combining(c["c"]) == 0:
            base = c
            if not c["c"].isspace() and x1 > x0:
                # Every glyph has ink across its advance (a ligature's
                # further letters have none of their own).
                assert _ink(pixels, (x0, baseline - SIZE, x1, baseline + 0.3 * SIZE)), (label, c)
            continue
        bx0, _, bx1, _ = base["bbox"]
        cls = unicodedata.combining(c["c"])
        if cls == 230:
            top = 0.72 if base["c"].isupper() else 0.56
            band = (bx0, baseline - 1.05 * SIZE, bx1, baseline - top * SIZE)
        elif cls == 220:
            band = (bx0, baseline + 0.04 * SIZE, bx1, baseline + 0.35 * SIZE)
        else:
            continue  # a horn or hook attached to the letter
        assert _ink(pixels, band), (label, base["c"], c["c"])


# --- CID-keyed CFF fonts ---------------------------------------------------------------------
# Noto Sans CJK's faces are CID-keyed: each glyph has a CID in the font's
# charset. The content shows glyph ids as codes; readers that follow the PDF
# format (MuPDF) map a code as a CID through the charset, others (PDFium)
# take it as the glyph id: the same glyph only when each CID is its glyph id.

CJK_COLLECTION = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
CJK_ROWS = [
    ("Chinese", "\u4e2d\u6587\u5b57\u4f53\u663e\u793a\u6d4b\u8bd5"),
    ("Japanese", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059"),
    ("Korean", "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8 \ud45c\uc2dc"),
    ("Vietnamese", "Ti\u1ebfng Vi\u1ec7t c\u00f3 d\u1ea5u"),
]


def _first_face(collection):
    """The first face of a font collection as a font file of its own."""
    count, = struct.unpack(">I", collection[8:12])
    assert collection[:4] == b"ttcf" and count > 0
    face, = struct.unpack(">I", collection[12:16])
    tables, = struct.unpack(">H", collection[face + 4:face + 6])
    records = [struct.unpack(">4sIII", collection[face + 12 + 16 * k:face + 28 + 16 * k]) for k in range(tables)]
    head = collection[face:face + 12]
    directory, data = b"", b""
    start = 12 + 16 * tables
    for tag, checksum, offset, length in records:
        directory += struct.pack(">4sIII", tag, checksum, start + len(data), length)
        table = collection[offset:offset + length]
        data += table + b"\0" * (-len(table) % 4)
    return head + directory + data


def _cff_charset(program):
    """(CID-keyed, the CID of each glyph id) of OpenType CFF data."""
    tables = {}
    for k in range(struct.unpack(">H", program[4:6])[0]):
        tag, _, offset, length = struct.unpack(">4sIII", program[12 + 16 * k:28 + 16 * k])
        tables[tag] = program[offset:offset + length]
    cff = tables[b"CFF "]

    def index(at):
        count, = struct.unpack(">H", cff[at:at + 2])
        if count == 0:
            return [], at + 2
        size = cff[at + 2]
        offsets = [int.from_bytes(cff[at + 3 + size * i:at + 3 + size * (i + 1)], "big") for i in range(count + 1)]
        base = at + 2 + size * (count + 1)
        return [cff[base + offsets[i]:base + offsets[i + 1]] for i in range(count)], base + offsets[-1]

    _, at = index(cff[2])
    tops, _ = index(at)
    top, operands, i, d = {}, [], 0, tops[0]
    while i < len(d):
        b = d[i]
        if b <= 21:
            op = 1200 + d[i + 1] if b == 12 else b
            i += 2 if b == 12 else 1
            top[op], operands = operands, []
        elif b in (28, 29):
            n = 2 if b == 28 else 4
            operands.append(int.from_bytes(d[i + 1:i + 1 + n], "big", signed=True))
            i += 1 + n
        elif b == 30:
            i += 1
            while d[i] >> 4 != 15 and d[i] & 15 != 15:
                i += 1
            i += 1
            operands.append(0)
        elif b <= 246:
            operands.append(b - 139)
            i += 1
        else:
            operands.append((b - 247) * 256 + d[i + 1] + 108 if b <= 250 else -(b - 251) * 256 - d[i + 1] - 108)
            i += 2
    glyphs = len(index(top[17][0])[0])
    at = top[15][0]
    cids = [0]
    if cff[at] == 0:
        cids += [struct.unpack(">H", cff[at + 1 + 2 * g:at + 3 + 2 * g])[0] for g in range(glyphs - 1)]
    else:
        left = 1 if cff[at] == 1 else 2
        p = at + 1
        while len(cids) < glyphs:
            first, = struct.unpack(">H", cff[p:p + 2])
            cids += range(first, first + int.from_bytes(cff[p + 2:p + 2 + left], "big") + 1)
            p += 2 + left
    return 1230 in top, cids[:glyphs]


def _open_type_programs(pdf):
    """The embedded OpenType CFF programs of a file, by the BaseFont of the descriptor naming them."""
    programs = []
    for m in re.finditer(rb"/Subtype ?/OpenType", pdf):
        start = pdf.find(b"stream", m.end())
        start += 7 + (pdf[start + 6:start + 8] == b"\r\n")
        programs.append(zlib.decompress(pdf[start:pdf.find(b"endstream", start)]))
    return programs


def _to_unicode(pdf):
    """Code -> text of every ToUnicode map of the file."""
    out = {}
    for m in re.finditer(rb"(?<!end)stream\r?\n", pdf):
        try:
            data = zlib.decompressobj().decompress(pdf[m.end():])
        except zlib.error:
            continue
        if b"beginbfchar" in data:
            for code, text in re.findall(rb"<([0-9A-F]{4})> <([0-9A-F]*)>", data):
                out[int(code, 16)] = bytes.fromhex(text.decode()).decode("utf-16-be")
    return out


def _gray(samples, width, height, channels):
    return [samples[(y * width + x) * channels] for y in range(height) for x in range(width)], width


def _dark(image, box, scale):
    """Pixels darker than mid-grey inside the top-down box (points)."""
    pixels, width = image
    height = len(pixels) // width
    x0, y0, x1, y1 = (int(round(v * scale)) for v in box)
    return {(x, y) for y in range(max(y0, 0), min(y1, height)) for x in range(max(x0, 0), min(x1, width))
            if pixels[y * width + x] < 128}


def _near(pixels, others):
    """How many of the pixels have one of the others at most a pixel away."""
    return sum(any((x + dx, y + dy) in others for dx in (-1, 0, 1) for dy in (-1, 0, 1)) for x, y in pixels)


@pytest.fixture(scope="module")
def cjk_folders(tmp_path_factory):
    collection = pathlib.Path(CJK_COLLECTION).read_bytes()
    otf = tmp_path_factory.mktemp("cjk-otf")
    (otf / "NotoSansCJKjp-Regular.otf").write_bytes(_first_face(collection))
    ttc = tmp_path_factory.mktemp("cjk-ttc")
    (ttc / "NotoSansCJK-Regular.ttf").write_bytes(collection)  # a collection under a font file's name
    return {"otf": str(otf), "ttc renamed ttf": str(ttc)}


@pytest.mark.parametrize("kind", ["otf", "ttc renamed ttf"])
def test_cid_keyed_fonts_draw_the_same_glyphs_in_every_engine(cjk_folders, kind):
    pymupdf = pytest.importorskip("pymupdf")
    pdfium = pytest.importorskip("pypdfium2")
    request = {"0": [{"text": text, "rect": [40, 60 + 60 * k, 560, 110 + 60 * k], "size": SIZE, "color": [0, 0, 0]}
                     for k, (_, text) in enumerate(CJK_ROWS)]}
    pdf = simple_pdf([{"content": ""}])
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps(request), cjk_folders[kind])

    # One subset of the first face, small; every code it shows maps through
    # its charset (code = CID) to the glyph the font's cmap gives the code's
    # text, the glyph the shaper drew.
    programs = _open_type_programs(out)
    assert len(programs) == 1 and len(programs[0]) < 100000, [len(p) for p in programs]
    cid_keyed, cids = _cff_charset(programs[0])
    assert cid_keyed
    glyph_of_cid = {cid: glyph for glyph, cid in enumerate(cids)}
    font = pymupdf.Font(fontbuffer=programs[0])
    texts = _to_unicode(out)
    shown = {code for _, code in _shown_codes(out)}
    assert len(shown) >= len(set("".join(t for _, t in CJK_ROWS).replace(" ", "")))
    for code in shown:
        assert len(texts[code]) == 1, (code, texts[code])
        assert glyph_of_cid.get(code) == font.has_glyph(ord(texts[code])) != 0, (code, texts[code])

    # Every glyph drawn alike by MuPDF and PDFium.
    scale = 2
    page = pymupdf.open(stream=out)[0]
    pix = page.get_pixmap(matrix=pymupdf.Matrix(scale, scale), colorspace=pymupdf.csGRAY, alpha=False)
    mupdf_image = _gray(pix.samples, pix.width, pix.height, 1)
    bitmap = pdfium.PdfDocument(out)[0].render(scale=scale, grayscale=True)
    pdfium_image = _gray(bytes(bitmap.buffer), bitmap.width, bitmap.height, 1)
    assert (pix.width, pix.height) == (bitmap.width, bitmap.height)
    chars = [c for b in tolvane_core.Document(out).get_rawdict(0)["blocks"] for line in b.get("lines", [])
             for s in line["spans"] for c in s["chars"]]
    assert "".join(c["c"] for c in chars if not c["c"].isspace()) == "".join(t for _, t in CJK_ROWS).replace(" ", "")
    for c in chars:
        if c["c"].isspace():
            continue
        box = (c["bbox"][0], c["origin"][1] - SIZE, c["bbox"][2], c["origin"][1] + 0.3 * SIZE)
        theirs, ours = _dark(mupdf_image, box, scale), _dark(pdfium_image, box, scale)
        assert theirs and ours, (kind, c["c"], len(theirs), len(ours))
        # The engines place and smooth edges by up to a pixel apart.
        assert _near(theirs, ours) >= 0.95 * len(theirs) and _near(ours, theirs) >= 0.95 * len(ours), (kind, c["c"])
