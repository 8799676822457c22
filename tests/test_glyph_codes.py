"""How codes become characters and advances, against PDFium and pdftotext where
they agree: simple fonts read one byte per code whatever their /Encoding or
ToUnicode codespace says, codes that name no glyph give no character but keep
the advance PDFium gives them (in extraction and redaction alike), the symbol
fonts' built-in encodings for every code, text shown outside BT/ET, and
horizontal scaling in vertical writing."""
import ctypes
import unicodedata

import pytest

import tolvane_core
from pdfbuilder import stream_obj
from test_glyph_metrics import page_pdf, pdftotext, simple_font, text_of

TOLERANCE = 0.05


def pdfium_chars(data, page=0):
    """(character, origin x, origin y) of every character PDFium's text page
    holds, and its text."""
    import pypdfium2 as pdfium
    import pypdfium2.raw as raw
    doc = pdfium.PdfDocument(data)
    try:
        textpage = doc[page].get_textpage()
        out = []
        for i in range(textpage.count_chars()):
            x, y = ctypes.c_double(), ctypes.c_double()
            raw.FPDFText_GetCharOrigin(textpage, i, x, y)
            out.append((chr(raw.FPDFText_GetUnicode(textpage, i)), x.value, y.value))
        return out, textpage.get_text_range()
    finally:
        doc.close()


def pdfium_page_texts(data):
    import pypdfium2 as pdfium
    doc = pdfium.PdfDocument(data)
    try:
        return [doc[i].get_textpage().get_text_range() for i in range(len(doc))]
    finally:
        doc.close()


def our_chars(data, page=0):
    """(character, origin x, bbox) of every character the module reads."""
    raw = tolvane_core.Document(data).get_rawdict(page)
    return [(ch["c"], ch["origin"][0], ch["bbox"]) for block in raw["blocks"] for line in block.get("lines", [])
            for span in line["spans"] for ch in span["chars"]]


def peers_text(data):
    """The text both peers read, white space taken out; fails when they differ.
    PDFium's text keeps the control codes a font shows as they are: they are
    taken out."""
    _, theirs = pdfium_chars(data)
    ours = "".join(c for c in "".join(theirs.split()) if unicodedata.category(c) != "Cc")
    assert "".join(pdftotext(data).split()) == ours
    return ours


# --- Simple fonts read one byte per code ----------------------------------------------

TWO_BYTE_TOUNICODE = stream_obj(
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
    "endcodespacerange 7 beginbfchar <0018> <004A> <0019> <006F> <001A> <0075> <001B> <0072> <001C> <006E> "
    "<001D> <0061> <001E> <006C> endbfchar endcmap end end")


@pytest.mark.parametrize("font", [
    simple_font("Arial", "/Encoding /Identity-H /ToUnicode 11 0 R", subtype="TrueType"),
    simple_font("Arial", "/Encoding/Identity-H /ToUnicode 11 0 R", subtype="TrueType"),
    simple_font("Arial", "/ToUnicode 11 0 R", subtype="TrueType"),
    simple_font("Helvetica", "/Encoding /Identity-H /ToUnicode 11 0 R"),
])
def test_simple_fonts_read_one_byte_per_code(font):
    data = page_pdf({"F1": 10}, "BT /F1 20 Tf 72 700 Td <18191a1b1c1d1e> Tj ET", [(10, font), (11, TWO_BYTE_TOUNICODE)])
    assert peers_text(data) == "Journal"
    assert text_of(data).strip() == "Journal"
    # One glyph per byte, each with its own advance.
    assert len({round(x, 2) for _, x, _ in our_chars(data)}) == 7


# --- Codes that name no glyph -----------------------------------------------------------

WIN_ANSI = "/Encoding /WinAnsiEncoding"


@pytest.mark.parametrize("base,extra,shown", [
    # Zero bytes between letters: two-byte text shown in a simple font.
    ("Helvetica", WIN_ANSI, "<0044004500460047>"),
    ("Times-Roman", WIN_ANSI, "<0044004500460047>"),
    ("Courier", WIN_ANSI, "<0044004500460047>"),
    # Controls and codes the encoding leaves empty; a /Differences .notdef.
    ("Helvetica", WIN_ANSI, "<41014102411F41>"),
    ("Helvetica", "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [66 /.notdef] >>", "<41424142>"),
    # The Latin faces' own encoding leaves 0x80-0x9F empty.
    ("Courier-Bold", "", "<4100418041>"),
    # Symbol's codes 0x80-0x9F.
    ("Symbol", "", "<41804190419F41>"),
    ("ZapfDingbats", "", "<41004101417F41>"),
])
def test_codes_without_a_glyph_give_no_character_but_keep_their_advance(base, extra, shown):
    data = page_pdf({"F1": 10}, "BT /F1 50 Tf 72 700 Td %s Tj ET" % shown, [(10, simple_font(base, extra))])
    expected = peers_text(data)
    assert "".join(text_of(data).split()) == expected
    # Each character where PDFium places it: the codes without a glyph
    # advance the pen as PDFium's do.
    theirs = [(c, x) for c, x, _ in pdfium_chars(data)[0] if c in expected]
    ours = [(c, x) for c, x, _ in our_chars(data)]
    assert [c for c, _ in ours] == [c for c, _ in theirs]
    for (_, a), (_, b) in zip(ours, theirs):
        assert abs(a - b) <= TOLERANCE, (ours, theirs)


