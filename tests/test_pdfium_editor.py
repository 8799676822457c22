import math
import mmap
import os
import subprocess
import sys
import textwrap

import pytest

import tolvane_core
from pdfbuilder import simple_pdf
from pdfium_direct import object_count, page_sizes, pixel, render_rgba, without_id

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


@pytest.mark.parametrize("argument, message", [
    (b"not a pdf", "FPDF_LoadMemDocument64 failed"),
    (b"", "FPDF_LoadMemDocument64 failed"),
    ("/no/such/file.pdf", "FPDF_LoadDocument failed"),
    # A bytearray is a path, not PDF bytes.
    (bytearray(ONE_PAGE), "FPDF_LoadDocument failed"),
])
def test_constructor_failures(argument, message):
    with pytest.raises(RuntimeError, match="^%s$" % message):
        Editor(argument)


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


@pytest.mark.parametrize("index", [1, -1])
def test_clean_contents_on_missing_page_changes_nothing(index):
    editor = Editor(ONE_PAGE)
    before = without_id(editor.save())
    assert editor.clean_contents(index) is None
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
    ((1, 2, 2, RGBA_2X2, [10, 10, 110, 60]), "Failed to load page"),
    ((-1, 2, 2, RGBA_2X2, [10, 10, 110, 60]), "Failed to load page"),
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


def test_save_to_file_into_missing_folder(tmp_path):
    editor = Editor(ONE_PAGE)
    with pytest.raises(RuntimeError, match="^Cannot open file for writing$"):
        editor.save_to_file(str(tmp_path / "missing" / "out.pdf"))
    assert page_sizes(editor.save()) == [(300, 300)]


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
    assert out.stdout.strip() == "Cannot write file"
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
    assert out.stdout.splitlines() == refused * 4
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
