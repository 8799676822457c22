"""Damaged, updated and unusual files: page count and page sizes agree with
PDFium (pypdfium2) on small fixtures and on damaged variants of the corpus."""
import binascii
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zlib

import pypdfium2 as pdfium
import pytest

import tolvane_core
from conftest import corpus_manifest, require_tool
from hostile_pdfs import (bodies_without_endobj, broken_object_stream, build, damaged_variants, no_page_tree,
                          offsets_beyond_4gib, sections_over_junk)
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj

MANIFEST = corpus_manifest()


def pdfium_sizes(pdf):
    doc = pdfium.PdfDocument(pdf)
    try:
        return [doc.get_page_size(i) for i in range(len(doc))]
    finally:
        doc.close()


def our_sizes(pdf):
    doc = tolvane_core.Document(pdf)
    return [tuple(doc.page_rect(i)[2:]) for i in range(doc.page_count())]


def assert_like_pdfium(pdf, reference=None, label=""):
    """Page count and sizes of pdf equal PDFium's for reference (pdf itself
    unless given)."""
    expected = pdfium_sizes(pdf if reference is None else reference)
    got = our_sizes(pdf)
    assert len(got) == len(expected), label
    for ours, theirs in zip(got, expected):
        assert ours == pytest.approx(theirs, abs=1e-3), label


# --- Damage that readers repair -------------------------------------------------------------

def sample_pages():
    return [{"mediabox": [0, 0, 200 + 10 * i, 300 + 20 * i], "rotate": 90 * (i % 4)} for i in range(5)]


@pytest.mark.parametrize("xref", ["table", "stream"])
def test_damaged_variants_read_like_the_original(xref):
    original = simple_pdf(sample_pages(), xref=xref)
    for name, damaged in damaged_variants(original):
        assert_like_pdfium(damaged, reference=original, label=name)


def test_rebuild_takes_the_newest_revision():
    # Revision 2 gives page 4 a new media box and drops page 6; its section
    # is then made unusable, so the map comes from scanning the file.
    base = simple_pdf([{}, {}])
    b = PdfBuilder()
    b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 111 222] >>")
    b.add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
    updated = b.update(base)
    at = updated.rindex(b"startxref")
    broken = updated[:at] + b"startxref\n1\n%%EOF\n"
    assert tolvane_core.Document(broken).page_count() == 1
    assert_like_pdfium(broken, reference=updated)


def test_rebuild_finds_objects_in_object_streams():
    # The pages live in an object stream; the only cross-reference stream is
    # removed, so neither /Root nor the members are listed anywhere.
    base = simple_pdf([{}])
    b = PdfBuilder()
    moved = b.update(base, compressed={
        2: "<< /Type /Pages /Kids [4 0 R 8 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        8: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 70] >>",
    })
    for name, damaged in damaged_variants(moved):
        assert_like_pdfium(damaged, reference=moved, label=name)


def test_newest_revision_wins_whichever_table_places_it():
    # Page 4 moves from a plain offset into an object stream, then back out.
    base = simple_pdf([{}, {}])
    into_stream = PdfBuilder().update(base, compressed={4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 50] >>"})
    assert our_sizes(into_stream)[0] == (40.0, 50.0)
    assert_like_pdfium(into_stream)
    b = PdfBuilder()
    b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 70] >>")
    back_out = b.update(into_stream)
    assert our_sizes(back_out)[0] == (60.0, 70.0)
    assert_like_pdfium(back_out)


def test_encryption_seen_after_a_rebuild(tmp_path):
    require_tool("qpdf")
    src = tmp_path / "in.pdf"
    src.write_bytes(simple_pdf([{}, {"rotate": 90}]))
    for extra in ([], ["--object-streams=generate"]):
        out = tmp_path / "enc.pdf"
        subprocess.run(["qpdf", "--allow-weak-crypto", *extra, "--encrypt", "u", "o", "128", "--", str(src), str(out)],
                       check=True)
        pdf = out.read_bytes()
        at = pdf.rindex(b"startxref")
        broken = pdf[:at] + b"startxref\n1\n%%EOF\n"
        doc = tolvane_core.Document(broken)
        assert doc.is_encrypted() is True, extra
        if extra:
            continue  # the pages are in encrypted object streams, which are not decrypted
        assert doc.page_count() == 2
        # The writers refuse it: an update would need the document's key.
        with pytest.raises(RuntimeError, match="encrypted"):
            doc.insert_rects_to_pages_json('{"0": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')


