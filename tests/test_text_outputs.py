"""Text of a page as dictionaries, raw dictionaries, block lists and plain
text, on hand-made fixtures: key sets and value types, the page view of
rotated and cropped pages, reading order, the differences between the two
plain-text methods, and the interpreter lock."""
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import unicodedata
import zlib

import pytest

import tolvane_core
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj


PAGE_KEYS = ["page_num", "width", "height", "blocks"]
BLOCK_KEYS = ["type", "bbox", "lines"]
LINE_KEYS = ["bbox", "wmode", "dir", "spans"]
SPAN_KEYS = ["text", "bbox", "origin", "font", "size", "ascender", "descender", "color", "flags"]
CHAR_KEYS = ["c", "u", "origin", "bbox", "bidi", "wmode", "flags"]
BLOCK_LIST_KEYS = ["bbox", "text", "block_no", "type"]

FONTS = {
    "F1": "/Type1 /BaseFont /Helvetica",
    "F2": "/Type1 /BaseFont /Times-Roman",
    "F3": "/Type1 /BaseFont /Times-BoldItalic",
    "F4": "/Type1 /BaseFont /Courier",
    "F5": "/Type1 /BaseFont /Courier-Oblique",
}
# A 2x2 RGB picture.
IMAGE = stream_obj(bytes(range(12)), "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 ")


