"""Document: opening from paths and bytes, page count, encryption flag and
page rectangles, on hand-made fixtures and on the corpus."""
import os
import re
import subprocess
import sys

import pytest

import tolvane_core
from conftest import CORPUS, corpus_manifest, require_tool
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj

MANIFEST = corpus_manifest()


def _both(pdf_bytes, tmp_path):
    """The same PDF opened from bytes and from a path."""
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf_bytes)
    return [tolvane_core.Document(pdf_bytes), tolvane_core.Document(str(path))]


def _qpdf(tmp_path, src_bytes, *args):
    require_tool("qpdf")
    src = tmp_path / "qpdf-in.pdf"
    out = tmp_path / ("qpdf-out%d.pdf" % len(list(tmp_path.iterdir())))
    src.write_bytes(src_bytes)
    res = subprocess.run(["qpdf", *args, str(src), str(out)], capture_output=True, text=True)
    assert res.returncode in (0, 3), res.stderr
    return out.read_bytes()


# --- Constructors and errors ---------------------------------------------------

def test_bytes_and_path_constructors(tmp_path):
    pdf = simple_pdf([{}, {"mediabox": [0, 0, 300, 400]}])
    for doc in _both(pdf, tmp_path):
        assert doc.page_count() == 2
        assert doc.is_encrypted() is False
        assert doc.page_rect(1) == [0.0, 0.0, 300.0, 400.0]
        assert doc.page_rect() == [0.0, 0.0, 612.0, 792.0]
        assert doc.page_rect(page_index=1) == [0.0, 0.0, 300.0, 400.0]


def test_empty_bytes_open_with_no_pages():
    doc = tolvane_core.Document(b"")
    assert doc.page_count() == 0
    assert doc.is_encrypted() is False
    with pytest.raises(RuntimeError, match="^page_index out of range$"):
        doc.page_rect(0)


def test_bytearray_is_a_path(tmp_path, monkeypatch):
    pdf = simple_pdf()
    with pytest.raises(RuntimeError, match=r"^Cannot open PDF file or xref not found: '%PDF-1\.7\\x0a%.*': "):
        tolvane_core.Document(bytearray(pdf))
    (tmp_path / "named.pdf").write_bytes(pdf)
    monkeypatch.chdir(tmp_path)
    assert tolvane_core.Document(bytearray(b"named.pdf")).page_count() == 1


@pytest.mark.parametrize("name, quoted, reason", [
    ("missing.pdf", None, "No such file or directory"),
    ("folder", None, "Is a directory"),
    ("fifo", None, "not a regular file (a FIFO)"),  # no writer: opening must not wait for one
    ("/dev/zero", "'/dev/zero'", "not a regular file (a character device)"),
    ("", "''", "empty path"),
    # The system would open the name cut at the NUL: a.pdf, which exists.
    ("a.pdf\0.txt", None, "the path holds a NUL byte"),
    (b"caf\xe9.pdf", None, "No such file or directory"),
])
def test_unreadable_paths_fail_at_once_naming_path_and_reason(tmp_path, name, quoted, reason):
    (tmp_path / "folder").mkdir()
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "a.pdf").write_bytes(simple_pdf())
    if isinstance(name, bytes):
        path = bytearray(os.fsencode(tmp_path) + b"/" + name)
        quoted = quoted or "'%s/caf\\xe9.pdf'" % tmp_path
    else:
        path = name if name.startswith("/") or not name else str(tmp_path / name)
        quoted = quoted or "'%s'" % path.replace("\0", "\\x00")
    with pytest.raises(RuntimeError) as failure:
        tolvane_core.Document(path)
    assert str(failure.value) == "Cannot open PDF file or xref not found: %s: %s" % (quoted, reason)
    assert sorted(os.listdir(tmp_path)) == ["a.pdf", "fifo", "folder"]


def test_page_index_out_of_range(tmp_path):
    doc = tolvane_core.Document(simple_pdf([{}, {}]))
    for bad in (-1, 2, 2**31 - 1):
        with pytest.raises(RuntimeError, match="^page_index out of range$"):
            doc.page_rect(bad)
    assert doc.page_rect(1)  # the document stays usable


def test_constructors_take_no_keywords():
    with pytest.raises(TypeError):
        tolvane_core.Document(data=simple_pdf())


def test_clear_page_cache():
    doc = tolvane_core.Document(simple_pdf())
    assert doc.clear_page_cache() is None
    assert tolvane_core.Document.clear_page_cache.__doc__.strip().endswith(
        "Clear document cache to release memory after processing a page.")
    assert doc.page_count() == 1