def _tool(name):
    require_tool(name)
    return name


@pytest.mark.parametrize("xref", ["table", "stream"])
def test_update_of_a_repaired_file_reads_everywhere(tmp_path, xref):
    # The update gets a section for every object and no /Prev to the broken
    # data: PDFium, poppler and qpdf read it, with the original pages and text.
    pages = [{"content": "BT /F1 12 Tf 72 720 Td (Page one) Tj ET"},
             {"content": "BT /F1 12 Tf 72 720 Td (Page two) Tj ET"}]
    original = simple_pdf(pages, xref=xref)
    if xref == "stream":
        original = PdfBuilder().update(original, compressed={
            2: "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 /MediaBox [0 0 612 792] >>"})
    request = '{"1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}'
    for name, damaged in damaged_variants(original):
        out = tolvane_core.Document(damaged).insert_rects_to_pages_json(request)
        assert out.startswith(damaged), name
        assert_like_pdfium(out, reference=original, label=name)
        path = tmp_path / "out.pdf"
        path.write_bytes(out)
        text = subprocess.run([_tool("pdftotext"), str(path), "-"], capture_output=True, text=True).stdout
        assert text.split() == ["Page", "one", "Page", "two"], name
        assert subprocess.run([_tool("qpdf"), "--check", str(path)], capture_output=True).returncode in (0, 3), name


# --- Values the page tree gives in unusual forms --------------------------------------------

def test_comments_inside_dictionaries():
    pdf = build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages % a comment with ( and <\n /Kids [3 0 R % ]\n 4 0 R] /MediaBox [0 0 50 60] >>",
        3: "<< /Type /Page /Parent 2 0 R % >> ends nothing\n /Rotate 90 >>",
        4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 70 80] % ) >>\n>>",
    })
    assert our_sizes(pdf)[1] == (70.0, 80.0)
    assert_like_pdfium(pdf)


def test_numbers_written_as_references():
    pdf = build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R] >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 0 R 9 0 R] /Rotate 7 0 R >>",
        7: "90",
        8: "100",
        9: "250",
    })
    assert our_sizes(pdf)[0] == pytest.approx((250.0, 100.0), abs=1e-3)
    assert_like_pdfium(pdf)


def test_box_beyond_float_range_is_unusable():
    huge = "1" + "0" * 40
    pdf = simple_pdf([{"mediabox": [0, 0, 300, huge]}, {"cropbox": [0, 0, "-" + huge, 100]}])
    assert our_sizes(pdf) == [(612.0, 792.0), (612.0, 792.0)]
    assert_like_pdfium(pdf)


def test_page_tree_counts_like_other_readers():
    pdf = build({
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R 5 0 R 3 0 R 6 0 R] >>",
        3: "<< /Type /Page /MediaBox [0 0 10 20] >>",
        # No /Type and no /Kids: a page; a /Type inside a nested dictionary
        # types nothing.
        5: "<< /MediaBox [0 0 30 40] /Resources << /Type /Pages >> >>",
        6: "<< /Kids [7 0 R] /Info << /Type /Page >> >>",
        7: "<< /Type /Page /MediaBox [0 0 50 60] >>",
    })
    assert our_sizes(pdf) == [(10.0, 20.0), (30.0, 40.0), (10.0, 20.0), (50.0, 60.0)]
    assert_like_pdfium(pdf)


def test_flat_tree_of_many_pages():
    count = 20000
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 300 400] /Rotate 90 >>"
                  % (" ".join("%d 0 R" % (10 + i) for i in range(count)), count)}
    for i in range(count):
        objects[10 + i] = "<< /Type /Page /Parent 2 0 R >>"
    pdf = build(objects)
    sizes = our_sizes(pdf)
    assert len(sizes) == count and sizes[-1] == pytest.approx((400.0, 300.0), abs=1e-3)
    assert_like_pdfium(pdf)


# --- Damaged variants of the corpus ----------------------------------------------------------

def _unencrypted(row):
    return not any(f.startswith("encrypted-") for f in row.get("features", "").split(","))


