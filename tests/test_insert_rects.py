"""Document.insert_rects_to_pages_json: filled rectangles appended to pages as
an incremental update, checked through the bytes written and through the
reference tools (pdftoppm, pdftotext, qpdf)."""
import json
import re
import subprocess

import pytest

import tolvane_core
from conftest import require_tool
from pdfbuilder import PdfBuilder, encrypted_pdf, simple_pdf, stream_obj

RED = {"rect": [10, 20, 110, 70], "color": [255, 0, 0]}
EXAMPLE_STREAM = b"1.000 0.000 0.000 rg\n8.000 720.000 104.000 54.000 re\nf\n"


def _insert(pdf, request):
    return tolvane_core.Document(pdf).insert_rects_to_pages_json(json.dumps(request))


def _tool(name, *args):
    return subprocess.run([require_tool(name), *args], capture_output=True)


def _pixels(tmp_path, pdf, page=1):
    """The page rendered by pdftoppm at 72 dpi: (width, height, RGB bytes)."""
    path = tmp_path / "render.pdf"
    path.write_bytes(pdf)
    res = _tool("pdftoppm", "-r", "72", "-f", str(page), "-l", str(page), str(path))
    assert res.returncode == 0, res.stderr
    data = res.stdout
    magic, width, height, maxval, rest = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return int(width), int(height), rest


def _pixel(image, x, y):
    width, _, rgb = image
    i = 3 * (y * width + x)
    return tuple(rgb[i:i + 3])


def _streams(data):
    return re.findall(rb"stream\n(.*?)\nendstream", data, re.S)


def test_example_rectangle_is_drawn_where_asked(tmp_path, capfd):
    pdf = simple_pdf([{"content": "BT /F1 24 Tf 72 600 Td (Hello rectangles) Tj ET"}])
    out = _insert(pdf, {"0": [RED]})
    assert out.startswith(pdf)
    update = out[len(pdf):]
    assert EXAMPLE_STREAM in _streams(update)
    assert b"/Contents [ 6 0 R 5 0 R 7 0 R 8 0 R ]" in update

    report = capfd.readouterr().out
    assert re.fullmatch(r"Rect Insert Profiling:\n  Streams Gen : \S+s\n  Dict Update : \S+s\n"
                        r"  Save Increm : \S+s\n", report), report

    # Red inside the rectangle (top-down x 8..112, y 18..72), white outside it.
    image = _pixels(tmp_path, out)
    assert image[:2] == (612, 792)
    for x, y in [(10, 20), (60, 45), (110, 70)]:
        assert _pixel(image, x, y) == (255, 0, 0), (x, y)
    for x, y in [(5, 45), (115, 45), (60, 15), (60, 75)]:
        assert _pixel(image, x, y) == (255, 255, 255), (x, y)

    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    text = _tool("pdftotext", str(path), "-")
    assert b"Hello rectangles" in text.stdout
    check = _tool("qpdf", "--check", str(path))
    assert check.returncode == 0, check.stdout + check.stderr


def test_rotated_page_and_pad(tmp_path):
    # /Rotate 90 on a 612 x 792 page: the visible page is 792 wide, 612 high.
    pdf = simple_pdf([{"rotate": 90, "content": ""}])
    out = _insert(pdf, [[{"rect": [100, 50, 200, 80], "pad": 0, "color": [0, 0, 255]}]])
    image = _pixels(tmp_path, out)
    assert image[:2] == (792, 612)
    assert _pixel(image, 150, 65) == (0, 0, 255)
    assert _pixel(image, 150, 85) == (255, 255, 255)
    assert _pixel(image, 95, 65) == (255, 255, 255)


def test_colours_pads_and_contents_forms():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R >>")
    b.add(5, stream_obj("0 g"))
    b.add(6, stream_obj("1 g", compress=True))
    pdf = b.build()
    out = _insert(pdf, {"1": [{"rect": [0, 0, 10, 10], "pad": -1, "color": [300, -5, True]}],
                        "0": {"x": {"rect": [0, 0, 10, 10], "pad": 0.5, "color": [0.9, 1.5, 128]}}})
    update = out[len(pdf):]
    assert b"1.000 0.000 0.004 rg\n1.000 783.000 8.000 8.000 re\nf\n" in _streams(update)
    assert b"0.000 0.004 0.502 rg\n-0.500 781.500 11.000 11.000 re\nf\n" in _streams(update)
    assert b"/Contents [ 7 0 R 5 0 R 6 0 R 8 0 R 9 0 R ]" in update
    assert b"<< /Type /Page /Parent 2 0 R  /Contents 10 0 R >>" in update