def test_damaged_bytes_open():
    pdf = simple_pdf([{}, {}])
    for damaged in (pdf[: len(pdf) // 2], pdf.replace(b"startxref", b"startxrex"), b"%PDF-1.7\n" + os.urandom(2000),
                    pdf.replace(b"/Root", b"/Rooq")):
        doc = tolvane_core.Document(damaged)
        assert doc.page_count() >= 0
        for i in range(doc.page_count()):
            assert len(doc.page_rect(i)) == 4


def test_broken_startxref_is_rebuilt_from_headers():
    pdf = simple_pdf([{}, {}, {}])
    at = pdf.rindex(b"startxref")
    assert tolvane_core.Document(pdf[:at] + b"startxref\n999999\n%%EOF\n").page_count() == 3
    assert tolvane_core.Document(simple_pdf([{}, {}], xref="none")).page_count() == 2


def test_fallback_pages_without_page_tree():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog >>")
    b.add(2, stream_obj("BT /F1 12 Tf (one) Tj ET", compress=True))
    b.add(3, stream_obj("0 0 m 10 10 l S"))
    b.add(4, stream_obj("BT (two) Tj ET"))
    doc = tolvane_core.Document(b.build())
    assert doc.page_count() == 2
    assert doc.page_rect(0) == [0.0, 0.0, 595.0, 842.0]


# --- page_rect ---------------------------------------------------------------------

# Quarter turns are exact: the sizes PDFium gives, to the last bit.
@pytest.mark.parametrize("rotate,expected", [
    (0, [612.0, 792.0]),
    (44, [612.0, 792.0]),
    (45, [792.0, 612.0]),
    (90, [792.0, 612.0]),
    (180, [612.0, 792.0]),
    (270, [792.0, 612.0]),
    (-90, [792.0, 612.0]),
    (315, [612.0, 792.0]),
    (450, [792.0, 612.0]),
])
def test_page_rect_rotation(rotate, expected):
    import pdfium_direct
    data = simple_pdf([{"mediabox": [0, 0, 612, 792], "cropbox": [0, 0, 612, 792], "rotate": rotate}])
    assert tolvane_core.Document(data).page_rect(0) == [0.0, 0.0] + expected
    if rotate % 90 == 0:
        assert [list(size) for size in pdfium_direct.page_sizes(data)] == [expected]


@pytest.mark.parametrize("page,expected", [
    ({"cropbox": [10, 20, 410, 520]}, [400.0, 500.0]),
    ({"cropbox": [-10, -10, 700, 900]}, [612.0, 792.0]),       # clipped to the media box
    ({"cropbox": [300, 400, 700, 900]}, [312.0, 392.0]),
    ({"cropbox": [1000, 1000, 1100, 1050]}, [612.0, 792.0]),   # no overlap: the media box
    ({"cropbox": [10, 20, 410, 520], "rotate": 90}, [500.0, 400.0]),
    ({"mediabox": [612, 792, 0, 0]}, [612.0, 792.0]),          # corners in another order
    ({"mediabox": [0, 0, 0.5, 0.5]}, [0.5, 0.5]),
])
def test_page_rect_boxes(page, expected):
    doc = tolvane_core.Document(simple_pdf([page]))
    rect = doc.page_rect(0)
    assert rect[:2] == [0.0, 0.0]
    assert rect[2:] == pytest.approx(expected, abs=1e-4)


# Boxes are read once, with their corners in order, for every reader of the
# page: text lands where PDFium places it, and a media box without area is
# the default page box (PDFium takes US Letter there), whose text reads.
@pytest.mark.parametrize("box,rect", [
    ("[0 792 612 0]", [0.0, 0.0, 612.0, 792.0]),
    ("[612 0 0 792]", [0.0, 0.0, 612.0, 792.0]),
    ("[612 792 0 0]", [0.0, 0.0, 612.0, 792.0]),
    ("[0 0 0 0]", [0.0, 0.0, 595.0, 842.0]),
])
def test_page_boxes_read_as_viewers_read_them(box, rect):
    from test_one_reading import assert_origins_as_pdfium, our_origins, pdfium_origins
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
          % box)
    b.add(4, stream_obj("BT /F1 12 Tf 72 500 Td (Empty /MediaBox) Tj ET"))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    data = b.build()
    doc = tolvane_core.Document(data)
    assert doc.page_rect(0) == rect
    assert doc.get_text_plain(0).strip() == "Empty /MediaBox"
    assert "".join(c for c, _, _ in pdfium_origins(data)) == "Empty/MediaBox"
    if rect[3] == 792.0:
        assert_origins_as_pdfium(data)
    else:
        # Our page is 842 high where PDFium's is 792: the same x, y 50 lower.
        ours = [(c, round(x, 2), round(y - 50, 2)) for c, x, y in our_origins(data)]
        theirs = [(c, round(x, 2), round(y, 2)) for c, x, y in pdfium_origins(data)]
        assert ours == theirs
    out = subprocess.run([require_tool("pdftotext"), "-", "-"], input=data, capture_output=True).stdout.decode()
    assert out.strip() == "Empty /MediaBox"


