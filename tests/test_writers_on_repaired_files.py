"""Every writer on files whose cross-reference data the reader had to repair
or read around: the update must carry every object the reader found, so that
PDFium, poppler and qpdf read the output page as they read the input page
(plus what the writer added; a redaction that meets no text removes nothing)."""
import collections
import json
import pathlib
import re
import subprocess
import sys

import pypdfium2 as pdfium
import pytest

import tolvane_core
from conftest import ROOT, require_tool
from hostile_pdfs import hybrid_after_unusable_section, object_before_header, resources_are_contents, shifted_table

FONT = pathlib.Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
FIXTURES = ROOT / "tests" / "fixtures"

# Text insertion without PDFium in the process, which otherwise saves through it.
PLAIN_CHILD = r'''
import pathlib, sys
import tolvane_core
source, request, fonts, target = sys.argv[1:5]
try:
    out = tolvane_core.Document(pathlib.Path(source).read_bytes()).insert_text_to_pages_json(request, fonts)
except RuntimeError as e:
    print("refused:", e)
    sys.exit(3)
pathlib.Path(target).write_bytes(out)
'''


# --- Checks ------------------------------------------------------------------------------------

def pdfium_objects(pdf, index):
    """Counts of the page's objects by type, as PDFium draws them."""
    doc = pdfium.PdfDocument(pdf)
    try:
        return len(doc), collections.Counter(o.type for o in doc[index].get_objects())
    finally:
        doc.close()


def pdftotext_words(path, index):
    """The page's words as poppler reads them; None when it cannot."""
    res = subprocess.run(["pdftotext", "-f", str(index + 1), "-l", str(index + 1), str(path), "-"],
                         capture_output=True)
    return set(res.stdout.decode("utf-8", "replace").split()) if res.returncode == 0 else None


QPDF_QUIET = re.compile(r"^(checking |PDF Version|File is not |R = |P = |User password|Supplied password|"
                        r"No syntax or stream encoding errors|errors that qpdf cannot detect|extra data|.*linearization)")


def qpdf_reports(path):
    """What qpdf --check reports, numbers and file names set aside."""
    res = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    lines = (res.stdout + res.stderr).replace(str(path), "FILE").splitlines()
    return {re.sub(r"\d+", "#", line.strip()) for line in lines if line.strip() and not QPDF_QUIET.match(line.strip())}


def assert_carried(tmp_path, source, out, index, label, added, words=True):
    """out reads as source on page index: PDFium's objects (plus added ones
    of each type), the page count, pdftotext's words, and no new qpdf report."""
    src = tmp_path / "in.pdf"
    dst = tmp_path / "out.pdf"
    src.write_bytes(source)
    dst.write_bytes(out)
    pages_in, before = pdfium_objects(source, index)
    pages_out, after = pdfium_objects(out, index)
    assert pages_out == pages_in, label
    for kind, count in before.items():
        assert after[kind] >= count + added.get(kind, 0), (label, before, after)
    expected = pdftotext_words(src, index) if words else None
    if expected is not None:
        got = pdftotext_words(dst, index)
        assert got is not None, label
        # Spacing may differ once PDFium has saved the file: words may join.
        joined = "".join(sorted(got, key=len))
        missing = {word for word in expected if word not in got and word not in joined}
        assert not missing, (label, missing)
    new = qpdf_reports(dst) - qpdf_reports(src)
    assert not new, (label, new)


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    if not FONT.exists():
        pytest.skip("no OpenType font at %s" % FONT)
    folder = tmp_path_factory.mktemp("fonts")
    (folder / FONT.name).write_bytes(FONT.read_bytes())
    return str(folder)


TEXT_OBJECT = 1
PATH_OBJECT = 2


def writer_outputs(pdf, index, fonts, tmp_path):
    """(writer, output bytes or the refusal, objects it adds by PDFium type)."""
    rect = json.dumps({str(index): [{"rect": [10, 10, 40, 40], "color": [255, 0, 0]}]})
    text = json.dumps({str(index): [{"text": "Added", "rect": [10, 10, 120, 40], "size": 12, "color": [0, 0, 0]}]})

    def attempt(call):
        try:
            return call()
        except RuntimeError as e:
            return e

    # A corner that holds no text: the redaction removes nothing.
    yield "redaction", attempt(lambda: tolvane_core.Document(pdf).redact_pages_bytes({index: [[0, 0, 3, 3]]})), {}
    yield ("rectangles", attempt(lambda: tolvane_core.Document(pdf).insert_rects_to_pages_json(rect)),
           {PATH_OBJECT: 1})
    yield ("text with PDFium", attempt(lambda: tolvane_core.Document(pdf).insert_text_to_pages_json(text, fonts)),
           {TEXT_OBJECT: 1})
    source = tmp_path / "child-in.pdf"
    target = tmp_path / "child-out.pdf"
    source.write_bytes(pdf)
    res = subprocess.run([sys.executable, "-c", PLAIN_CHILD, str(source), text, fonts, str(target)],
                         capture_output=True, text=True)
    if res.returncode == 3:
        yield "text without PDFium", RuntimeError(res.stdout.strip()), {}
        return
    assert res.returncode == 0, res.stderr[-4000:]
    yield "text without PDFium", target.read_bytes(), {TEXT_OBJECT: 1}