def test_requests_without_rectangles_return_the_input(capfd):
    pdf = simple_pdf()
    for request in ({}, [], {"0": []}, [None], None):
        assert _insert(pdf, request) == pdf
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("request_text, message", [
    ("{", "JSON parse error: [json.exception.parse_error.101]"),
    ("3", "JSON parse error: the request must be an object keyed by page number, an array or null, not 3"),
    ('{"0": [{"color": [0, 0, 0]}]}', 'JSON parse error: page "0", task 0: "rect" must be a list of four numbers'),
    ('{"0": [{"rect": [0, 0, 1, 1], "color": "red"}]}',
     'JSON parse error: page "0", task 0: "color" must be a list of three numbers, not "red"'),
    ('{"0": [{"rect": [0, 0, 1e39, 1], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "rect" holds 1e+39, beyond single precision'),
    ('{"1": []}', 'JSON parse error: page "1" is out of range: the document has 1 page'),
    ('{"00": [], "0": []}', 'JSON parse error: page keys "0" and "00" both name page 0'),
    ('{"0": [], "0": []}', 'JSON parse error: page key "0" is given twice'),
    ('{"0": [{"rect": [0, 0, 1, 1, 1], "color": [0, 0, 0]}]}',
     'JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not [0,0,1,1,1]'),
    ('{"0": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0], "color": [9, 9, 9]}]}',
     'JSON parse error: page "0", task 0: "color" is given twice'),
    # Every rectangle emptied by its pad: the first is named.
    ('{"0": [{"rect": [10, 10, 10, 50], "pad": 0, "color": [0, 0, 0]}]}',
     'page "0", task 0 draws nothing: its "rect" grown by its "pad" is [10, 10, 10, 50], which has no area'),
    ('{"-1": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0]}]}',
     'JSON parse error: page key "-1" is not a page number (a non-negative decimal integer)'),
    ('{"1e0": []}', 'JSON parse error: page key "1e0" is not a page number'),
])
def test_bad_requests_write_nothing(request_text, message, capfd):
    doc = tolvane_core.Document(simple_pdf())
    with pytest.raises(RuntimeError) as error:
        doc.insert_rects_to_pages_json(request_text)
    assert str(error.value).startswith(message)
    assert capfd.readouterr().out == ""


def test_encrypted_document_is_refused(capfd):
    doc = tolvane_core.Document(encrypted_pdf())
    assert doc.is_encrypted()
    with pytest.raises(RuntimeError, match="^Cannot edit an encrypted PDF$"):
        doc.insert_rects_to_pages_json(json.dumps({"0": [RED]}))
    assert capfd.readouterr().out == ""


def test_file_without_cross_reference_data_gets_a_complete_section():
    # The map was rebuilt from the object headers: the update lists every
    # object and names no earlier section.
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R >>")
    pdf = b.build(xref="none")
    doc = tolvane_core.Document(pdf)
    assert doc.page_count() == 1
    out = doc.insert_rects_to_pages_json(json.dumps({"0": [RED]}))
    update = out[len(pdf):]
    assert out.startswith(pdf) and b"/Prev" not in update and b"0 1\n0000000000 65535 f \n1 6\n" in update
    assert tolvane_core.Document(out).page_count() == 1


def test_a_pad_that_empties_the_rectangle_draws_nothing(tmp_path):
    pdf = simple_pdf([{"content": ""}])
    # A 10 pt square with pad -20 is empty; corners in either order are one
    # rectangle, grown by the pad.
    out = _insert(pdf, {"0": [{"rect": [50, 50, 60, 60], "pad": -20, "color": [255, 0, 0]},
                              {"rect": [60, 110, 50, 100], "pad": 2, "color": [0, 0, 255]}]})
    assert _streams(out[len(pdf):])[2] == b"0.000 0.000 1.000 rg\n48.000 680.000 14.000 14.000 re\nf\n"
    image = _pixels(tmp_path, out)
    for x, y in [(40, 40), (55, 55), (70, 70)]:
        assert _pixel(image, x, y) == (255, 255, 255), (x, y)
    assert _pixel(image, 49, 99) == (0, 0, 255)


# Old content that ends inside an open object: appended content would be
# read as part of it.
UNCLEAN_ENDS = [b"[ /oops", b"(not closed", b"<< /Key", b"<4142", b"BI /W 1 /H 1 /CS /G /BPC 8 ID \x00\x01"]


@pytest.mark.parametrize("tail", UNCLEAN_ENDS)
def test_rectangles_show_after_content_that_does_not_end_cleanly(tmp_path, tail):
    pdf = simple_pdf([{"content": b"BT /F1 24 Tf 72 600 Td (Old text) Tj ET 0 0 1 rg 300 300 20 20 re f " + tail}])
    out = _insert(pdf, {"0": [RED]})
    image = _pixels(tmp_path, out)
    assert _pixel(image, 60, 45) == (255, 0, 0)
    assert _pixel(image, 310, 482) == (0, 0, 255)  # the old drawing is still there
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    assert b"Old text" in _tool("pdftotext", str(path), "-").stdout
    check = _tool("qpdf", "--check", str(path))
    assert check.returncode == 0, check.stdout + check.stderr