def test_corpus_damaged_variants(corpus_dir):
    """Every damaged variant of every unencrypted corpus file opens with the
    page count and page sizes PDFium gives for the original; at least 95% of
    them must agree, and none may fail to open."""
    rows = [r for r in MANIFEST if _unencrypted(r)]
    total, disagreeing = 0, []
    for row in rows:
        original = (corpus_dir / row["file"]).read_bytes()
        expected = pdfium_sizes(original)
        for name, damaged in damaged_variants(original):
            total += 1
            got = our_sizes(damaged)
            if len(got) != len(expected) or any(g != pytest.approx(e, abs=1e-3) for g, e in zip(got, expected)):
                disagreeing.append("%s (%s): %d pages, PDFium %d" % (row["file"], name, len(got), len(expected)))
    assert total > 0
    print("\ndamaged variants: %d of %d agree with PDFium" % (total - len(disagreeing), total))
    for line in disagreeing:
        print("  " + line)
    assert len(disagreeing) <= total * 0.05, disagreeing


# --- Hostile inputs: cost stays bounded ---------------------------------------------------------

_BOUNDED = r"""
import json, resource, sys
import tolvane_core
limit_mb, paths = int(sys.argv[1]), sys.argv[2:]
def virtual_size():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) << 10
results = []
for path in paths:
    pdf = open(path, "rb").read()
    resource.setrlimit(resource.RLIMIT_AS, (virtual_size() + (limit_mb << 20), resource.RLIM_INFINITY))
    doc = tolvane_core.Document(pdf)
    results.append([doc.page_rect(i)[2:] for i in range(doc.page_count())])
    del doc
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps(results))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer reserves the address space")
def test_hostile_inputs_open_in_bounded_memory(tmp_path):
    """Each opens, counts its pages and gives every page rectangle within
    64 MB of address space, and agrees with PDFium (which finds no page where
    the page tree is missing)."""
    # 20,000 kids in a broken object stream; 3,000 pages without endobj before
    # 4 MB of filler; 3,000 /Prev sections over 20,000 junk lines; 16 Flate
    # streams of 8 MB without a page tree, of which only heads are read.
    cases = [("broken object stream", broken_object_stream(20000)),
             ("bodies without endobj", bodies_without_endobj(3000, 4096)),
             ("sections over junk", sections_over_junk(3000, 20000)),
             ("fallback pages", no_page_tree(16, 250000))]
    cases += [("offset beyond 4 GiB", pdf) for pdf in offsets_beyond_4gib()]
    paths = []
    for k, (_, pdf) in enumerate(cases):
        paths.append(tmp_path / ("%d.pdf" % k))
        paths[-1].write_bytes(pdf)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    res = subprocess.run([sys.executable, "-c", _BOUNDED, "64", *map(str, paths)], capture_output=True, text=True,
                         env=env, timeout=300)
    assert res.returncode == 0, res.stderr
    for (name, pdf), got in zip(cases, json.loads(res.stdout)):
        expected = [(595.0, 842.0)] * 16 if name == "fallback pages" else pdfium_sizes(pdf)
        assert len(got) == len(expected), name
        assert all(tuple(g) == pytest.approx(e, abs=1e-3) for g, e in zip(got, expected)), name


# --- Shapes that readers take apart token by token --------------------------------------------

def _pdfinfo_sizes(pdf, tmp_path):
    """Page sizes as pdfinfo gives them (crop box, rotation applied)."""
    path = tmp_path / "info.pdf"
    path.write_bytes(pdf)
    out = subprocess.run([_tool("pdfinfo"), "-f", "1", "-l", "100000", str(path)],
                         capture_output=True, text=True).stdout
    sizes = [tuple(map(float, m)) for m in re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", out, re.M)]
    rotations = [int(m) for m in re.findall(r"^Page\s+\d+ rot:\s+(\d+)", out, re.M)]
    return [(h, w) if r % 180 == 90 else (w, h) for (w, h), r in zip(sizes, rotations)]


def _flat(sizes):
    return [v for size in sizes for v in size]


def _pdfium_sizes_read(pdf):
    """PDFium's page sizes, None for a page it cannot size."""
    doc = pdfium.PdfDocument(pdf)
    try:
        sizes = []
        for i in range(len(doc)):
            try:
                sizes.append(doc.get_page_size(i))
            except pdfium.PdfiumError:
                sizes.append(None)
        return sizes
    finally:
        doc.close()


