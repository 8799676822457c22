"""Inserted text reads back as it was written: every code a page shows maps
through its font's ToUnicode map to exactly the text it draws, whatever
other tasks of the call, or of other pages, drew with the same glyphs.
Checked with pdftotext, PDFium (pypdfium2) and this module's own text."""
import json
import pathlib
import re
import shutil
import struct
import subprocess

import pytest

import tolvane_core
from conftest import require_tool
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj

NOTO = pathlib.Path("/usr/share/fonts/truetype/noto")
FONT_FILES = {
    "DejaVuSans.ttf": pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    "NotoSansHebrew-Regular.ttf": NOTO / "NotoSansHebrew-Regular.ttf",
    "NotoSansArabic-Regular.ttf": NOTO / "NotoSansArabic-Regular.ttf",
    "NotoSansThai-Regular.ttf": NOTO / "NotoSansThai-Regular.ttf",
    "NotoSansDevanagari-Regular.ttf": NOTO / "NotoSansDevanagari-Regular.ttf",
}
CJK_COLLECTION = pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")
# Embedding marks pdftotext puts around right-to-left lines.
BIDI_MARKS = re.compile("[\u200e\u200f\u202a-\u202e]")


def _first_face(collection):
    """The first font of a TrueType collection as a font file of its own: the
    pool reads .ttf and .otf files only."""
    data = collection.read_bytes()
    assert data[:4] == b"ttcf"
    offset = struct.unpack(">I", data[12:16])[0]
    count = struct.unpack(">H", data[offset + 4:offset + 6])[0]
    records = [struct.unpack(">4sIII", data[offset + 12 + 16 * i:offset + 28 + 16 * i]) for i in range(count)]
    out = bytearray(data[offset:offset + 12])
    body = bytearray()
    position = 12 + 16 * count
    for tag, checksum, start, length in records:
        out += struct.pack(">4sIII", tag, checksum, position + len(body), length)
        body += data[start:start + length] + b"\0" * (-length % 4)
    return bytes(out + body)


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fonts")
    for name, source in FONT_FILES.items():
        shutil.copy(source, folder / name)
    (folder / "NotoSansCJKjp-Regular.otf").write_bytes(_first_face(CJK_COLLECTION))
    return str(folder)


def _tool(name, *args):
    return subprocess.run([require_tool(name), *args], capture_output=True)


def _lines(text):
    return [line.strip() for line in BIDI_MARKS.sub("", text).replace("\r\n", "\n").split("\n") if line.strip()]


def _read_back(pdf, tmp_path, page):
    """The lines of a page as pdftotext, PDFium and this module read them."""
    import pypdfium2 as pdfium

    path = tmp_path / "read.pdf"
    path.write_bytes(pdf)
    poppler = _tool("pdftotext", "-f", str(page + 1), "-l", str(page + 1), str(path), "-").stdout.decode()
    document = pdfium.PdfDocument(pdf)
    try:
        text_page = document[page].get_textpage()
        pdfium_text = text_page.get_text_range()
    finally:
        document.close()
    own = tolvane_core.Document(pdf).get_text_plain(page)
    return {"pdftotext": _lines(poppler), "pdfium": _lines(pdfium_text), "own": _lines(own)}


# A line across the page first: PDFium takes a page of a few short lines
# for vertical writing.
HEADER = "Every line below reads back as it was written"


def _tasks(texts, family):
    return [{"text": t, "rect": [30, 40 + 50 * i, 560, 75 + 50 * i], "size": 20, "color": [0, 0, 0],
             "font_family": family if i else "DejaVu Sans"} for i, t in enumerate([HEADER] + texts)]


