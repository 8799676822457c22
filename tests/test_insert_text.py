"""Document.insert_text_to_pages_json and insert_text_to_pages_fit_spacing_json:
text set in fonts from a folder, embedded, appended as an incremental update
and saved whole through PDFium; checked with the reference tools (pdftotext,
pdffonts, qpdf) and with PDFium absent from the process."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zlib

import pytest

import tolvane_core
from conftest import ROOT, require_tool
from pdfbuilder import PdfBuilder, encrypted_pdf, simple_pdf, stream_obj

FONT_FILES = {
    "DejaVuSans.ttf": pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    "Cantarell-Regular.otf": pathlib.Path("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"),
}
HEBREW = "שלום עולם"
ARABIC = "مرحبا بالعالم"
# Embedding marks pdftotext puts around right-to-left lines.
BIDI_MARKS = re.compile("[\u200e\u200f\u202a-\u202e]")


@pytest.fixture
def fonts_dir(tmp_path):
    """A fresh folder per test: the font pool is process-wide and keyed by
    the folder's name."""
    folder = tmp_path / "fonts"
    folder.mkdir()
    for name, source in FONT_FILES.items():
        shutil.copy(source, folder / name)
    return str(folder)


def _tool(name, *args):
    return subprocess.run([require_tool(name), *args], capture_output=True)


def _task(text, rect, **extra):
    return dict({"text": text, "rect": rect, "color": [0, 0, 0]}, **extra)


def _words(path, page):
    """(text, xmin, ymin, xmax, ymax) of every word pdftotext finds on a page."""
    out = _tool("pdftotext", "-bbox", "-f", str(page + 1), "-l", str(page + 1), str(path), "-").stdout.decode()
    return [(m.group(5), *map(float, m.group(1, 2, 3, 4)))
            for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>',
                                 out)]


def _plain_text(path):
    return BIDI_MARKS.sub("", _tool("pdftotext", str(path), "-").stdout.decode())


REQUEST = {
    "0": [_task("stuff fi office", [50, 50, 300, 80], font_family="Cantarell"),
          _task("Latin words", [50, 250, 300, 280], color=[0, 0, 255]),
          _task(HEBREW, [50, 100, 300, 130]),
          _task(ARABIC, [50, 150, 300, 180])],
    "1": [_task("Rotated words", [100, 100, 300, 130], font_family="DejaVu Sans")],
}


def _inside(word, rect):
    _, x0, y0, x1, y1 = word
    return x0 >= rect[0] - 1 and y0 >= rect[1] - 1 and x1 <= rect[2] + 1 and y1 <= rect[3] + 1


def test_inserted_text_reads_back_inside_its_rectangles(tmp_path, fonts_dir, capfd):
    pdf = simple_pdf([{"content": "BT /F1 24 Tf 72 500 Td (Hello old text) Tj ET"},
                      {"rotate": 90, "content": ""}])
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps(REQUEST), fonts_dir)
    # Saved whole by PDFium, not appended to the input.
    assert out.startswith(b"%PDF") and not out.startswith(pdf)
    report = capfd.readouterr().out
    assert re.fullmatch(r"Text Insert Profiling:\n  Font Resolve: \S+s\n  Font Subset : \S+s\n"
                        r"  Pages Loop  : \S+s\n  Dict Update : \S+s\n  Save Increm : \S+s\n", report), report
    path = tmp_path / "out.pdf"
    path.write_bytes(out)

    for page, tasks in REQUEST.items():
        words = _words(path, int(page))
        for task in tasks:
            for expected in task["text"].split():
                # pdftotext gives right-to-left words in drawing order.
                found = [w for w in words if w[0] in (expected, expected[::-1])]
                assert found, (expected, words)
                assert all(_inside(w, task["rect"]) for w in found), (expected, found, task["rect"])

    text = _plain_text(path)
    for expected in ("stuff fi office", HEBREW, ARABIC, "Latin words", "Rotated words", "Hello old text"):
        assert expected in text, (expected, text)

    fonts = _tool("pdffonts", str(path)).stdout.decode().splitlines()[2:]
    kinds = {}
    for line in fonts:
        m = re.match(r"(\S+)\s+(.+?)\s{2,}(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)", line)
        assert m, line
        kinds[m.group(2)] = (m.group(1), m.group(4), m.group(6))
    assert kinds["CID TrueType"][1:] == ("yes", "yes"), kinds
    assert kinds["CID Type 0C (OT)"][1:] == ("yes", "yes"), kinds
    # A subset is tagged from its content; a font embedded whole is not.
    assert re.fullmatch(r"[A-Z]{6}\+Cantarell-Regular-Identity-H", kinds["CID Type 0C (OT)"][0]), kinds
    assert kinds["CID TrueType"][0] == "DejaVuSans-Identity-H", kinds

    check = _tool("qpdf", "--check", str(path))
    assert check.returncode == 0, check.stdout + check.stderr

    # A second insertion into the result keeps the first one's text.
    again = tolvane_core.Document(out).insert_text_to_pages_json(
        json.dumps({"0": [_task("second stuff", [50, 300, 300, 330])]}), fonts_dir)
    path.write_bytes(again)
    text = _plain_text(path)
    for expected in ("stuff fi office", HEBREW, "Latin words", "second stuff", "Hello old text"):
        assert expected in text, (expected, text)
    assert _tool("qpdf", "--check", str(path)).returncode == 0