def assert_like_peers(pdf, tmp_path, expected, label="", peers=("PDFium", "pdfinfo")):
    """Our page sizes are expected, and pdfinfo and PDFium (those named in
    peers) give them too."""
    tools = {"PDFium": lambda: _pdfium_sizes_read(pdf), "pdfinfo": lambda: _pdfinfo_sizes(pdf, tmp_path)}
    for tool, sizes in [("ours", our_sizes(pdf))] + [(name, tools[name]()) for name in peers]:
        assert len(sizes) == len(expected), (label, tool)
        assert None not in sizes, (label, tool)
        assert _flat(sizes) == pytest.approx(_flat(expected), abs=1e-3), (label, tool)


TWO_PAGES = [(300.0, 400.0), (500.0, 600.0)]


def two_pages(catalog="", pages="", page1="", page2="", kids="3 0 R 5 0 R", extra=None,
              media1="[0 0 300 400]", media2="[0 0 500 600]", count=2):
    """Catalog 1, page tree 2, pages 3 and 5 (contents 4 and 6, 300 x 400 and
    500 x 600, Helvetica as /F1), each dictionary with the given entries
    added."""
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R %s>>" % catalog,
        2: "<< /Type /Pages /Kids [%s] /Count %d %s>>" % (kids, count, pages),
        3: "<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents 4 0 R %s>>" % (media1, page1),
        4: stream_obj("BT /F1 12 Tf 72 300 Td (Page one) Tj ET"),
        5: "<< /Type /Page /Parent 2 0 R /MediaBox %s /Contents 6 0 R %s>>" % (media2, page2),
        6: stream_obj("BT /F1 12 Tf 72 500 Td (Page two) Tj ET"),
        7: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    if "/Resources" not in pages:
        objects[2] = objects[2][:-2] + "/Resources << /Font << /F1 7 0 R >> >> >>"
    objects.update(extra or {})
    return objects


KEYWORDS_IN_STRINGS = [
    ("catalog string", dict(catalog="/Lang (mainstream) ")),
    ("page tree string", dict(pages="/Note (upstream) ")),
    ("page string", dict(page1="/Note (a stream of words) ")),
    ("endobj in a string", dict(page1="/Note (endobj) ")),
    ("header in a string", dict(page2="/Note (6 0 obj) ")),
    ("escapes and nesting", dict(page1="/Note (a \\) stream (nested endobj) \\(6 0 obj) ")),
    ("hex string", dict(page1="/Note <73747265616d> ")),
    ("name /stream", dict(page1="/Tag /stream ")),
    ("name /endobj", dict(page2="/Tag /endobj ")),
    ("inline annotation", dict(page1="/Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] "
                                      "/Contents (see the stream) >>] ")),
    ("comment", dict(page1="% not the stream, nor endobj\n")),
]


@pytest.mark.parametrize("name,entries", KEYWORDS_IN_STRINGS, ids=[c[0] for c in KEYWORDS_IN_STRINGS])
@pytest.mark.parametrize("xref", ["table", "none"])
def test_keywords_inside_strings_and_names(tmp_path, name, entries, xref):
    pdf = build(two_pages(**entries), xref=xref)
    assert_like_peers(pdf, tmp_path, TWO_PAGES, name)
    doc = tolvane_core.Document(pdf)
    assert doc.get_text_plain(1).strip() == "Page two"


def test_comments_inside_arrays(tmp_path):
    pdf = build(two_pages(kids="3 0 R % one\n 5 0 R", pages="/Rotate % c\n 90 ",
                          page1="/CropBox [0 0 % note\n 250 380] ", media2="[0 0 %% 1 2 3\n 450 550]"))
    assert_like_peers(pdf, tmp_path, [(380.0, 250.0), (550.0, 450.0)])


# --- Revisions: every one read, the newest winning -------------------------------------------