def make_pdf(contents, mediabox=(0, 0, 612, 792), cropbox=None, rotate=None, font_names=None):
    """One page per content text, with the fonts above (or font_names: resource name to BaseFont bytes)
    and /Im1, the picture above."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    fonts = []
    num = 10
    for name, base in (font_names or {}).items():
        b.add(num, b"<< /Type /Font /Subtype /Type1 /BaseFont /" + base + b" >>")
        fonts.append("/%s %d 0 R" % (name, num))
        num += 1
    for name, subtype in FONTS.items():
        b.add(num, "<< /Type /Font /Subtype %s /Encoding /WinAnsiEncoding >>" % subtype)
        fonts.append("/%s %d 0 R" % (name, num))
        num += 1
    image = num
    b.add(image, IMAGE)
    num += 1
    kids = []
    for content in contents:
        page, stream = num, num + 1
        num += 2
        entries = ["/Type /Page /Parent 2 0 R /Contents %d 0 R" % stream,
                   "/Resources << /Font << %s >> /XObject << /Im1 %d 0 R >> >>" % (" ".join(fonts), image),
                   "/MediaBox [%s]" % " ".join(str(v) for v in mediabox)]
        if cropbox:
            entries.append("/CropBox [%s]" % " ".join(str(v) for v in cropbox))
        if rotate is not None:
            entries.append("/Rotate %d" % rotate)
        b.add(page, "<< %s >>" % " ".join(entries))
        b.add(stream, stream_obj(content))
        kids.append(page)
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids)))
    return b.build()


def doc_of(*contents, **page):
    return tolvane_core.Document(make_pdf(contents, **page))


def text_at(x, y, text, font="F1", size=12, extra=""):
    return "BT /%s %g Tf %s %g %g Td (%s) Tj ET\n" % (font, size, extra, x, y, text)


def lines_at(x, y, lines, leading=14):
    body = " T* ".join("(%s) Tj" % t for t in lines)
    return "BT /F1 12 Tf %g TL %g %g Td %s ET\n" % (leading, x, y, body)


IMAGE_AT = "q 50 0 0 50 72 500 cm /Im1 Do Q\n"

# --- Shapes of the outputs ----------------------------------------------------


def test_every_dictionary_has_its_exact_keys_and_value_types():
    doc = doc_of(text_at(72, 720, "Hello world") + IMAGE_AT)
    for raw in (False, True):
        page = (doc.get_rawdict if raw else doc.get_dict)(0)
        assert list(page) == PAGE_KEYS
        assert page["page_num"] == 0
        assert type(page["width"]) is float and type(page["height"]) is float
        assert type(page["blocks"]) is list
        types = [b["type"] for b in page["blocks"]]
        assert sorted(types) == [0, 1]
        for block in page["blocks"]:
            assert list(block) == BLOCK_KEYS
            assert type(block["bbox"]) is tuple and len(block["bbox"]) == 4
            assert all(type(v) is float for v in block["bbox"])
            if block["type"] == 1:
                assert block["lines"] == []
                continue
            for line in block["lines"]:
                assert list(line) == LINE_KEYS
                assert type(line["bbox"]) is tuple and type(line["dir"]) is tuple and len(line["dir"]) == 2
                assert type(line["wmode"]) is int and type(line["spans"]) is list
                for span in line["spans"]:
                    assert list(span) == SPAN_KEYS + (["chars"] if raw else [])
                    assert type(span["text"]) is str and type(span["font"]) is str
                    assert type(span["origin"]) is tuple and len(span["origin"]) == 2
                    for key in ("size", "ascender", "descender"):
                        assert type(span[key]) is float
                    assert type(span["color"]) is int and type(span["flags"]) is int
                    if raw:
                        assert type(span["chars"]) is list and len(span["chars"]) == len(span["text"])
                        for ch in span["chars"]:
                            assert list(ch) == CHAR_KEYS
                            assert type(ch["c"]) is str and type(ch["u"]) is int
                            assert type(ch["origin"]) is tuple and type(ch["bbox"]) is tuple
                            assert type(ch["bidi"]) is int and type(ch["wmode"]) is int
                            assert type(ch["flags"]) is int
    blocks = doc.get_blocks(0)
    assert [list(b) for b in blocks] == [BLOCK_LIST_KEYS] * 2
    for b in blocks:
        assert type(b["bbox"]) is tuple and type(b["text"]) is str
        assert type(b["block_no"]) is int and type(b["type"]) is int


def test_words_spaces_and_spans():
    page = doc_of(text_at(72, 720, "Hello world"))
    spans = page.get_rawdict(0)["blocks"][0]["lines"][0]["spans"]
    assert "".join(s["text"] for s in spans) == "Hello world"
    assert spans[0]["font"] == "Helvetica"
    assert spans[0]["size"] == 12.0
    assert spans[0]["origin"] == (72.0, 72.0)
    assert [c["c"] for c in spans[0]["chars"]][:5] == list("Hello")
    assert spans[0]["chars"][0]["u"] == ord("H")
    # Two words set apart with a gap: a synthetic space of its own span.
    apart = doc_of(text_at(72, 720, "Hello") + text_at(104, 720, "world")).get_rawdict(0)
    spans = apart["blocks"][0]["lines"][0]["spans"]
    assert [s["text"] for s in spans] == ["Hello", " ", "world"]
    assert spans[1]["chars"][0]["c"] == " " and spans[1]["chars"][0]["u"] == 32


def test_colour_and_style_flags():
    page = doc_of(text_at(72, 720, "white", extra="1 1 1 rg") + text_at(72, 600, "styled", font="F3"))
    spans = [s for b in page.get_dict(0)["blocks"] for l in b["lines"] for s in l["spans"]]
    by_text = {s["text"]: s for s in spans}
    assert by_text["white"]["color"] == 16777215
    assert by_text["white"]["flags"] == 0
    assert by_text["styled"]["flags"] == 22  # bold, italic, serif


def test_font_names_that_are_not_utf8_are_replaced_not_fatal():
    doc = doc_of(text_at(72, 720, "x", font="FX"), font_names={"FX": b"Caf#E9-Bold"})
    font = doc.get_dict(0)["blocks"][0]["lines"][0]["spans"][0]["font"]
    assert font == "Caf\ufffd-Bold"
    assert doc.get_rawdict(0)["blocks"][0]["lines"][0]["spans"][0]["font"] == font


def test_a_page_without_text_or_images():
    doc = doc_of("0 0 m 100 100 l S")
    assert doc.get_dict(0) == {"page_num": 0, "width": 612.0, "height": 792.0, "blocks": []}
    assert doc.get_rawdict(0)["blocks"] == []
    assert doc.get_blocks(0) == []
    assert doc.get_text_plain(0) == ""
    assert doc.extract_text(0) == ""


@pytest.mark.parametrize("method", ["get_dict", "get_rawdict", "get_blocks", "get_text_plain", "extract_text"])
def test_page_index_out_of_range(method):
    doc = doc_of(text_at(72, 720, "a"), text_at(72, 720, "b"))
    for bad in (-1, 2, 2 ** 31 - 1):
        with pytest.raises(RuntimeError, match="^page_index out of range$"):
            getattr(doc, method)(bad)
    assert getattr(doc, method)(1)  # the document stays usable


def test_defaults_and_keywords():
    doc = doc_of(text_at(72, 720, "first"), text_at(72, 720, "second"))
    assert doc.get_text_plain() == "first"
    assert doc.get_text_plain(page_index=1, sort=True) == "second"
    assert doc.extract_text(page_index=1) == "second"
    assert doc.get_dict(page_index=1, sort=True)["page_num"] == 1
    assert doc.get_rawdict(sort=False)["page_num"] == 0
    assert doc.get_blocks(page_index=1)[0]["text"] == "second\n"


def test_methods_are_registered_in_order():
    names = [n for n in tolvane_core.Document.__dict__ if not n.startswith("_")]
    expected = ["page_count", "is_encrypted", "clear_page_cache", "page_rect", "get_text_plain", "get_dict",
                "get_rawdict", "get_blocks", "extract_text"]
    assert [n for n in names if n in expected] == expected
    assert names.index("extract_text") < names.index("get_drawings")


def test_demo_prints_the_text_of_every_page():
    root = pathlib.Path(__file__).resolve().parent.parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, str(root / "examples" / "demo.py"), str(root / "examples" / "sample.pdf")],
                         capture_output=True, text=True, env=env, check=True).stdout
    # The third page is turned by 90 degrees and still reads upright.
    assert "  page 3: 792 x 612 pt\n    Third page\n    This page is rotated by 90 degrees.\n" in out
    assert "    This page is ISO A4.\n" in out


# --- Page view -------------------------------------------------------------------

# (rotate, crop box, expected view point of user point (72, 720)), with the
# media box 0 0 612 792: the visible box is the crop box cut by the media box.
ROTATIONS = [
    (0, None, (72, 72)),
    (90, None, (720, 72)),
    (180, None, (540, 720)),
    (270, None, (72, 540)),
    (0, (36, 100, 500, 750), (36, 30)),
    (90, (36, 100, 500, 750), (620, 36)),
    (180, (36, 100, 500, 750), (428, 620)),
    (270, (36, 100, 500, 750), (30, 428)),
    (-90, (36, 100, 500, 750), (30, 428)),
    (0, (-10, -10, 700, 900), (72, 72)),  # reaches beyond the media box: the media box is visible
]


@pytest.mark.parametrize("rotate,crop,point", ROTATIONS)
def test_rotation_and_crop_box_table(rotate, crop, point):
    doc = doc_of(text_at(72, 720, "A"), cropbox=crop, rotate=rotate)
    page = doc.get_rawdict(0)
    assert [page["width"], page["height"]] == doc.page_rect(0)[2:]
    span = page["blocks"][0]["lines"][0]["spans"][0]
    assert span["origin"] == pytest.approx(point, abs=1e-3)
    assert span["chars"][0]["origin"] == pytest.approx(point, abs=1e-3)
    # Boxes stay ordered whatever the rotation.
    for box in (span["bbox"], span["chars"][0]["bbox"], page["blocks"][0]["bbox"]):
        assert box[0] <= box[2] and box[1] <= box[3]
    assert doc.get_blocks(0)[0]["bbox"] == page["blocks"][0]["bbox"]


def test_rotated_page_size_is_exact():
    page = doc_of(text_at(72, 720, "A"), rotate=90).get_dict(0)
    assert (page["width"], page["height"]) == (792.0, 612.0)


def test_direction_of_lines_turns_with_the_page():
    for rotate, direction in [(0, (1, 0)), (90, (0, 1)), (180, (-1, 0)), (270, (0, -1))]:
        line = doc_of(text_at(72, 720, "A"), rotate=rotate).get_dict(0)["blocks"][0]["lines"][0]
        assert line["dir"] == pytest.approx(direction, abs=1e-4)


def test_rotated_page_reads_in_the_order_its_reader_sees():
    # A page turned by 90 degrees whose text is set upwards, so that it reads
    # upright; the lines drawn third, first, second.
    content = "".join("BT /F1 12 Tf 0 1 -1 0 %d 100 Tm (%s) Tj ET\n" % (x, t)
                      for x, t in [(300, "third"), (100, "first"), (200, "second")])
    doc = doc_of(content, rotate=90)
    assert doc.get_text_plain(0) == "third\nfirst\nsecond"
    assert doc.get_text_plain(0, sort=True) == "first\nsecond\nthird"
    assert [b["text"] for b in doc.get_blocks(0, sort=True)] == ["first\n", "second\n", "third\n"]
    assert [b["block_no"] for b in doc.get_blocks(0, sort=True)] == [1, 2, 0]
    line = doc.get_dict(0)["blocks"][0]["lines"][0]
    assert line["dir"] == pytest.approx((1, 0), abs=1e-4)


def test_sort_orders_blocks_by_bottom_edge_then_left_edge():
    # "right" and "left" end 1.1 units apart but in one band two units high;
    # the picture between them starts a block of its own.
    doc = doc_of(text_at(300, 500, "right") + IMAGE_AT + text_at(72, 500.5, "left") + text_at(72, 700, "top"))
    assert [b["text"] for b in doc.get_blocks(0)] == ["right\n", "", "left\n", "top\n"]
    ordered = doc.get_blocks(0, sort=True)
    assert [b["text"] for b in ordered] == ["top\n", "", "left\n", "right\n"]
    assert [b["block_no"] for b in ordered] == [3, 1, 2, 0]
    assert [b["type"] for b in doc.get_dict(0, sort=True)["blocks"]] == [0, 1, 0, 0]
    # The picture writes nothing, not even a separator.
    assert doc.get_text_plain(0, sort=True) == "top\nleft\nright"


# --- Plain text ------------------------------------------------------------------

TEXT_CASES = [
    # content, get_blocks texts, get_text_plain, extract_text
    ("two lines", lines_at(72, 720, ["L1", "L2"]), ["L1\nL2\n"], "L1\nL2", "L1\nL2"),
    ("hyphen-minus", lines_at(72, 720, ["ex-", "ample"]), ["ex-\nample\n"], "example", "example"),
    # Only a hyphen before a lower-case letter joins; every dash stays, with
    # its line break.
    ("soft hyphen", lines_at(72, 720, ["ex\\255", "ample"]), None, "example", "example"),
    ("en dash", lines_at(72, 720, ["ex\\226", "ample"]), None, "ex\u2013\nample", "ex\u2013\nample"),
    ("em dash", lines_at(72, 720, ["is\\227", "line 31"]), None, "is\u2014\nline 31", "is\u2014\nline 31"),
    ("hyphen before a capital", lines_at(72, 720, ["Object-", "Oriented"]), None, "Object-\nOriented",
     "Object-\nOriented"),
    ("hyphen before a digit", lines_at(72, 720, ["page-", "2"]), None, "page-\n2", "page-\n2"),
    ("footer", lines_at(72, 720, ["-2-", "Instructions"]), None, "-2-\nInstructions", "-2-\nInstructions"),
    ("image between", text_at(72, 720, "A") + IMAGE_AT + text_at(72, 300, "B"), ["A\n", "", "B\n"],
     "A\nB", "A\n\nB"),
    ("image last", text_at(72, 720, "A") + IMAGE_AT, ["A\n", ""], "A\n", "A\n"),
]


@pytest.mark.parametrize("name,content,blocks,plain,extracted", TEXT_CASES, ids=[c[0] for c in TEXT_CASES])
def test_plain_text_and_extracted_text(name, content, blocks, plain, extracted):
    doc = doc_of(content)
    if blocks is not None:
        assert [b["text"] for b in doc.get_blocks(0)] == blocks
    assert doc.get_text_plain(0) == plain
    assert doc.extract_text(0) == extracted


# pdftotext joins every line that ends in a hyphen-minus; on dashes it agrees.
DASH_CASES = ["en dash", "em dash"]


@pytest.mark.parametrize("name", DASH_CASES)
def test_dashes_keep_their_line_break_as_pdftotext_does(name):
    if shutil.which("pdftotext") is None:
        pytest.fail("pdftotext not installed (tools/setup.sh)")
    content = next(c[1] for c in TEXT_CASES if c[0] == name)
    res = subprocess.run(["pdftotext", "-enc", "UTF-8", "-", "-"], input=make_pdf([content]), capture_output=True)
    assert res.returncode == 0
    assert doc_of(content).get_text_plain(0) == res.stdout.decode("utf-8").rstrip("\f\n")


def test_a_word_drawn_twice_in_two_fonts_is_read_once():
    # Two fonts of equal widths, so that every glyph lands on its twin.
    doc = doc_of(text_at(72, 720, "Twice", font="F4") + text_at(72, 720, "Twice", font="F5"))
    assert doc.get_text_plain(0) == "Twice"
    assert doc.extract_text(0) == "Twice"
    spans = [s for b in doc.get_dict(0)["blocks"] for l in b["lines"] for s in l["spans"]]
    assert [(s["text"], s["font"]) for s in spans] == [("Twice", "Courier")]


# --- Interpreter lock ---------------------------------------------------------------


def _other_thread_progress(call):
    """How far a Python thread counts while call runs, and the call's result.
    A short switch interval keeps what it counts while this thread merely
    waits its turn small beside what it counts while the lock is free."""
    count = [0]
    stop = threading.Event()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)

    def spin():
        while not stop.is_set():
            count[0] += 1

    t = threading.Thread(target=spin)
    t.start()
    time.sleep(0.02)
    try:
        before = count[0]
        result = call()
        return count[0] - before, result
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(interval)


def test_lock_is_released_around_the_analysis_where_the_method_allows_it():
    # A page long enough to analyse that the other thread gets the lock many
    # times over while it runs, if the lock is free.
    content = "BT /F1 2 Tf 2.25 TL 10 785 Td " + "(%s) ' " % ("abcdefghij" * 24) * 340 + "ET"
    doc = doc_of(content)
    doc.get_text_plain(0)  # fonts and maps cached
    # A call that keeps the lock throughout: sorting numbers calls no Python.
    numbers = [(i * 7919) % 1000003 for i in range(400000)]
    held, _ = min((_other_thread_progress(lambda: sorted(numbers)) for _ in range(3)), key=lambda r: r[0])
    for method in ("get_text_plain", "get_dict", "get_rawdict", "get_blocks", "extract_text"):
        # A busy machine may keep the other thread off the processor for a
        # while: a few tries, and one clear margin is enough.
        tries = []
        for _ in range(6):
            released, result = _other_thread_progress(lambda: getattr(doc, method)(0))
            assert result
            tries.append(released)
            if released > 5 * held + 1000:
                break
        else:
            pytest.fail("%s held the lock: %s against %d" % (method, tries, held))


# --- Inline images -----------------------------------------------------------------

INLINE_IMAGE_CASES = {
    # Flate data that runs straight into EI: its own end marks the end.
    "flate into EI": b"q 20 0 0 20 72 600 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /Fl ID "
                     + zlib.compress(b"\x00\x40\x80\xff")[2:-4] + b"EI Q\n",
    # Unfiltered samples that hold "EI" and a text object run for their size.
    "samples holding EI": b"q 20 0 0 20 72 600 cm BI /W 29 /H 1 /BPC 8 /CS /G ID \nEI BT /F1 12 Tf (Junk) Tj ET"
                          b" EI Q\n",
}


@pytest.mark.parametrize("name", list(INLINE_IMAGE_CASES))
def test_text_after_an_inline_image_is_read_as_pdftotext_and_pdfium_read_it(name):
    content = text_at(72, 720, "Before").encode() + INLINE_IMAGE_CASES[name] + text_at(72, 500, "After").encode()
    pdf = make_pdf([content])
    assert doc_of(content).get_text_plain(0) == "Before\nAfter"
    import pypdfium2 as pdfium
    page = pdfium.PdfDocument(pdf)[0]
    assert page.get_textpage().get_text_range().split() == ["Before", "After"]
    if shutil.which("pdftotext") is not None:
        res = subprocess.run(["pdftotext", "-enc", "UTF-8", "-", "-"], input=pdf, capture_output=True)
        assert res.stdout.decode("utf-8").split() == ["Before", "After"]


# --- Text colours ------------------------------------------------------------------

# name: colour-space value, operands of scn, expected 0xRRGGBB, whether
# PDFium's fill colour of the text object is compared (its CMYK conversion
# is a different approximation).
COLOR_CASES = {
    "indexed gray": ("[/Indexed /DeviceGray 1 <40C0>]", "1", 0xC0C0C0, True),
    "indexed RGB": ("[/Indexed /DeviceRGB 1 <FF0000 00FF00>]", "1", 0x00FF00, True),
    "indexed RGB, palette stream": ("[/Indexed /DeviceRGB 1 20 0 R]", "0", 0x3366CC, True),
    "indexed CMYK": ("[/Indexed /DeviceCMYK 1 <00000000 00FF0000>]", "1", 0xFF00FF, False),
    "separation, calculator to CMYK": ("[/Separation /Spot /DeviceCMYK 21 0 R]", "1", 0x231F20, False),
    "separation, calculator to RGB": ("[/Separation /Spot /DeviceRGB 22 0 R]", "0.75", 0xBF0040, True),
    "separation, stitching to gray": (
        "[/Separation /Spot /DeviceGray << /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] "
        "/C0 [1] /C1 [0.5] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0] /N 1 >>] /Bounds [0.5] "
        "/Encode [0 1 0 1] >>]",
        "0.75", 0x404040, True),
    "DeviceN, calculator to RGB": ("[/DeviceN [/A /B] /DeviceRGB 23 0 R]", "1 0", 0x00FFFF, True),
}


def _color_pdf():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    spaces = " ".join("/C%d %s" % (i, v[0]) for i, v in enumerate(COLOR_CASES.values()))
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
             "/Font << /F1 5 0 R >> /ColorSpace << %s >> >> >>" % spaces)
    content = "".join("BT /F1 12 Tf /C%d cs %s scn 72 %d Td (%s) Tj ET\n" % (i, v[1], 740 - 20 * i, "T%d" % i)
                      for i, v in enumerate(COLOR_CASES.values()))
    b.add(4, stream_obj(content))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    b.add(20, stream_obj(b"\x33\x66\xcc\x00\x00\x00"))
    calculator = "/FunctionType 4 /Domain [%s] /Range [%s] "
    b.add(21, stream_obj("{ 0 0 0 4 -1 roll }", calculator % ("0 1", "0 1 0 1 0 1 0 1")))
    b.add(22, stream_obj("{ dup 1 exch sub 0 exch }", calculator % ("0 1", "0 1 0 1 0 1")))
    b.add(23, stream_obj("{ 1 exch sub exch 1 exch sub exch 1 }", calculator % ("0 1 0 1", "0 1 0 1 0 1")))
    return b.build()


def test_text_colours_through_palettes_and_tint_functions():
    pdf = _color_pdf()
    spans = {s["text"]: s["color"] for b in tolvane_core.Document(pdf).get_dict(0)["blocks"]
             for l in b["lines"] for s in l["spans"]}
    import pypdfium2 as pdfium
    import pypdfium2.raw as raw
    import ctypes
    page = pdfium.PdfDocument(pdf)[0]
    theirs = []
    for i in range(raw.FPDFPage_CountObjects(page.raw)):
        obj = raw.FPDFPage_GetObject(page.raw, i)
        c = [ctypes.c_uint() for _ in range(4)]
        raw.FPDFPageObj_GetFillColor(obj, *[ctypes.byref(v) for v in c])
        theirs.append(tuple(v.value for v in c[:3]))
    for i, (name, (_, _, want, compare)) in enumerate(COLOR_CASES.items()):
        assert spans["T%d" % i] == want, (name, hex(spans["T%d" % i]))
        if compare:
            ours = (want >> 16, (want >> 8) & 255, want & 255)
            assert max(abs(a - b) for a, b in zip(ours, theirs[i])) <= 2, (name, theirs[i])


# --- Right-to-left text drawn in visual order ----------------------------------------

def _glyph_font_pdf(glyphs, draws, size=12):
    """One page in a font whose codes 1, 2, ... show glyphs[i] = (text, width
    in em); draws: (code, x) in drawing order, all on one baseline, or the
    content itself. /F2 is Helvetica."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << /F1 5 0 R /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>")
    if isinstance(draws, str):
        b.add(4, stream_obj(draws))
    else:
        b.add(4, stream_obj("BT /F1 %d Tf\n" % size + "".join(
            "1 0 0 1 %.2f 700 Tm <%02X> Tj\n" % (x, code) for code, x in draws) + "ET"))
    widths = " ".join(str(int(w * 1000)) for _, w in glyphs)
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar %d /Widths [%s] "
             "/ToUnicode 6 0 R >>" % (len(glyphs), widths))
    entries = "".join("<%02X> <%s>\n" % (i + 1, "".join("%04X" % ord(ch) for ch in text))
                      for i, (text, _) in enumerate(glyphs))
    b.add(6, stream_obj("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                        "1 begincodespacerange <01> <FF> endcodespacerange\n"
                        "%d beginbfchar\n%sendbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end"
                        % (len(glyphs), entries)))
    return b.build()


