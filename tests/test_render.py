import math
import os
import subprocess
import sys

import pytest

import tolvane_core
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj
from pdfium_direct import pixel, render_rgba, window

# Something drawn near every edge, so that a wrong window shows.
CONTENT = ("1 0 0 rg 0 0 50 50 re f 0 0 1 rg 562 742 50 50 re f "
           "0 1 0 RG 4 w 20 780 m 600 20 l S BT /F1 24 Tf 100 400 Td (Render) Tj ET")
PDF = simple_pdf([{"content": CONTENT}, {"content": CONTENT, "rotate": 90},
                  {"content": CONTENT, "mediabox": [0, 0, 300.4, 200.6]}])


@pytest.fixture(scope="module")
def doc():
    return tolvane_core.Document(PDF)


def check_shape(result, width, height):
    assert list(result) == ["width", "height", "channels", "stride", "samples"]
    assert (result["width"], result["height"], result["channels"], result["stride"]) == (
        width, height, 4, width * 4)
    assert isinstance(result["samples"], bytes) and len(result["samples"]) == width * 4 * height


@pytest.mark.parametrize("page, scale, size", [
    (0, 1.0, (612, 792)),
    (0, 2.0, (1224, 1584)),
    (0, 0.25, (153, 198)),
    (1, 1.0, (792, 612)),
    (2, 1.0, (300, 201)),
])
def test_whole_page_equals_direct_render(doc, page, scale, size):
    result = doc.render_page(page, scale)
    check_shape(result, *size)
    assert render_rgba(PDF, page, scale) == (size[0], size[1], result["samples"])


# Clip (page units, top-left origin) at scale 2 -> bitmap window (x0, y0, x1, y1).
CLIPS = [
    ((100, 100, 200, 150), (200, 200, 400, 300)),
    ((200, 150, 100, 100), (200, 200, 400, 300)),        # corners in reverse order
    ((500, 700, 900, 1000), (1000, 1400, 1224, 1584)),   # cut at the page edge
    ((-50, -40, -10, -5), (0, 0, 1, 1)),                 # wholly left of and above the page
    ((10.25, 20.75, 30.5, 40.1), (20, 41, 61, 81)),      # floor of the start, ceil of the end
    ((0, 0, 612, 792), (0, 0, 1224, 1584)),
]


def assert_same_window(samples, expected, width):
    """A window rendered alone against the same window cut from a whole-page
    render. Fills, images and glyph bitmaps come out the same; where a stroke
    or a glyph outline crosses a pixel, the page shifted by the window's
    offset may round its coverage a level or two the other way."""
    assert len(samples) == len(expected)
    if samples == expected:
        return
    stride = width * 4
    diffs = []
    for start in range(0, len(samples), stride):
        row, other = samples[start:start + stride], expected[start:start + stride]
        if row != other:
            diffs += [abs(a - b) for a, b in zip(row, other) if a != b]
    assert max(diffs) <= 3 and len(diffs) <= len(samples) // 500, (max(diffs), len(diffs))


@pytest.mark.parametrize("clip, box", CLIPS)
def test_clip_selects_a_window_of_the_direct_render(doc, clip, box):
    result = doc.render_page(0, 2.0, list(clip))
    x0, y0, x1, y1 = box
    check_shape(result, x1 - x0, y1 - y0)
    width, _, full = render_rgba(PDF, 0, 2.0)
    assert_same_window(result["samples"], window(full, width, x0, y0, x1, y1), x1 - x0)


# Filled shapes with edges at fractions of a point, in several colours, one
# under a clip path.
FILLS = simple_pdf([{"content": "1 0 0 rg 10.3 12.7 6.1 5.2 re f 0 1 0 rg 14 14 m 30 20 l 20 30 l f "
                                "q 12 12 14 14 re W n 0 0 1 rg 15 5 m 35 25 l 5 35 l f Q "
                                "0.5 g 1 1 38.6 0.9 re f",
                     "mediabox": [0, 0, 40, 40]}])


@pytest.mark.parametrize("clip", [[13.25, 17.5, 23.25, 27.5], [0, 0, 10, 10], [5.5, 20.25, 15.5, 30.25],
                                  [30, 30, 40, 40]])
def test_clip_at_scale_40_is_the_window_of_the_whole_page(clip):
    # The whole 40 x 40 pt page at scale 40 is 1600 x 1600 pixels; the clip
    # of 10 x 10 pt its 400 x 400 window, pixel for pixel.
    result = tolvane_core.Document(FILLS).render_page(0, 40.0, clip)
    check_shape(result, 400, 400)
    width, _, full = render_rgba(FILLS, 0, 40.0)
    x0, y0 = int(clip[0] * 40), int(clip[1] * 40)
    assert result["samples"] == window(full, width, x0, y0, x0 + 400, y0 + 400)


