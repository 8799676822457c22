"""Document.redact_pages_bytes, redact_pages and redact_rects: text under the
zones removed from page content and from the forms pages draw, checked with
pdftotext, pdfminer.six and qpdf on small fixtures and on corpus pages."""
import math
import os
import re
import subprocess
import sys
import textwrap
import zlib

import pytest

import tolvane_core
from built_documents import document_path
from pdfbuilder import PdfBuilder, encrypted_pdf, stream_obj
from redaction_checks import (assert_input_kept, assert_pdfium_origins_kept, assert_renders_equal_outside, meets,
                              page_text, qpdf_objects, redact_and_check, redact_rects_and_check, tool, word_boxes,
                              word_count)

# One-byte font: every printable code 500 units wide, the space 250.
SIMPLE_FONT = ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
               "/FirstChar 32 /LastChar 126 /Widths [250 %s] >>" % " ".join(["500"] * 94))
# Two-byte codes (Identity-H), widths from /W, text through /ToUnicode.
TOUNICODE = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def "
             "1 begincodespacerange <0000> <FFFF> endcodespacerange "
             "1 beginbfrange <0020> <007E> <0020> endbfrange endcmap CMapName currentdict /CMap defineresource pop end end")
TYPE0_FONT = "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>"
CID_FONT = ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [32 [250] 33 126 500] >>")


def two_byte(text):
    return "<%s>" % "".join("%04X" % ord(c) for c in text)


