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

import pytest

import tolvane_core
from conftest import ROOT, require_tool
from pdfbuilder import encrypted_pdf, simple_pdf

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
    assert kinds["CID Type 0C (OT)"][0] == "AHOVCJ+Cantarell-Regular-Identity-H"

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
        for request in ("null", "{}", "[]"):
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
    ('{"0": [7]}', "JSON parse error: [json.exception.type_error.306] cannot use value() with number"),
    ('{"0": [{"color": [0, 0, 0]}]}', "JSON parse error: [json.exception.type_error.302] type must be number, but is null"),
    ('{"0": [{"rect": [0, 0, 1, 1], "size": "9", "color": [0, 0, 0]}]}',
     "JSON parse error: [json.exception.type_error.302] type must be number, but is string"),
    ('{"zero": []}', "JSON parse error: stoi"),
    ('{"1": []}', "page_index out of range"),
    ('{"-1": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0]}]}', "page_index out of range"),
])
def test_bad_requests_write_nothing(request_text, message, fonts_dir, capfd):
    doc = tolvane_core.Document(simple_pdf())
    for method in (doc.insert_text_to_pages_json, doc.insert_text_to_pages_fit_spacing_json):
        with pytest.raises(RuntimeError) as error:
            method(request_text, fonts_dir=fonts_dir)
        assert str(error.value).startswith(message), str(error.value)
    assert capfd.readouterr().out == ""


def test_encrypted_document_is_refused(fonts_dir, capfd):
    doc = tolvane_core.Document(encrypted_pdf())
    with pytest.raises(RuntimeError, match="^Cannot edit an encrypted PDF$"):
        doc.insert_text_to_pages_json(json.dumps({"0": [_task("x", [0, 0, 50, 50])]}), fonts_dir)
    assert capfd.readouterr().out == ""