def test_own_text_extraction_reads_the_inserted_text(fonts_dir):
    doc = tolvane_core.Document(simple_pdf([{"content": ""}]))
    out = doc.insert_text_to_pages_json(json.dumps({"0": REQUEST["0"]}), fonts_dir)
    text = BIDI_MARKS.sub("", tolvane_core.Document(out).get_text_plain(0))
    for expected in ("stuff fi office", HEBREW, ARABIC, "Latin words"):
        assert expected in text, (expected, text)


def test_too_wide_lines_shrink_or_squeeze(tmp_path, fonts_dir):
    pdf = simple_pdf([{"content": ""}])
    rect = [50, 50, 110, 80]
    request = json.dumps({"0": [_task("A rather long line", rect, font_family="DejaVu Sans")]})
    heights = {}
    for method in ("insert_text_to_pages_json", "insert_text_to_pages_fit_spacing_json"):
        out = getattr(tolvane_core.Document(pdf), method)(request, fonts_dir)
        path = tmp_path / (method + ".pdf")
        path.write_bytes(out)
        words = _words(path, 0)
        assert [w[0] for w in words] == ["A", "rather", "long", "line"]
        assert all(_inside(w, rect) for w in words), words
        heights[method] = words[0][4] - words[0][2]
    # Squeezing keeps the size; shrinking does not.
    assert heights["insert_text_to_pages_fit_spacing_json"] > 1.5 * heights["insert_text_to_pages_json"]


CHILD = r'''
import json, sys
import tolvane_core
source, fonts, target = sys.argv[1:]
doc = tolvane_core.Document(source)
request = json.dumps({"0": [{"text": "No PDFium here", "rect": [50, 50, 300, 80], "color": [0, 0, 0]}]})
open(target, "wb").write(doc.insert_text_to_pages_json(request, fonts))
'''


def test_without_pdfium_the_incremental_update_is_returned(tmp_path, fonts_dir):
    pdf = simple_pdf([{"content": "BT /F1 12 Tf 72 600 Td (Kept) Tj ET"}])
    source = tmp_path / "in.pdf"
    source.write_bytes(pdf)
    target = tmp_path / "out.pdf"
    # A child without the global PDFium load that the tests' conftest makes.
    res = subprocess.run([sys.executable, "-c", CHILD, str(source), fonts_dir, str(target)],
                         capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=str(pathlib.Path(tolvane_core.__file__).parent)))
    assert res.returncode == 0, res.stderr
    assert res.stdout.startswith("Text Insert Profiling:\n")
    out = target.read_bytes()
    assert out.startswith(pdf) and len(out) > len(pdf)
    assert b"/Type0" in out[len(pdf):] and out.rstrip().endswith(b"%%EOF")
    text = _plain_text(target)
    assert "Kept" in text and "No PDFium here" in text
    assert _tool("qpdf", "--check", str(target)).returncode == 0