def document(pages, forms=None):
    """pages: dicts with content, optional rotate, xobjects (name -> form key)
    and fonts beyond F1; forms: key -> (content, extra dict text)."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(3, SIMPLE_FONT)
    b.add(4, TYPE0_FONT % (5, 6))
    b.add(5, CID_FONT)
    b.add(6, stream_obj(TOUNICODE))
    b.add(7, "<< /Producer (fixture) >>")
    num = 10
    form_ids = {}
    for key, (content, extra) in (forms or {}).items():
        form_ids[key] = num
        b.add(num, stream_obj(content, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                       "/Resources << /Font << /F1 3 0 R >> >> " + extra))
        num += 1
    kids = []
    for p in pages:
        page_id, content_id = num, num + 1
        num += 2
        kids.append(page_id)
        xobjects = " ".join("/%s %d 0 R" % (n, form_ids[k]) for n, k in p.get("xobjects", {}).items())
        entries = ["/Type /Page", "/Parent 2 0 R", "/Contents %d 0 R" % content_id,
                   "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /XObject << %s >> >>" % xobjects]
        if "rotate" in p:
            entries.append("/Rotate %d" % p["rotate"])
        b.add(page_id, "<< " + " ".join(entries) + " >>")
        b.add(content_id, stream_obj(p["content"], compress=p.get("compress", False)))
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>"
          % (" ".join("%d 0 R" % k for k in kids), len(kids)))
    return b.build(trailer_extra="/Info 7 0 R /ID [<0123456789ABCDEF> <0123456789ABCDEF>]")


LINES = "BT /F1 12 Tf 72 720 Td (Hello SECRET World) Tj 0 -20 Td (Another line of text) Tj ET"


def index_of(words, text):
    return next(i for i, w in enumerate(words) if w.text == text)


def secret_indices(pdf, tmp_path, pages=(0,), word="SECRET"):
    path = tmp_path / "probe.pdf"
    path.write_bytes(pdf)
    return {p: [index_of(word_boxes(path, p), word)] for p in pages}


# --- Fixtures checked end to end ----------------------------------------------------

FIXTURES = {
    "simple font with widths": ([{"content": LINES}], {}),
    "compressed content": ([{"content": LINES, "compress": True}], {}),
    "Type0 Identity-H": ([{"content": "BT /F2 12 Tf 72 720 Td %s Tj 0 -20 Td %s Tj ET" % (
        two_byte("Hello SECRET World"), two_byte("Another line"))}], {}),
    "rotated 90": ([{"content": LINES, "rotate": 90}], {}),
    "rotated 270 with TJ kerning": ([{"content": "BT /F1 11 Tf 60 500 Td [(Hello) -250 (SE) 30 (CRET) -250 (World)] TJ ET",
                                      "rotate": 270}], {}),
    "inline image before the text": ([{"content": "q 20 0 0 20 10 10 cm BI /W 4 /H 1 /CS /G /BPC 8 ID \x00EI\x01\n EI Q "
                                                  + LINES}], {}),
    "ActualText over the word": ([{"content": "BT /F1 12 Tf 72 720 Td (Hello ) Tj /Span << /ActualText (SECRET) >> BDC "
                                              "(SECRET) Tj EMC ( World) Tj ET"}], {}),
    "spacing, scaling and rise": ([{"content": "BT /F1 10 Tf 2 Tc 3 Tw 80 Tz 1 Ts 72 720 Td (Hello SECRET World) Tj ET"}],
                                  {}),
    "text outside BT and across q": ([{"content": "q BT Q /F1 12 Tf 1 0 0 1 72 720 Tm (Hello SECRET World) Tj ET"}], {}),
}


@pytest.mark.parametrize("name", list(FIXTURES))
def test_fixture_word_is_gone_and_the_rest_stays(name, tmp_path):
    pages, forms = FIXTURES[name]
    pdf = document(pages, forms)
    out = redact_and_check(pdf, secret_indices(pdf, tmp_path), tmp_path,
                           encodings=[b"\x00S\x00E\x00C\x00R\x00E\x00T"])
    if name.startswith("inline image"):
        assert b"BI /W 4 /H 1 /CS /G /BPC 8 ID \x00EI\x01\n EI\n" in out[len(pdf):]
    if name.startswith("ActualText"):
        assert b"/ActualText" not in out[len(pdf):]


def test_actual_text_stays_where_nothing_is_removed(tmp_path):
    pdf = document([{"content": "BT /F1 12 Tf 72 720 Td /Span << /ActualText (Hello) >> BDC (Hello) Tj EMC "
                                " ( SECRET) Tj ET"}])
    out = redact_and_check(pdf, secret_indices(pdf, tmp_path), tmp_path)
    assert b"/Span << /ActualText (Hello) >> BDC" in out[len(pdf):]


def test_form_drawn_on_two_pages(tmp_path):
    form = ("BT /F1 12 Tf 72 600 Td (Form SECRET text) Tj ET", "")
    pages = [{"content": "/Fm0 Do " + LINES.replace("SECRET", "Page"), "xobjects": {"Fm0": "f"}},
             {"content": "q 1 0 0 1 0 -100 cm /Fm0 Do Q", "xobjects": {"Fm0": "f"}}]
    pdf = document(pages, {"f": form})
    # Only the first page: the second still shows the form's word, from the
    # original form, and the first page draws a copy without it.
    out = redact_and_check(pdf, secret_indices(pdf, tmp_path), tmp_path, gone=[])
    path = tmp_path / "one.pdf"
    path.write_bytes(out)
    assert "SECRET" not in page_text(path, 0) and "SECRET" in page_text(path, 1)
    assert "Form" in page_text(path, 0)
    update = out[len(pdf):]
    assert len(re.findall(rb"/Subtype /Form", update)) == 1
    assert re.search(rb"/XObject << /Fm0 (\d+) 0 R >>", update).group(1) != b"10"

    # Both pages: two copies, each page pointed at its own; the original form
    # is no longer drawn anywhere, so its data is blanked.
    out = redact_and_check(pdf, secret_indices(pdf, tmp_path, pages=(0, 1)), tmp_path)
    copies = re.findall(rb"/XObject << /Fm0 (\d+) 0 R >>", out[len(pdf):])
    assert len(copies) == 2 and len(set(copies)) == 2


def test_thirty_runs_over_pages_sharing_a_form_give_one_output(tmp_path):
    form = ("BT /F1 12 Tf 72 600 Td (Form SECRET text) Tj ET", "")
    pages = [{"content": "/Fm0 Do " + LINES, "xobjects": {"Fm0": "f"}} for _ in range(4)]
    pdf = document(pages, {"f": form})
    rects = {p: [[100, 180, 150, 200], [100, 60, 150, 80]] for p in range(4)}
    outputs = {tolvane_core.Document(pdf).redact_pages_bytes(rects) for _ in range(30)}
    assert len(outputs) == 1
    path = tmp_path / "out.pdf"
    path.write_bytes(outputs.pop())
    for p in range(4):
        assert "SECRET" not in page_text(path, p)


def test_superseded_content_is_blanked_unless_still_drawn(tmp_path):
    shared = "BT /F1 12 Tf 72 700 Td (Shared SECRET) Tj ET"
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] "
             "/Resources << /Font << /F1 5 0 R >> >> >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] >>")
    b.add(5, SIMPLE_FONT)
    b.add(6, stream_obj(shared, compress=True))
    b.add(7, stream_obj("BT /F1 12 Tf 72 600 Td (Own PRIVATE) Tj ET", compress=True))
    b.add(8, "[6 0 R 9 0 R]")
    b.add(9, stream_obj("BT /F1 12 Tf 72 500 Td (Only PRIVATE) Tj ET"))
    pdf = b.build()
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: [[0, 0, 612, 792]]})
    assert_input_kept(pdf, out)
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    # Stream 6 is still drawn by the second page; 9, reached only through the
    # first page's old content array, is blanked whole.
    texts = b"".join(text for _, text in qpdf_objects(path))
    assert b"Shared SECRET" in texts and b"Only PRIVATE" not in texts
    assert "SECRET" in page_text(path, 1) and page_text(path, 0).strip() == ""


def test_outputs_keep_id_and_info():
    pdf = document([{"content": LINES}])
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: []})
    trailer = out[out.rindex(b"trailer"):]
    assert b"/ID [<0123456789ABCDEF> <0123456789ABCDEF>]" in trailer and b"/Info 7 0 R" in trailer


def test_every_operator_rewritten_even_without_zones():
    pdf = document([{"content": "0.1 w 1 0 0 1 50 50 cm BT /F1 12 Tf (AB) Tj ET"}])
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: []})
    assert b"stream\n 0.100000001 w\n 1 0 0 1 50 50 cm\nBT\n /F1 12 Tf\n[<4142>] TJ\nET\n\nendstream" in out


# --- Entry points -------------------------------------------------------------------


def test_redact_rects_writes_the_file_and_counts(tmp_path):
    pdf = document([{"content": "BT /F1 12 Tf 72 720 Td (Hello SECRET World) Tj (SECRET) Tj ET"}])
    path = tmp_path / "out.pdf"
    doc = tolvane_core.Document(pdf)
    counts = doc.redact_rects(str(path), 0, [[100, 60, 150, 80], [150, 60, 220, 80], [0, 0, 1, 1]])
    assert counts == {"scanned_objects": 3, "removed_text_objects": 2, "removed_annotations": 0}
    assert list(counts) == ["scanned_objects", "removed_text_objects", "removed_annotations"]
    assert "SECRET" not in page_text(path, 0)
    again = doc.redact_rects(output_pdf=str(path), page_index=0, rects=[], min_overlap_ratio=0.5)
    assert again == {"scanned_objects": 0, "removed_text_objects": 0, "removed_annotations": 0}
    assert "SECRET" in page_text(path, 0)


@pytest.mark.parametrize("call, message", [
    (lambda d, p: d.redact_rects(p, 1, []), "^page_index out of range$"),
    (lambda d, p: d.redact_rects(p, -1, []), "^page_index out of range$"),
    (lambda d, p: d.redact_pages_bytes({3: []}), "^page_index out of range$"),
    (lambda d, p: d.redact_pages_bytes({}), "^save_multiple_pages_content_incremental_to_bytes failed$"),
    (lambda d, p: d.redact_pages(p, {}), "^save_multiple_pages_content_incremental failed$"),
    (lambda d, p: d.redact_pages("", {0: []}), "^save_multiple_pages_content_incremental failed: '': empty path$"),
    (lambda d, p: d.redact_rects("", 0, []), "^save_multiple_pages_content_incremental failed: '': empty path$"),
    (lambda d, p: d.redact_pages_bytes({0: [[0, math.nan, 1, 1]]}), "NaN"),
])
def test_failures(call, message, tmp_path):
    path = tmp_path / "out.pdf"
    with pytest.raises(RuntimeError, match=message):
        call(tolvane_core.Document(document([{"content": LINES}])), str(path))
    assert not path.exists()


WRITERS = {
    "redact_pages": lambda d, path: d.redact_pages(path, {0: [[0, 0, 100, 100]]}),
    "redact_rects": lambda d, path: d.redact_rects(path, 0, [[0, 0, 100, 100]]),
}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
@pytest.mark.parametrize("name, reason", [
    ("missing/out.pdf", "No such file or directory"),
    ("folder", "Is a directory"),
    ("fifo", "not a regular file (a FIFO)"),
])
def test_write_failure_names_the_path_and_the_reason(tmp_path, write, name, reason):
    (tmp_path / "folder").mkdir()
    os.mkfifo(tmp_path / "fifo")
    path = str(tmp_path / name)
    with pytest.raises(RuntimeError) as failure:
        write(tolvane_core.Document(document([{"content": LINES}])), path)
    assert str(failure.value) == "save_multiple_pages_content_incremental failed: '%s': %s" % (path, reason)
    assert sorted(os.listdir(tmp_path)) == ["fifo", "folder"]


def test_write_failure_on_a_full_disk_keeps_the_old_file(tmp_path):
    # The file size limit makes the write fail part way, as a full device would.
    target = tmp_path / "out.pdf"
    target.write_bytes(b"old contents")
    code = textwrap.dedent("""
        import resource, signal, sys
        import conftest, tolvane_core
        from test_redaction import LINES, WRITERS, document
        doc = tolvane_core.Document(document([{"content": LINES}]))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        for write in WRITERS.values():
            try:
                write(doc, sys.argv[1])
            except RuntimeError as e:
                print(e)
    """)
    out = subprocess.run([sys.executable, "-c", code, str(target)], capture_output=True, text=True, timeout=120,
                         cwd=os.path.dirname(__file__), env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stderr
    message = "save_multiple_pages_content_incremental failed: '%s': File too large" % target
    assert out.stdout.splitlines() == [message] * 2
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["out.pdf"]


def test_encrypted_document_is_refused(tmp_path):
    doc = tolvane_core.Document(encrypted_pdf())
    assert doc.is_encrypted()
    with pytest.raises(RuntimeError,
                       match="^save_multiple_pages_content_incremental_to_bytes failed: the document is encrypted$"):
        doc.redact_pages_bytes({0: [[0, 0, 100, 100]]})
    with pytest.raises(RuntimeError, match="^save_multiple_pages_content_incremental failed: the document is encrypted$"):
        doc.redact_pages(str(tmp_path / "a.pdf"), {0: [[0, 0, 100, 100]]})
    with pytest.raises(RuntimeError, match="^save_multiple_pages_content_incremental failed: the document is encrypted$"):
        doc.redact_rects(str(tmp_path / "b.pdf"), 0, [[0, 0, 100, 100]])
    assert not (tmp_path / "a.pdf").exists() and not (tmp_path / "b.pdf").exists()


def test_arguments():
    doc = tolvane_core.Document(document([{"content": LINES}]))
    with pytest.raises(TypeError):
        doc.redact_pages_bytes({0: []}, min_overlap_ratio="x")
    with pytest.raises(TypeError):
        doc.redact_pages_bytes({0: [[1, 2, 3]]})
    whole = doc.redact_pages_bytes({0: [(0, 0, 612, 792)]}, min_overlap_ratio=0.9)
    assert whole == doc.redact_pages_bytes(page_rects_map={0: [[612, 792, 0, 0]]})
    # An infinite zone covers the page.
    assert whole == doc.redact_pages_bytes({0: [[-math.inf, -math.inf, math.inf, math.inf]]})


def test_pages_listed_twice_are_redacted_together(tmp_path):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 /MediaBox [0 0 612 792] >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>")
    b.add(4, stream_obj(LINES))
    b.add(5, SIMPLE_FONT)
    pdf = b.build()
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: [[106, 64, 140, 73]], 1: [[73, 84, 113, 93]]})
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    text = page_text(path, 0)
    assert "SECRET" not in text and "Another" not in text
    assert "Hello" in text and "World" in text and "line of text" in text


# --- Corpus pages --------------------------------------------------------------------

# Born-digital pages: (file, page). A word that occurs once in the whole
# document is redacted on each; the built document has a CFF font embedded as
# a CID font.
CORPUS_PAGES = [("google-doc-document.pdf", 0), ("crazyones.pdf", 0), ("pdflatex-image.pdf", 0),
                ("matplotlib.pdf", 0), ("multilang.pdf", 0), ("Helvetica.pdf", 0), ("built-cid-cff.pdf", 0)]


@pytest.mark.parametrize("name, page", CORPUS_PAGES)
def test_corpus_page(name, page, tmp_path):
    path = document_path(name)
    pdf = path.read_bytes()
    words = word_boxes(path, page)
    whole = tool("pdftotext", str(path), "-").stdout.decode("utf-8", "replace")
    counts = {}
    for w in re.findall(r"\w+", whole):
        counts[w] = counts.get(w, 0) + 1
    # Words that nothing but page content holds (not metadata, not a font).
    elsewhere = b"".join(text for content, text in qpdf_objects(path) if not content)
    picks = [i for i, w in enumerate(words) if len(w.text) >= 5 and w.text.isascii() and w.text.isalpha()
             and counts.get(w.text) == 1 and word_count(elsewhere, w.text.encode()) == 0][:3]
    if not picks:
        pytest.skip("no word of %s page %d occurs once" % (name, page))
    # Fonts whose /Widths are not whole numbers are drawn by PDFium with
    # advances of its own: its pixels are not compared on these pages.
    redact_and_check(pdf, {page: picks}, tmp_path, render=False)


# --- One row per mend: nothing recoverable, nothing else touched ---------------------

def _page_doc(content, resources="/Font << /F1 3 0 R >>", extra_objects=(), contents=None, page_extra="",
              catalog_extra=""):
    """One page, font F1 as object 3; extra_objects: (number, body) from 20 up."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_extra)
    b.add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    b.add(3, SIMPLE_FONT)
    b.add(4, "<< /Type /Page /Parent 2 0 R /Contents %s /Resources << %s >> %s >>"
          % (contents or "5 0 R", resources, page_extra))
    if content is not None:
        b.add(5, stream_obj(content))
    for number, body in extra_objects:
        b.add(number, body)
    return b.build()


