"""Every writer on files whose cross-reference data or page tree the reader
had to repair or read around: the update must carry every object the reader
found, so that this module, PDFium, poppler and qpdf read every page of the
output as they read the input (plus what the writer added; a redaction that
meets no text removes nothing)."""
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
from pdfbuilder import simple_pdf
from hostile_pdfs import (broken_headers, contents_freed_later, hybrid_after_unusable_section,
                          linearized_without_page_tree, object_before_header, page_that_is_a_number,
                          resources_are_contents, root_names_info, shifted_table)

FONT = pathlib.Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
FIXTURES = ROOT / "tests" / "fixtures"

# Both text insertions without PDFium in the process, which otherwise saves
# through it: each output to target + its name, or the refusal.
PLAIN_CHILD = r'''
import json, pathlib, sys
import tolvane_core
source, request, fonts, target = sys.argv[1:5]
pdf = pathlib.Path(source).read_bytes()
out = {}
for name in ("insert_text_to_pages_json", "insert_text_to_pages_fit_spacing_json"):
    try:
        pathlib.Path(target + name).write_bytes(getattr(tolvane_core.Document(pdf), name)(request, fonts))
        out[name] = None
    except RuntimeError as e:
        out[name] = str(e)
print(json.dumps(out))
'''


# --- Checks ------------------------------------------------------------------------------------

def pdfium_pages(pdf):
    """Counts of each page's objects by type, as PDFium draws them (None
    for a page it cannot load); None when it cannot read the file."""
    try:
        doc = pdfium.PdfDocument(pdf)
    except pdfium.PdfiumError:
        return None
    try:
        pages = []
        for index in range(len(doc)):
            try:
                pages.append(collections.Counter(o.type for o in doc[index].get_objects()))
            except pdfium.PdfiumError:
                pages.append(None)
        return pages
    finally:
        doc.close()


def module_pages(pdf):
    """Every page as this module reads it: its JSON with characters (its
    number set aside), and its images."""
    doc = tolvane_core.Document(pdf)
    pages = []
    for i in range(doc.page_count()):
        page = json.loads(doc.get_json(i, True))
        del page["page_num"]
        pages.append((page, len(doc.get_images(i))))
    return pages


def module_words(pdf, index):
    return set(tolvane_core.Document(pdf).get_text_plain(index).split())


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
    """out reads as source: in this module every page but index as before
    and index with every word it had; in PDFium the page count and on every
    page as many objects of each type (plus the added ones on index); on
    index pdftotext's words; and no new qpdf report."""
    src = tmp_path / "in.pdf"
    dst = tmp_path / "out.pdf"
    src.write_bytes(source)
    dst.write_bytes(out)
    before, after = module_pages(source), module_pages(out)
    assert len(after) == len(before), (label, len(before), len(after))
    for page, (was, now) in enumerate(zip(before, after)):
        # A page tree may list the edited page object again: it reads as
        # the edited page did and does.
        if page != index and not (was == before[index] and now == after[index]):
            assert now == was, (label, page)
    missing = module_words(source, index) - module_words(out, index)
    assert not missing, (label, missing)
    pdfium_before = pdfium_pages(source)
    if pdfium_before is not None:
        pdfium_after = pdfium_pages(out)
        assert pdfium_after is not None and len(pdfium_after) == len(pdfium_before), label
        for page, (was, now) in enumerate(zip(pdfium_before, pdfium_after)):
            if was is None:
                continue
            more = added if page == index else {}
            assert now is not None and all(now[kind] >= count + more.get(kind, 0) for kind, count in was.items()), \
                (label, page, was, now)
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
    """(writer, output bytes or the refusal, objects it adds by PDFium type)
    for the three redaction front-ends, rectangle insertion and both text
    insertions with PDFium in the process and without it."""
    rect = json.dumps({str(index): [{"rect": [10, 10, 40, 40], "color": [255, 0, 0]}]})
    text = json.dumps({str(index): [{"text": "Added", "rect": [10, 10, 120, 40], "size": 12, "color": [0, 0, 0]}]})
    written = tmp_path / "written.pdf"

    def attempt(call):
        try:
            return call()
        except RuntimeError as e:
            return e

    def to_file(call):
        call()
        return written.read_bytes()

    # A corner that holds no text: the redaction removes nothing.
    corner = [0, 0, 3, 3]
    yield ("redact_rects", attempt(lambda: to_file(lambda: tolvane_core.Document(pdf).redact_rects(
        str(written), index, [corner]))), {})
    yield ("redact_pages", attempt(lambda: to_file(lambda: tolvane_core.Document(pdf).redact_pages(
        str(written), {index: [corner]}))), {})
    yield "redact_pages_bytes", attempt(lambda: tolvane_core.Document(pdf).redact_pages_bytes({index: [corner]})), {}
    yield ("rectangles", attempt(lambda: tolvane_core.Document(pdf).insert_rects_to_pages_json(rect)),
           {PATH_OBJECT: 1})
    yield ("text with PDFium", attempt(lambda: tolvane_core.Document(pdf).insert_text_to_pages_json(text, fonts)),
           {TEXT_OBJECT: 1})
    yield ("fit spacing with PDFium",
           attempt(lambda: tolvane_core.Document(pdf).insert_text_to_pages_fit_spacing_json(text, fonts)),
           {TEXT_OBJECT: 1})
    source = tmp_path / "child-in.pdf"
    source.write_bytes(pdf)
    res = subprocess.run([sys.executable, "-c", PLAIN_CHILD, str(source), text, fonts, str(tmp_path / "child-")],
                         capture_output=True, text=True)
    assert res.returncode == 0, res.stderr[-4000:]
    refusals = json.loads(res.stdout.splitlines()[-1])
    for writer, name in (("text without PDFium", "insert_text_to_pages_json"),
                         ("fit spacing without PDFium", "insert_text_to_pages_fit_spacing_json")):
        refused = refusals[name]
        yield (writer, RuntimeError(refused) if refused is not None else (tmp_path / ("child-" + name)).read_bytes(),
               {TEXT_OBJECT: 1})