def test_requests_without_pages_return_the_input(tmp_path, fonts_dir, capfd):
    pdf = simple_pdf()
    path = tmp_path / "in.pdf"
    path.write_bytes(pdf)
    for doc in (tolvane_core.Document(pdf), tolvane_core.Document(str(path))):
        for request in ("null", "{}", "[]", '{"0": []}', "[null]"):
            assert doc.insert_text_to_pages_json(request, fonts_dir) == pdf
            assert doc.insert_text_to_pages_fit_spacing_json(request) == pdf
    assert capfd.readouterr().out == ""


def test_no_font_available_is_an_error(tmp_path, capfd):
    empty = tmp_path / "no-fonts"
    empty.mkdir()
    doc = tolvane_core.Document(simple_pdf())
    message = "No fonts found in user dir '%s' and no built-in fonts available." % empty
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        doc.insert_text_to_pages_json(json.dumps({"0": [_task("x", [0, 0, 50, 50])]}), str(empty))
    captured = capfd.readouterr()
    assert captured.out == "" and message in captured.err


@pytest.mark.parametrize("request_text, message", [
    ("{", "JSON parse error: [json.exception.parse_error.101]"),
    ('{"0": [7]}', 'JSON parse error: page "0", task 0: a task must be an object, not 7'),
    ('{"0": [{"rect": [0, 0, 50, 50]}]}', 'JSON parse error: page "0", task 0: "color" must be a list of three numbers'),
    ('{"0": [{"color": [0, 0, 0]}]}', 'JSON parse error: page "0", task 0: "rect" must be a list of four numbers'),
    ('{"0": [{"text": "a", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}, {"rect": [0, 0, 50, 50], "size": "9", "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 1: "size" must be a number, not "9"'),
    ('{"0": [{"rect": [0, 0, 50, 50], "color": [0, 0, 0], "multiline": "yes"}]}',
     'JSON parse error: page "0", task 0: "multiline" must be true or false, not "yes"'),
    # Page keys are plain non-negative decimal integers.
    ('{"zero": []}', 'JSON parse error: page key "zero" is not a page number (a non-negative decimal integer)'),
    ('{"1e3": []}', 'JSON parse error: page key "1e3" is not a page number'),
    ('{"1.9": []}', 'JSON parse error: page key "1.9" is not a page number'),
    ('{"+1": []}', 'JSON parse error: page key "+1" is not a page number'),
    ('{"0x": []}', 'JSON parse error: page key "0x" is not a page number'),
    ('{" 2": []}', 'JSON parse error: page key " 2" is not a page number'),
    ('{"-1": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0]}]}', 'JSON parse error: page key "-1" is not a page number'),
    ('{"1": []}', 'JSON parse error: page "1" is out of range: the document has 1 page'),
    ('{"0": [], "01": [{"text": "x", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page "01" is out of range: the document has 1 page'),
    ('[[], [{"text": "x", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]]',
     'JSON parse error: page "1" is out of range: the document has 1 page'),
    # A page named twice, or a member given twice, would lose what came first.
    ('{"0": [{"text": "A", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}], '
     '"00": [{"text": "B", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page keys "0" and "00" both name page 0'),
    ('{"0": [], "0": []}', 'JSON parse error: page key "0" is given twice'),
    ('{"0": [{"text": "A", "rect": [0, 0, 50, 50], "color": [0, 0, 0], "size": 9, "size": 12}]}',
     'JSON parse error: page "0", task 0: "size" is given twice'),
    # Bytes that are not UTF-8: the message says where, escaped.
    (b'{"0": [{"text": "\xff", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "text": [json.exception.parse_error.101] parse error at line 1, column 18: '
     "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xFF'"),
    ('{"0": [{"text": "\\udc00", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "text": [json.exception.parse_error.101]'),
    # Tasks without text, and rectangles of five numbers.
    ('{"0": [{"rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "text" is missing: the task draws nothing'),
    ('{"0": [{"text": "", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "text" is empty: the task draws nothing'),
    ('{"0": [{"text": "x", "rect": [0, 0, 50, 50, 60], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not [0,0,50,50,60]'),
    # Tasks that could draw nothing.
    ('{"0": [{"text": "x", "rect": [72, 100, 72, 200], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "rect" [72,100,72,200] has no area'),
    ('{"0": [{"text": "x", "rect": [72, 100, 372, 100], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "rect" [72,100,372,100] has no area'),
    ('{"0": [{"text": "x", "rect": [72, 100, 372, 160], "size": 1e-30, "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "size" 1e-30 is written as 0: too small to draw'),
    ('{"0": [{"text": "x", "rect": [5000, 5000, 5100, 5100], "color": [0, 0, 0]}]}',
     'page "0", task 0 draws nothing: its rectangle [5000, 5000, 5100, 5100] lies off the page [0, 0, 612, 792]'),
    ('{"0": [{"text": "x", "rect": [-100, 10, 0, 50], "color": [0, 0, 0]}]}',
     'page "0", task 0 draws nothing: its rectangle [-100, 10, 0, 50] lies off the page'),
    # A rectangle that holds the page, set from its far corner.
    ('{"0": [{"text": "x", "rect": [-1e30, -1e30, 1e30, 1e30], "color": [0, 0, 0]}]}',
     'page "0", task 0 draws nothing: its text is set at [-1e+30, '),
    # Only controls: nothing to shape.
    ('{"0": [{"text": "\\r\\u0007", "rect": [0, 0, 50, 50], "color": [0, 0, 0]}]}',
     'page "0", task 0 draws nothing: its text has no glyph to draw'),
    # Squeezed or shrunk, a text this long is written at scale or size 0.
    ('{"0": [{"text": "%s", "rect": [0, 0, 1, 1], "color": [0, 0, 0]}]}' % ("wide " * 40000),
     'page "0", task 0 draws nothing: its text fits the rectangle at no size or scale that can be drawn'),
])
def test_bad_requests_write_nothing(request_text, message, fonts_dir, capfd):
    doc = tolvane_core.Document(simple_pdf())
    for method in (doc.insert_text_to_pages_json, doc.insert_text_to_pages_fit_spacing_json):
        with pytest.raises(RuntimeError) as error:
            method(request_text, fonts_dir=fonts_dir)
        assert str(error.value).startswith(message), str(error.value)
    assert capfd.readouterr().out == "" or not message.startswith("JSON")