def _visual_line(logical, before=()):
    """Glyphs and draws of a right-to-left word drawn left to right: each
    letter 0.5 em wide, the marks after it in the logical text drawn at its
    place (2 units in), after the letter, or before it when its logical
    index is in before; a two-letter string is one ligature glyph."""
    clusters = []
    for ch in logical:
        if clusters and unicodedata.category(ch) == "Mn":
            clusters[-1][1].append(ch)
        else:
            clusters.append([ch, []])
    glyphs, draws, x = [], [], 72.0
    def code(text, width):
        glyphs.append((text, width))
        return len(glyphs)
    for index, (letter, marks) in enumerate(reversed(clusters)):
        logical_index = len(clusters) - 1 - index
        letter_code = code(letter, 0.5)
        mark_draws = [(code(m, 0.0), x + 2) for m in marks]
        if logical_index in before:
            draws += mark_draws + [(letter_code, x)]
        else:
            draws += [(letter_code, x)] + mark_draws
        x += 6.0
    return glyphs, draws


RTL_WORDS = [
    # typed text, clusters whose marks are drawn before their letter
    ("בְּרֵאשִׁית", ()),
    ("בְּרֵאשִׁית", (0, 1, 3)),
    ("كَتَبَ", (1,)),
    ("الطَّالِبُ", (2, 5)),
    ("لا", ()),
]