def _form(content, extra=""):
    return stream_obj(content, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                               "/Resources << /Font << /F1 3 0 R >> >> " + extra)


def _soft_mask():
    # Text in the luminosity group of a soft mask, as cairo draws gradient text.
    group = _form("BT /F1 12 Tf 1 g 72 720 Td (Hello SECRET World) Tj ET",
                  "/Group << /S /Transparency /CS /DeviceGray >>")
    return _page_doc("q /GS1 gs 0 0 1 rg 0 0 612 792 re f Q BT /F1 12 Tf 72 600 Td (Plain words) Tj ET",
                     "/Font << /F1 3 0 R >> /ExtGState << /GS1 20 0 R >>",
                     [(20, "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 21 0 R >> >>"), (21, group)])


# The cell of pattern P1 is 200 x 100 with SECRET at (10, 50): the copy k
# cells right and l up spans x 200k+10..200k+46 and, top-down, y 732.4-100l
# to 744.4-100l.
def _tiling_pattern(content="q /Pattern cs /P1 scn 0 0 612 792 re f Q", extra_objects=(), resources=""):
    cell = stream_obj("BT /F1 12 Tf 10 50 Td (SECRET) Tj ET",
                      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 100] "
                      "/XStep 200 /YStep 100 /Resources << /Font << /F1 3 0 R >> >>")
    return _page_doc(content + " BT /F1 12 Tf 300 300 Td (Other words) Tj ET",
                     "/Font << /F1 3 0 R >> /Pattern << /P1 20 0 R >>" + resources, [(20, cell)] + list(extra_objects))


MASK = stream_obj(bytes([0xAA, 0x55] * 4), "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true "
                                          "/BitsPerComponent 1")
# Over the copy two cells right and six up, and over the one two right and
# one up.
HIGH_COPY = [412, 135, 450, 145]
LOW_COPY = [412, 633, 450, 643]
# The page above y 300 filled with the pattern: every cell there shows the
# word whole, outside any zone below.
TOP_FILL = "/Pattern cs /P1 scn 0 300 612 492 re f "