NESTED_CHILD = r"""
import sys, threading
import tolvane_core
from pdfbuilder import simple_pdf

doc = tolvane_core.Document(simple_pdf())
deep = "[" * 100000 + "]" * 100000
task = '{"text": "x", "rect": [0, 0, 9, 9], "color": [0, 0, 0], "notes": %s}' % deep
calls = [lambda r: doc.insert_text_to_pages_json(r, sys.argv[1]),
         lambda r: doc.insert_text_to_pages_fit_spacing_json(r, sys.argv[1]),
         doc.insert_rects_to_pages_json]
messages = []

def run():
    for request in (deep, '{"0": [%s]}' % task):
        for call in calls:
            try:
                call(request)
                messages.append("no error")
            except RuntimeError as e:
                messages.append(str(e))

threading.stack_size(256 << 10)
worker = threading.Thread(target=run)
worker.start()
worker.join()
print("\n".join(messages))
"""


def test_deeply_nested_requests_are_refused_on_a_small_stack(fonts_dir):
    # 200 KB of brackets, read on a thread with a 256 KB stack: a value
    # walked or quoted by recursion would end the process.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "tests"), os.environ.get("PYTHONPATH", "")]))
    res = subprocess.run([sys.executable, "-c", NESTED_CHILD, fonts_dir], capture_output=True, text=True, env=env,
                         timeout=120)
    assert res.returncode == 0, res.stderr[-2000:]
    assert res.stdout.splitlines() == (
        ['JSON parse error: page "0", task 0 nests deeper than 64 levels'] * 3 +
        ['JSON parse error: page "0", task 0: "notes" nests deeper than 64 levels'] * 3)


