"""Damaged and hostile files of a chosen size: large ones for the tests that
open them under memory limits, small ones for the crash-regression fixtures
(tools/make_fixtures.py)."""
import re

from pdfbuilder import PdfBuilder, simple_pdf, stream_obj

CATALOG = "<< /Type /Catalog /Pages 2 0 R >>"


def refs(count, first=10):
    return " ".join("%d 0 R" % (first + i) for i in range(count))


def build(objects, **kw):
    b = PdfBuilder()
    for num, body in objects.items():
        b.add(num, body)
    return b.build(**kw)


def damaged_variants(pdf):
    """(name, bytes): junk before the header, a comment line after it that
    shifts every offset, startxref past the end, and the section that
    startxref names removed."""
    yield "junk before %PDF-", b"\x00junk" * 200 + pdf
    line = pdf.index(b"\n") + 1
    yield "comment after header", pdf[:line] + b"%" + b"c" * 198 + b"\n" + pdf[line:]
    at = pdf.rfind(b"startxref")
    m = re.match(rb"startxref\s+(\d+)", pdf[at:]) if at >= 0 else None
    if m is None:
        return
    yield "startxref past end", pdf[:at] + b"startxref\n%d\n%%%%EOF\n" % (len(pdf) + 1000)
    section = int(m.group(1))
    if pdf[section:section + 4] == b"xref":
        end = pdf.find(b"startxref", section)
    else:
        end = pdf.find(b"endobj", section) + 6
    yield "section removed", pdf[:section] + pdf[end:]


def broken_object_stream(kids):
    """The kids are members of an object stream whose data is not Flate: it is
    tried once, and every member is then known absent."""
    base = build({1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 300] >>",
                  3: "<< /Type /Page /Parent 2 0 R >>"})
    b = PdfBuilder()
    b.add(2, "<< /Type /Pages /Kids [3 0 R %s] /MediaBox [0 0 200 300] >>" % refs(kids))
    pdf = b.update(base, compressed={10 + i: "<< /Type /Page /Parent 2 0 R >>" for i in range(kids)})
    data = pdf.index(b"stream\n", pdf.rindex(b"/Type /ObjStm")) + 7
    return pdf[:data] + b"\xff" * 64 + pdf[data + 64:]


def bodies_without_endobj(pages, filler_lines):
    """Pages without endobj, then lines of filler: each body ends at the next
    header, not at the end of the file."""
    out = bytearray(b"%PDF-1.7\n1 0 obj\n" + CATALOG.encode() + b"\n")
    out += b"2 0 obj\n<< /Type /Pages /Kids [%s] /MediaBox [0 0 200 300] >>\n" % refs(pages).encode()
    for i in range(pages):
        out += b"%d 0 obj\n<< /Type /Page /Parent 2 0 R >>\n" % (10 + i)
    out += (b"%" + b"f" * 1023 + b"\n") * filler_lines
    return bytes(out + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")


def sections_over_junk(sections, junk_lines):
    """/Prev sections, each pointing back over the same junk lines."""
    base = simple_pdf([{"mediabox": [0, 0, 100, 150]}, {}])
    out = bytearray(base) + b"".join(b"junk line %d\n" % i for i in range(junk_lines))
    prev = int(base[base.rindex(b"startxref") + 9:].split()[0])
    for _ in range(sections):
        at = len(out)
        out += b"xref\n0 0\ntrailer\n<< /Size 10 /Root 1 0 R /Prev %d >>\n" % prev
        prev = at
    return bytes(out + b"startxref\n%d\n%%%%EOF\n" % prev)


def offsets_beyond_4gib():
    """startxref, and an update's /Prev, past 4 GiB: to be rejected, never
    wrapped onto a real offset."""
    base = simple_pdf([{"mediabox": [0, 0, 100, 200]}])
    at = base.rindex(b"startxref")
    real = int(base[at + 9:].split()[0])
    wrapped = base[:at] + b"startxref\n%d\n%%%%EOF\n" % ((1 << 32) + real)
    b = PdfBuilder()
    b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>")
    updated = b.update(base)
    prev = updated.rindex(b"/Prev ")
    return [wrapped, updated[:prev] + b"/Prev %d" % ((1 << 32) + real) + updated[updated.index(b" >>", prev):]]


def no_page_tree(streams, lines):
    """No page tree: the pages are found among text-like Flate streams."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog >>")
    text = stream_obj("BT /F1 12 Tf 72 700 Td (Text) Tj ET\n" * lines, compress=True)
    for i in range(streams):
        b.add(2 + i, text)
    return b.build()