def test_inherited_boxes_and_rotation():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /MediaBox [0 0 200 100] /Rotate 270 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R /Rotate 0 /CropBox 5 0 R >>")
    b.add(5, "[0 0 50 60]")
    doc = tolvane_core.Document(b.build())
    assert doc.page_rect(0) == [0.0, 0.0, 100.0, 200.0]
    assert doc.page_rect(1) == [0.0, 0.0, 50.0, 60.0]


# --- The file changes under an open document ---------------------------------------

_SHORTENED = r"""
import os, sys
import tolvane_core
path = sys.argv[1]
doc = tolvane_core.Document(path)
assert doc.page_count() == 1
os.truncate(path, 4096)
try:
    doc.get_page_font_basenames(0)
except RuntimeError as e:
    print("raised:", e)
try:
    doc.page_rect(0)
except RuntimeError as e:
    print("raised:", e)
"""


def test_file_shortened_while_open_raises(tmp_path):
    # The page's font lies far past the first pages of the file, so it is
    # first read after the file was cut.
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> >>")
    b.add(4, stream_obj("%" + "x" * 1_000_000))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    path = tmp_path / "cut.pdf"
    path.write_bytes(b.build())
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    res = subprocess.run([sys.executable, "-c", _SHORTENED, str(path)], capture_output=True, text=True,
                         env=env, timeout=120)
    assert res.returncode == 0, res.stderr
    assert res.stdout.count("raised: PDF file was shortened on disk while the document was open") == 2


# --- Out of memory -------------------------------------------------------------------