def test_encrypted_document_is_refused(fonts_dir, capfd):
    doc = tolvane_core.Document(encrypted_pdf())
    with pytest.raises(RuntimeError, match="^Cannot edit an encrypted PDF$"):
        doc.insert_text_to_pages_json(json.dumps({"0": [_task("x", [0, 0, 50, 50])]}), fonts_dir)
    assert capfd.readouterr().out == ""


def _page_with(page_extra, content=b"BT /F1 24 Tf 72 700 Td (Old) Tj ET", objects=None):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R %s >>" % page_extra)
    b.add(4, stream_obj(content))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for num, body in (objects or {}).items():
        b.add(num, body)
    return b.build()


def _pdfium_text(pdf, page=0):
    import pypdfium2 as pdfium

    document = pdfium.PdfDocument(pdf)
    try:
        return document[page].get_textpage().get_text_range().replace("\r\n", "\n")
    finally:
        document.close()


NEW_TEXT = {"0": [_task("New text", [72, 200, 400, 240])]}


@pytest.mark.parametrize("page_extra", [
    "/Resources 99 0 R",                                 # a missing object
    "/Resources 6 0 R",                                  # an object that is no dictionary
    "/Resources << /Font 5 >>",                          # a number, not a reference to object 5
    "/Resources << /Font 77 0 R /ProcSet [/PDF] >>",     # a font dictionary that is missing
])
def test_resources_that_cannot_take_the_fonts(tmp_path, fonts_dir, page_extra):
    pdf = _page_with(page_extra, objects={6: "[1 2 3]"})
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps(NEW_TEXT), fonts_dir)
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    assert "New text" in _plain_text(path)
    assert "New text" in _pdfium_text(out)
    assert "New text" in tolvane_core.Document(out).get_text_plain(0)
    assert _tool("qpdf", "--check", str(path)).returncode == 0


@pytest.mark.parametrize("tail", [b"[ /oops", b"(not closed", b"<< /Key", b"BI /W 1 /H 1 /CS /G /BPC 8 ID \x00"])
def test_text_shows_after_content_that_does_not_end_cleanly(tmp_path, fonts_dir, tail):
    pdf = _page_with("/Resources << /Font << /F1 5 0 R >> >>", b"BT /F1 24 Tf 72 700 Td (Old) Tj ET " + tail)
    out = tolvane_core.Document(pdf).insert_text_to_pages_json(json.dumps(NEW_TEXT), fonts_dir)
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    for text in (_plain_text(path), _pdfium_text(out), tolvane_core.Document(out).get_text_plain(0)):
        assert "Old" in text and "New text" in text, text
    assert _tool("qpdf", "--check", str(path)).returncode == 0


def _ink(pdf, page=0):
    """(x0, top, x1, bottom) around every glyph's ink, top-down, as PDFium
    finds it."""
    import pypdfium2 as pdfium

    document = pdfium.PdfDocument(pdf)
    try:
        height = document[page].get_height()
        text_page = document[page].get_textpage()
        boxes = [text_page.get_charbox(i) for i in range(text_page.count_chars())]
        boxes = [b for b in boxes if b[2] > b[0] and b[3] > b[1]]
        return (min(b[0] for b in boxes), height - max(b[3] for b in boxes),
                max(b[2] for b in boxes), height - min(b[1] for b in boxes))
    finally:
        document.close()


@pytest.mark.parametrize("method", ["insert_text_to_pages_json", "insert_text_to_pages_fit_spacing_json"])
@pytest.mark.parametrize("text, rect, size, multiline", [
    ("Taller than its box", [50, 50, 400, 60], 30, False),      # the size is larger than the height
    ("Centred Jg", [50, 50, 400, 66], 14, False),               # fits, barely: centring must keep the ink in
    ("one\ntwo\nthree\nfour", [50, 50, 400, 100], 14, False),   # lines at line feeds, set one above the other
    ("many words wrapped into more lines than fit", [50, 50, 150, 80], 14, True),
])
def test_ink_stays_inside_the_rectangle(fonts_dir, method, text, rect, size, multiline):
    task = _task(text, rect, size=size, multiline=multiline, font_family="DejaVu Sans")
    out = getattr(tolvane_core.Document(simple_pdf([{"content": ""}])), method)(json.dumps({"0": [task]}), fonts_dir)
    x0, top, x1, bottom = _ink(out)
    assert x0 >= rect[0] - 0.5 and x1 <= rect[2] + 0.5 and top >= rect[1] - 0.5 and bottom <= rect[3] + 0.5, \
        ((x0, top, x1, bottom), rect)
    assert [w for w in _pdfium_text(out).split()] == text.split()