def check_every_writer(pdf, pages, fonts, tmp_path, words=True):
    for index in pages:
        for writer, out, added in writer_outputs(pdf, index, fonts, tmp_path):
            assert not isinstance(out, Exception), (index, writer, out)
            assert_carried(tmp_path, pdf, out, index, "page %d, %s" % (index, writer), added, words)


# --- Shapes --------------------------------------------------------------------------------------

SHAPES = {
    "hybrid, empty last section": lambda: hybrid_after_unusable_section("empty"),
    "hybrid, empty last section with /Prev": lambda: hybrid_after_unusable_section("empty with /Prev"),
    "hybrid, broken last section": lambda: hybrid_after_unusable_section("broken"),
    "table numbered one off": shifted_table,
    "object before the header": object_before_header,
    "stream before the header": lambda: object_before_header(stream=True),
    "root names the information dictionary": root_names_info,
    "broken headers, table": lambda: broken_headers("table"),
    "broken headers, stream": lambda: broken_headers("stream"),
    "broken headers, earlier revision": lambda: broken_headers("earlier"),
    "linearized, no page tree": linearized_without_page_tree,
    "contents freed later": contents_freed_later,
}


@pytest.mark.parametrize("shape", SHAPES)
def test_every_writer_carries_what_the_reader_found(shape, fonts, tmp_path):
    for tool in ("qpdf", "pdftotext"):
        require_tool(tool)
    pdf = SHAPES[shape]()
    last = tolvane_core.Document(pdf).page_count() - 1
    check_every_writer(pdf, sorted({0, last}), fonts, tmp_path)


def test_picture_behind_a_shifted_table_is_read():
    doc = tolvane_core.Document(shifted_table())
    assert len(doc.get_images(0)) == 1
    assert "Carried page" in doc.get_text_plain(0)


@pytest.mark.parametrize("stream", [False, True])
def test_objects_before_the_header_are_written_again(stream, fonts, tmp_path):
    pdf = object_before_header(stream=stream)
    head = rb"\n9 0 obj\n<<\s*/Length \d+ >>\nstream\n" if stream else rb"\n9 0 obj\n<< /Type /Font"
    for writer, out, _ in writer_outputs(pdf, 0, fonts, tmp_path):
        if "with PDFium" in writer:  # a full save, which writes every object anew
            continue
        if stream and writer.startswith("redact"):  # the page's new content replaces it
            continue
        assert re.search(head, out[len(pdf):]), writer


def test_update_names_the_catalog_the_reader_used(fonts, tmp_path):
    # PDFium cannot read the input, whose trailer names the information
    # dictionary as /Root; it reads the output, whose trailer names the
    # catalog, with every page's objects. (Text insertion writes the
    # page-tree node, which holds the fonts, again; PDFium then loads no
    # page of this hybrid file, whose object stream held that node.)
    pdf = root_names_info()
    assert pdfium_pages(pdf) is None
    for writer, out, _ in writer_outputs(pdf, 0, fonts, tmp_path):
        assert re.search(rb"trailer\n<< /Size \d+ /Root 2 0 R /Prev \d+ /Info 1 0 R >>", out[len(pdf):]), writer
        if not (writer.startswith("redact") or writer == "rectangles"):
            continue
        pages = pdfium_pages(out)
        assert pages is not None and len(pages) == 3, writer
        for page in pages[1:]:
            assert page in ({TEXT_OBJECT: 2, PATH_OBJECT: 2}, {TEXT_OBJECT: 3, PATH_OBJECT: 2}), writer
    # Redaction leaves the fonts' /ToUnicode maps (objects 12 and 13) whole.
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: [[60, 80, 200, 100]]})
    for number in (12, 13):
        at = pdf.index(b"\n%d 0 obj\n" % number)
        end = pdf.index(b"endobj", at)
        assert out[at:end] == pdf[at:end]
    assert "FIRST" not in tolvane_core.Document(out).get_text_plain(0)
    assert "SECOND FONT ON PAGE 0" in tolvane_core.Document(out).get_text_plain(0)