def check_every_writer(pdf, index, fonts, tmp_path, words=True):
    for writer, out, added in writer_outputs(pdf, index, fonts, tmp_path):
        assert not isinstance(out, Exception), (writer, out)
        assert_carried(tmp_path, pdf, out, index, writer, added, words)


# --- Shapes --------------------------------------------------------------------------------------

SHAPES = {
    "hybrid, empty last section": lambda: hybrid_after_unusable_section("empty"),
    "hybrid, empty last section with /Prev": lambda: hybrid_after_unusable_section("empty with /Prev"),
    "hybrid, broken last section": lambda: hybrid_after_unusable_section("broken"),
    "table numbered one off": shifted_table,
    "object before the header": object_before_header,
}


@pytest.mark.parametrize("shape", SHAPES)
def test_every_writer_carries_what_the_reader_found(shape, fonts, tmp_path):
    for tool in ("qpdf", "pdftotext"):
        require_tool(tool)
    check_every_writer(SHAPES[shape](), 0, fonts, tmp_path)


def test_picture_behind_a_shifted_table_is_read():
    doc = tolvane_core.Document(shifted_table())
    assert len(doc.get_images(0)) == 1
    assert "Carried page" in doc.get_text_plain(0)


def test_objects_before_the_header_are_written_again_or_refused(fonts, tmp_path):
    for writer, out, _ in writer_outputs(object_before_header(), 0, fonts, tmp_path):
        if writer != "text with PDFium":  # a full save, which writes every object anew
            assert re.search(rb"\n9 0 obj\n<< /Type /Font", out[1:]), writer
    # A stream there cannot be copied as text: every writer says why.
    for writer, out, _ in writer_outputs(object_before_header(stream=True), 0, fonts, tmp_path):
        assert isinstance(out, RuntimeError), writer
        assert "object 9, a stream, lies before the file's header" in str(out), writer


@pytest.mark.parametrize("holder", ["page", "parent", "font"])
def test_stream_resources_are_copied_never_rewritten(holder, fonts, tmp_path):
    pdf = resources_are_contents(holder)
    check_every_writer(pdf, 0, fonts, tmp_path)
    streams = {int(n) for n in re.findall(rb"(\d+) 0 obj\n<<[^\n]*>>\nstream\n", pdf)}
    text = json.dumps({"0": [{"text": "Added", "rect": [10, 10, 120, 40], "size": 12, "color": [0, 0, 0]}]})
    res = subprocess.run([sys.executable, "-c", PLAIN_CHILD, "/dev/stdin", text, fonts, "/dev/stdout"],
                         input=pdf, capture_output=True)
    assert res.returncode == 0, res.stderr[-4000:]
    rewritten = {int(n) for n in re.findall(rb"(?:^|\n)(\d+) 0 obj", res.stdout[len(pdf):])}
    assert not rewritten & streams, res.stdout[len(pdf):]
    doc = pdfium.PdfDocument(res.stdout)
    try:
        assert "Stream resources" in doc[0].get_textpage().get_text_range()
    finally:
        doc.close()


# --- The damaged fixtures ----------------------------------------------------------------------

def damaged_fixtures():
    """The fixtures; those that qpdf finds damaged and whose first page
    PDFium draws are compared."""
    if not FIXTURES.is_dir():
        return []
    return sorted(p.name for p in FIXTURES.glob("*.pdf"))


@pytest.mark.parametrize("name", damaged_fixtures())
def test_writers_on_damaged_fixtures(name, fonts, tmp_path):
    for tool in ("qpdf", "pdftotext"):
        require_tool(tool)
    pdf = (FIXTURES / name).read_bytes()
    src = tmp_path / "fixture.pdf"
    src.write_bytes(pdf)
    if subprocess.run(["qpdf", "--check", str(src)], capture_output=True).returncode == 0:
        pytest.skip("qpdf finds nothing to repair")
    try:
        pdfium_objects(pdf, 0)
    except (pdfium.PdfiumError, IndexError):
        pytest.skip("PDFium draws no first page")
    if tolvane_core.Document(pdf).page_count() == 0:
        pytest.skip("no page")
    for writer, out, added in writer_outputs(pdf, 0, fonts, tmp_path):
        if isinstance(out, Exception):
            continue  # refused with a reason
        assert_carried(tmp_path, pdf, out, 0, "%s: %s" % (name, writer), added)