def _lines_of(pdf):
    """Each line of the page as (text, left edge, right edge), from this
    module's own characters."""
    out = []
    for block in tolvane_core.Document(pdf).get_rawdict(0)["blocks"]:
        for line in block.get("lines", []):
            chars = [c for span in line["spans"] for c in span["chars"]]
            out.append(("".join(c["c"] for c in chars), min(c["bbox"][0] for c in chars),
                        max(c["bbox"][2] for c in chars)))
    return out


@pytest.mark.parametrize("method", ["insert_text_to_pages_json", "insert_text_to_pages_fit_spacing_json"])
@pytest.mark.parametrize("first_line, text", [
    ("aaaa bbbb", "aaaa bbbb cccc dddd eeee"),
    ("running far", "running far away from the wolf"),
    (HEBREW, HEBREW + " " + HEBREW),
    (ARABIC, ARABIC + " " + ARABIC),
])
def test_wrapped_lines_start_at_the_edge(fonts_dir, method, first_line, text):
    # The box is as wide as the first line's words: the break falls exactly
    # at a word's end, and the space after it is dropped, not carried over.
    width = tolvane_core.measure_text_width(first_line, FONT_FILES["DejaVuSans.ttf"].as_posix(), 12)
    rect = [100, 100, 100 + width + 0.01, 300]
    task = _task(text, rect, multiline=True, font_family="DejaVu Sans")
    out = getattr(tolvane_core.Document(simple_pdf([{"content": ""}])), method)(json.dumps({"0": [task]}), fonts_dir)
    lines = _lines_of(out)
    assert len(lines) >= 2, lines
    right_to_left = text[0] >= "֐"
    for line_text, left, right in lines:
        assert line_text == line_text.strip(), lines
        edge = right if right_to_left else left
        assert abs(edge - (rect[2] if right_to_left else rect[0])) < 0.05, (line_text, left, right, rect)
    assert sorted(" ".join(t for t, _, _ in lines).split()) == sorted(text.split()), lines


def _fill_colours(pdf):
    """The fill colours (rg operands) of every content stream of the file."""
    colours = []
    for m in re.finditer(rb"(?<!end)stream\r?\n", pdf):
        data = pdf[m.end():pdf.find(b"endstream", m.end())]
        try:
            data = zlib.decompress(data)
        except zlib.error:
            pass
        if data.startswith(b"q\n") or b" re\n" in data:  # content, not font data
            colours += re.findall(rb"([-\d.]+ [-\d.]+ [-\d.]+) rg", data)
    return colours


@pytest.mark.parametrize("colour, drawn", [
    ([300, -5, 0], b"1.000 0.000 0.000"),
    ([255.9, 1e10, -1e10], b"1.000 1.000 0.000"),
    ([True, 4294967296, 127.9], b"0.004 1.000 0.498"),
])
def test_colours_are_held_to_0_255_as_rectangles_hold_them(fonts_dir, colour, drawn):
    pdf = simple_pdf([{"content": ""}])
    text = tolvane_core.Document(pdf).insert_text_to_pages_json(
        json.dumps({"0": [_task("x", [50, 50, 200, 80], color=colour)]}), fonts_dir)
    rect = tolvane_core.Document(pdf).insert_rects_to_pages_json(json.dumps({"0": [{"rect": [50, 50, 200, 80],
                                                                                     "color": colour}]}))
    assert _fill_colours(text) == [drawn]
    assert _fill_colours(rect[len(pdf):]) == [drawn]