def _chain_of_updates(count, xref):
    """Two pages, then count updates; each rewrites object 8, and the last also
    gives page 1 a new media box. Updates of a "stream" chain write
    cross-reference streams."""
    out = bytearray(build(two_pages(extra={8: "(revision 0)"}), xref=xref))
    for k in range(1, count + 1):
        prev = int(out[out.rindex(b"startxref") + 9:].split()[0])
        objects = {8: b"(revision %d)" % k}
        if k == count:
            objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 333 444] /Contents 4 0 R >>"
        offsets = {}
        for num, body in sorted(objects.items()):
            offsets[num] = len(out)
            out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
        at = len(out)
        if xref == "table":
            out += b"xref\n" + b"".join(b"%d 1\n%010d 00000 n \n" % (n, o) for n, o in sorted(offsets.items()))
            out += b"trailer\n<< /Size 10 /Root 1 0 R /Prev %d >>\n" % prev
        else:
            offsets[9] = at
            rows = b"".join(b"\x01" + offsets[n].to_bytes(4, "big") + b"\x00" for n in sorted(offsets))
            index = b" ".join(b"%d 1" % n for n in sorted(offsets))
            out += (b"9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 1] /Index [%s] /Root 1 0 R /Prev %d /Length %d >>\n"
                    b"stream\n" % (index, prev, len(rows)) + rows + b"\nendstream\nendobj\n")
        out += b"startxref\n%d\n%%%%EOF\n" % at
    return bytes(out)


@pytest.mark.parametrize("xref", ["table", "stream"])
def test_long_update_chains_read_whole(tmp_path, xref):
    pdf = _chain_of_updates(5000, xref)
    assert_like_pdfium(pdf)
    doc = tolvane_core.Document(pdf)
    assert our_sizes(pdf) == [(333.0, 444.0), (500.0, 600.0)]
    assert doc.page_count() == 2
    # An update keeps the newest revision.
    out = doc.insert_rects_to_pages_json('{"1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')
    assert our_sizes(out) == [(333.0, 444.0), (500.0, 600.0)]
    assert_like_pdfium(out)


def _self_prev(pdf, xref):
    """pdf with an update giving page 3 a new media box, whose section's /Prev
    names the section itself."""
    b = PdfBuilder()
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 333 444] /Contents 4 0 R >>")
    if xref == "table":
        updated = b.update(pdf)
    else:
        updated = b.update(pdf, compressed={10: "(filler)"})
    at = int(updated[updated.rindex(b"startxref") + 9:].split()[0])
    prev = updated.rindex(b"/Prev ")
    old = updated[prev:updated.index(b" ", prev + 6)]
    return updated[:prev] + (b"/Prev %d" % at).ljust(len(old)) + updated[prev + len(old):]


def _entry_replaced(pdf, number, entry):
    table = pdf.rindex(b"\nxref\n") + 1
    line = pdf.index(b"\n", pdf.index(b"\n", table) + 1) + 1 + 20 * number
    return pdf[:line] + entry + pdf[line + 20:]


def tables_that_lie():
    base = build(two_pages())
    yield "/Prev names its own table", _self_prev(base, "table"), [(333.0, 444.0), (500.0, 600.0)]
    yield "/Prev names its own stream", _self_prev(build(two_pages(), xref="stream"), "stream"), \
        [(333.0, 444.0), (500.0, 600.0)]
    yield "negative offset", _entry_replaced(base, 5, b"-000000005 00000 n \n"), TWO_PAGES
    yield "letter in an offset", _entry_replaced(base, 2, b"000x000063 00000 n \n"), TWO_PAGES
    yield "catalog left out", _entry_replaced(base, 1, b"0000000000 00000 f \n"), TWO_PAGES


@pytest.mark.parametrize("name,pdf,expected", list(tables_that_lie()), ids=[c[0] for c in tables_that_lie()])
def test_tables_that_parse_but_lie(tmp_path, name, pdf, expected):
    # Each peer gives up on one of them (PDFium cannot size the page whose
    # offset is negative, pdfinfo reads nothing of the stream whose /Prev
    # names itself); where a peer reads every page, it agrees.
    peers = [peer for peer, sizes in (("PDFium", _pdfium_sizes_read(pdf)), ("pdfinfo", _pdfinfo_sizes(pdf, tmp_path)))
             if sizes and None not in sizes]
    assert peers, name
    assert_like_peers(pdf, tmp_path, expected, name, peers)
    doc = tolvane_core.Document(pdf)
    assert doc.get_text_plain(1).strip() == "Page two"
    # The writers work on the pages found: the update reads everywhere.
    for out in (doc.insert_rects_to_pages_json('{"1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}'),
                doc.redact_pages_bytes({1: [[0, 0, 500, 600]]})):
        assert_like_peers(out, tmp_path, expected, name)
        assert _pdftotext(out, tmp_path).split()[:2] == ["Page", "one"], name
        path = tmp_path / "out.pdf"
        path.write_bytes(out)
        assert subprocess.run([_tool("qpdf"), "--check", str(path)], capture_output=True).returncode in (0, 3)
    assert tolvane_core.Document(doc.redact_pages_bytes({1: [[0, 0, 500, 600]]})).get_text_plain(1).strip() == ""