_PEAK = r"""
import resource, sys
import conftest, tolvane_core
doc = tolvane_core.Document(sys.argv[1])
doc.render_page(0, 0.1)  # PDFium loaded and started before the measure
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
result = doc.render_page(0, 40.0, [300, 400, 310, 410])
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(result["width"], result["height"], (after - before) * 1024)
"""


def test_clipped_render_costs_its_window_not_the_page(tmp_path):
    # At scale 40 the whole 612 x 792 pt page would be 24480 x 31680 pixels,
    # 3.1 GB; the 10 x 10 pt window is 400 x 400.
    path = tmp_path / "page.pdf"
    path.write_bytes(PDF)
    res = subprocess.run([sys.executable, "-c", _PEAK, str(path)], capture_output=True, text=True, timeout=120,
                         cwd=os.path.dirname(__file__), env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert res.returncode == 0, res.stderr
    width, height, growth = map(int, res.stdout.split())
    assert (width, height) == (400, 400)
    assert growth < 24480 * 31680 * 4 // 100


def test_clip_on_the_right_edge_gives_an_empty_picture(doc):
    result = doc.render_page(0, 1.0, (612, 10, 612, 20))
    check_shape(result, 0, 10)
    assert result["samples"] == b""


def test_clip_accepts_a_tuple_and_keywords(doc):
    by_keyword = doc.render_page(page_index=0, scale=1.0, clip=(0, 0, 10, 10))
    assert by_keyword == doc.render_page(0, 1.0, [0, 0, 10, 10])
    assert doc.render_page(0, 0.5, None) == doc.render_page(0, 0.5)


def test_tiny_scale_gives_one_pixel(doc):
    check_shape(doc.render_page(0, 0.001), 1, 1)


def test_unpainted_areas_are_opaque_white(doc):
    result = doc.render_page(0, 1.0)
    assert pixel(result["samples"], 612, 300, 100) == (255, 255, 255, 255)
    assert pixel(result["samples"], 612, 10, 782) == (255, 0, 0, 255)


@pytest.mark.parametrize("scale", [0, -1.0, math.nan, math.inf, -math.inf, 1e39])
def test_bad_scale_is_refused_before_the_clip_is_read(doc, scale):
    with pytest.raises(RuntimeError, match=r"^scale must be > 0$"):
        doc.render_page(0, scale, "not a clip")


@pytest.mark.parametrize("clip", [[1, 2, 3], [1, 2, 3, 4, 5], "abcd", ["a", 1, 2, 3], 5])
def test_bad_clip_fails_in_conversion(doc, clip):
    with pytest.raises(RuntimeError, match="^Unable to cast"):
        doc.render_page(0, 1.0, clip)


@pytest.mark.parametrize("page", [-1, 3])
def test_page_outside_the_document(doc, page):
    with pytest.raises(RuntimeError, match=r"^render_page_to_bytes failed: page_index out of range$"):
        doc.render_page(page)


def test_too_large_a_picture_fails_cleanly(doc):
    with pytest.raises(RuntimeError, match=r"^render_page_to_bytes failed: FPDFBitmap_CreateEx failed$"):
        doc.render_page(0, 1e7, [0, 0, 1, 1])


@pytest.mark.parametrize("clip", [[math.nan, math.nan, 10, 10], [math.nan] * 4, [-math.inf, 0, math.inf, 5]])
def test_non_finite_clip_values_stay_inside_the_bitmap(doc, clip):
    result = doc.render_page(0, 1.0, clip)
    assert 0 <= result["width"] <= 612 and 0 <= result["height"] <= 792
    check_shape(result, result["width"], result["height"])


def test_document_from_path_renders_like_from_bytes(tmp_path, doc):
    path = tmp_path / "doc.pdf"
    path.write_bytes(PDF)
    assert tolvane_core.Document(str(path)).render_page(1, 0.5) == doc.render_page(1, 0.5)


@pytest.mark.parametrize("change", ["removed", "replaced"])
def test_path_document_keeps_rendering_the_file_it_opened(tmp_path, change):
    # Rendering and drawings read the bytes the Document read, so they agree
    # with page_count whatever became of the file since.
    path = tmp_path / "doc.pdf"
    path.write_bytes(PDF)
    doc = tolvane_core.Document(str(path))
    if change == "removed":
        path.unlink()
    else:
        other = tmp_path / "other.pdf"
        other.write_bytes(simple_pdf([{"content": "0 0 m 9 9 l S", "mediabox": [0, 0, 50, 50]}]))
        other.replace(path)
    assert doc.page_count() == 3
    assert (doc.render_page(2)["width"], doc.render_page(2)["height"]) == (300, 201)
    assert doc.render_page(1, 0.5)["samples"] == render_rgba(PDF, 1, 0.5)[2]
    assert [d["type"] for d in doc.get_drawings(0)] == ["fill", "fill", "stroke"]


def test_path_document_changed_in_place_before_the_first_render_is_read_as_it_now_stands(tmp_path):
    # PDFium loads the bytes at the first render or drawings call, from the
    # Document's mapping of the file; after that it keeps showing them.
    red, blue = (b"1 0 0 rg 0 0 100 100 re f", b"0 0 1 rg 0 0 100 100 re f")
    path = tmp_path / "doc.pdf"
    path.write_bytes(simple_pdf([{"content": red.decode(), "mediabox": [0, 0, 100, 100]}]))
    doc = tolvane_core.Document(str(path))
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(data.index(red))
        f.write(blue)
    result = doc.render_page(0)
    assert pixel(result["samples"], 100, 50, 50) == (0, 0, 255, 255)
    other = tmp_path / "other.pdf"
    other.write_bytes(simple_pdf([{"content": red.decode(), "mediabox": [0, 0, 100, 100]}]))
    other.replace(path)
    assert doc.render_page(0) == result
    assert doc.get_drawings(0)[0]["fill_color"]["components"] == [0.0, 0.0, 1.0]


_CUT_SHORT = r"""
import os, sys
import conftest, tolvane_core
path, first = sys.argv[1], sys.argv[2]
doc = tolvane_core.Document(path)
if first == "render":
    print(doc.render_page(0, 0.1)["width"])
os.truncate(path, 4096)
for call in (lambda: doc.render_page(1, 0.1), lambda: doc.get_drawings(1), doc.render_page):
    try:
        call()
        print("returned")
    except RuntimeError:
        print("raised")
"""


@pytest.mark.parametrize("first", ["render", "cut"])
def test_path_document_whose_file_is_cut_short_raises(tmp_path, first):
    # PDFium reads the Document's mapping of the file; the second page's
    # content lies past the cut, whether PDFium loaded the file before or not.
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>")
    b.add(5, stream_obj("1 0 0 rg 0 0 100 100 re f"))
    b.add(6, stream_obj("%" + "x" * 100_000))
    b.add(7, stream_obj("0 0 1 rg 0 0 100 100 re f"))
    path = tmp_path / "cut.pdf"
    path.write_bytes(b.build())
    res = subprocess.run([sys.executable, "-c", _CUT_SHORT, str(path), first], capture_output=True, text=True,
                         timeout=120, cwd=os.path.dirname(__file__),
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == (["61"] if first == "render" else []) + ["raised"] * 3


def test_empty_bytes_never_read_a_file_named_memory(tmp_path, monkeypatch):
    (tmp_path / "<memory>").write_bytes(PDF)
    monkeypatch.chdir(tmp_path)
    doc = tolvane_core.Document(b"")
    with pytest.raises(RuntimeError, match=r"^render_page_to_bytes failed: FPDF_LoadDocument failed, error=\d+$"):
        doc.render_page()
    assert doc.get_drawings() == []


def test_corpus_first_pages_equal_direct_render(corpus_dir):
    from conftest import corpus_manifest
    files = [corpus_dir / row["file"] for row in corpus_manifest() if row["file"].endswith(".pdf")]
    compared = 0
    for path in files:
        data = path.read_bytes()
        try:
            expected = render_rgba(data, 0, 0.25)
        except AssertionError:
            # PDFium itself cannot open it (password-protected files): the load error.
            with pytest.raises(RuntimeError, match=r"^render_page_to_bytes failed: FPDF_Load"):
                tolvane_core.Document(data).render_page(0, 0.25)
            continue
        for doc in (tolvane_core.Document(str(path)), tolvane_core.Document(data)):
            result = doc.render_page(0, 0.25)
            assert (result["width"], result["height"], result["samples"]) == expected, path.name
        # A window in the middle of the page, far from its edges, at scale 1.
        width, height, full = render_rgba(data, 0, 1.0)
        x0, y0, x1, y1 = width // 4, height // 4, width * 3 // 4, height * 3 // 4
        result = doc.render_page(0, 1.0, [x0, y0, x1, y1])
        assert (result["width"], result["height"]) == (x1 - x0, y1 - y0), path.name
        assert_same_window(result["samples"], window(full, width, x0, y0, x1, y1), x1 - x0)
        compared += 1
    assert compared, "no corpus file that PDFium renders"