@pytest.mark.parametrize("typed,before", RTL_WORDS)
def test_marks_drawn_around_their_letters_stay_on_them(typed, before):
    glyphs, draws = _visual_line(typed, before)
    doc = tolvane_core.Document(_glyph_font_pdf(glyphs, draws))
    assert unicodedata.normalize("NFC", doc.get_text_plain(0)) == unicodedata.normalize("NFC", typed)


# Hebrew set by a word processor that lays out right-to-left text itself:
# letters drawn left to right, each mark at an origin that may lie inside the
# neighbour's box, its ink where the font program puts it (DejaVu Sans puts
# points a third of an em right of the origin; Noto Serif Hebrew's holam sits
# on the left corner of its vav, over the gap before the next letter).
# Positions as such a producer wrote them, 14 pt; widths in thousandths.
DEJAVU_SANS = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
NOTO_SERIF_HEBREW = pathlib.Path("/usr/share/fonts/truetype/noto/NotoSerifHebrew-Regular.ttf")
DEJAVU_WIDTHS = {"ת": 657, "א": 668, "ו": 272, "ב": 578, "ר": 564, "ש": 708, "י": 224}
NOTO_WIDTHS = {"ש": 727, "ל": 503, "ו": 326, "ם": 582, "א": 589, "ה": 605, "י": 324}
PROGRAM_MARK_WORDS = [
    (DEJAVU_SANS, DEJAVU_WIDTHS, "וְאֵת",
     [("ת", 322.63), ("א", 331.81), ("ֵ", 332.32), ("ו", 341.21), ("ְ", 338.62)]),
    (DEJAVU_SANS, DEJAVU_WIDTHS, "בְּרֵאשִׁית",
     [("ת", 491.07), ("י", 500.36), ("ש", 503.50), ("ִ", 503.50), ("ׁ", 503.50), ("א", 513.30),
      ("ר", 522.68), ("ֵ", 521.70), ("ב", 530.60), ("ְ", 530.20), ("ּ", 529.21)]),
    (NOTO_SERIF_HEBREW, NOTO_WIDTHS, "שָׁלוֹם",
     [("ם", 508.74), ("ו", 516.84), ("ֹ", 515.65), ("ל", 521.43), ("ש", 528.50), ("ָ", 531.00),
      ("ׁ", 536.08)]),
    (NOTO_SERIF_HEBREW, NOTO_WIDTHS, "אֱלֹהִים",
     [("ם", 427.66), ("י", 435.85), ("ִ", 443.34), ("ה", 440.24), ("ֹ", 446.74), ("ל", 448.83), ("ֱ", 457.21),
      ("א", 455.21)]),
]