# Each row: two or more texts inserted in one call on one page, the later
# ones drawn with glyphs the earlier ones drew with another text. Readers
# named in "reordered" give the row's characters, but the order of some
# within a right-to-left cluster differs by their own reading rules (both
# pdftotext and PDFium turn the text of a ligature or of a base with its
# marks around in right-to-left lines; PDFium mirrors brackets of
# right-to-left runs and sorts glyphs by position); every reader reads the
# characters of each line exactly, none lost, none added or repeated.
ROWS = [
    ("brackets, then Latin", "DejaVu Sans", ["\u05d0(\u05d1)\u05d2", "f(x) = (a)"], {"pdfium"}),
    ("Hebrew with niqqud, then bare", "Noto Sans Hebrew",
     ["\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd", "\u05d5\u05b9", "\u05d5", "\u05e9\u05dc\u05d5\u05dd"],
     {"pdftotext", "pdfium"}),
    ("Arabic with harakat, then bare", "Noto Sans Arabic",
     ["\u0643\u0650\u062a\u064e\u0627\u0628\u064c", "\u0628\u0650", "\u0628", "\u0643\u062a\u0627\u0628"],
     {"pdftotext", "pdfium"}),
    ("Thai", "Noto Sans Thai", ["\u0e27\u0e31\u0e19", "\u0e27", "\u0e40\u0e01\u0e35\u0e48\u0e22\u0e27"], set()),
    ("Devanagari conjuncts", "Noto Sans Devanagari",
     ["\u0928\u093f\u0928", "\u0928", "\u0915\u094d\u0937\u093f"], set()),
    ("CJK with compatibility ideographs", "Noto Sans CJK JP", ["\u2f00", "\u4e00\u4e8c\u4e09"], set()),
    ("mixed directions in one line", "DejaVu Sans", ["abc \u05d3\u05d2\u05e9 xyz", "\u05d3\u05d2\u05e9"],
     {"pdftotext"}),
    ("a space and a tab", "DejaVu Sans", ["one\ttwo three"], set()),
]


@pytest.mark.parametrize("label, family, texts, reordered", ROWS, ids=[r[0] for r in ROWS])
def test_every_code_reads_back_as_its_text(fonts, tmp_path, label, family, texts, reordered):
    pdf = simple_pdf([{"content": ""}])
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps({"0": _tasks(texts, family)}), fonts)
    want = [HEADER] + [t.replace("\t", " ") for t in texts]
    for reader, lines in _read_back(out, tmp_path, 0).items():
        if reader in reordered:
            letters = [sorted(line.replace(" ", "")) for line in lines]
            assert letters == [sorted(w.replace(" ", "")) for w in want], (reader, lines)
        else:
            assert lines == want, (reader, lines)


def test_glyphs_shared_across_pages_read_as_each_page_drew_them(fonts, tmp_path):
    # A letter drawn with a mark on one page and alone on the next, a
    # compatibility ideograph before its unified twin, in one call.
    pages = [["\u0e27\u0e31", "\u2f00"], ["\u0e27", "\u4e00"]]
    pdf = simple_pdf([{"content": ""}, {"content": ""}])
    request = {str(p): [dict(t, font_family="") for t in _tasks(texts, "")] for p, texts in enumerate(pages)}
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps(request), fonts)
    for page, texts in enumerate(pages):
        for reader, lines in _read_back(out, tmp_path, page).items():
            assert lines == [HEADER] + texts, (reader, page, lines)


def test_a_glyph_that_stands_for_nothing_is_covered_by_its_cluster(fonts, tmp_path):
    # Thai sara am is shaped as two glyphs: the second stands for no text, and
    # the span around the cluster gives the cluster's text.
    pdf = simple_pdf([{"content": ""}])
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(
        json.dumps({"0": _tasks(["\u0e01\u0e33"], "Noto Sans Thai")}), fonts)
    for reader, lines in _read_back(out, tmp_path, 0).items():
        assert lines == [HEADER, "\u0e01\u0e33"], (reader, lines)


def test_controls_draw_nothing(fonts):
    doc = tolvane_core.Document(simple_pdf([{"content": ""}]))
    out = doc.insert_text_to_pages_json(json.dumps({"0": _tasks(["a\x01\x07b"], "DejaVu Sans")}), fonts)
    assert _lines(tolvane_core.Document(out).get_text_plain(0)) == [HEADER, "ab"]