def test_unusable_last_startxref_reads_the_newest_revision(tmp_path):
    base = build(two_pages(extra={4: stream_obj("BT /F1 12 Tf 72 300 Td (Potato 0) Tj ET")}))
    b = PdfBuilder()
    b.add(9, stream_obj("BT /F1 12 Tf 72 300 Td (Potato 0 new) Tj ET"))
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 9 0 R >>")
    updated = b.update(base)
    broken = updated[:updated.rindex(b"startxref")] + b"startxref\noops\n%%EOF\n"
    doc = tolvane_core.Document(broken)
    assert doc.get_text_plain(0).strip() == "Potato 0 new"
    path = tmp_path / "in.pdf"
    path.write_bytes(broken)
    text = subprocess.run([_tool("pdftotext"), "-f", "1", "-l", "1", str(path), "-"], capture_output=True,
                          text=True).stdout
    assert text.strip() == "Potato 0 new"
    # The map came from the header scan, which keeps the newest copies: the
    # update lists every object where the newest revision has it, and has no
    # /Prev to an older section.
    out = doc.insert_rects_to_pages_json('{"1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')
    assert b"/Prev" not in out[len(broken):]
    assert tolvane_core.Document(out).get_text_plain(0).strip() == "Potato 0 new"
    path.write_bytes(out)
    text = subprocess.run([_tool("pdftotext"), "-f", "1", "-l", "1", str(path), "-"], capture_output=True,
                          text=True).stdout
    assert text.strip() == "Potato 0 new"


# --- Page trees ---------------------------------------------------------------------------------

def test_page_written_inside_kids(tmp_path):
    # pdfinfo counts the page but cannot size it; PDFium reads it whole.
    inline = "<< /Type /Page /MediaBox [0 0 500 600] /Contents 6 0 R >>"
    pdf = build(two_pages(kids="3 0 R " + inline))
    assert_like_peers(pdf, tmp_path, TWO_PAGES, peers=("PDFium",))
    assert len(_pdfinfo_sizes(pdf, tmp_path)) == 2
    doc = tolvane_core.Document(pdf)
    assert doc.get_text_plain(1).strip() == "Page two"
    # Writers give the page an object of its own; every reader agrees.
    rects = doc.insert_rects_to_pages_json('{"1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')
    redacted = doc.redact_pages_bytes({1: [[0, 0, 500, 600]]})
    for out in (rects, redacted):
        assert_like_peers(out, tmp_path, TWO_PAGES)
        path = tmp_path / "out.pdf"
        path.write_bytes(out)
        assert subprocess.run([_tool("qpdf"), "--check", str(path)], capture_output=True).returncode in (0, 3)
    assert tolvane_core.Document(rects).get_text_plain(1).strip() == "Page two"
    assert tolvane_core.Document(redacted).get_text_plain(1).strip() == ""
    assert tolvane_core.Document(redacted).get_text_plain(0).strip() == "Page one"


def test_page_tree_loop_with_an_orphan_page(tmp_path):
    # The peers count the page that /Count promises but cannot size it; the
    # page the scan finds is that page.
    pdf = build({1: "<< /Type /Catalog /Pages 2 0 R >>",
                 2: "<< /Type /Pages /Kids [2 0 R] /Count 1 >>",
                 3: "<< /Type /Page /MediaBox [0 0 300 400] >>"})
    assert our_sizes(pdf) == [(300.0, 400.0)]
    assert len(pdfium.PdfDocument(pdf)) == 1
    path = tmp_path / "loop.pdf"
    path.write_bytes(pdf)
    info = subprocess.run([_tool("pdfinfo"), str(path)], capture_output=True, text=True).stdout
    assert re.search(r"^Pages:\s+1$", info, re.M)


# --- Encryption found by the scan ---------------------------------------------------------------