_OUT_OF_MEMORY = r"""
import resource, sys
import conftest  # PDFium loaded globally, as users load it
import tolvane_core
path, pdf = sys.argv[1], open(sys.argv[1], "rb").read()
def virtual_size():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) << 10
doc = tolvane_core.Document(path)
calls = [lambda: tolvane_core.Document(pdf), lambda: doc.get_drawings(0), lambda: doc.render_page(0, 3.0)]
base = virtual_size()
unlimited = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
for headroom in (8, 32, 64, 128):
    for call in calls:
        name = None
        resource.setrlimit(resource.RLIMIT_AS, (base + (headroom << 20), resource.RLIM_INFINITY))
        try:
            call()
        except BaseException as e:
            name = type(e).__name__
        finally:
            resource.setrlimit(resource.RLIMIT_AS, unlimited)
        if name:
            print("raised", name)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer reserves the address space")
def test_out_of_memory_is_memory_error(tmp_path):
    pages = [{"content": "0 0 1 rg " + "10 10 5 5 re f " * 100000}] * 2
    path = tmp_path / "big.pdf"
    path.write_bytes(simple_pdf(pages))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    res = subprocess.run([sys.executable, "-c", _OUT_OF_MEMORY, str(path)], capture_output=True, text=True,
                         env=env, timeout=300)
    assert res.returncode == 0, res.stderr
    raised = {line.split()[1] for line in res.stdout.splitlines() if line.startswith("raised ")}
    assert raised == {"MemoryError"}, res.stdout


# --- Cross-reference variants written by qpdf ------------------------------------

@pytest.mark.parametrize("args", [
    ["--object-streams=generate"],
    ["--object-streams=generate", "--compress-streams=y"],
    ["--linearize"],
    ["--linearize", "--object-streams=generate"],
    ["--qdf"],
])
def test_qpdf_variants_agree(tmp_path, args):
    pages = [{"mediabox": [0, 0, 100 + i, 200 + i], "rotate": 90 * (i % 4)} for i in range(7)]
    original = simple_pdf(pages)
    variant = _qpdf(tmp_path, original, *args)
    expected = [tolvane_core.Document(original).page_rect(i) for i in range(7)]
    for doc in _both(variant, tmp_path):
        assert doc.page_count() == 7
        assert [doc.page_rect(i) for i in range(7)] == expected


def test_prev_chain_newest_revision_wins(tmp_path):
    for xref in ("table", "stream"):
        base = simple_pdf([{}, {}], xref=xref)
        assert tolvane_core.Document(base).page_count() == 2
        # Revision 2 lists one page; revision 3 gives that page a media box.
        b = PdfBuilder()
        b.add(2, "<< /Type /Pages /Kids [6 0 R] /Count 1 /MediaBox [0 0 10 20] >>")
        rev2 = b.update(base)
        b = PdfBuilder()
        b.add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 40] >>")
        for doc in _both(b.update(rev2), tmp_path):
            assert doc.page_count() == 1
            assert doc.page_rect(0) == [0.0, 0.0, 30.0, 40.0]


# --- Encryption -------------------------------------------------------------------------

def test_qpdf_encrypted_file(tmp_path):
    original = simple_pdf([{}, {"rotate": 90}])
    for bits in ("40", "128", "256"):
        encrypted = _qpdf(tmp_path, original, "--allow-weak-crypto", "--encrypt", "user", "owner", bits, "--")
        for doc in _both(encrypted, tmp_path):
            assert doc.is_encrypted() is True
            assert doc.page_count() == 2
            assert doc.page_rect(1) == [0.0, 0.0, 792.0, 612.0]
    assert tolvane_core.Document(original).is_encrypted() is False


# --- Corpus -------------------------------------------------------------------------------

def _features(row):
    return set(filter(None, row.get("features", "").split(",")))


def _pdfinfo_pages(path):
    out = subprocess.run([require_tool("pdfinfo"), str(path)], capture_output=True, text=True).stdout
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else None


def _qpdf_accepts(path):
    return subprocess.run([require_tool("qpdf"), "--check", str(path)], capture_output=True).returncode in (0, 3)


@pytest.mark.parametrize("row", MANIFEST, ids=[r["file"] for r in MANIFEST])
def test_corpus_pages_match_pdfinfo_and_pdfium(corpus_dir, row):
    path = corpus_dir / row["file"]
    encrypted = any(f.startswith("encrypted-") for f in _features(row))
    by_path = tolvane_core.Document(str(path))
    by_bytes = tolvane_core.Document(path.read_bytes())
    assert by_path.is_encrypted() is encrypted
    assert by_bytes.is_encrypted() is encrypted
    assert by_bytes.page_count() == by_path.page_count()
    if "damaged-xref" in _features(row):
        assert by_path.page_count() >= 1
    if encrypted or not _qpdf_accepts(path):
        return
    assert by_path.page_count() == _pdfinfo_pages(path)

    import pypdfium2 as pdfium
    pdf = pdfium.PdfDocument(str(path))
    try:
        for i in range(len(pdf)):
            w, h = pdf[i].get_size()
            assert by_path.page_rect(i) == pytest.approx([0.0, 0.0, w, h], abs=1e-3), "page %d" % i
    finally:
        pdf.close()


def test_document_shared_by_threads_gives_what_one_thread_gets():
    """8 threads x 200 calls on one fresh Document (its caches filled while
    they race) give exactly the results of the same calls on another Document
    used by one thread."""
    from concurrent.futures import ThreadPoolExecutor

    data = (CORPUS / "issue-1061-colour-space-stack.pdf").read_bytes()
    calls = [
        lambda d, i: d.get_text_plain(i, sort=True),
        lambda d, i: d.get_json(i),
        lambda d, i: d.get_blocks(i),
        lambda d, i: d.get_images(i),
        lambda d, i: d.get_page_font_basenames(i),
        lambda d, i: d.page_rect(i),
        lambda d, i: d.redact_pages_bytes({i: [[0, 0, 300, 300]]}),
        lambda d, i: d.render_page(i, scale=0.1)["samples"],
        lambda d, i: d.get_drawings(i),
    ]
    single = tolvane_core.Document(data)
    pages = single.page_count()
    assert pages >= 8

    def work(thread):
        # Each thread starts elsewhere in the document, so that threads meet
        # pages and fonts none has read yet.
        return [(k, calls[k % len(calls)](shared, (thread * 7 + k) % pages)) for k in range(200)]

    shared = tolvane_core.Document(data)
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, range(8)))
    expected = {}
    for thread, got in enumerate(results):
        for k, value in got:
            key = (k % len(calls), (thread * 7 + k) % pages)
            if key not in expected:
                expected[key] = calls[key[0]](single, key[1])
            assert value == expected[key], (thread, k)
