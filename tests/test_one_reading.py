"""A font reads the same wherever a page or a form names it, and every output
of a page is the same whatever was read before it, on one thread or on the
all-pages workers: glyphs placed where PDFium places them (origins within
0.05 pt), every form of a page read, replacement text advancing by its
font's widths."""
import ctypes
import json

import pytest

import tolvane_core
from pdfbuilder import PdfBuilder, stream_obj

TOLERANCE = 0.05


def pdfium_origins(data, page=0):
    """(character, x, y) of every character PDFium's text page holds that is
    not white space, y from the top of the unrotated page."""
    import pypdfium2 as pdfium
    import pypdfium2.raw as raw
    doc = pdfium.PdfDocument(data)
    try:
        height = doc[page].get_height()
        textpage = doc[page].get_textpage()
        out = []
        for i in range(textpage.count_chars()):
            c = chr(raw.FPDFText_GetUnicode(textpage, i))
            if c.isspace() or ord(c) < 32:
                continue
            x, y = ctypes.c_double(), ctypes.c_double()
            raw.FPDFText_GetCharOrigin(textpage, i, x, y)
            out.append((c, x.value, height - y.value))
        return out
    finally:
        doc.close()


def our_origins(data, page=0, doc=None):
    raw = (doc or tolvane_core.Document(data)).get_rawdict(page)
    return [(ch["c"], ch["origin"][0], ch["origin"][1]) for block in raw["blocks"] for line in block.get("lines", [])
            for span in line["spans"] for ch in span["chars"] if not ch["c"].isspace()]


def assert_origins_as_pdfium(data, page=0):
    ours = sorted(our_origins(data, page), key=lambda g: (round(g[2]), g[1]))
    theirs = sorted(pdfium_origins(data, page), key=lambda g: (round(g[2]), g[1]))
    assert [g[0] for g in ours] == [g[0] for g in theirs]
    for a, b in zip(ours, theirs):
        assert abs(a[1] - b[1]) <= TOLERANCE and abs(a[2] - b[2]) <= TOLERANCE, (a, b)


