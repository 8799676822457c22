"""Glyph widths and code maps against other readers: every glyph placed where
pdftotext and pdfplumber place it (origins and advances within 0.05 pt), and
every code read as the text they read. One table per kind of font, each with
small fixtures built here."""
import io
import re
import shutil
import subprocess
import tempfile
import unicodedata

import pytest

import tolvane_core
from pdfbuilder import PdfBuilder, stream_obj

TOLERANCE = 0.05
SIZE = 12


def page_pdf(fonts, content, objects=(), extra_resources=""):
    """One page whose /Font dictionary holds fonts (resource name to an object
    number or to a dictionary written inline) and the objects given as
    (number, body)."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    entries = " ".join("/%s %s" % (name, "%d 0 R" % v if isinstance(v, int) else v) for name, v in fonts.items())
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << %s >> %s >> >>"
          % (entries, extra_resources))
    b.add(4, stream_obj(content))
    for num, body in objects:
        b.add(num, body)
    return b.build()


def simple_font(base, extra="", subtype="Type1"):
    return "<< /Type /Font /Subtype /%s /BaseFont /%s %s >>" % (subtype, base, extra)


def spaced(codes, gap=-2000):
    """A TJ array that shows each code as a word of its own: 2 em between them."""
    return "[" + (" %d " % gap).join(codes) + "]"


def our_glyphs(data, page=0):
    """(text, x0, x1, y0, y1) of every character that is not white space."""
    raw = tolvane_core.Document(data).get_rawdict(page)
    out = []
    for block in raw["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                for ch in span["chars"]:
                    if not ch["c"].isspace():
                        x0, y0, x1, y1 = ch["bbox"]
                        out.append((ch["c"], x0, x1, y0, y1))
    return out


def plumber_glyphs(data):
    import pdfplumber
    with pdfplumber.open(io.BytesIO(data)) as pdf:
        return [(c["text"], c["x0"], c["x1"]) for c in pdf.pages[0].chars if not c["text"].isspace()]


WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')


def pdftotext(data, *options):
    if shutil.which("pdftotext") is None:
        pytest.fail("pdftotext not installed (tools/setup.sh)")
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["pdftotext", "-enc", "UTF-8", *options, f.name, "-"], capture_output=True,
                              check=True).stdout.decode("utf-8")


def pdftotext_words(data):
    """(text, xMin, xMax, yMin, yMax) of every word pdftotext finds."""
    return [(m.group(5), float(m.group(1)), float(m.group(3)), float(m.group(2)), float(m.group(4)))
            for m in WORD.finditer(pdftotext(data, "-bbox"))]


def assert_same_places(ours, theirs, what):
    assert len(ours) == len(theirs), (what, ours, theirs)
    for a, b in zip(ours, theirs):
        assert abs(a[1] - b[1]) <= TOLERANCE and abs(a[2] - b[2]) <= TOLERANCE, (what, a, b)


def text_of(data):
    return tolvane_core.Document(data).get_text_plain(0)


def collapse(text):
    return re.sub(r"\s+", "", unicodedata.normalize("NFKC", text))


def no_controls(text):
    return [hex(ord(c)) for c in text if unicodedata.category(c) == "Cc" and c not in "\n\f"]


# --- The standard 14 fonts and their aliases ----------------------------------------

LATIN = "The quick (Wafer) flings Q&A r\\256f \\223q\\224 \\351t\\351 1999-2024."
# The same through StandardEncoding, the faces' own, for fonts that name no
# base encoding: quotes, AE and Oslash at their codes there.
STANDARD_LATIN = "The quick (Wafer) flings Q&A r\\341f \\252q\\272 \\351t\\351 1999-2024."

STANDARD_FONTS = [
    # (base font, font dictionary entries beyond /BaseFont, reference reader)
    ("Times-Roman", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Times-Bold", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Times-Italic", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Times-BoldItalic", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Helvetica", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Helvetica-Bold", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Helvetica-BoldOblique", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Courier", "", "pdfplumber"),
    ("Courier-BoldOblique", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Arial,Bold", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("TimesNewRoman,Italic", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("CourierNew,Bold", "/Encoding /WinAnsiEncoding", "pdfplumber"),
    ("Times-Roman", "/Encoding << /Differences [65 /Q /germandbls /AE] >>", "pdfplumber"),
    # Names pdfplumber does not know: each glyph a word of its own for pdftotext.
    ("Arial-BoldItalicMT", "/Encoding /WinAnsiEncoding", "pdftotext"),
    ("TimesNewRomanPSMT", "/Encoding /MacRomanEncoding", "pdftotext"),
    ("TimesNewRomanPS-BoldMT", "/Encoding /WinAnsiEncoding", "pdftotext"),
    ("ABCDEF+Helvetica", "", "pdftotext"),
]


@pytest.mark.parametrize("base,extra,reference", STANDARD_FONTS)
def test_standard_fonts_place_every_glyph_where_other_readers_do(base, extra, reference):
    objects = [(10, simple_font(base, extra))]
    if reference == "pdfplumber":
        latin = LATIN if re.search(r"/Encoding /|/BaseEncoding", extra) else STANDARD_LATIN
        data = page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td (%s) Tj ET" % (SIZE, latin + "ABC"), objects)
        assert_same_places(our_glyphs(data), plumber_glyphs(data), base)
    else:
        codes = ["(%s)" % c for c in "The(quick)Wafer&Qr\\256f\\223q\\351"]
        data = page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td %s TJ ET" % (SIZE, spaced(codes)), objects)
        assert_same_places(our_glyphs(data), pdftotext_words(data), base)


@pytest.mark.parametrize("base", ["Symbol", "ZapfDingbats", "SymbolMT"])
def test_symbol_fonts_place_every_glyph_where_pdftotext_does(base):
    codes = ["(%s)" % c for c in "abgdABGD"] + ["(\\245)", "(\\340)", "(\\362)"]
    data = page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td %s TJ ET" % (SIZE, spaced(codes)), [(10, simple_font(base))])
    assert_same_places(our_glyphs(data), pdftotext_words(data), base)


# A standard font that comes without a program or an /Encoding reads its
# codes through its face's own encoding (StandardEncoding for the Latin faces:
# 0x27 quoteright, 0x60 quoteleft, 0xAA quotedblleft, 0xE1 AE), as pdftotext,
# pdfminer.six and PDFium read them; an embedded program or a named encoding
# keeps its own.
@pytest.mark.parametrize("font,expected", [
    (simple_font("Times-Roman"), "it\u2019s \u2018q\u2019 \u201cx\u00c6"),
    (simple_font("Arial,Bold", subtype="TrueType"), "it\u2019s \u2018q\u2019 \u201cx\u00c6"),
    (simple_font("Times-Roman", "/Encoding /WinAnsiEncoding"), "it's `q' \u00aax\u00e1"),
])
def test_a_standard_font_without_encoding_reads_its_faces_codes(font, expected):
    data = page_pdf({"F1": font}, "BT /F1 12 Tf 72 700 Td (it's \\140q\\047 \\252x\\341) Tj ET")
    assert text_of(data) == expected
    assert pdftotext(data).strip() == expected


def test_unknown_names_take_the_face_their_descriptor_describes():
    # Serif, italic: Times-Italic; fixed pitch: Courier; neither, bold by
    # weight: Helvetica-Bold. Same places as the standard faces themselves.
    rows = [("Garamond", "/Flags 98", "Times-Italic"), ("Consolas", "/Flags 33", "Courier"),
            ("Verdana", "/Flags 32 /FontWeight 700", "Helvetica-Bold")]
    for name, flags, face in rows:
        descriptor = "<< /Type /FontDescriptor /FontName /%s %s /Ascent 700 /Descent -200 >>" % (name, flags)
        content = "BT /F1 %d Tf 72 700 Td (%s) Tj ET" % (SIZE, LATIN)
        data = page_pdf({"F1": 10}, content,
                        [(10, simple_font(name, "/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R")),
                         (11, descriptor)])
        same = page_pdf({"F1": 10}, content, [(10, simple_font(face, "/Encoding /WinAnsiEncoding"))])
        assert_same_places(our_glyphs(data), plumber_glyphs(same), name)


# --- /Widths entries ----------------------------------------------------------------

HUGE = "1" + "0" * 40  # beyond the float range


@pytest.mark.parametrize("widths,expected", [
    # A zero entry is a zero advance: the next glyph starts where it starts.
    ("[722 0 722 722]", [0.722, 0.0, 0.722, 0.722]),
    # A width beyond the float range is no width: the code takes the default
    # width, 0 without /MissingWidth, as PDFium and MuPDF place it.
    ("[722 %s 722 722]" % HUGE, [0.722, 0.0, 0.722, 0.722]),
    ("[722 -%s 722 722]" % HUGE, [0.722, 0.0, 0.722, 0.722]),
])
def test_widths_entries(widths, expected):
    data = page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td (ABCD) Tj ET" % SIZE,
                    [(10, simple_font("Helvetica", "/FirstChar 65 /LastChar 68 /Widths %s" % widths))])
    glyphs = our_glyphs(data)
    x = 72.0
    for (c, x0, x1, _, _), width in zip(glyphs, expected):
        assert abs(x0 - x) <= TOLERANCE and abs(x1 - x0 - width * SIZE) <= TOLERANCE, (c, x0, x1, width)
        x += width * SIZE
    json = tolvane_core.Document(data).get_json(0, True)
    assert "inf" not in json and "null" not in json and "e+" not in json


def test_a_zero_width_mark_lies_over_the_glyph_before_as_pdftotext_reads_it():
    data = page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td (e\\264e) Tj ( e) Tj ET" % SIZE,
                    [(10, simple_font("Times-Roman", "/Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 180 "
                                      "/Widths [250 %s 444 %s 0]" % (" ".join(["500"] * 68), " ".join(["500"] * 78))))])
    ours = our_glyphs(data)
    words = pdftotext_words(data)
    assert [g[0] for g in ours] == ["e", "\u00b4", "e", "e"]
    assert abs(ours[2][1] - ours[1][1]) <= TOLERANCE
    # The word ends where the second e ends; the next starts a space later.
    assert abs(words[0][2] - ours[2][2]) <= TOLERANCE and abs(words[1][1] - ours[3][1]) <= TOLERANCE


# --- CID fonts: encoding CMaps ---------------------------------------------------------

def cid_font_pdf(encoding, codes, cmap=None, cmap_dict="", w="[100 [500 600 700] 200 [300 400 500] 1 [250]]",
                 extra_descendant="", tounicode=None, gap=-2000):
    objects = [
        (10, "<< /Type /Font /Subtype /Type0 /BaseFont /CIDTest /Encoding %s /DescendantFonts [11 0 R] %s >>"
         % (encoding, "/ToUnicode 13 0 R" if tounicode else "")),
        (11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CIDTest /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 14 0 R /DW 1000 /W %s %s >>" % (w, extra_descendant)),
        (14, "<< /Type /FontDescriptor /FontName /CIDTest /Flags 4 /Ascent 880 /Descent -120 /FontBBox [0 -120 1000 "
             "880] /ItalicAngle 0 /StemV 80 /CapHeight 700 >>"),
    ]
    if cmap is not None:
        objects.append((12, stream_obj(cmap, "/Type /CMap /CMapName /Test-H /CIDSystemInfo << /Registry (Adobe) "
                                             "/Ordering (Japan1) /Supplement 6 >> " + cmap_dict)))
    if tounicode:
        objects.append((13, stream_obj(tounicode)))
    return page_pdf({"F1": 10}, "BT /F1 %d Tf 72 700 Td %s TJ ET" % (SIZE, spaced(codes, gap)), objects)


CMAP_BODY = """/CIDInit /ProcSet findresource begin 12 dict begin begincmap
%s
1 begincodespacerange <00> <FF> endcodespacerange
2 begincidrange <41> <43> 100 <61> <63> 200 endcidrange
1 begincidchar <7A> 102 endcidchar
1 beginnotdefrange <00> <1F> 1 endnotdefrange
endcmap CMapName currentdict /CMap defineresource pop end end"""

TOUNICODE = """/CIDInit /ProcSet findresource begin 12 dict begin begincmap
1 begincodespacerange <00> <FF> endcodespacerange
3 beginbfrange <41> <43> <0041> <61> <63> <0061> <7A> <7A> <007A> endbfrange
1 beginbfchar <01> <0021> endbfchar
endcmap end end"""


@pytest.mark.parametrize("name,cmap,codes,text", [
    # cidrange and cidchar give CIDs whose /W widths differ from the codes'.
    ("cidrange", CMAP_BODY % "", ["<41>", "<42>", "<43>", "<61>", "<62>", "<63>", "<7A>"], "ABCabcz"),
    # A notdefrange code and an unmapped one take CID 0's width (/DW here), as
    # PDFium and pdftotext place them, whatever CID the notdef entry names.
    ("notdef", CMAP_BODY % "", ["<01>", "<41>", "<30>", "<7A>"], None),
])
def test_embedded_encoding_cmaps_give_codes_their_cids(name, cmap, codes, text):
    data = cid_font_pdf("12 0 R", codes, cmap=cmap, tounicode=TOUNICODE)
    # pdftotext gives no word for a code without text: compare the others.
    ours = [g for g in our_glyphs(data) if g[0] != "0"]
    theirs = pdftotext_words(data)
    if text is not None:
        assert "".join(g[0] for g in ours) == text
    assert_same_places(ours, theirs, name)


def test_an_embedded_cmap_that_uses_a_predefined_one():
    # Codes of 90ms-RKSJ-H through its CIDs, one of them changed here; the
    # Unicode of the codes comes through the CIDs and Adobe-Japan1.
    cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin /90ms-RKSJ-H usecmap begincmap\n"
            "1 begincidchar <82A0> 843 endcidchar endcmap CMapName currentdict /CMap defineresource pop end end")
    codes = ["<82A0>", "<82A2>", "<41>"]
    data = cid_font_pdf("12 0 R", codes, cmap=cmap, w="[633 [800] 843 [650] 34 [400]]")
    ours = our_glyphs(data)
    assert "".join(g[0] for g in ours) == collapse(pdftotext(data))
    assert_same_places(ours, pdftotext_words(data), "usecmap")


@pytest.mark.parametrize("encoding,cmap,cmap_dict", [
    ("/V", None, ""),
    ("/90ms-RKSJ-V", None, ""),
    ("12 0 R", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
               "endcodespacerange 1 begincidrange <0000> <FFFF> 0 endcidrange endcmap end end", "/WMode 1"),
])
def test_vertical_cmaps_set_vertical_writing(encoding, cmap, cmap_dict):
    codes = ["<2422>", "<2424>", "<2426>"] if cmap is None else ["<0002>", "<0003>", "<0004>"]
    if encoding == "/90ms-RKSJ-V":
        codes = ["<82A0>", "<82A2>", "<82A4>"]
    data = cid_font_pdf(encoding, codes, cmap=cmap, cmap_dict=cmap_dict, w="[]", gap=2000)
    ours = our_glyphs(data)
    assert len(ours) == 3
    # Each glyph one em below the one before, beyond the 2 em gaps (positive
    # numbers move down in vertical writing), at one x.
    tops = [g[3] for g in ours]
    assert all(abs(g[1] - ours[0][1]) <= TOLERANCE for g in ours)
    assert [round(b - a, 2) for a, b in zip(tops, tops[1:])] == [3 * SIZE, 3 * SIZE]


# --- Fonts written inline in the resources ----------------------------------------------

def test_font_dictionaries_written_inline_are_read_like_referenced_ones():
    inline = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"
    content = "BT /F1 %d Tf 72 700 Td (Wafer Q&A) Tj /F2 %d Tf ( Wafer) Tj ET" % (SIZE, SIZE)
    data = page_pdf({"F1": inline, "F2": 10}, content, [(10, simple_font("Helvetica-Bold"))])
    assert text_of(data).strip() == "Wafer Q&A Wafer"
    assert_same_places(our_glyphs(data), plumber_glyphs(data), "inline")
    assert tolvane_core.Document(data).get_page_font_basenames(0) == {"F1": "Times-Roman", "F2": "Helvetica-Bold"}


def test_an_inline_type0_font_reads_its_codes_through_its_tounicode():
    tounicode = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
                 "endcodespacerange 4 beginbfchar <0001> <0061> <0002> <0062> <0003> <0063> <0004> <3042> endbfchar "
                 "1 beginbfrange <0005> <0006> [<3044> <3046>] endbfrange endcmap end end")
    inline = ("<< /Type /Font /Subtype /Type0 /BaseFont /Inline /Encoding /Identity-H /DescendantFonts [<< /Type "
              "/Font /Subtype /CIDFontType2 /BaseFont /Inline /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
              "/Supplement 0 >> /DW 500 /FontDescriptor << /Type /FontDescriptor /FontName /Inline /Flags 4 >> >>] "
              "/ToUnicode 10 0 R >>")
    data = page_pdf({"F1": inline}, "BT /F1 12 Tf 72 700 Td <000100020003> Tj ( ) Tj <000400050006> Tj ET",
                    [(10, stream_obj(tounicode))])
    assert collapse(text_of(data)) == collapse(pdftotext(data)) == "abcあいう"


# --- Empty ToUnicode destinations (habibi.pdf is read against pdftotext with the corpus) ---

def test_an_empty_tounicode_destination_gives_no_text():
    tounicode = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
                 "endcodespacerange 3 beginbfchar <41> <> <42> <0062> <43> () endbfchar endcmap end end")
    data = page_pdf({"F1": 10}, "BT /F1 12 Tf 72 700 Td (ABCAB) Tj ET",
                    [(10, simple_font("Helvetica", "/ToUnicode 11 0 R")), (11, stream_obj(tounicode))])
    # An empty literal string is no destination: the code reads as its encoding says.
    assert collapse(text_of(data)) == collapse(pdftotext(data)) == "bCb"
    # The glyphs still take their room: b sits after A, as pdfplumber places it.
    assert abs(our_glyphs(data)[0][1] - (72 + 0.667 * SIZE)) <= TOLERANCE


# --- Fonts set through an ExtGState ------------------------------------------------------

@pytest.mark.parametrize("font, state, state_used, font_key", [
    ("F1", "GS1", "GS1", "F1"),
    # Names compare decoded; a font whose name reads like a reference is still a resource.
    ("11#200#20R", "GS1", "GS#31", "11 0 R"),
])
def test_a_font_set_through_gs_sets_font_and_size(font, state, state_used, font_key):
    objects = [(10, simple_font("Helvetica")), (11, simple_font("Courier")),
               (12, "<< /Type /ExtGState /Font [11 0 R 18] >>")]
    content = "BT /%s 12 Tf /%s gs 72 700 Td (I should be courier!) Tj ET" % (font, state_used)
    data = page_pdf({font: 10}, content, objects, "/ExtGState << /%s 12 0 R /GS2 << /LW 2 >> >>" % state)
    ours = our_glyphs(data)
    assert "".join(g[0] for g in ours) == "Ishouldbecourier!"
    assert all(abs(g[2] - g[1] - 0.6 * 18) <= TOLERANCE for g in ours)
    words = pdftotext_words(data)
    assert abs(words[-1][2] - ours[-1][2]) <= TOLERANCE
    assert tolvane_core.Document(data).get_page_font_basenames(0) == {font_key: "Helvetica"}


# --- TeX fonts: glyph names of the embedded programs -----------------------------------

TEX = r"""\font\ms=msam10
different office fluffy affine
$\Bigl( \Delta + \sum_i x_i \bigr] \Bigr)$ {\ms \char3}
\bye
"""


@pytest.fixture(scope="module")
def tex_pdf(tmp_path_factory):
    if shutil.which("pdftex") is None:
        pytest.fail("pdftex not installed (tools/setup.sh)")
    folder = tmp_path_factory.mktemp("tex")
    (folder / "sample.tex").write_text(TEX)
    subprocess.run(["pdftex", "-interaction=batchmode", "sample.tex"], cwd=folder, capture_output=True, timeout=60)
    return (folder / "sample.pdf").read_bytes()


def test_tex_fonts_read_through_their_glyph_names(tex_pdf):
    text = text_of(tex_pdf)
    assert no_controls(text) == []
    assert "\ufffd" not in text
    words = unicodedata.normalize("NFKC", text).split()
    assert words[:4] == ["different", "office", "fluffy", "affine"]
    math = "".join(words[4:])
    for expected in "(\u2206+\u2211]\u25a1":
        assert expected in math, (expected, math)