@pytest.mark.parametrize("base", ["Helvetica", "Times-Roman", "Courier", "Helvetica-BoldOblique"])
def test_a_tab_in_a_standard_font_advances_as_pdfium_and_reads_as_a_space(base):
    data = page_pdf({"F1": 10}, "BT /F1 50 Tf 72 700 Td (A\tB) Tj ET", [(10, simple_font(base, WIN_ANSI))])
    theirs = [(c, x) for c, x, _ in pdfium_chars(data)[0]]
    ours = [(c, x) for c, x, _ in our_chars(data)]
    assert [c for c, _ in theirs] == [theirs[0][0], "\t", theirs[2][0]]
    assert [c for c, _ in ours] == [theirs[0][0], " ", theirs[2][0]]
    assert abs(ours[2][1] - theirs[2][1]) <= TOLERANCE


def test_redaction_finds_a_glyph_after_a_tab_where_it_is_drawn():
    import pypdfium2 as pdfium
    data = page_pdf({"F1": 10}, "BT /F1 50 Tf 72 700 Td (A\tBCD) Tj ET", [(10, simple_font("Helvetica", WIN_ANSI))])
    doc = pdfium.PdfDocument(data)
    try:
        textpage = doc[0].get_textpage()
        left, bottom, right, top = textpage.get_charbox(2)
        assert textpage.get_text_range(2, 1) == "B"
    finally:
        doc.close()
    # Top-left coordinates of the page, 792 pt high.
    out = tolvane_core.Document(data).redact_pages_bytes({0: [[left, 792 - top, right, 792 - bottom]]})
    text = "".join(pdfium_chars(out)[1].split())
    assert text == "ACD"
    assert "".join(text_of(out).split()) == "ACD"


# --- The symbol fonts' built-in encodings -------------------------------------------------

def every_code_pdf(base):
    """One page per code 0..255, each showing that code alone in base."""
    from pdfbuilder import PdfBuilder
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(3, simple_font(base))
    kids = []
    for code in range(256):
        b.add(10 + 2 * code, "<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
              % (11 + 2 * code))
        b.add(11 + 2 * code, stream_obj("BT /F1 20 Tf 72 700 Td <%02X> Tj ET" % code))
        kids.append(10 + 2 * code)
    b.add(2, "<< /Type /Pages /Kids [%s] /Count 256 /MediaBox [0 0 612 792] >>" % " ".join("%d 0 R" % k for k in kids))
    return b.build()


@pytest.mark.parametrize("base", ["Symbol", "ZapfDingbats"])
def test_symbol_fonts_read_every_code_as_pdfium_does(base):
    data = every_code_pdf(base)
    doc = tolvane_core.Document(data)
    theirs = pdfium_page_texts(data)
    differ = {}
    for code in range(256):
        ours = doc.get_text_plain(code).strip()
        if ours != theirs[code].strip():
            differ[hex(code)] = (ours, theirs[code])
    assert differ == {}


# --- Text shown outside BT and ET ---------------------------------------------------------

@pytest.mark.parametrize("content", [
    "/F1 12 Tf 1 0 0 1 72 700 cm ($0 00) Tj",
    "/F1 12 Tf 1 0 0 1 72 700 cm [($0) -250 (00)] TJ",
    "BT /F1 12 Tf 72 700 Td (A) Tj ET (B) Tj",
    "BT /F1 12 Tf 72 700 Td (A) Tj ET [(B) -500 (C)] TJ BT 72 600 Td (D) Tj ET",
])
def test_text_shown_outside_a_text_object_is_read(content):
    data = page_pdf({"F1": 10}, content, [(10, simple_font("Helvetica", WIN_ANSI))])
    expected = peers_text(data)
    assert expected
    assert "".join(text_of(data).split()) == expected
    theirs = [(c, x) for c, x, _ in pdfium_chars(data)[0] if not c.isspace()]
    ours = [(c, x) for c, x, _ in our_chars(data) if not c.isspace()]
    assert [c for c, _ in ours] == [c for c, _ in theirs]
    for (_, a), (_, b) in zip(ours, theirs):
        assert abs(a - b) <= TOLERANCE, (ours, theirs)