def two_pages(font, form_content, page_content, objects=()):
    """Page 0 draws a form whose own resources name font 20 as F2; page 1 names
    the same font as F1 itself."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /X0 7 0 R >> >> >>")
    b.add(4, stream_obj("/X0 Do"))
    b.add(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 20 0 R >> >> >>")
    b.add(6, stream_obj(page_content))
    b.add(7, stream_obj(form_content, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                      "/Resources << /Font << /F2 20 0 R >> >>"))
    b.add(20, font)
    for num, body in objects:
        b.add(num, body)
    return b.build()


# Fonts that a form's resources and a page's once read by rules of their own.
FONTS = {
    # Codes outside /FirstChar../LastChar take /MissingWidth, 0 without one.
    "outside the widths": ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 "
                           "/Widths [600 700] >>", (), "ABCDE FAB"),
    "outside the widths, /MissingWidth": ("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 65 "
                                          "/LastChar 66 /Widths [600 700] /FontDescriptor 21 0 R >>",
                                          [(21, "<< /Type /FontDescriptor /FontName /Arial /Flags 32 "
                                                "/MissingWidth 250 /Ascent 905 /Descent -212 >>")], "ABCDE FAB"),
    # /Widths without /FirstChar from code 0.
    "no /FirstChar": ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [%s] >>"
                      % " ".join(str(300 + 7 * (c % 40)) for c in range(100)), (), "ABC abc 123"),
    # A Type0 font whose descendant is written inline.
    "descendant inline": ("<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts "
                          "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry "
                          "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 900 /W [65 [400 500] 70 80 650] >>] "
                          "/ToUnicode 22 0 R >>",
                          [(22, stream_obj("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                           "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange "
                                           "<0020> <007E> <0020> endbfrange endcmap end end"))], None),
}


def shown(font, text):
    if text is None:  # two-byte codes
        return "<%s>" % "".join("%04X" % ord(c) for c in "ABCDEFGHIJ xyz AB")
    return "(%s)" % text


@pytest.mark.parametrize("name", list(FONTS))
def test_a_font_reads_the_same_from_a_form_and_a_page(name):
    font, objects, text = FONTS[name]
    line = "BT /%%s 12 Tf 72 700 Td %s Tj ET" % shown(font, text)
    data = two_pages(font, line % "F2", line % "F1", objects)
    for page in (0, 1):
        assert_origins_as_pdfium(data, page)
    # The form's text and the page's are the same, glyph for glyph.
    doc = tolvane_core.Document(data)
    assert our_origins(data, 0, doc) == our_origins(data, 1, doc)


@pytest.mark.parametrize("name", list(FONTS))
def test_outputs_do_not_depend_on_what_was_read_before(name):
    font, objects, text = FONTS[name]
    line = "BT /%%s 12 Tf 72 700 Td %s Tj ET" % shown(font, text)
    data = two_pages(font, line % "F2", line % "F1", objects)

    def outputs(order):
        doc = tolvane_core.Document(data)
        got = {}
        for page in order:
            got[page] = (doc.get_json(page, True), doc.get_text_plain(page))
        return got

    first = outputs([0, 1])
    assert outputs([1, 0]) == first
    # The all-pages workers, with nothing read before, and after each page.
    joined_json = "[" + ",".join(first[p][0] for p in (0, 1)) + "]"
    joined_text = "\f".join(first[p][1] for p in (0, 1))
    for before in ([], [0], [1]):
        doc = tolvane_core.Document(data)
        for page in before:
            doc.get_rawdict(page)
        assert doc.get_all_dicts_json(True) == joined_json
        assert doc.get_all_text().rstrip("\f") == joined_text.rstrip("\f")
    # Redaction keeps or removes the same glyphs whatever was read before.
    zone = {0: [[100, 80, 130, 100]], 1: [[100, 80, 130, 100]]}
    fresh = tolvane_core.Document(data).redact_pages_bytes(zone)
    for page in (0, 1):
        doc = tolvane_core.Document(data)
        doc.get_text_plain(page)
        assert doc.redact_pages_bytes(zone) == fresh


def test_a_form_drawn_2500_times_is_read_every_time():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /XObject << /X0 5 0 R >> >> >>")
    content = "".join("q 1 0 0 1 %d %d cm /X0 Do Q\n" % (10 + 12 * (k % 50), 20 + 15 * (k // 50)) for k in range(2500))
    b.add(4, stream_obj(content))
    b.add(5, stream_obj("BT /F1 6 Tf 0 0 Td (x) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                                       "/Resources << /Font << /F1 6 0 R >> >>"))
    b.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    data = b.build()
    assert len(pdfium_origins(data)) == 2500
    assert len(our_origins(data)) == 2500
    assert tolvane_core.Document(data).get_text_plain(0).count("x") == 2500


def test_replacement_text_advances_by_its_codes():
    # ActualText over a path (no glyph takes it) at the text position: each
    # code point advances as the code that shows it would, through /Widths,
    # and the one no code shows by the font's default width.
    tounicode = stream_obj("/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
                           "<00> <FF> endcodespacerange 2 beginbfchar <01> <0078> <02> <0079> endbfchar endcmap end end")
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    b.add(4, stream_obj("BT /F1 10 Tf 100 700 Td /Span << /ActualText (xyz) >> BDC EMC ET"))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 2 /Widths [500 300] "
             "/FontDescriptor << /MissingWidth 200 >> /ToUnicode 6 0 R >>")
    b.add(6, tounicode)
    origins = our_origins(b.build())
    assert [g[0] for g in origins] == ["x", "y", "z"]
    assert [round(g[1], 3) for g in origins] == [100.0, 105.0, 108.0]