def _removed_words(pdf, zones, tmp_path):
    path = tmp_path / "words.pdf"
    path.write_bytes(pdf)
    return [(w.x0, w.y0, w.x1, w.y1) for w in word_boxes(path, 0) if any(meets(w, z) for z in zones)]


# name: content, zones, args of _tiling_pattern beyond the content.
KEEPING_SHAPES = {
    "one zone": ("q /Pattern cs /P1 scn 0 0 612 792 re f Q", [HIGH_COPY], {}),
    "overlapping zones": ("q /Pattern cs /P1 scn 0 0 612 792 re f Q",
                          [HIGH_COPY, [440, 130, 470, 150], [20, 40, 60, 60]], {}),
    # Sixteen of them over the cells' empty right parts.
    "17 zones": ("q /Pattern cs /P1 scn 0 0 612 792 re f Q",
                 [HIGH_COPY] + [[200 * k + 110, 20 + 45 * j, 200 * k + 180, 50 + 45 * j]
                                for k in range(3) for j in range(6)][:16], {}),
    # The black square lies outside the clip the path leaves.
    "path that also clips": ("q /Pattern cs /P1 scn 0 0 400 792 re W f 0 g 450 600 100 100 re f Q",
                             [[212, 135, 250, 145]], {}),
    "image mask": ("q " + TOP_FILL + "600 0 0 300 0 0 cm /Im Do Q", [LOW_COPY],
                   {"extra_objects": [(21, MASK)], "resources": " /XObject << /Im 21 0 R >>"}),
    "inline image mask": ("q " + TOP_FILL + "600 0 0 300 0 0 cm BI /W 8 /H 8 /IM true /BPC 1 ID \xaaU\xaaU\xaaU\xaaU EI Q",
                          [LOW_COPY], {}),
    # The zone takes the M; W and the words after it keep their places.
    "text in the pattern colour": ("q " + TOP_FILL + "BT /F1 250 Tf 0 20 Td (M W) Tj 0 -15 Td 0 g /F1 12 Tf "
                                   "(after) Tj ET Q", [[12, 633, 44, 643]], {}),
}


@pytest.mark.parametrize("name", list(KEEPING_SHAPES))
def test_tiling_pattern_cells_outside_the_zones_keep_their_word(name, tmp_path):
    # Every cell that shows the word whole lies outside the zones, so the
    # original stays: whatever paints with the pattern is painted twice, with
    # the original outside the zones and with the copy that lost the word
    # inside them.
    content, zones, args = KEEPING_SHAPES[name]
    pdf = _tiling_pattern(content, **args)
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: zones})
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    check = tool("qpdf", "--check", str(path))
    assert check.returncode == 0, check.stdout + check.stderr
    assert_input_kept(pdf, out)
    removed = _removed_words(pdf, zones, tmp_path)
    assert_renders_equal_outside(pdf, out, 0, zones + removed)
    assert_pdfium_origins_kept(pdf, out, 0, zones)
    if not removed:
        # Inside the zones PDFium draws what it draws for a cell without the
        # word.
        import pdfium_direct
        blank = pdf.replace(b"(SECRET) Tj", b"(      ) Tj")
        w, h, after = pdfium_direct.render_rgba(out, 0, 2.0)
        _, _, empty = pdfium_direct.render_rgba(blank, 0, 2.0)
        for x0, y0, x1, y1 in zones:
            for y in range(int(2 * y0) + 2, int(2 * y1) - 2):
                row = slice((y * w + int(2 * x0) + 2) * 4, (y * w + int(2 * x1) - 2) * 4)
                assert after[row] == empty[row], "ink of the word inside the zone in row %d" % y
    # The copy drawn inside holds no trace of the word: the original cell is
    # the one object that does.
    assert sum(word_count(text, b"SECRET") for _, text in qpdf_objects(path)) == 1
    assert out.count(b"/PatternType 1") == 2


# name: content, zones, boxes whose pixels may change besides (the copies of
# glyphs the copy of the pattern loses where it now paints).
LOSING_SHAPES = {
    "the one cell painted": ("q /Pattern cs /P1 scn 0 0 200 100 re f Q", [[5, 730, 60, 748]], []),
    "the other copy cut by the path": ("q /Pattern cs /P1 scn 0 0 230 100 re f Q", [[5, 730, 60, 748]],
                                       [[210, 732, 247, 745]]),
    "the other copies clipped away": ("q 0 0 200 100 re W n /Pattern cs /P1 scn 0 0 612 792 re f Q",
                                      [[5, 730, 60, 748]], []),
    # A stroke or a glyph shows no copy whole as far as the rewriter can tell.
    "a stroke": ("q /Pattern CS /P1 SCN 20 w 0 50 m 612 50 l S Q", [[5, 730, 60, 748]], [[0, 730, 612, 754]]),
    "text": ("q /Pattern cs /P1 scn BT /F1 250 Tf 0 20 Td (M W) Tj ET Q", [[12, 633, 44, 643]],
             [[180, 570, 320, 792]]),
}


@pytest.mark.parametrize("name", list(LOSING_SHAPES))
def test_tiling_pattern_shows_the_word_only_under_the_zones(name, tmp_path):
    # No cell outside the zones shows the word whole, so nothing may keep the
    # original: the copy paints everywhere, and the original is blanked.
    content, zones, changed = LOSING_SHAPES[name]
    pdf = _tiling_pattern(content)
    out = redact_rects_and_check(pdf, {0: zones}, tmp_path, ["SECRET"], render=False)
    assert_renders_equal_outside(pdf, out, 0, zones + changed + _removed_words(pdf, zones, tmp_path))
    assert_pdfium_origins_kept(pdf, out, 0, zones)


def _earlier_revision():
    base = _page_doc("BT /F1 12 Tf 72 720 Td (alpha SECRET alpha) Tj ET")
    b = PdfBuilder()
    b.add(5, stream_obj("BT /F1 12 Tf 72 720 Td (alpha SECRET alpha beta) Tj ET"))
    return b.update(base)


def _escaped_names():
    return _page_doc("BT /F#31 12 Tf 72 720 Td (Hello ) Tj /Span << /Actual#54ext (SECRET) >> BDC (SECRET) Tj EMC "
                     "( World) Tj /F2 12 Tf 0 -20 Td (Second line) Tj ET",
                     "/Font << /F1 3 0 R /F#32 3 0 R >>")


def _form_twice():
    return _page_doc("q 1 0 0 1 0 0 cm /Fm0 Do Q q 1 0 0 1 0 -100 cm /Fm0 Do Q", "/XObject << /Fm0 20 0 R >>",
                     [(20, _form("BT /F1 12 Tf 72 720 Td (keep SECRET keep) Tj ET"))])