@pytest.mark.parametrize("font,widths,typed,draws", PROGRAM_MARK_WORDS)
def test_marks_go_where_the_font_program_draws_their_ink(font, widths, typed, draws):
    if not font.exists():
        pytest.fail("%s not installed (tools/setup.sh)" % font)
    texts = sorted({t for t, _ in draws})
    codes = {t: i + 1 for i, t in enumerate(texts)}
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << /F1 5 0 R >> >> >>")
    b.add(4, stream_obj("BT /F1 14 Tf\n" + "".join(
        "1 0 0 1 %.2f 700 Tm <%02X> Tj\n" % (x, codes[t]) for t, x in draws) + "ET"))
    b.add(5, "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Hebrew /FirstChar 1 /LastChar %d "
             "/Widths [%s] /FontDescriptor 7 0 R /ToUnicode 6 0 R >>"
          % (len(texts), " ".join(str(widths.get(t, 0)) for t in texts)))
    entries = "".join("<%02X> <%04X>\n" % (codes[t], ord(t)) for t in texts)
    b.add(6, stream_obj("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                        "1 begincodespacerange <01> <FF> endcodespacerange\n"
                        "%d beginbfchar\n%sendbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end"
                        % (len(texts), entries)))
    b.add(7, "<< /Type /FontDescriptor /FontName /AAAAAA+Hebrew /Flags 4 /FontBBox [-1000 -500 2000 1200] "
             "/ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>")
    b.add(8, stream_obj(font.read_bytes()))
    doc = tolvane_core.Document(b.build())
    assert unicodedata.normalize("NFC", doc.get_text_plain(0)) == unicodedata.normalize("NFC", typed)


