"""Damaged, updated and unusual files: page count and page sizes agree with
PDFium (pypdfium2) on small fixtures and on damaged variants of the corpus."""
import json
import os
import subprocess
import sys

import pypdfium2 as pdfium
import pytest

import tolvane_core
from conftest import corpus_manifest, require_tool
from hostile_pdfs import (bodies_without_endobj, broken_object_stream, build, damaged_variants, no_page_tree,
                          offsets_beyond_4gib, sections_over_junk)
from pdfbuilder import PdfBuilder, simple_pdf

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
