import math
import mmap
import os
import subprocess
import sys
import textwrap

import pytest

import tolvane_core
from conftest import require_tool
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj
from pdfium_direct import object_count, page_objects, page_sizes, page_to_device, pixel, render_rgba, without_id

Editor = tolvane_core.PdfiumEditorDoc

# Pages told apart by their size.
TWO_PAGES = simple_pdf([{"mediabox": [0, 0, 100, 100]}, {"mediabox": [0, 0, 200, 200]}])
ONE_PAGE = simple_pdf([{"mediabox": [0, 0, 300, 300]}])

# A 2 x 2 picture, first row first: red, green / blue, black.
RGBA_2X2 = bytes([255, 0, 0, 255, 0, 255, 0, 255,
                  0, 0, 255, 255, 0, 0, 0, 255])


def test_new_document_saves_without_pages():
    data = Editor().save()
    assert data.startswith(b"%PDF-")
    assert page_sizes(data) == []


def test_loads_from_bytes_path_and_bytearray_path(tmp_path):
    path = tmp_path / "two.pdf"
    path.write_bytes(TWO_PAGES)
    for editor in (Editor(TWO_PAGES), Editor(str(path)), Editor(bytearray(str(path).encode()))):
        assert page_sizes(editor.save()) == [(100, 100), (200, 200)]


class BytesSubclass(bytes):
    pass


def test_bytes_subclass_loads_from_memory():
    assert page_sizes(Editor(BytesSubclass(ONE_PAGE)).save()) == [(300, 300)]


NOT_A_PDF = "not a PDF file, or damaged beyond repair (PDFium error 3)"


@pytest.mark.parametrize("argument, message", [
    (b"not a pdf", "FPDF_LoadMemDocument64 failed: " + NOT_A_PDF),
    (b"", "FPDF_LoadMemDocument64 failed: " + NOT_A_PDF),
    ("/no/such/file.pdf", "FPDF_LoadDocument failed: '/no/such/file.pdf': No such file or directory"),
    # A bytearray is a path, not PDF bytes.
    (bytearray(b"%PDF-1.7 \xff"), r"FPDF_LoadDocument failed: '%PDF-1.7 \xff': No such file or directory"),
])
def test_constructor_failures(argument, message):
    with pytest.raises(RuntimeError) as failure:
        Editor(argument)
    assert str(failure.value) == message


def test_path_that_pdfium_cannot_read_says_why(tmp_path):
    path = tmp_path / "text.pdf"
    path.write_bytes(b"not a pdf")
    with pytest.raises(RuntimeError) as failure:
        Editor(str(path))
    assert str(failure.value) == "FPDF_LoadDocument failed: '%s': %s" % (path, NOT_A_PDF)


@pytest.mark.parametrize("page_range, sizes", [
    ("", [(100, 100), (200, 200), (300, 300)]),
    ("2", [(200, 200), (300, 300)]),
    ("1-2", [(100, 100), (200, 200), (300, 300)]),
    ("2,1", [(200, 200), (100, 100), (300, 300)]),
])
def test_import_pages_goes_before_existing_pages(page_range, sizes):
    target = Editor(ONE_PAGE)
    target.import_pages(Editor(TWO_PAGES), page_range)
    assert page_sizes(target.save()) == sizes


@pytest.mark.parametrize("page_range", ["0", "3", "2-9", "abc", "3-1"])
def test_import_pages_bad_range(page_range):
    target = Editor(ONE_PAGE)
    with pytest.raises(RuntimeError, match="^FPDF_ImportPages failed$"):
        target.import_pages(Editor(TWO_PAGES), page_range)
    assert page_sizes(target.save()) == [(300, 300)]