def _tagged():
    # MCID 0 inline with a structure element holding /ActualText; MCID 1 named
    # from /Properties, whose property list holds it too.
    content = ("BT /F1 12 Tf 72 720 Td /Span << /MCID 0 >> BDC (Hello SECRET) Tj EMC "
               "0 -20 Td /Span /MC1 BDC (Other PRIVATE) Tj EMC ET")
    return _page_doc(content, "/Font << /F1 3 0 R >> /Properties << /MC1 22 0 R >>",
                     [(20, "<< /Type /StructTreeRoot /K [21 0 R 23 0 R] >>"),
                      (21, "<< /Type /StructElem /S /Span /P 20 0 R /Pg 4 0 R /K 0 /ActualText (Hello SECRET) "
                           "/Alt (SECRET alt) >>"),
                      (22, "<< /MCID 1 /ActualText (Other PRIVATE) >>"),
                      (23, "<< /Type /StructElem /S /Span /P 20 0 R /Pg 4 0 R /K 1 /E (PRIVATE) >>")],
                     page_extra="/StructParents 0", catalog_extra="/StructTreeRoot 20 0 R /MarkInfo << /Marked true >>")


def _tagged_in_object_stream():
    # The structure element and the property list redefined by an update in
    # an object stream, beside an object that is in use and keeps its text.
    return PdfBuilder().update(_tagged(), compressed={
        21: "<< /Type /StructElem /S /Span /P 20 0 R /Pg 4 0 R /K 0 /ActualText (Hello SECRET) /Alt (SECRET alt) >>",
        22: "<< /MCID 1 /ActualText (Other PRIVATE) >>",
        24: "<< /Kept (kept text) >>"})


def _long_tj():
    zeros = " 0" * 33000
    return _page_doc("BT /F1 12 Tf 72 720 Td [(Hello) -250 (Tail)%s -250 (SECRET) -250 (World)] TJ ET" % zeros)


def _split_string():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    b.add(3, SIMPLE_FONT)
    b.add(4, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] /Resources << /Font << /F1 3 0 R >> >> >>")
    b.add(5, stream_obj("BT /F1 12 Tf 72 720 Td (Hello SEC"))
    b.add(6, stream_obj("RET World) Tj 0 -20 Td (next)Tj ET"))
    return b.build()


def _advances():
    # Rise, scaling, spacing, TJ numbers, and word spacing on the one-byte
    # space only: the two-byte 0x0020 of an Identity-H font takes none.
    return _page_doc("BT /F1 10 Tf 2 Tc 3 Tw 80 Tz 1 Ts 72 720 Td [(Hello SECRET) -120 ( World)] TJ "
                     "/F2 11 Tf 0 -30 Td %s Tj ET" % two_byte("Hello SECRET World"),
                     "/Font << /F1 3 0 R /F2 20 0 R >>",
                     [(20, TYPE0_FONT % (21, 22)), (21, CID_FONT), (22, stream_obj(TOUNICODE))])


def _stream_listed_twice():
    # /Contents names the stream that moves what follows down twice: the
    # word is drawn 60 pt below where its stream puts it.
    return _page_doc("1 0 0 1 0 -30 cm", contents="[5 0 R 5 0 R 6 0 R]",
                     extra_objects=[(6, stream_obj("BT /F1 12 Tf 72 720 Td (alpha SECRET beta) Tj ET"))])


def _text_stream_listed_twice():
    # One stream drawn twice, 30 pt apart: the zone meets the upper drawing.
    return _page_doc("BT /F1 12 Tf 72 720 Td (alpha SECRET beta) Tj ET 1 0 0 1 0 -30 cm", contents="[5 0 R 5 0 R]")