def test_lam_alef_ligature_keeps_its_letters_in_logical_order():
    # One glyph for lam and alef, between two letters.
    glyphs = [("ب", 0.5), ("لا", 0.5), ("ك", 0.5)]
    doc = tolvane_core.Document(_glyph_font_pdf(glyphs, [(3, 72), (2, 78), (1, 84)]))
    assert doc.get_text_plain(0) == "بلاك"


def _actual_text(text):
    return "/Span << /ActualText <FEFF%s> >> BDC" % "".join("%04X" % ord(ch) for ch in text)


# Right-to-left words as a word processor that shapes text itself draws them,
# at 12 pt, letters 0.5 em wide, drawn left to right, each mark before its
# letter: glyphs (text, width in em) and the content.
PRODUCER_RTL_CASES = {
    # One mark glyph for fatha and shadda, placed on the tah.
    "mark glyph of two marks": (
        "بطَّا", [("ا", 0.5), ("َّ", 0.0), ("ط", 0.5), ("ب", 0.5)],
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 80 701 Tm <02> Tj 1 0 0 1 78 700 Tm <03> Tj "
        "1 0 0 1 84 700 Tm <04> Tj ET"),
    # Lam-alef drawn as a zero-width alef at the ligature's left end, a
    # little after the pen, and the lam glyph that draws both.
    "lam-alef as two glyphs": (
        "بلَاك", [("ك", 0.5), ("ا", 0.0), ("َ", 0.0), ("ل", 0.5), ("ب", 0.5)],
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 78.05 700 Tm <02> Tj 1 0 0 1 81 701 Tm <03> Tj "
        "1 0 0 1 78 700 Tm <04> Tj 1 0 0 1 84 700 Tm <05> Tj ET"),
    # A replacement text over a mark glyph and a letter glyph whose own text
    # holds the mark too; the tah's fatha drawn just after it.
    "replacement over a mark and its letter": (
        "تَأَ", [("أَ", 0.5), ("َ", 0.0), ("ت", 0.5)],
        "BT /F1 12 Tf " + _actual_text("أَ") + " 1 0 0 1 73 703 Tm <02> Tj 1 0 0 1 72 700 Tm <01> Tj EMC "
        "1 0 0 1 78.6 701 Tm <02> Tj 1 0 0 1 78 700 Tm <03> Tj ET"),
    # A whole word's replacement text over glyphs that show something else.
    "replacement of a word": (
        "بلاك", [("x", 0.5), ("y", 0.5), ("z", 0.5)],
        "BT /F1 12 Tf " + _actual_text("بلاك") + " 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 78 700 Tm <02> Tj "
        "1 0 0 1 84 700 Tm <03> Tj EMC ET"),
    # The same with a letter for each glyph, and with digits among them.
    "replacement of a word, a letter a glyph": (
        "بلك", [("x", 0.5), ("y", 0.5), ("z", 0.5)],
        "BT /F1 12 Tf " + _actual_text("بلك") + " 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 78 700 Tm <02> Tj "
        "1 0 0 1 84 700 Tm <03> Tj EMC ET"),
    "replacement of a word with digits": (
        "ب12", [("x", 0.5), ("y", 0.5), ("z", 0.5)],
        "BT /F1 12 Tf " + _actual_text("ب12") + " 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 78 700 Tm <02> Tj "
        "1 0 0 1 84 700 Tm <03> Tj EMC ET"),
    # A ligature of two letters with a mark over its right part (lam) or its
    # left part (alef).
    "mark on a ligature's right part": (
        "بلَاك", [("ك", 0.5), ("لا", 0.5), ("َ", 0.0), ("ب", 0.5)],
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 80.5 701 Tm <03> Tj 1 0 0 1 78 700 Tm <02> Tj "
        "1 0 0 1 84 700 Tm <04> Tj ET"),
    "mark on a ligature's left part": (
        "بلاَك", [("ك", 0.5), ("لا", 0.5), ("َ", 0.0), ("ب", 0.5)],
        "BT /F1 12 Tf 1 0 0 1 72 700 Tm <01> Tj 1 0 0 1 77.5 701 Tm <03> Tj 1 0 0 1 78 700 Tm <02> Tj "
        "1 0 0 1 84 700 Tm <04> Tj ET"),
    # Punctuation the font lacks, in another font, drawn after the letters:
    # a comma between the words and a full stop at the line's left end.
    "punctuation drawn last in another font": (
        "שלום, עולם.", [("ם", 0.5), ("ו", 0.25), ("ל", 0.5), ("ע", 0.5), ("ש", 0.5), (" ", 0.25)],
        "BT /F1 12 Tf 1 0 0 1 75.336 700 Tm <01030204> Tj 1 0 0 1 96.336 700 Tm <06> Tj 1 0 0 1 102.672 700 Tm "
        "<01020305> Tj /F2 12 Tf 1 0 0 1 99.336 700 Tm (,) Tj 1 0 0 1 72 700 Tm (.) Tj ET"),
}