def test_encryption_found_anywhere_in_the_file(tmp_path):
    src = tmp_path / "in.pdf"
    src.write_bytes(simple_pdf([{}, {"rotate": 90}]))
    request = '{"0": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}'
    for extra, damage in (["--linearize"], lambda pdf: b"junk" * 100 + pdf), \
                         (["--object-streams=generate"], lambda pdf: dict(damaged_variants(pdf))["section removed"]):
        out = tmp_path / "enc.pdf"
        subprocess.run([_tool("qpdf"), "--allow-weak-crypto", *extra, "--encrypt", "u", "o", "128", "--", str(src),
                        str(out)], check=True)
        doc = tolvane_core.Document(damage(out.read_bytes()))
        assert doc.is_encrypted() is True, extra
        if doc.page_count() == 0:
            continue  # the pages are in encrypted object streams, which are not decrypted
        with pytest.raises(RuntimeError, match="encrypted"):
            doc.insert_rects_to_pages_json(request)


# --- Writers: new object numbers -----------------------------------------------------------------

def _objects(objects):
    """The header and objects laid out in order, and their offsets."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num, body in objects.items():
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body.encode("latin-1") if isinstance(body, str) else body)
    return out, offsets


def _laid_out(objects, table_objects, trailer):
    """objects laid out in order; a classic table listing table_objects (one
    subsection each) and the trailer dictionary's entries."""
    out, offsets = _objects(objects)
    at = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for num in table_objects:
        out += b"%d 1\n%010d 00000 n \n" % (num, offsets[num])
    out += b"trailer\n<< %s >>\nstartxref\n%d\n%%%%EOF\n" % (trailer.encode(), at)
    return bytes(out)


def test_writers_raise_when_no_object_number_is_left(tmp_path):
    objects = two_pages()
    objects[2147483647] = "(the last number)"
    last_number = _laid_out(objects, sorted(objects), "/Size 2147483647 /Root 1 0 R")
    objects.pop(2147483647)
    size_at_the_top = _laid_out(objects, sorted(objects), "/Size 2147483647 /Root 1 0 R")
    for pdf in (last_number, size_at_the_top):
        doc = tolvane_core.Document(pdf)
        assert doc.page_count() == 2
        with pytest.raises(RuntimeError, match="object numbers"):
            doc.insert_rects_to_pages_json('{"0": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')
        with pytest.raises(RuntimeError, match="failed"):
            doc.redact_pages_bytes({0: [[0, 0, 300, 400]]})
        folder = tmp_path / "fonts"
        folder.mkdir(exist_ok=True)
        font = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
        assert font.exists(), "%s is missing (tools/setup.sh installs fonts-dejavu-core)" % font
        shutil.copy(font, folder / font.name)
        with pytest.raises(RuntimeError, match="object numbers"):
            doc.insert_text_to_pages_json(json.dumps({"0": [{"text": "x", "rect": [10, 10, 200, 50], "size": 12,
                                                             "color": [0, 0, 0]}]}), str(folder))


@pytest.mark.parametrize("top, fits", [(2147483647 - 6, True), (2147483647 - 5, False)])
def test_old_content_drawn_from_a_form_counts_its_numbers(top, fits):
    # Content that ends inside an array is drawn from a new form by a new
    # stream: with the page's new content and the two graphics-state streams,
    # five numbers after the file's highest.
    objects = two_pages()
    objects[4] = stream_obj("BT /F1 12 Tf 72 300 Td (Page one) Tj ET [ /oops")
    objects[top] = "(near the last number)"
    pdf = _laid_out(objects, sorted(objects), "/Size %d /Root 1 0 R" % (top + 1))
    request = '{"0": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}'
    if not fits:
        with pytest.raises(RuntimeError, match="object numbers"):
            tolvane_core.Document(pdf).insert_rects_to_pages_json(request)
        return
    out = tolvane_core.Document(pdf).insert_rects_to_pages_json(request)
    new_numbers = [int(n) for n in re.findall(rb"(\d+) 0 obj", out[len(pdf):])]
    assert max(new_numbers) == 2147483646
    assert b"/Size 2147483647 " in out[len(pdf):]
    # PDFium reads no object numbers this high: the module's own reading.
    assert tolvane_core.Document(out).get_text_plain(0).strip() == "Page one"