# --- Horizontal scaling in vertical writing -----------------------------------------------

@pytest.mark.parametrize("scaling", [100, 50, 200])
def test_horizontal_scaling_narrows_vertical_glyphs(scaling):
    data = page_pdf({"F1": 10}, "BT /F1 36 Tf %d Tz 200 700 Td <00020003> Tj ET" % scaling,
                    [(10, "<< /Type /Font /Subtype /Type0 /BaseFont /CIDTest /Encoding /Identity-V "
                          "/DescendantFonts [11 0 R] >>"),
                     (11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CIDTest /CIDSystemInfo << /Registry "
                          "(Adobe) /Ordering (Japan1) /Supplement 6 >> /FontDescriptor 14 0 R /DW 1000 >>"),
                     (14, "<< /Type /FontDescriptor /FontName /CIDTest /Flags 4 /Ascent 880 /Descent -120 "
                          "/FontBBox [0 -120 1000 880] /ItalicAngle 0 /StemV 80 /CapHeight 700 >>")])
    chars = our_chars(data)
    assert len(chars) == 2
    width = 36 * scaling / 100
    theirs = pdfium_chars(data)[0]
    for (_, x, (x0, _, x1, _)), (_, their_x, _) in zip(chars, theirs):
        # Centred on the pen's x, as wide as the scaled em; the origin moved
        # by half the scaled width, where PDFium puts it.
        assert abs((x1 - x0) - width) <= TOLERANCE
        assert abs((x0 + x1) / 2 - 200) <= TOLERANCE
        assert abs(x - their_x) <= TOLERANCE
    # Vertical advances are not scaled: one em down each.
    assert abs((chars[1][2][1] - chars[0][2][1]) - 36) <= TOLERANCE


# --- Right-to-left lines drawn in pieces ----------------------------------------------------

HEBREW = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, \u05d6\u05d4\u05d5 \u05de\u05e1\u05de\u05da " \
         "\u05d1\u05d3\u05d9\u05e7\u05d4"


def hebrew_line_pdf(order, spaces=True):
    """HEBREW set right to left on one baseline: each word's letters drawn left
    to right in a Hebrew font, its spaces and comma in a Latin one. order:
    "logical" draws the pieces in reading order, "words first" draws all the
    words, then the spaces and the comma."""
    import re
    letters = sorted({c for c in HEBREW if "\u05d0" <= c <= "\u05ea"})
    code = {c: i + 1 for i, c in enumerate(letters)}
    tounicode = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
                 "endcodespacerange %d beginbfchar %s endbfchar endcmap end end"
                 % (len(code), " ".join("<%02X> <%04X>" % (v, ord(c)) for c, v in code.items())))
    size, x = 12, 400.0
    words, marks = [], []
    for token in re.findall("[\u05d0-\u05ea]+|[ ,]", HEBREW):
        if token in " ,":
            x -= 0.278 * size
            marks.append((x, "/F2 %d Tf 1 0 0 1 %.2f 700 Tm (%s) Tj" % (size, x, token)))
        else:
            x -= 0.55 * size * len(token)
            shown = "".join("%02X" % code[c] for c in reversed(token))
            words.append((x, "/F1 %d Tf 1 0 0 1 %.2f 700 Tm <%s> Tj" % (size, x, shown)))
    pieces = sorted(words + marks, key=lambda p: -p[0]) if order == "logical" else words + marks
    if not spaces:
        pieces = words
    content = "".join("BT %s ET\n" % p[1] for p in pieces)
    return page_pdf({"F1": 10, "F2": 12}, content, [
        (10, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 1 /LastChar %d /Widths [%s] "
             "/ToUnicode 11 0 R >>" % (len(code), " ".join(["550"] * len(code)))),
        (11, stream_obj(tounicode)),
        (12, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FirstChar 32 "
             "/LastChar 44 /Widths [278 0 0 0 0 0 0 0 0 0 0 0 278] >>"),
    ])


@pytest.mark.parametrize("order", ["logical", "words first"])
def test_a_right_to_left_line_drawn_in_pieces_reads_as_one_line(order):
    data = hebrew_line_pdf(order)
    assert pdfium_chars(data)[1] == HEBREW
    assert " ".join(text_of(data).split()) == HEBREW


def test_right_to_left_words_drawn_apart_without_spaces_keep_their_gaps():
    data = hebrew_line_pdf("words first", spaces=False)
    assert " ".join(text_of(data).split()) == HEBREW.replace(",", "")