def run_python(code, *args):
    """Runs code in a fresh interpreter from the tests folder; the timeout only
    guards against a hang."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                          text=True, timeout=120, cwd=os.path.dirname(__file__),
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


def test_import_pages_from_itself_fails_without_crashing():
    # PDFium aborts the process on a self-import; run it where a crash is seen.
    code = textwrap.dedent("""
        import conftest, tolvane_core
        from pdfbuilder import simple_pdf
        doc = tolvane_core.PdfiumEditorDoc(simple_pdf())
        for page_range in ("", "1"):
            try:
                doc.import_pages(doc, page_range)
            except RuntimeError as e:
                print(e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                         cwd=os.path.dirname(__file__), env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["FPDF_ImportPages failed"] * 2


def test_imported_pages_outlive_their_source():
    target = Editor(ONE_PAGE)
    source = Editor(TWO_PAGES)
    target.import_pages(source, "")
    source.close()
    del source
    assert page_sizes(target.save()) == [(100, 100), (200, 200), (300, 300)]


def test_close_twice_then_every_document_call_fails(tmp_path):
    never = str(tmp_path / "never.pdf")
    editor = Editor(ONE_PAGE)
    editor.close()
    editor.close()
    calls = [
        lambda: editor.save(),
        lambda: editor.save_to_file(never),
        lambda: editor.import_pages(Editor(ONE_PAGE), ""),
        lambda: Editor(ONE_PAGE).import_pages(editor, ""),
        lambda: editor.clean_contents(0),
        lambda: editor.insert_image_rgba(0, 2, 2, RGBA_2X2, [0, 0, 1, 1]),
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match="^Invalid document$"):
            call()
    assert editor.show_pdf_page(0, Editor(), 0, [0, 0, 100, 100], True) is None
    assert not os.path.exists(never)


def test_clean_contents_empties_a_page_and_keeps_its_size():
    editor = Editor(simple_pdf([{"content": "0 0 1 rg 0 0 300 300 re f BT /F1 12 Tf 10 10 Td (Hi) Tj ET",
                                 "mediabox": [0, 0, 300, 300]}]))
    assert object_count(editor.save(), 0) == 2
    assert editor.clean_contents(0) is None
    saved = editor.save()
    assert page_sizes(saved) == [(300, 300)]
    assert object_count(saved, 0) == 0
    w, h, rgba = render_rgba(saved)
    assert rgba == b"\xff" * (w * h * 4)


def listed_but_unloadable():
    """Two pages in the page tree's /Count, the second of which is no dictionary."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R >>")
    b.add(4, "42")
    return b.build()


PAGE_CALLS = {
    "clean_contents": lambda e, i: e.clean_contents(i),
    "insert_image_rgba": lambda e, i: e.insert_image_rgba(i, 2, 2, RGBA_2X2, [10, 10, 110, 60]),
}


@pytest.mark.parametrize("call", PAGE_CALLS.values(), ids=PAGE_CALLS.keys())
@pytest.mark.parametrize("data, index, reason", [
    (TWO_PAGES, -1, "page_index -1 out of range, the document has 2 pages"),
    (TWO_PAGES, 2, "page_index 2 out of range, the document has 2 pages"),
    (ONE_PAGE, 2**31 - 1, "page_index 2147483647 out of range, the document has 1 page"),
    (None, 0, "page_index 0 out of range, the document has 0 pages"),
    (listed_but_unloadable(), 1, "PDFium cannot load page 1"),
])
def test_page_calls_refuse_a_page_they_cannot_load(call, data, index, reason):
    editor = Editor() if data is None else Editor(data)
    before = without_id(editor.save())
    with pytest.raises(RuntimeError) as failure:
        call(editor, index)
    assert str(failure.value) == "Failed to load page: " + reason
    assert without_id(editor.save()) == before


def quadrant_colors(saved, x0, x1, top, bottom):
    """Colours at the centres of the four quadrants of a rendered rectangle
    (page units, y down): top-left, top-right, bottom-left, bottom-right."""
    w, _, rgba = render_rgba(saved)
    xs = (x0 + (x1 - x0) // 4, x0 + 3 * (x1 - x0) // 4)
    ys = (top + (bottom - top) // 4, top + 3 * (bottom - top) // 4)
    return [pixel(rgba, w, x, y)[:3] for y in ys for x in xs]


RED, GREEN, BLUE, BLACK, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0), (255, 255, 255)


def test_insert_image_fills_the_rectangle():
    editor = Editor(simple_pdf([{"content": "", "mediabox": [0, 0, 200, 200]}]))
    assert editor.insert_image_rgba(0, 2, 2, RGBA_2X2, [10, 10, 110, 60]) is None
    saved = editor.save()
    # Page y 10..60 is rows 140..190 of the 200-point-high render; row 0 of the
    # picture lies along the top edge.
    assert quadrant_colors(saved, 10, 110, 140, 190) == [RED, GREEN, BLUE, BLACK]
    w, _, rgba = render_rgba(saved)
    for x, y in [(5, 165), (115, 165), (60, 135), (60, 195)]:
        assert pixel(rgba, w, x, y)[:3] == WHITE


def test_insert_image_mirrored_when_x1_below_x0():
    editor = Editor(simple_pdf([{"content": "", "mediabox": [0, 0, 200, 200]}]))
    editor.insert_image_rgba(0, 2, 2, RGBA_2X2, [110, 10, 10, 60])
    assert quadrant_colors(editor.save(), 10, 110, 140, 190) == [GREEN, RED, BLACK, BLUE]


def test_insert_image_ignores_excess_bytes():
    editor = Editor(simple_pdf([{"content": "", "mediabox": [0, 0, 200, 200]}]))
    editor.insert_image_rgba(0, 2, 2, RGBA_2X2 + b"\x00" * 7, [10, 10, 110, 60])
    assert quadrant_colors(editor.save(), 10, 110, 140, 190) == [RED, GREEN, BLUE, BLACK]


@pytest.mark.parametrize("args, message", [
    ((0, 2, 2, RGBA_2X2[:15], [10, 10, 110, 60]), "RGBA buffer too small"),
    ((0, 0, 2, b"", [10, 10, 110, 60]), "Failed to create bitmap"),
    ((0, -2, 2, RGBA_2X2, [10, 10, 110, 60]), "Failed to create bitmap"),
    ((0, 100000, 100000, RGBA_2X2, [10, 10, 110, 60]), "Failed to create bitmap"),
    # Numbers that cannot stand in the page content.
    ((0, 2, 2, RGBA_2X2, [math.inf, 10, 110, 60]), "rect must hold four finite numbers"),
    ((0, 2, 2, RGBA_2X2, [10, 10, 110, -math.inf]), "rect must hold four finite numbers"),
    ((0, 2, 2, RGBA_2X2, [10, math.nan, 110, 60]), "rect must hold four finite numbers"),
    ((0, 2, 2, RGBA_2X2, [10, 10, 1e39, 60]), "rect must hold four finite numbers"),      # beyond float
    ((0, 2, 2, RGBA_2X2, [-3e38, 10, 3e38, 60]), "rect must hold four finite numbers"),   # width overflows
])
def test_insert_image_failures_leave_the_document_unchanged(args, message):
    editor = Editor(ONE_PAGE)
    before = without_id(editor.save())
    with pytest.raises(RuntimeError, match="^%s$" % message):
        editor.insert_image_rgba(*args)
    assert without_id(editor.save()) == before


@pytest.mark.parametrize("call", [
    lambda e: e.import_pages(None, ""),
    lambda e: e.insert_image_rgba(0, 2, 2, RGBA_2X2, [10, 10, 110]),
    lambda e: e.insert_image_rgba(0, 2, 2, bytearray(RGBA_2X2), [10, 10, 110, 60]),
    lambda e: e.show_pdf_page(0, None, 0, [0, 0, 100, 100], True),
    lambda e: e.show_pdf_page(0, e, 0, [0, 0, 100], True),
    lambda e: e.save_to_file(path="/tmp/x.pdf"),
    lambda e: e.clean_contents(page_index=0),
])
def test_wrong_arguments_fail_in_conversion(call):
    with pytest.raises(TypeError):
        call(Editor(ONE_PAGE))


def test_show_pdf_page_changes_nothing():
    editor = Editor(ONE_PAGE)
    before = without_id(editor.save())
    assert editor.show_pdf_page(0, Editor(TWO_PAGES), 0, [0, 0, 100, 100], True) is None
    assert without_id(editor.save()) == before


def test_save_keeps_the_document_open():
    editor = Editor(ONE_PAGE)
    first = editor.save()
    editor.clean_contents(0)
    assert object_count(first, 0) == 1
    assert object_count(editor.save(), 0) == 0


def test_save_to_file_writes_the_saved_document(tmp_path):
    editor = Editor(TWO_PAGES)
    target = tmp_path / "out.pdf"
    assert editor.save_to_file(str(target)) is None
    assert without_id(target.read_bytes()) == without_id(editor.save())
    assert os.listdir(tmp_path) == ["out.pdf"]


@pytest.mark.parametrize("name, reason", [
    ("missing/out.pdf", "No such file or directory"),
    ("", "Is a directory"),
    ("fifo", "not a regular file (a FIFO)"),
])
def test_save_to_file_names_the_path_and_the_reason(tmp_path, name, reason):
    os.mkfifo(tmp_path / "fifo")
    editor = Editor(ONE_PAGE)
    path = os.path.join(str(tmp_path), name)
    with pytest.raises(RuntimeError) as failure:
        editor.save_to_file(path)
    assert str(failure.value) == "Cannot open file for writing: '%s': %s" % (path, reason)
    assert page_sizes(editor.save()) == [(300, 300)]
    assert sorted(os.listdir(tmp_path)) == ["fifo"]


def test_save_to_file_replaces_a_mapped_file_without_touching_its_bytes(tmp_path):
    target = tmp_path / "out.pdf"
    target.write_bytes(ONE_PAGE)
    with open(target, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        Editor(TWO_PAGES).save_to_file(str(target))
        # A reader still mapping the old file sees all of its old bytes.
        assert mapped[:] == ONE_PAGE
    assert page_sizes(target.read_bytes()) == [(100, 100), (200, 200)]
    assert os.listdir(tmp_path) == ["out.pdf"]


def test_save_to_file_failure_keeps_the_old_file(tmp_path):
    # The file size limit makes the write fail part way; the old file must survive.
    target = tmp_path / "out.pdf"
    target.write_bytes(b"old contents")
    code = textwrap.dedent("""
        import resource, signal, sys
        import conftest, tolvane_core
        from pdfbuilder import simple_pdf
        editor = tolvane_core.PdfiumEditorDoc(simple_pdf([{}] * 20))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        try:
            editor.save_to_file(sys.argv[1])
        except RuntimeError as e:
            print(e)
    """)
    out = subprocess.run([sys.executable, "-c", code, str(target)], capture_output=True, text=True,
                         timeout=120, cwd=os.path.dirname(__file__),
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "Cannot write file: '%s': File too large" % target
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["out.pdf"]


def test_save_to_file_writes_through_links_and_keeps_the_mode(tmp_path):
    (tmp_path / "sub").mkdir()
    real = tmp_path / "sub" / "real.pdf"
    real.write_bytes(b"old")
    real.chmod(0o640)
    os.symlink("sub/real.pdf", tmp_path / "link.pdf")
    os.symlink("sub/missing.pdf", tmp_path / "dangling.pdf")
    editor = Editor(TWO_PAGES)
    editor.save_to_file(str(tmp_path / "link.pdf"))
    editor.save_to_file(str(tmp_path / "dangling.pdf"))
    for name in ("link.pdf", "dangling.pdf"):
        assert os.path.islink(tmp_path / name)
    for target in (real, tmp_path / "sub" / "missing.pdf"):
        assert page_sizes(target.read_bytes()) == [(100, 100), (200, 200)]
    assert real.stat().st_mode & 0o7777 == 0o640


def test_paths_that_document_refuses_are_refused(tmp_path):
    # A NUL byte would cut the name short, and a FIFO would block for ever
    # with the interpreter lock held; a folder is no file either.
    pdf = tmp_path / "doc.pdf"
    pdf.write_bytes(ONE_PAGE)
    os.mkfifo(tmp_path / "fifo")
    out = run_python("""
        import sys
        import conftest, tolvane_core
        from pdfbuilder import simple_pdf
        editor = tolvane_core.PdfiumEditorDoc(simple_pdf())
        folder = sys.argv[1]
        for path in [folder + "/doc.pdf\\0.bak", folder + "/out.pdf\\0.bak", folder + "/fifo", folder]:
            for call in (tolvane_core.Document, tolvane_core.PdfiumEditorDoc, editor.save_to_file):
                try:
                    call(path)
                    print("accepted")
                except RuntimeError as e:
                    print(e)
    """, tmp_path)
    assert out.returncode == 0, out.stderr
    refused = ["Cannot open PDF file or xref not found", "FPDF_LoadDocument failed", "Cannot open file for writing"]
    reasons = [("'%s/doc.pdf\\x00.bak'" % tmp_path, "the path holds a NUL byte"),
               ("'%s/out.pdf\\x00.bak'" % tmp_path, "the path holds a NUL byte"),
               ("'%s/fifo'" % tmp_path, "not a regular file (a FIFO)"),
               ("'%s'" % tmp_path, "Is a directory")]
    assert out.stdout.splitlines() == ["%s: %s: %s" % (message, path, reason)
                                       for path, reason in reasons for message in refused]
    assert sorted(os.listdir(tmp_path)) == ["doc.pdf", "fifo"]
    assert pdf.read_bytes() == ONE_PAGE


@pytest.mark.parametrize("imports", [
    "import pypdfium2, conftest, tolvane_core",
    "import conftest, tolvane_core, pypdfium2",
    # The library's exit handler registered after the module's documents exist.
    "import conftest, tolvane_core; early = tolvane_core.PdfiumEditorDoc(); import pypdfium2",
])
def test_documents_held_at_exit_are_closed_before_the_library_goes(imports):
    # pypdfium2 destroys PDFium from an exit handler; documents still open must
    # be closed before, and no call may reach PDFium afterwards.
    out = run_python("""
        import atexit
        %s
        from pdfbuilder import simple_pdf
        pdf = simple_pdf([{"content": "0 0 m 100 100 l S"}])
        editor = tolvane_core.PdfiumEditorDoc(pdf)
        doc = tolvane_core.Document(pdf)
        print(doc.render_page(0, 0.5)["width"], len(doc.get_drawings()))
        unused = tolvane_core.Document(pdf)

        def after_exit():
            calls = [editor.save, lambda: editor.save_to_file("never.pdf"), doc.render_page, doc.get_drawings,
                     unused.render_page, unused.get_drawings, tolvane_core.PdfiumEditorDoc]
            for call in calls:
                try:
                    call()
                    print("called")
                except RuntimeError as e:
                    print(e)
            editor.close()
        atexit.register(after_exit)
    """ % imports)
    assert out.returncode == 0, out.stderr
    closed = "PDFium is no longer available: the interpreter is shutting down"
    assert out.stdout.splitlines() == ["306 1"] + [closed] * 7


# Pages that share content, and content that PDFium's removal of every object
# leaves behind. Each document has three 200 x 200 pages; the edits go to
# page 0, and the other pages must keep showing what they showed.
TEXT = "BT /F1 24 Tf 20 150 Td (Text) Tj ET"
RED_SQUARE = "1 0 0 rg 20 20 60 60 re f"
BLUE_SQUARE = "0 0 1 rg 120 120 60 60 re f"
STREAMS = {
    10: TEXT,
    11: BLUE_SQUARE,
    13: RED_SQUARE,
    # A text object cut in two at the stream boundary.
    20: "BT /F1 24 Tf 20 150 Td (Pot",
    21: "ato) Tj ET",
    # A clip set up for the next stream, and one that clips nothing drawn.
    30: "0 0 30 30 re W* n",
    31: "10 10 30 30 re W n",
    # User space flipped, as many producers write it: PDFium's removal leaves
    # the transformation in place.
    32: "1 0 0 -1 0 200 cm " + RED_SQUARE,
    33: "q",
    34: "Q",
    # Nothing drawn after it could show.
    35: "0 0 0 0 0 0 cm",
}
PAGE_CONTENTS = {
    "one stream for two pages": ("10 0 R", "10 0 R", "11 0 R"),
    "one array object for two pages": ("12 0 R", "12 0 R", "11 0 R"),
    "arrays naming one stream": ("[10 0 R 13 0 R]", "[10 0 R]", "11 0 R"),
    "one array in an object stream": ("14 0 R", "14 0 R", "11 0 R"),
    "text split across two streams, on two pages": ("[20 0 R 21 0 R]", "[20 0 R 21 0 R]", "11 0 R"),
    "clip path in a stream of its own": ("[30 0 R 13 0 R]", "13 0 R", "11 0 R"),
    "clip path and nothing drawn": ("31 0 R", "11 0 R", "11 0 R"),
    "user space flipped": ("32 0 R", "11 0 R", "11 0 R"),
    "singular transformation in a stream of its own": ("[35 0 R 13 0 R]", "13 0 R", "11 0 R"),
    "saving and restoring streams of every page": ("[33 0 R 10 0 R 34 0 R]", "[33 0 R 13 0 R 34 0 R]",
                                                   "[33 0 R 11 0 R 34 0 R]"),
}
SHARING = [name for name in PAGE_CONTENTS if "pages" in name or "arrays" in name or "object stream" in name]

GREEN_2X2 = bytes([0, 255, 0, 255]) * 4
# Not symmetric in the page, so that a flipped or shifted picture shows.
PICTURE_RECT = [20, 30, 80, 70]


def three_pages(contents, kids="[4 0 R 5 0 R 6 0 R]", count=3):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids %s /Count %d /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> >>"
          % (kids, count))
    b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i, value in enumerate(contents):
        b.add(4 + i, "<< /Type /Page /Parent 2 0 R /Contents %s >>" % value)
    for number, data in STREAMS.items():
        b.add(number, stream_obj(data))
    b.add(12, "[10 0 R 13 0 R]")
    base = b.build()
    if not any("14 0 R" in value for value in contents):
        return base
    return PdfBuilder().update(base, compressed={14: "[10 0 R 13 0 R]"})


def picture_only(saved, rect=PICTURE_RECT, page=0):
    """Whether page shows nothing but a green picture over rect (user space
    of a 200-high page, y up): green inside, white outside, a pixel of
    smoothing at the edges left alone."""
    w, h, rgba = render_rgba(saved, page)
    x0, x1 = rect[0], rect[2]
    y0, y1 = h - rect[3], h - rect[1]
    for y in range(h):
        for x in range(w):
            colour = pixel(rgba, w, x, y)[:3]
            if x0 + 1 <= x < x1 - 1 and y0 + 1 <= y < y1 - 1:
                if colour != GREEN:
                    return False
            elif not (x0 - 1 <= x < x1 + 1 and y0 - 1 <= y < y1 + 1) and colour != WHITE:
                return False
    return True


def assert_other_pages_kept(original, saved, before):
    assert page_objects(saved)[1:] == before[1:]
    for page in range(1, len(before)):
        assert render_rgba(saved, page) == render_rgba(original, page), page


def qpdf_check(data, tmp_path):
    path = tmp_path / "checked.pdf"
    path.write_bytes(data)
    res = subprocess.run([require_tool("qpdf"), "--check", str(path)], capture_output=True, text=True)
    assert res.returncode == 0, res.stdout + res.stderr


@pytest.mark.parametrize("shape", list(PAGE_CONTENTS))
def test_cleaned_page_paints_nothing_but_what_is_inserted(shape, tmp_path):
    pdf = three_pages(PAGE_CONTENTS[shape])
    before = page_objects(pdf)
    editor = Editor(pdf)
    editor.clean_contents(0)
    cleaned = editor.save()
    assert page_objects(cleaned)[0] == []
    w, h, rgba = render_rgba(cleaned)
    assert rgba == b"\xff" * (w * h * 4)
    assert_other_pages_kept(pdf, cleaned, before)

    editor.insert_image_rgba(0, 2, 2, GREEN_2X2, PICTURE_RECT)
    done = editor.save()
    # One picture, under no clip.
    assert page_objects(done)[0] == [(3, False)]
    assert picture_only(done)
    assert_other_pages_kept(pdf, done, before)
    qpdf_check(done, tmp_path)


@pytest.mark.parametrize("shape", SHARING)
def test_picture_on_shared_content_goes_to_the_named_page_only(shape):
    pdf = three_pages(PAGE_CONTENTS[shape])
    before = page_objects(pdf)
    editor = Editor(pdf)
    editor.insert_image_rgba(0, 2, 2, GREEN_2X2, PICTURE_RECT)
    done = editor.save()
    assert page_objects(done)[0] == before[0] + [(3, False)]
    assert_other_pages_kept(pdf, done, before)


def test_a_page_listed_twice_is_one_page_shown_twice():
    pdf = three_pages(("10 0 R", "11 0 R"), kids="[4 0 R 4 0 R 5 0 R]")
    before = page_objects(pdf)
    assert before[0] == before[1] != []
    editor = Editor(pdf)
    editor.clean_contents(0)
    assert page_objects(editor.save()) == [[], [], before[2]]
    editor.insert_image_rgba(1, 2, 2, GREEN_2X2, PICTURE_RECT)
    done = editor.save()
    assert page_objects(done) == [[(3, False)], [(3, False)], before[2]]
    assert picture_only(done, page=0) and picture_only(done, page=1)


@pytest.mark.parametrize("shape, empties", [
    ("user space flipped", True),
    # Emptying it needs a rewritten page, which cannot be written into an
    # encrypted file: refused, with nothing changed.
    ("text split across two streams, on two pages", False),
])
def test_encrypted_document(shape, empties, tmp_path):
    plain, encrypted = tmp_path / "plain.pdf", tmp_path / "encrypted.pdf"
    plain.write_bytes(three_pages(PAGE_CONTENTS[shape]))
    subprocess.run([require_tool("qpdf"), "--encrypt", "", "owner", "256", "--", str(plain), str(encrypted)],
                   check=True)
    pdf = encrypted.read_bytes()
    before = page_objects(pdf)
    editor = Editor(pdf)
    if empties:
        editor.clean_contents(0)
        editor.insert_image_rgba(0, 2, 2, GREEN_2X2, PICTURE_RECT)
        done = editor.save()
        assert page_objects(done) == [[(3, False)]] + before[1:]
        assert picture_only(done)
    else:
        with pytest.raises(RuntimeError, match="^Cannot empty page 0: PDFium leaves part of its content, "
                                               "and the document is encrypted$"):
            editor.clean_contents(0)
        assert page_objects(editor.save()) == before


@pytest.mark.parametrize("page, rect, shown", [
    # The picture is placed in user space: a box that does not start at 0, 0
    # moves the origin out of the picture's way, and rotation turns it.
    ("/MediaBox [100 100 300 300]", [100, 100, 150, 120], (0, 180, 50, 200)),
    ("/MediaBox [0 0 200 200] /CropBox [50 50 150 150]", [50, 50, 100, 80], (0, 70, 50, 100)),
    ("/MediaBox [0 0 200 100] /Rotate 90", [0, 0, 50, 20], (0, 0, 20, 50)),
])
def test_picture_rect_is_in_user_space(page, rect, shown):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R %s >>" % page)
    editor = Editor(b.build())
    editor.insert_image_rgba(0, 2, 2, GREEN_2X2, rect)
    saved = editor.save()
    w, h, rgba = render_rgba(saved)
    x0, y0, x1, y1 = shown
    inside = [(x, y) for x in (x0 + 1, x1 - 2) for y in (y0 + 1, y1 - 2)]
    outside = [(x, y) for x, y in [(x1 + 1, y0 + 1), (x0 + 1, y1 + 1), (x0 - 2, y0 + 1), (x0 + 1, y0 - 2)]
               if 0 <= x < w and 0 <= y < h]
    assert [pixel(rgba, w, x, y)[:3] for x, y in inside] == [GREEN] * 4
    assert [pixel(rgba, w, x, y)[:3] for x, y in outside] == [WHITE] * len(outside)
    assert page_to_device(saved, 0, (rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2) == \
        ((x0 + x1) // 2, (y0 + y1) // 2)


def test_corpus_round_trips_change_only_the_named_page(corpus_dir):
    from conftest import corpus_manifest
    checked = 0
    for row in corpus_manifest():
        data = (corpus_dir / row["file"]).read_bytes()
        try:
            before = page_objects(data)
        except AssertionError:
            continue  # PDFium cannot open it: password-protected
        if not before or before[0] is None:
            continue
        name = row["file"]
        assert page_objects(Editor(data).save()) == before, name
        imported = Editor()
        imported.import_pages(Editor(data), "")
        assert page_objects(imported.save()) == before, name
        placed = Editor(data)
        placed.insert_image_rgba(0, 2, 2, GREEN_2X2, PICTURE_RECT)
        after = page_objects(placed.save())
        assert [t for t, _ in after[0]] == [t for t, _ in before[0]] + [3], name
        assert after[1:] == before[1:], name
        editor = Editor(data)
        editor.clean_contents(0)
        assert page_objects(editor.save()) == [[]] + before[1:], name
        editor.insert_image_rgba(0, 2, 2, GREEN_2X2, PICTURE_RECT)
        done = editor.save()
        assert page_objects(done) == [[(3, False)]] + before[1:], name
        w, h, rgba = render_rgba(done)
        x, y = page_to_device(done, 0, 50, 50)
        if 0 <= x < w and 0 <= y < h:
            assert pixel(rgba, w, x, y)[:3] == GREEN, name
        checked += 1
    assert checked, "no corpus file that PDFium reads"
