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
import zlib

import pypdfium2 as pdfium
import pytest

import tolvane_core
from conftest import ROOT, require_tool
from pdfbuilder import PdfBuilder, dump_fixture, stream_obj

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

PAGE_TEXT = "BT /F1 24 Tf 72 700 Td (Carried page) Tj ET 0 0 1 rg 72 600 100 50 re f"


def hybrid(last_section):
    """A hybrid file: its classic table lists the catalog, the content and
    an object stream holding the page tree and the font, which its /XRefStm
    stream places; then an update whose own section is empty or broken."""
    members = {2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                  "/Resources << /Font << /F1 5 0 R >> >> >>",
               5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    head, payload = b"", b""
    for num, body in members.items():
        head += b"%d %d " % (num, len(payload))
        payload += body.encode() + b"\n"
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num, body in ((1, b"<< /Type /Catalog /Pages 2 0 R >>"), (4, stream_obj(PAGE_TEXT)),
                      (6, stream_obj(head + payload, "/Type /ObjStm /N 3 /First %d " % len(head), compress=True))):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    rows = b"".join(b"\x02" + (6).to_bytes(4, "big") + k.to_bytes(2, "big") for k in range(2)) + \
        b"\x02" + (6).to_bytes(4, "big") + (2).to_bytes(2, "big")
    offsets[7] = len(out)
    data = zlib.compress(rows)
    out += (b"7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Index [2 2 5 1] /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % len(data)) + data + b"\nendstream\nendobj\n"
    table = len(out)
    out += b"xref\n0 8\n0000000000 65535 f \n"
    for num in range(1, 8):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size 8 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (offsets[7], table)
    section = len(out)
    if last_section == "empty":
        out += b"xref\n0 0\ntrailer\n<< /Size 8 /Root 1 0 R >>\n"
    elif last_section == "empty with /Prev":
        out += b"xref\n0 0\ntrailer\n<< /Size 8 /Root 1 0 R /Prev %d >>\n" % table
    else:
        out += b"xref\n0 1\nthis line is no entry\n"
    out += b"startxref\n%d\n%%%%EOF\n" % section
    return dump_fixture(bytes(out))


def one_off_table():
    """A table whose subsection starts at 1 where the objects start at 0:
    the picture, object 1, reads as free, and every other entry points at
    the object numbered one below."""
    b = PdfBuilder()
    b.add(1, stream_obj(b"\x00\xff\xff\x00", "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                              "/ColorSpace /DeviceGray /BitsPerComponent 8 "))
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /XObject << /Im1 1 0 R >> /Font << /F1 6 0 R >> >> >>")
    b.add(4, stream_obj("q 200 0 0 200 72 300 cm /Im1 Do Q " + PAGE_TEXT))
    b.add(5, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pdf = b.build(root=5)
    table = pdf.rindex(b"xref\n0 7\n")
    return dump_fixture(pdf[:table] + b"xref\n1 7\n" + pdf[table + 9:])


def resources_are_contents():
    """A page whose /Resources and /Contents name the same stream."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R /Contents 4 0 R >>")
    b.add(4, stream_obj("0 0 1 RG 5 w 50 50 m 300 300 l S 1 0 0 rg 300 500 80 80 re f"))
    return b.build()


def object_before_header(stream=False):
    """No cross-reference data, and the page's font (or, with stream, its
    content) written before the "%PDF-" header that offsets count from."""
    early = stream_obj(PAGE_TEXT) if stream else b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
             "/Resources << /Font << /F1 9 0 R >> >> >>" % (9 if stream else 4))
    if not stream:
        b.add(4, stream_obj(PAGE_TEXT))
    return dump_fixture(b"9 0 obj\n" + early + b"\nendobj\n" + b.build(xref="none"))


SHAPES = {
    "hybrid, empty last section": lambda: hybrid("empty"),
    "hybrid, empty last section with /Prev": lambda: hybrid("empty with /Prev"),
    "hybrid, broken last section": lambda: hybrid("broken"),
    "table numbered one off": one_off_table,
    "resources are the content stream": resources_are_contents,
    "object before the header": object_before_header,
}


@pytest.mark.parametrize("shape", SHAPES)
def test_every_writer_carries_what_the_reader_found(shape, fonts, tmp_path):
    for tool in ("qpdf", "pdftotext"):
        require_tool(tool)
    check_every_writer(SHAPES[shape](), 0, fonts, tmp_path)


def test_picture_behind_a_shifted_table_is_read():
    doc = tolvane_core.Document(one_off_table())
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


def test_resources_stream_is_left_as_it_is(fonts):
    pdf = resources_are_contents()
    text = json.dumps({"0": [{"text": "Added", "rect": [10, 10, 120, 40], "size": 12, "color": [0, 0, 0]}]})
    res = subprocess.run([sys.executable, "-c", PLAIN_CHILD, "/dev/stdin", text, fonts, "/dev/stdout"],
                         input=pdf, capture_output=True)
    assert res.returncode == 0, res.stderr[-4000:]
    update = res.stdout[len(pdf):]
    assert not re.search(rb"(^|\n)4 0 obj", update), update
    assert b"Added" in b"".join(subprocess.run(["pdftotext", "-", "-"], input=res.stdout,
                                               capture_output=True).stdout.split())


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