def test_subset_names_come_from_their_content(fonts_dir):
    def cantarell_names(pdf):
        return set(re.findall(rb"/BaseFont ?/([A-Z]{6})\+Cantarell-Regular-Identity-H", pdf))

    pdf = simple_pdf([{"content": ""}])
    first = tolvane_core.Document(pdf).insert_text_to_pages_json(
        json.dumps({"0": [_task("abc", [50, 50, 300, 80], font_family="Cantarell")]}), fonts_dir)
    # The same subset again: the same name. Another subset in the same file:
    # another name, and both fonts keep their own.
    again = tolvane_core.Document(pdf).insert_text_to_pages_json(
        json.dumps({"0": [_task("cab", [50, 50, 300, 80], font_family="Cantarell")]}), fonts_dir)
    assert cantarell_names(first) == cantarell_names(again) and len(cantarell_names(first)) == 1
    both = tolvane_core.Document(first).insert_text_to_pages_json(
        json.dumps({"0": [_task("xyz", [50, 100, 300, 130], font_family="Cantarell")]}), fonts_dir)
    assert len(cantarell_names(both)) == 2, cantarell_names(both)
    assert "abc" in _pdfium_text(both) and "xyz" in _pdfium_text(both)
    # A font embedded whole has no tag.
    assert re.search(rb"/BaseFont ?/DejaVuSans-Identity-H", tolvane_core.Document(pdf).insert_text_to_pages_json(
        json.dumps({"0": [_task("abc", [50, 50, 300, 80], font_family="DejaVu Sans")]}), fonts_dir))


def test_lines_at_line_feeds_fit_by_the_widest(tmp_path, fonts_dir):
    # Four lines fit 14 pt easily: the sum of their widths does not count.
    task = _task("one\ntwo\nthree\nfour", [50, 50, 400, 200], size=14, font_family="DejaVu Sans")
    out = tolvane_core.Document(simple_pdf([{"content": ""}])).insert_text_to_pages_json(
        json.dumps({"0": [task]}), fonts_dir)
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    heights = {w[0]: w[4] - w[2] for w in _words(path, 0)}
    sizes = [heights[w] for w in ("one", "two", "three", "four")]
    assert min(sizes) > 14, sizes


@pytest.mark.parametrize("size", [0, -12])
def test_a_size_that_is_not_positive_is_refused(fonts_dir, size):
    doc = tolvane_core.Document(simple_pdf())
    with pytest.raises(RuntimeError, match='^JSON parse error: page "0", task 0: "size" must be a positive number, not %d$'
                       % size):
        doc.insert_text_to_pages_json(json.dumps({"0": [_task("x", [0, 0, 50, 50], size=size)]}), fonts_dir)


NOTO = pathlib.Path("/usr/share/fonts/truetype/noto")
NOTO_FACES = ["NotoSans-Black", "NotoSans-BlackItalic", "NotoSans-Condensed", "NotoSans-CondensedBold",
              "NotoSans-ExtraBold", "NotoSans-ExtraLight", "NotoSans-Light", "NotoSans-LightItalic", "NotoSans-Medium",
              "NotoSans-SemiBold", "NotoSans-Regular", "NotoSans-Bold", "NotoSans-Italic"]


def _base_fonts(pdf):
    return sorted({m.decode() for m in re.findall(rb"/BaseFont ?/([^\s/<>\[\]()]+)", pdf)
                   if not m.endswith(b"-Identity-H")})