def test_information_entry_kept_only_when_a_dictionary():
    rect = json.dumps({"0": [{"rect": [10, 10, 40, 40], "color": [255, 0, 0]}]})
    base = simple_pdf()
    prev = int(base[base.rindex(b"startxref") + 9:].split()[0])
    for info, kept in (("<< /Title (kept) >>", True), ("[1 2 3]", False), ("null", False)):
        at = len(base)
        pdf = base + b"9 0 obj\n%s\nendobj\n" % info.encode()
        table = len(pdf)
        pdf += b"xref\n0 1\n0000000000 65535 f \n9 1\n%010d 00000 n \n" % at
        pdf += b"trailer\n<< /Size 10 /Root 1 0 R /Info 9 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (prev, table)
        out = tolvane_core.Document(pdf).insert_rects_to_pages_json(rect)
        assert (b"/Info 9 0 R" in out[len(pdf):]) == kept, info


def test_objects_behind_broken_headers_are_written_again(fonts, tmp_path):
    # The copies have headers that parse: PDFium, which drew nothing of page
    # 1 in the input, draws it after an edit of page 0.
    for layout in ("table", "stream", "earlier"):
        pdf = broken_headers(layout)
        assert pdfium_pages(pdf)[1] == {}
        out = tolvane_core.Document(pdf).insert_rects_to_pages_json(
            json.dumps({"0": [{"rect": [10, 10, 40, 40], "color": [255, 0, 0]}]}))
        assert re.search(rb"\n8 0 obj\n<<", out[len(pdf):]) and re.search(rb"\n11 0 obj\n<<", out[len(pdf):])
        assert pdfium_pages(out)[1] == {TEXT_OBJECT: 2, PATH_OBJECT: 2}, layout


def test_text_insertion_keeps_what_pdfium_cannot_read(fonts, tmp_path):
    # PDFium reads no page of the input; a full copy saved by it would hold
    # none: the update is returned as it was written.
    pdf = linearized_without_page_tree()
    for call in ("insert_text_to_pages_json", "insert_text_to_pages_fit_spacing_json"):
        out = getattr(tolvane_core.Document(pdf), call)(
            json.dumps({"1": [{"text": "Added", "rect": [10, 10, 120, 40], "color": [0, 0, 0]}]}), fonts)
        assert out.startswith(pdf), call
        assert "Added" in tolvane_core.Document(out).get_text_plain(1)


def test_contents_name_no_freed_object(fonts, tmp_path):
    # Object 14 is drawn by this module and PDFium although the last
    # revision frees it: an update that names it in an array of streams
    # writes it again.
    pdf = contents_freed_later()
    for writer, out, _ in writer_outputs(pdf, 0, fonts, tmp_path):
        if writer in ("rectangles", "text without PDFium", "fit spacing without PDFium"):
            assert re.search(rb"\n14 0 obj\n<<\s*/Length \d+ >>\nstream\n", out[len(pdf):]), writer
        assert "FREED LATER" in tolvane_core.Document(out).get_text_plain(0), writer


def test_edits_of_no_page_object_are_refused_alike(fonts, tmp_path):
    # PDFium lists a page it cannot load; this module reads a content
    # stream in its place, which no update can draw on: every writer says so.
    pdf = page_that_is_a_number()
    assert tolvane_core.Document(pdf).get_text_plain(0).strip() == "Carried page"
    for writer, out, _ in writer_outputs(pdf, 0, fonts, tmp_path):
        assert isinstance(out, RuntimeError), writer
        assert "no page of the request is a page object the update can draw on" in str(out), writer


@pytest.mark.parametrize("holder", ["page", "parent", "font"])
def test_stream_resources_are_copied_never_rewritten(holder, fonts, tmp_path):
    pdf = resources_are_contents(holder)
    check_every_writer(pdf, [0], fonts, tmp_path)
    streams = {int(n) for n in re.findall(rb"(\d+) 0 obj\n<<[^\n]*>>\nstream\n", pdf)}
    without_pdfium = dict((writer, out) for writer, out, _ in writer_outputs(pdf, 0, fonts, tmp_path))
    out = without_pdfium["text without PDFium"]
    rewritten = {int(n) for n in re.findall(rb"(?:^|\n)(\d+) 0 obj", out[len(pdf):])}
    assert not rewritten & streams, out[len(pdf):]
    doc = pdfium.PdfDocument(out)
    try:
        assert "Stream resources" in doc[0].get_textpage().get_text_range()
    finally:
        doc.close()


# --- The damaged fixtures ----------------------------------------------------------------------

def damaged_fixtures():
    """The fixtures; those that qpdf finds damaged are compared."""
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
    if tolvane_core.Document(pdf).page_count() == 0:
        pytest.skip("no page")
    for writer, out, added in writer_outputs(pdf, 0, fonts, tmp_path):
        if isinstance(out, Exception):
            continue  # refused with a reason
        assert_carried(tmp_path, pdf, out, 0, "%s: %s" % (name, writer), added)