@pytest.mark.parametrize("name", list(PRODUCER_RTL_CASES))
def test_right_to_left_words_read_as_typed_whatever_the_producer_draws(name):
    typed, glyphs, content = PRODUCER_RTL_CASES[name]
    doc = tolvane_core.Document(_glyph_font_pdf(glyphs, content))
    assert unicodedata.normalize("NFC", doc.get_text_plain(0)) == unicodedata.normalize("NFC", typed)


def test_letters_of_a_right_to_left_replacement_keep_their_glyphs_boxes():
    typed, glyphs, content = PRODUCER_RTL_CASES["replacement of a word, a letter a glyph"]
    doc = tolvane_core.Document(_glyph_font_pdf(glyphs, content))
    chars = [c for b in doc.get_rawdict(0)["blocks"] for l in b["lines"] for s in l["spans"] for c in s["chars"]]
    # Logical order, each letter in the box of the glyph drawn at its place.
    assert [(c["c"], round(c["bbox"][0])) for c in chars] == [("ب", 84), ("ل", 78), ("ك", 72)]


def test_character_spacing_moves_the_pen_but_not_the_box():
    # Digits set into table cells by a large Tc and TJ adjustments: each box
    # is the glyph's width (Helvetica's 556 at 5.76 pt), the text one word,
    # as pdftotext reads it.
    content = "BT 4.1107 Tc 5.76 0 0 5.76 100 700 Tm /F1 1 Tf [ (02) 4125 (,) 4098 (2) 4125 (4) ] TJ ET\n"
    doc = doc_of(content)
    chars = [c for b in doc.get_rawdict(0)["blocks"] for l in b["lines"] for s in l["spans"] for c in s["chars"]]
    assert "".join(c["c"] for c in chars) == "02,24"
    for c in chars:
        if c["c"].isdigit():
            assert c["bbox"][2] - c["bbox"][0] == pytest.approx(0.556 * 5.76, abs=0.01), c
    # The pen still moves by the whole advance: the second digit starts
    # 0.556 + 4.1107 em after the first.
    assert chars[1]["origin"][0] - chars[0]["origin"][0] == pytest.approx((0.556 + 4.1107) * 5.76, abs=0.01)