def _clip_text():
    # Text that only clips (Tr 7); a fill over the whole page shows through
    # its glyphs.
    return _page_doc("q BT /F2 48 Tf 7 Tr 100 600 Td (CLIP SECRET) Tj ET 0 0 1 rg 0 0 612 792 re f Q "
                     "BT /F1 12 Tf 72 720 Td (Plain words) Tj ET", "/Font << /F1 3 0 R /F2 20 0 R >>",
                     [(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")])


def _replacement_text_in_listed_streams():
    # The replacement text removed from the first stream shortens it: the
    # streams after it still start where their operators do.
    return _page_doc("BT /F1 12 Tf 72 720 Td /Span << /ActualText (Hello SECRET) >> BDC (Hello SECRET) Tj EMC ET",
                     contents="[5 0 R 6 0 R 7 0 R]",
                     extra_objects=[(6, stream_obj("BT /F1 12 Tf 72 700 Td (second line) Tj ET")),
                                    (7, stream_obj("BT /F1 12 Tf 72 680 Td (third line) Tj ET"))])


# Beside the list of the marked word: one that is an object, and one whose
# words stay.
_PROPERTY_LIST = ("/MC0 21 0 R /MC1 << /ActualText (Hello SECRET) /Alt (SECRET alt) >> "
                  "/MC2 << /ActualText (Other words) >>")
_MARKED = ("BT /F1 12 Tf 72 720 Td /Span /MC1 BDC (Hello SECRET) Tj EMC 0 -20 Td /Span /MC2 BDC (Other words) Tj EMC "
           "/Span /MC0 BDC ( kept) Tj EMC ET")


def _inline_properties(where):
    # The property list of the marked word written inline: in the page's
    # resources, in a resources object, in the page-tree node's resources
    # that the page inherits, or in a form's resources.
    resources = "<< /Font << /F1 3 0 R >> /Properties << %s >> >>" % _PROPERTY_LIST
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 612 792] %s>>"
          % ("/Resources %s " % resources if where == "tree" else ""))
    b.add(3, SIMPLE_FONT)
    page = {"page": "/Resources %s" % resources, "object": "/Resources 20 0 R", "tree": "",
            "form": "/Resources << /XObject << /Fm0 20 0 R >> >>"}[where]
    b.add(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R %s >>" % page)
    b.add(5, stream_obj("q /Fm0 Do Q" if where == "form" else _MARKED))
    b.add(21, "<< /Lang (en) >>")
    if where == "object":
        b.add(20, resources)
    if where == "form":
        b.add(20, stream_obj(_MARKED, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s " % resources))
    return b.build()


# name -> (builder, rects on page 0, words gone, compare PDFium's pixels)
MENDS = {
    "replacement text in listed streams": (_replacement_text_in_listed_streams, [[106, 62, 140, 76]], ["SECRET"],
                                           True),
    "clip text, every glyph": (_clip_text, [[95, 150, 420, 205]], ["CLIP", "SECRET"], True),
    "clip text, some glyphs": (_clip_text, [[225, 165, 410, 190]], ["SECRET"], True),
    "stream listed twice": (_stream_listed_twice, [[106, 125, 140, 132]], ["SECRET"], True),
    "text stream listed twice": (_text_stream_listed_twice, [[106, 65, 140, 72]], [], True),
    "soft-mask group": (_soft_mask, [[100, 60, 150, 80]], ["SECRET"], True),
    "earlier revision": (_earlier_revision, [[100, 62, 140, 78]], ["SECRET"], True),
    "escaped names": (_escaped_names, [[106, 62, 140, 76]], ["SECRET"], True),
    "form drawn twice": (_form_twice, [[100, 162, 134, 176]], [], True),
    "tagged structure": (_tagged, [[106, 62, 140, 76], [106, 82, 146, 96]], ["SECRET", "PRIVATE"], True),
    "tagged structure in an object stream": (_tagged_in_object_stream, [[106, 62, 140, 76], [106, 82, 146, 96]],
                                             ["SECRET", "PRIVATE"], True),
    "long TJ array": (_long_tj, [[133, 62, 167, 76]], ["SECRET"], True),
    "string split across parts": (_split_string, [[106, 62, 140, 76]], ["SECRET"], False),  # PDFium puts a blank between parts
    "exact advances": (_advances, [[107, 62, 139, 100]], ["SECRET"], True),
    "property list inline in the page": (lambda: _inline_properties("page"), [[106, 62, 140, 76]], ["SECRET"], True),
    "property list inline in a resources object": (lambda: _inline_properties("object"), [[106, 62, 140, 76]],
                                                   ["SECRET"], True),
    "property list inline in inherited resources": (lambda: _inline_properties("tree"), [[106, 62, 140, 76]],
                                                    ["SECRET"], True),
    "property list inline in a form's resources": (lambda: _inline_properties("form"), [[106, 62, 140, 76]],
                                                   ["SECRET"], True),
}


@pytest.mark.parametrize("name", list(MENDS))
def test_mend(name, tmp_path):
    build, rects, gone, render = MENDS[name]
    pdf = build()
    out = redact_rects_and_check(pdf, {0: rects}, tmp_path, gone, render=render)
    path = tmp_path / "out.pdf"
    text = page_text(path, 0)
    if name == "form drawn twice":
        # The placement under the zone lost its word; the other keeps it.
        assert text.count("SECRET") == 1 and text.count("keep") == 4
    if name == "long TJ array":
        assert "World" in text and "Tail" in text
    if name.startswith("property list inline"):
        assert "Other words kept" in text and "Hello" in text
        # Only the list of the removed word loses its replacement text, in
        # the update and in the earlier revision.
        assert b"/ActualText (Other words)" in out[len(pdf):] and b"/Alt" not in out[len(pdf):]
        assert out[:len(pdf)].count(b"/ActualText (Other words)") == pdf.count(b"/ActualText (Other words)")
    if name.startswith("tagged structure"):
        update = out[len(pdf):]
        assert b"/MCID 0" in update and b"/MCID 1" in update
        assert b"/ActualText" not in update and b"/Alt" not in update and b"/E " not in update
    if name == "tagged structure in an object stream":
        assert b"(kept text)" in out[len(pdf):]
    if name == "escaped names":
        assert "Second line" in text and "Hello" in text and "World" in text
    if name == "replacement text in listed streams":
        assert "second line" in text and "third line" in text and b"/ActualText" not in out[len(pdf):]
        assert re.search(rb"/Contents \[\d+ 0 R \d+ 0 R \d+ 0 R\]", out[len(pdf):])
    if name.endswith("listed twice"):
        # One content stream for each entry, the same object where the same
        # content comes out.
        update = out[len(pdf):]
        listed = re.search(rb"/Contents \[([0-9 R]+)\]", update).group(1).split(b" R")
        refs = [r.strip() for r in listed if r.strip()]
        if name == "stream listed twice":
            assert len(refs) == 3 and refs[0] == refs[1] != refs[2] and "alpha" in text and "beta" in text
        else:
            assert len(refs) == 2 and refs[0] != refs[1] and text.count("SECRET") == 1


def test_stream_listed_twice_is_read_twice(tmp_path):
    # The module puts the word where pdftotext does: under both matrices.
    pdf = _stream_listed_twice()
    path = tmp_path / "in.pdf"
    path.write_bytes(pdf)
    theirs = next(w for w in word_boxes(path, 0) if w.text == "SECRET")
    ours = [s for b in tolvane_core.Document(pdf).get_dict(0)["blocks"] for l in b["lines"] for s in l["spans"]
            if "SECRET" in s["text"]]
    assert ours and abs(ours[0]["bbox"][3] - theirs.y1) < 3


def _content_stream(dict_text, data, in_form):
    body = b"<< /Length %d %s >>\nstream\n" % (len(data), dict_text.encode()) + data + b"\nendstream"
    if in_form:
        body = body.replace(b"<< /Length", b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                           b"/Resources << /Font << /F1 3 0 R >> >> /Length")
        return _page_doc("/Fm0 Do", "/Font << /F1 3 0 R >> /XObject << /Fm0 20 0 R >>",
                         [(9, "/FlateDecode"), (20, body)])
    return _page_doc(None, extra_objects=[(5, body), (9, "/FlateDecode")])


HELLO = b"BT /F1 12 Tf 72 720 Td (Hello SECRET World) Tj ET"


def _without_final_block(content, tail=b""):
    deflate = zlib.compressobj()
    return deflate.compress(content) + deflate.flush(zlib.Z_SYNC_FLUSH) + tail


@pytest.mark.parametrize("data, redacted", [
    (_without_final_block(HELLO), True),  # every byte decodes; no final block
    (_without_final_block(HELLO[:30]), False),  # what decodes ends inside a string
    (_without_final_block(HELLO, b"\xff\xff\xff\xff"), False),  # bytes that do not decode
], ids=["no final block", "ends in a string", "undecodable tail"])
@pytest.mark.parametrize("in_form", [False, True])
def test_flate_content_that_ends_early(data, redacted, in_form, tmp_path):
    pdf = _content_stream("/Filter /FlateDecode", data, in_form)
    if redacted:
        redact_rects_and_check(pdf, {0: [[106, 62, 140, 76]]}, tmp_path, ["SECRET"])
        assert "Hello" in page_text(tmp_path / "out.pdf", 0) and "World" in page_text(tmp_path / "out.pdf", 0)
        return
    with pytest.raises(RuntimeError, match="cannot decode"):
        tolvane_core.Document(pdf).redact_pages_bytes({0: [[100, 60, 150, 80]]})


@pytest.mark.parametrize("dict_text, data", [
    ("/Filter 9 0 R", zlib.compress(b"BT /F1 12 Tf 72 720 Td (Hello SECRET World) Tj ET")),
])
@pytest.mark.parametrize("in_form", [False, True])
def test_content_it_cannot_read_whole(dict_text, data, in_form, tmp_path):
    pdf = _content_stream(dict_text, data, in_form)
    doc = tolvane_core.Document(pdf)
    try:
        out = doc.redact_pages_bytes({0: [[100, 60, 150, 80]]})
    except RuntimeError as e:
        assert "cannot decode" in str(e)
        return
    # A reader that decodes such streams redacts them as it redacts the same
    # stream with its filter named directly (/Fl, so that no offset moves).
    assert b"/Filter 9 0 R" in pdf
    direct = tolvane_core.Document(pdf.replace(b"/Filter 9 0 R", b"/Filter /Fl  "))
    texts = []
    for name, result in (("out.pdf", out), ("direct.pdf", direct.redact_pages_bytes({0: [[100, 60, 150, 80]]}))):
        path = tmp_path / name
        path.write_bytes(result)
        texts.append(page_text(path, 0))
    assert "SECRET" not in texts[0] and "orld" in texts[0] and texts[0] == texts[1]


# --- Glyphs placed where viewers place them: nothing left, nothing moved -------------

def _standard_fonts_without_widths():
    # Non-embedded standard faces with no /Widths, as ReportLab writes them.
    faces = ["Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica-Bold", "Courier"]
    fonts = " ".join("/F%d %d 0 R" % (k + 1, 20 + k) for k in range(len(faces)))
    line = "HOLLOWAY Margaret quarterly affidavit Wyoming (sealed) fluffy AVENUE Tenant's"
    content = "BT 40 740 Td 16 TL " + " ".join("/F%d %d Tf (%s) ' " % (k + 1, 9 + k, line.replace("(", r"\(").replace(")", r"\)"))
                                                for k in range(len(faces))) + "ET"
    return _page_doc(content, "/Font << %s >>" % fonts,
                     [(20 + k, "<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % face)
                      for k, face in enumerate(faces)])


def _embedded_encoding_cmap():
    # Codes of one byte and of two bytes through an embedded CMap to CIDs
    # whose widths /W gives; ToUnicode keyed by code.
    ranges = "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange "
    cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap " + ranges +
            "2 begincidrange <20> <7E> 1000 <8020> <807E> 2000 endcidrange endcmap "
            "CMapName currentdict /CMap defineresource pop end end")
    tounicode = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap " + ranges +
                 "2 beginbfrange <20> <7E> <0020> <8020> <807E> <0020> endbfrange endcmap "
                 "CMapName currentdict /CMap defineresource pop end end")
    widths = " ".join(str(250 if c == 32 else 380 + 53 * (c % 11)) for c in range(32, 127))
    cid_font = ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Custom /CIDSystemInfo << /Registry (Adobe) "
                "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [1000 [%s] 2000 2094 700] >>" % widths)
    font = "<< /Type /Font /Subtype /Type0 /BaseFont /Custom /Encoding 22 0 R /DescendantFonts [21 0 R] /ToUnicode 23 0 R >>"
    wide = "<%s>" % "".join("80%02X" % ord(c) for c in "Wide SECRET words")
    return _page_doc("BT /F9 11 Tf 72 720 Td (Hello SECRET World of quirky widths) Tj 0 -20 Td %s Tj ET" % wide,
                     "/Font << /F9 20 0 R >>",
                     [(20, font), (21, cid_font),
                      (22, stream_obj(cmap, "/Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) "
                                            "/Ordering (Identity) /Supplement 0 >>")),
                      (23, stream_obj(tounicode))])


def _inline_descendant():
    # A Type0 font whose /DescendantFonts holds the CIDFont dictionary itself:
    # its /W widths, far from 0.55 em, place the glyphs.
    widths = " ".join(str(250 if c == 32 else 420 + 61 * (c % 9)) for c in range(32, 127))
    font = ("<< /Type /Font /Subtype /Type0 /BaseFont /Custom /Encoding /Identity-H /ToUnicode 21 0 R "
            "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Custom /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [32 [%s]] >>] >>" % widths)
    return _page_doc("BT /F9 11 Tf 72 720 Td %s Tj 0 -20 Td %s Tj ET"
                     % (two_byte("activ- Hello SECRET World of quirky widths"), two_byte("Another SECRET line")),
                     "/Font << /F9 20 0 R >>", [(20, font), (21, stream_obj(TOUNICODE))])


def _reversed_media_box(box):
    # The page's media box written with its corners reversed.
    return _page_doc("BT /F1 12 Tf 72 720 Td (Hello SECRET World) Tj 0 -20 Td (Another line of text) Tj ET",
                     page_extra="/MediaBox %s" % box)


def pdfium_char_origins(pdf):
    """(character, x, y) in user space of every character of PDFium's text
    page of page 0 that is not white space."""
    import pdfium_direct
    return [(c, x, y) for c, x, y, _ in pdfium_direct.chars(pdf, 0) if not (c.isspace() or ord(c) < 32)]


# PDFium adds up advances such as 14 x 0.6 in floats, so a kept glyph after a
# removed run can land a rounding apart and antialias differently: its pixels
# are compared only where the advances are exact.
@pytest.mark.parametrize("build, word, render", [(_standard_fonts_without_widths, "HOLLOWAY", False),
                                                 (_standard_fonts_without_widths, "affidavit", False),
                                                 (_embedded_encoding_cmap, "SECRET", True),
                                                 (_inline_descendant, "SECRET", True),
                                                 (lambda: _reversed_media_box("[0 792 612 0]"), "SECRET", True),
                                                 (lambda: _reversed_media_box("[612 0 0 792]"), "SECRET", True)],
                         ids=["standard fonts, capitals", "standard fonts, lower case", "embedded encoding CMap",
                              "descendant written inline", "media box upside down", "media box right to left"])
def test_glyphs_go_where_viewers_draw_them(build, word, render, tmp_path):
    pdf = build()
    path = tmp_path / "probe.pdf"
    path.write_bytes(pdf)
    words = word_boxes(path, 0)
    picks = [i for i, w in enumerate(words) if w.text == word]
    out = redact_and_check(pdf, {0: picks}, tmp_path, render=render)
    # No fragment of a redacted word and no cut neighbour: pdftotext finds
    # the kept words and nothing else.
    after = word_boxes(tmp_path / "out.pdf", 0)
    assert sorted(w.text for w in after) == sorted(w.text for i, w in enumerate(words) if i not in picks)
    # Every glyph PDFium keeps is one it had, at its origin within 0.01 pt,
    # and it lost the redacted words' glyphs alone.
    before = pdfium_char_origins(pdf)
    kept = pdfium_char_origins(out)
    assert len(kept) == len(before) - len(picks) * len(word)
    for c, x, y in kept:
        assert any(c == b[0] and abs(x - b[1]) <= 0.01 and abs(y - b[2]) <= 0.01 for b in before), (c, x, y)


# --- What goes is what get_rawdict's boxes say: the rule, glyph by glyph ------------

def _rawdict_glyphs(pdf):
    """(character, origin, bbox) of every glyph get_rawdict gives on page 0,
    spaces left out."""
    doc = tolvane_core.Document(pdf)
    return [(c["c"], round(c["origin"][0], 2), round(c["origin"][1], 2), c["bbox"])
            for b in doc.get_rawdict(0)["blocks"] for l in b.get("lines", ()) for s in l["spans"] for c in s["chars"]
            if not c["c"].isspace()]


def _rule_picks(box, zones):
    """The README's rule: the box, shrunk by a tenth on each side, meets a
    zone (edges included)."""
    dx, dy = (box[2] - box[0]) / 10, (box[3] - box[1]) / 10
    x0, y0, x1, y1 = box[0] + dx, box[1] + dy, box[2] - dx, box[3] - dy
    return any(x0 <= z[2] and z[0] <= x1 and y0 <= z[3] and z[1] <= y1 for z in zones)


def _vertical_cjk(w2=""):
    # Identity-V codes of a CID font, CIDs shown as CJK ideographs.
    tounicode = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def "
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                 "1 beginbfrange <0001> <0010> <4E00> endbfrange endcmap CMapName currentdict /CMap defineresource pop "
                 "end end")
    font = "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /Identity-V /DescendantFonts [21 0 R] " \
           "/ToUnicode 22 0 R >>"
    cid = ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (Japan1) /Supplement 2 >> /DW 1000 %s /FontDescriptor 23 0 R >>" % w2)
    descriptor = ("<< /Type /FontDescriptor /FontName /MS-Mincho /Flags 6 /FontBBox [0 -141 1000 859] "
                  "/ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>")
    codes = "".join("%04X" % k for k in range(1, 11))
    return _page_doc("BT /F1 20 Tf 300 700 Td <%s> Tj /F1 14 Tf 60 0 Td <%s> Tj ET" % (codes, codes),
                     "/Font << /F1 20 0 R >>",
                     [(20, font), (21, cid), (22, stream_obj(tounicode)), (23, descriptor)])


def _symbol_truetype(widths=True):
    # Greek letters of the symbol face, with the face's /Widths as Word
    # writes them, or without /Widths.
    symbol_widths = {"a": 631, "b": 549, "g": 411, "d": 494, "p": 549, "q": 521, "r": 549, "s": 603, "A": 722,
                     "B": 667, "G": 603, "D": 612, "P": 768, "Q": 741, "R": 556, "S": 592}
    entries = "/FirstChar 65 /LastChar 115 /Widths [%s] " % " ".join(
        str(symbol_widths.get(chr(c), 500)) for c in range(65, 116)) if widths else ""
    return _page_doc("BT /F1 24 Tf 72 700 Td (abgdpqrs) Tj 0 -40 Td 3 Tc (ABGDPQRS) Tj ET",
                     "/Font << /F1 20 0 R >>",
                     [(20, "<< /Type /Font /Subtype /TrueType /BaseFont /SymbolMT %s/FontDescriptor 21 0 R >>"
                       % entries),
                      (21, "<< /Type /FontDescriptor /FontName /SymbolMT /Flags 4 /FontBBox [0 -220 1113 1005] "
                           "/ItalicAngle 0 /Ascent 1005 /Descent -220 /CapHeight 700 /StemV 80 >>")])


def _type3(matrix, widths, content):
    procs = " ".join("/g%d %d 0 R" % (k, 30 + k) for k in range(len(widths)))
    objects = [(20, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 %d %d] /FontMatrix [%s] /CharProcs 21 0 R "
                    "/Encoding << /Type /Encoding /Differences [65 %s] >> /FirstChar 65 /LastChar %d /Widths [%s] >>"
                    % (max(widths), max(widths), matrix, " ".join("/g%d" % k for k in range(len(widths))),
                       64 + len(widths), " ".join(map(str, widths)))),
               (21, "<< %s >>" % procs)]
    for k, w in enumerate(widths):
        objects.append((30 + k, stream_obj("%d 0 0 0 %d %d d1 0 0 %d %d re f" % (w, w, max(widths), w, max(widths)))))
    return _page_doc(content, "/Font << /F1 20 0 R >>", objects)


