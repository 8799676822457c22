import pytest

import tolvane_core
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj


def drawings(content, page=0, **page_keys):
    pdf = simple_pdf([dict(page_keys, content=content)])
    return tolvane_core.Document(pdf).get_drawings(page)


def one_page(content, page_entries="", pages_entries="/MediaBox [0 0 612 792]", resources="",
             extra_objects=()):
    """A one-page document with free page and page-tree entries; extra objects
    are numbered from 5."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 %s >>" % pages_entries)
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << %s >> %s >>"
          % (resources, page_entries))
    b.add(4, stream_obj(content))
    for num, body in enumerate(extra_objects, start=5):
        b.add(num, body)
    return b.build()


def test_filled_line_gives_one_fill_record():
    assert drawings("1 0 0 rg 0 0 m 100 100 l f") == [{
        "type": "fill",
        "scissor_clip": (0.0, 692.0, 100.0, 792.0),
        "fill_color": {"components": [1.0, 0.0, 0.0], "alpha": 1.0},
        "ctm": (1.0, 0.0, 0.0, 1.0, 0.0, 0.0),
        "path": [{"cmd": 0, "pts": [(0.0, 792.0)]}, {"cmd": 1, "pts": [(100.0, 692.0)]}],
    }]


def test_filled_and_stroked_path_gives_fill_then_stroke():
    fill, stroke = drawings("0 0 1 rg 1 0 0 RG 3 w 1 J 2 j [4 2] 1 d 10 20 m 110 20 l 110 70 l B")
    assert list(fill) == ["type", "scissor_clip", "fill_color", "ctm", "path"]
    assert list(stroke) == ["type", "scissor_clip", "stroke_color", "ctm", "path", "stroke"]
    assert fill["type"] == "fill" and stroke["type"] == "stroke"
    assert fill["path"] == stroke["path"] == [
        {"cmd": 0, "pts": [(10.0, 772.0)]}, {"cmd": 1, "pts": [(110.0, 772.0)]},
        {"cmd": 1, "pts": [(110.0, 722.0)]}]
    assert fill["fill_color"] == {"components": [0.0, 0.0, 1.0], "alpha": 1.0}
    assert stroke["stroke_color"] == {"components": [1.0, 0.0, 0.0], "alpha": 1.0}
    assert stroke["stroke"] == {"line_width": 3.0, "start_cap": 1, "dash_cap": 1, "end_cap": 1,
                                "line_join": 2, "miter_limit": 10.0, "dash_phase": 1.0,
                                "dashes": [4.0, 2.0]}


def test_stroke_defaults():
    (stroke,) = drawings("0 0 m 100 100 l S")
    assert stroke["stroke"] == {"line_width": 1.0, "start_cap": 0, "dash_cap": 0, "end_cap": 0,
                                "line_join": 0, "miter_limit": 10.0, "dash_phase": 0.0, "dashes": []}


def test_matrix_is_reported_not_applied():
    (fill,) = drawings("q 1 0 0 1 50 60 cm 0 0 m 100 100 l f Q")
    assert fill["path"] == [{"cmd": 0, "pts": [(0.0, 792.0)]}, {"cmd": 1, "pts": [(100.0, 692.0)]}]
    assert fill["ctm"] == (1.0, 0.0, 0.0, 1.0, 50.0, 60.0)
    assert fill["scissor_clip"] == (50.0, 632.0, 150.0, 732.0)


def test_close_and_curve_commands():
    (fill,) = drawings("0 0 m 100 0 l 10 20 30 40 50 60 c h f")
    assert [item["cmd"] for item in fill["path"]] == [0, 1, 3, 1, 4]
    assert fill["path"][2]["pts"] == [(10.0, 772.0), (30.0, 752.0), (50.0, 732.0)]
    assert fill["path"][4]["pts"] == []


@pytest.mark.parametrize("content", [
    "0 0 m 100 100 l n",                                 # neither filled nor stroked
    "/G0 gs 0 0 m 100 100 l f",                          # fill alpha 0
    "BT /F1 12 Tf 72 720 Td (text) Tj ET",               # text only
    "/X1 Do",                                            # a form of an unpainted path
])
def test_nothing_to_report(content):
    pdf = one_page(content,
                   resources="/ExtGState << /G0 << /ca 0 >> >> /XObject << /X1 5 0 R >> "
                             "/Font << /F1 6 0 R >>",
                   extra_objects=[
                       stream_obj("0 0 m 100 100 l n", "/Type /XObject /Subtype /Form /BBox [0 0 200 200] "),
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])
    assert tolvane_core.Document(pdf).get_drawings() == []


def form(content, matrix="1 0 0 1 0 0", resources=""):
    return stream_obj(content, "/Type /XObject /Subtype /Form /BBox [-1000 -1000 1000 1000] /Matrix [%s] "
                               "/Resources << %s >> " % (matrix, resources))


def test_paths_inside_forms_in_drawing_order():
    # Page: a stroke, form X1 (moved by its /Matrix and the CTM at Do) with
    # a fill and form X2 (scaled) holding a stroke, then a last fill.
    pdf = one_page("0 0 m 10 10 l S q 1 0 0 1 100 0 cm /X1 Do Q 1 0 0 rg 0 0 m 5 5 l f",
                   resources="/XObject << /X1 5 0 R >>",
                   extra_objects=[form("0 1 0 rg 0 0 m 20 20 l f /X2 Do", "1 0 0 1 0 50",
                                       "/XObject << /X2 6 0 R >>"),
                                  form("0 0 m 10 0 l S", "2 0 0 2 0 0")])
    records = tolvane_core.Document(pdf).get_drawings()
    assert [(r["type"], r["ctm"]) for r in records] == [
        ("stroke", (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)),
        ("fill", (1.0, 0.0, 0.0, 1.0, 100.0, 50.0)),
        ("stroke", (2.0, 0.0, 0.0, 2.0, 100.0, 50.0)),
        ("fill", (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)),
    ]
    # Points stay in each path's own space; the clip is the page box of it.
    assert records[1]["path"] == [{"cmd": 0, "pts": [(0.0, 792.0)]}, {"cmd": 1, "pts": [(20.0, 772.0)]}]
    assert records[1]["fill_color"]["components"] == [0.0, 1.0, 0.0]
    assert records[1]["scissor_clip"] == pytest.approx((100.0, 722.0, 120.0, 742.0))
    # A stroke's box takes its line width, scaled with the form.
    assert records[2]["scissor_clip"] == pytest.approx((98.0, 740.0, 122.0, 744.0))


def test_form_drawn_twice_lists_its_paths_twice():
    pdf = one_page("/X1 Do q 1 0 0 1 0 100 cm /X1 Do Q", resources="/XObject << /X1 5 0 R >>",
                   extra_objects=[form("0 0 m 10 10 l S")])
    records = tolvane_core.Document(pdf).get_drawings()
    assert [r["ctm"][5] for r in records] == [0.0, 100.0]


def test_stroke_alpha_zero_keeps_only_the_fill():
    pdf = one_page("/G0 gs 0 0 m 100 100 l B", resources="/ExtGState << /G0 << /CA 0 >> >>")
    assert [d["type"] for d in tolvane_core.Document(pdf).get_drawings()] == ["fill"]


def test_records_follow_object_order():
    content = "0 0 m 10 10 l S 1 0 0 rg 20 20 m 30 30 l f 40 40 m 50 50 l B"
    assert [d["type"] for d in drawings(content)] == ["stroke", "fill", "fill", "stroke"]


@pytest.mark.parametrize("page", [-1, 1, 1000])
def test_pages_outside_the_document_give_nothing(page):
    assert drawings("0 0 m 100 100 l S", page=page) == []


def test_bytes_and_path_give_the_same_drawings(tmp_path):
    pdf = simple_pdf([{"content": "1 0 0 rg 0 0 m 100 100 l 50 0 l h B"}])
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    from_bytes = tolvane_core.Document(pdf).get_drawings()
    assert from_bytes and tolvane_core.Document(str(path)).get_drawings() == from_bytes


# y is measured down from the top of the unrotated media box, whatever the
# rotation, the crop box and wherever the box starts: each case gives the
# content's own points.
@pytest.mark.parametrize("page_entries, pages_entries, top", [
    ("/Rotate 90", "/MediaBox [0 0 612 792]", 792),
    ("/Rotate 270", "/MediaBox [0 0 612 792]", 792),
    ("/Rotate 180", "/MediaBox [0 0 612 792]", 792),
    ("/Rotate -90 /MediaBox [0 0 300 500]", "", 500),
    ("/MediaBox [0 100 300 500]", "", 500),
    ("/Rotate 90 /MediaBox [-100 -200 500 600]", "", 600),
    ("/MediaBox [0 500 300 100]", "", 500),
    ("", "/MediaBox [0 100 612 892] /Rotate 90", 892),     # inherited box and rotation
    # An inherited media box holds with the page's own crop box.
    ("/CropBox [0 0 300 400]", "/MediaBox [0 0 612 792]", 792),
    ("/CropBox [100 100 300 400] /Rotate 90", "/MediaBox [0 50 612 842]", 842),
])
def test_y_is_flipped_against_the_unrotated_media_box(page_entries, pages_entries, top):
    pdf = one_page("2 w 10 20 m 110 20 l 110 70 l S", page_entries=page_entries, pages_entries=pages_entries)
    (stroke,) = tolvane_core.Document(pdf).get_drawings()
    assert stroke["path"] == [{"cmd": 0, "pts": [(10.0, top - 20.0)]},
                              {"cmd": 1, "pts": [(110.0, top - 20.0)]},
                              {"cmd": 1, "pts": [(110.0, top - 70.0)]}]
    x0, y0, x1, y1 = stroke["scissor_clip"]
    assert (x0, x1) == pytest.approx((9.0, 111.0), abs=1.5)
    assert (y0, y1) == pytest.approx((top - 71.0, top - 19.0), abs=1.5)


def _pdfium_path_objects(path, index):
    """Path objects of a page as PDFium lists them, inside forms too."""
    import pypdfium2.raw as raw
    import pypdfium2 as pdfium

    pdf = pdfium.PdfDocument(str(path))
    page = pdf[index]

    def walk(count, get):
        n = 0
        for i in range(count):
            obj = get(i)
            kind = raw.FPDFPageObj_GetType(obj)
            if kind == raw.FPDF_PAGEOBJ_PATH:
                n += 1
            elif kind == raw.FPDF_PAGEOBJ_FORM:
                n += walk(raw.FPDFFormObj_CountObjects(obj), lambda j, o=obj: raw.FPDFFormObj_GetObject(o, j))
        return n

    return walk(raw.FPDFPage_CountObjects(page.raw), lambda i: raw.FPDFPage_GetObject(page.raw, i))


def test_corpus_pages_with_forms_list_the_paths_pdfium_lists(corpus_dir):
    # Paths drawn (a filled and stroked one gives two records, counted once)
    # against PDFium's path objects, forms included.
    from conftest import corpus_manifest
    compared = 0
    for row in corpus_manifest():
        if "form-xobject" not in row["features"] or "encrypt" in row["features"]:
            continue
        path = corpus_dir / row["file"]
        doc = tolvane_core.Document(str(path))
        for index in range(min(doc.page_count(), 3)):
            records = doc.get_drawings(index)
            paths = sum(1 for i, r in enumerate(records)
                        if not (r["type"] == "stroke" and i > 0 and records[i - 1]["type"] == "fill"
                                and records[i - 1]["path"] == r["path"] and records[i - 1]["ctm"] == r["ctm"]))
            theirs = _pdfium_path_objects(path, index)
            if theirs < 10:
                continue
            compared += 1
            assert abs(paths - theirs) <= 0.1 * theirs, (row["file"], index, paths, theirs)
    if compared == 0:
        pytest.fail("no corpus page with forms and paths")


def test_corpus_drawings_from_bytes_equal_from_path(corpus_dir):
    from conftest import corpus_manifest
    seen = 0
    for row in corpus_manifest():
        path = corpus_dir / row["file"]
        data = path.read_bytes()
        by_path = tolvane_core.Document(str(path)).get_drawings(0)
        assert tolvane_core.Document(data).get_drawings(0) == by_path, row["file"]
        seen += bool(by_path)
    assert seen, "no corpus file with drawings on its first page"