def _type3_pdf(content, font_matrix, widths):
    """A page in a Type 3 font of glyphs named as the letters of widths
    (letter: width in glyph units), each glyph a box of that width."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << /T3 5 0 R >> >> >>")
    b.add(4, stream_obj(content))
    codes = sorted(ord(c) for c in widths)
    first, last = codes[0], codes[-1]
    width_list = " ".join(str(widths.get(chr(c), 0)) for c in range(first, last + 1))
    procs = " ".join("/%s %d 0 R" % (c, 10 + i) for i, c in enumerate(sorted(widths)))
    height = max(widths.values())
    b.add(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 %d %d] /FontMatrix [%s] /CharProcs 6 0 R "
             "/Encoding << /Type /Encoding /Differences [%s] >> /FirstChar %d /LastChar %d /Widths [%s] >>"
             % (height, height, font_matrix, " ".join("%d /%s" % (ord(c), c) for c in sorted(widths)),
                first, last, width_list))
    b.add(6, "<< %s >>" % procs)
    for i, c in enumerate(sorted(widths)):
        b.add(10 + i, stream_obj("%d 0 0 0 %d %d d1 0 0 %d %d re f" % (widths[c], widths[c], height,
                                                                       widths[c], height)))
    return b.build()


# Glyphs in device pixels under an identity font matrix, drawn at size 1 and
# scaled to points by the text matrix; a word cut into runs by kerning of a
# pixel or two, and a word gap of half an em.
TYPE3_PIXEL_FONT = {"P": 30, "r": 20, "o": 28, "p": 28, "e": 26, "t": 16, "y": 26, "a": 26, "n": 28}


@pytest.mark.parametrize("matrix,scale,kern,gap", [
    ("1 0 0 1 0 0", 0.12, 1500, 25000),         # pixel glyph space
    ("0.001 0 0 0.001 0 0", 12, 30, 500),       # thousandths of an em
])
def test_type3_words_stay_on_one_line(matrix, scale, kern, gap):
    tj = "[(P) -%d (ro) -%d (p) -%d (e) -%d (rt) -%d (y) -%d (pan)]" % (kern, kern, kern, kern, kern, gap)
    widths = TYPE3_PIXEL_FONT if matrix.startswith("1 ") else {k: v * 20 for k, v in TYPE3_PIXEL_FONT.items()}
    content = "BT /T3 1 Tf %g 0 0 %g 72 700 Tm %s TJ ET" % (scale, scale, tj)
    doc = tolvane_core.Document(_type3_pdf(content, matrix, widths))
    assert doc.get_text_plain(0) == "Property pan"