def _zones_near_edges(glyphs):
    """Small zones near the edges of glyph boxes: just inside the shrunk box
    at its top, just inside at its left, and just outside it at its
    bottom, where a box placed a little off misses or meets them."""
    zones = []
    for k, (_, _, _, b) in enumerate(glyphs):
        w, h = b[2] - b[0], b[3] - b[1]
        cx, cy = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2
        x, y = [(cx, b[1] + 0.12 * h), (b[0] + 0.12 * w, cy), (cx, b[3] - 0.05 * h)][k % 3]
        zones.append([x - 0.1, y - 0.1, x + 0.1, y + 0.1])
    return zones


# name -> (builder, compare PDFium's pixels). PDFium draws the fonts these
# pages do not embed with faces of its own, whose ink is not where the
# metrics put it, and adds up advances in floats (a kept glyph after a
# removed one can land a rounding apart); a Type 3 font's box is at most
# 3 em high, below the ink of glyphs drawn in pixel units.
RULE_PAGES = {
    "vertical CJK, default metrics": (_vertical_cjk, False),
    "vertical CJK, /W2 metrics": (lambda: _vertical_cjk("/W2 [1 [-1000 500 880] 2 10 -800 400 700]"), False),
    "symbolic TrueType": (_symbol_truetype, False),
    "symbolic TrueType without /Widths": (lambda: _symbol_truetype(False), False),
    "Type 3, thousandths": (lambda: _type3("0.001 0 0 0.001 0 0", [600, 450, 800, 300],
                                           "BT /F1 20 Tf 72 700 Td (ABCDABCDDCBA) Tj ET"), True),
    "Type 3, glyph space in pixels": (lambda: _type3("1 0 0 1 0 0", [30, 20, 28, 16],
                                                     "BT /F1 1 Tf 0.6 0 0 0.6 72 700 Tm 2 Tc (ABCDABCDDCBA) Tj ET"),
                                      False),
}


@pytest.mark.parametrize("name", list(RULE_PAGES))
def test_what_goes_is_what_the_rule_picks_from_rawdict(name, tmp_path):
    build, render = RULE_PAGES[name]
    pdf = build()
    before = _rawdict_glyphs(pdf)
    assert len(before) >= 8
    zones = _zones_near_edges(before)
    out = tolvane_core.Document(pdf).redact_pages_bytes({0: zones})
    kept = [g for g in before if not _rule_picks(g[3], zones)]
    assert sorted(g[:3] for g in _rawdict_glyphs(out)) == sorted(g[:3] for g in kept)
    gone = [g[3] for g in before if _rule_picks(g[3], zones)]
    if render:
        assert_renders_equal_outside(pdf, out, 0, zones + gone)
    # Nothing of the removed glyphs is left in any revision.
    path = tmp_path / "out.pdf"
    path.write_bytes(out)
    check = tool("qpdf", "--check", str(path))
    assert check.returncode == 0, check.stdout + check.stderr
    assert_input_kept(pdf, out)