def test_new_objects_never_take_a_number_in_use(tmp_path):
    """Object 15 is the file's cross-reference stream, which its own /Size
    leaves out; object 12 is in no table. The update's objects come after
    both, and PDFium reads every page of it."""
    objects = two_pages()
    objects[12] = "(only the scan finds me)"
    body, offsets = _objects(objects)
    at = len(body)
    rows = b"".join((b"\x01" + offsets[n].to_bytes(4, "big") + b"\x00") if n in offsets and n != 12
                    else b"\x00" * 6 for n in range(15))
    body += (b"15 0 obj\n<< /Type /XRef /Size 15 /W [1 4 1] /Root 1 0 R /Length %d >>\nstream\n" % len(rows)
             + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at)
    pdf = bytes(body)
    out = tolvane_core.Document(pdf).insert_rects_to_pages_json(
        '{"0": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}], "1": [{"rect": [10, 10, 50, 50], "color": [1, 0, 0]}]}')
    new_numbers = [int(n) for n in re.findall(rb"(\d+) 0 obj", out[len(pdf):])]
    assert min(n for n in new_numbers if n not in (3, 5)) == 16
    doc = pdfium.PdfDocument(out)
    try:
        assert [doc[i].get_textpage().get_text_range().strip() for i in range(len(doc))] == ["Page one", "Page two"]
    finally:
        doc.close()


# --- Streams: filters by reference, damaged Flate data ------------------------------------------------

def _pdftotext(pdf, tmp_path):
    path = tmp_path / "text.pdf"
    path.write_bytes(pdf)
    return subprocess.run([_tool("pdftotext"), str(path), "-"], capture_output=True, text=True).stdout


def test_filters_given_by_reference(tmp_path):
    data = zlib.compress(b"BT /F1 12 Tf 72 300 Td (Page one) Tj ET")
    hexed = binascii.hexlify(data) + b">"
    cases = {
        "name by reference": ({4: b"<< /Length %d /Filter 8 0 R >>\nstream\n" % len(data) + data + b"\nendstream",
                               8: "/FlateDecode"}),
        "array by reference": ({4: b"<< /Length %d /Filter 8 0 R >>\nstream\n" % len(hexed) + hexed + b"\nendstream",
                                8: "[/AHx /Fl]"}),
        "array element by reference": ({4: b"<< /Length %d /Filter [/AHx 8 0 R] /DecodeParms 9 0 R >>\nstream\n"
                                        % len(hexed) + hexed + b"\nendstream", 8: "/FlateDecode", 9: "[null null]"}),
    }
    for name, extra in cases.items():
        pdf = build(two_pages(extra=extra))
        assert tolvane_core.Document(pdf).get_text_plain(0).strip() == "Page one", name
        assert _pdftotext(pdf, tmp_path).split()[:2] == ["Page", "one"], name


def test_damaged_flate_stream_keeps_what_was_decoded(tmp_path):
    lines = b"".join(b"BT /F1 8 Tf 72 %d Td (Line %d) Tj ET\n" % (390 - 9 * k, k) for k in range(40))
    data = zlib.compress(lines)
    cut = data[:len(data) * 2 // 3]
    pdf = build(two_pages(extra={4: b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(cut) + cut
                                    + b"\nendstream"}))
    ours = tolvane_core.Document(pdf).get_text_plain(0).split("\n")
    theirs = [line for line in _pdftotext(pdf, tmp_path).split("\f")[0].split("\n") if line]
    assert ours[0] == "Line 0" and len(ours) > 10
    # The last line may be cut differently; every whole line agrees.
    assert ours[:len(theirs) - 1] == theirs[:len(ours) - 1][:len(theirs) - 1]


# --- Page boxes ------------------------------------------------------------------------------------

def test_crop_box_is_clipped_to_the_media_box(tmp_path):
    pdf = build(two_pages(media1="[0 0 306 396]", page1="/CropBox [0 0 612 792] ", page2="/CropBox [0 0 0 0] ",
                          extra={8: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 600] /CropBox [100 100 800 900] >>"},
                          kids="3 0 R 5 0 R 8 0 R", count=3))
    # pdfinfo keeps the media box's extent on an axis where the crop box is
    # wider, instead of intersecting.
    expected = [(306.0, 396.0), (500.0, 600.0), (400.0, 500.0)]
    assert_like_peers(pdf, tmp_path, expected, peers=("PDFium",))
    assert _pdfinfo_sizes(pdf, tmp_path)[:2] == expected[:2]