@pytest.mark.parametrize("order", ["names", "reversed"])
def test_a_style_gets_its_own_weight_whatever_the_listing(tmp_path, order):
    # Light, black, condensed and medium faces of the family around its
    # regular, bold and italic ones, listed first or last; no bold italic.
    folder = tmp_path / "fonts"
    folder.mkdir()
    for k, face in enumerate(NOTO_FACES):
        rank = k if order == "names" else len(NOTO_FACES) - k
        shutil.copy(NOTO / (face + ".ttf"), folder / ("%02d-%s.ttf" % (rank, face)))
    shutil.copy(FONT_FILES["DejaVuSans.ttf"], folder / "00-DejaVuSans.ttf")
    doc = tolvane_core.Document(simple_pdf())
    wanted = {(False, False): "NotoSans-Regular", (True, False): "NotoSans-Bold", (False, True): "NotoSans-Italic",
              # Within the family before another: a bold face made italic.
              (True, True): "NotoSans-Bold"}
    for (bold, italic), face in wanted.items():
        for family in ("Noto Sans", ""):
            request = {"0": [_task("Hello", [50, 50, 300, 80], font_family=family, bold=bold, italic=italic)]}
            if family == "" and not bold and not italic:
                continue  # DejaVu Sans, first of two regular faces of normal width
            out = doc.insert_text_to_pages_json(json.dumps(request), str(folder))
            assert _base_fonts(out) == ["Helvetica", face], (bold, italic, family)


def test_font_folders_are_read_as_they_are_now(tmp_path, monkeypatch, capfd):
    folder = tmp_path / "fonts"
    folder.mkdir()
    shutil.copy(FONT_FILES["Cantarell-Regular.otf"], folder)
    doc = tolvane_core.Document(simple_pdf([{"content": ""}]))
    request = json.dumps({"0": [_task("abc " + HEBREW, [20, 20, 500, 60])]})
    out = doc.insert_text_to_pages_json(request, str(folder))
    fonts = set(tolvane_core.Document(out).get_page_font_basenames(0).values())
    assert "Cantarell-Regular-Identity-H" in fonts and "DejaVuSans-Identity-H" not in fonts
    # The same folder written another way, a font added to it: the new font
    # is seen, and sets the Hebrew that Cantarell does not have.
    shutil.copy(FONT_FILES["DejaVuSans.ttf"], folder)
    out = doc.insert_text_to_pages_json(request, str(folder) + "/")
    assert "DejaVuSans-Identity-H" in tolvane_core.Document(out).get_page_font_basenames(0).values()

    # A named folder that is missing, empty or no folder has no fonts, even
    # with fonts in the working folder.
    monkeypatch.chdir(tmp_path)
    empty = tmp_path / "empty"
    empty.mkdir()
    for given in (str(empty), str(tmp_path / "missing"), str(folder / "DejaVuSans.ttf")):
        message = "No fonts found in user dir '%s' and no built-in fonts available." % given
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            doc.insert_text_to_pages_json(request, given)
    with pytest.raises(ValueError, match="fonts_dir holds a NUL byte"):
        doc.insert_text_to_pages_json(request, str(folder) + "\0x")
    capfd.readouterr()


def test_a_font_name_with_a_comma(tmp_path):
    # The PostScript name "DejaVu,ans": the content must name the font as the
    # page's resources do.
    data = FONT_FILES["DejaVuSans.ttf"].read_bytes()
    patched = data.replace(b"DejaVuSans", b"DejaVu,ans").replace("DejaVuSans".encode("utf-16-be"),
                                                                   "DejaVu,ans".encode("utf-16-be"))
    assert patched != data
    folder = tmp_path / "fonts"
    folder.mkdir()
    (folder / "comma.ttf").write_bytes(patched)
    out = tolvane_core.Document(simple_pdf([{"content": ""}])).insert_text_to_pages_json(
        json.dumps({"0": [_task("Named with a comma", [20, 20, 500, 60])]}), str(folder))
    assert b"DejaVu,ans" in out
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    assert "Named with a comma" in _plain_text(path)
    assert "Named with a comma" in _pdfium_text(out)
    assert _tool("qpdf", "--check", str(path)).returncode == 0


def test_long_runs_of_marks(fonts_dir):
    # 3,000 marks on one letter: cut every 30 by U+034F and shaped in pieces;
    # the letter with its first 30 marks reads back first.
    text = "a" + "\u0301" * 3000
    out = tolvane_core.Document(simple_pdf([{"content": ""}])).insert_text_to_pages_json(
        json.dumps({"0": [_task(text, [20, 20, 500, 60], font_family="DejaVu Sans")]}), fonts_dir)
    assert _pdfium_text(out).startswith("a" + "\u0301" * 30 + "\u034f" + "\u0301")
