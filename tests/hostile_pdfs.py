"""Damaged and hostile files of a chosen size: large ones for the tests that
open them under memory limits, small ones for the crash-regression fixtures
(tools/make_fixtures.py)."""
import re
import zlib

from pdfbuilder import PdfBuilder, dump_fixture, simple_pdf, stream_obj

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


# --- Files whose updates must carry what the reader found ---------------------------------------

PAGE_TEXT = "BT /F1 24 Tf 72 700 Td (Carried page) Tj ET 0 0 1 rg 72 600 100 50 re f"


def hybrid_after_unusable_section(last_section):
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


def shifted_table():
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


def resources_are_contents(holder="page"):
    """Resources that are a stream object: the page's /Resources and
    /Contents name the same stream (holder "page"), or the page inherits it
    from its parent ("parent"); with holder "font", the page's /Font names a
    stream whose dictionary holds the fonts."""
    text = "BT /F1 24 Tf 72 700 Td (Stream resources) Tj ET "
    paths = "0 0 1 RG 5 w 50 50 m 300 300 l S 1 0 0 rg 300 500 80 80 re f"
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R %s>>"
    if holder == "font":
        b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        b.add(3, page % "/Resources << /Font 6 0 R >> ")
        b.add(4, stream_obj(text + paths))
        b.add(6, stream_obj("% fonts", "/F1 5 0 R "))
        return b.build()
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 %s>>" % ("/Resources 4 0 R " if holder == "parent" else ""))
    b.add(3, page % ("/Resources 4 0 R " if holder == "page" else ""))
    b.add(4, stream_obj(text + paths, "/Font << /F1 5 0 R >> "))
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


# --- Files of three pages whose edits must leave every other page as the reader reads it ---------

# Small letters read as capitals: a font that loses its map reads otherwise.
_TO_UNICODE = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U%d def "
               "1 begincodespacerange <00> <FF> endcodespacerange "
               "2 beginbfrange <20> <60> <0020> <61> <7A> <0041> endbfrange "
               "endcmap CMapName currentdict /CMap defineresource pop end end")


def _page_text(i):
    return ("BT /F1 18 Tf 72 700 Td (Page %d first words) Tj ET BT /F2 14 Tf 72 650 Td (Second font on page %d) Tj ET "
            "0 0 1 rg 72 500 100 50 re f 1 0 0 RG 2 w 72 400 m 300 450 l S" % (i, i))


def _three_pages(page_entries="", tree_resources=True):
    """Catalog 2, page-tree node 3, pages 4 to 6 drawing contents 7 to 9 with
    fonts 10 and 11, whose /ToUnicode maps are 12 and 13."""
    resources = "/Resources << /Font << /F1 10 0 R /F2 11 0 R >> >> "
    objects = {2: "<< /Type /Catalog /Pages 3 0 R >>",
               3: "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] %s>>"
                  % (resources if tree_resources else ""),
               10: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 12 0 R >>",
               11: "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 13 0 R >>",
               12: stream_obj(_TO_UNICODE % 12), 13: stream_obj(_TO_UNICODE % 13)}
    for i in range(3):
        objects[4 + i] = "<< /Type /Page /Parent 3 0 R /Contents %d 0 R %s%s>>" % (
            7 + i, page_entries, "" if tree_resources else "/MediaBox [0 0 612 792] " + resources)
        objects[7 + i] = stream_obj(_page_text(i))
    return {num: body.encode() if isinstance(body, str) else body for num, body in objects.items()}


def _objects(out, objects):
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    return offsets


def _table(out, offsets, trailer, size=None):
    """A classic section of one-line subsections (or, with size, of every
    number below it) and its trailer; returns the section's offset."""
    at = len(out)
    out += b"xref\n"
    if size is None:
        out += b"0 1\n0000000000 65535 f \n" + b"".join(b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
                                                      for n in sorted(offsets))
    else:
        out += b"0 %d\n0000000000 65535 f \n" % size
        out += b"".join((b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 00000 f \n"
                        for n in range(1, size))
    out += b"trailer\n<< %s >>\nstartxref\n%d\n%%%%EOF\n" % (trailer, at)
    return at


def root_names_info():
    """A hybrid file of three revisions: its classic tables name object 1,
    the information dictionary, as /Root in the two newest trailers; the
    catalog is object 2. The page tree, pages and fonts are in an object
    stream that the /XRefStm stream of the first revision places; the fonts
    are inherited from the page-tree node."""
    objects = _three_pages()
    members = {n: objects.pop(n) for n in (3, 4, 5, 6, 10, 11)}
    head, payload = b"", b""
    for num, body in members.items():
        head += b"%d %d " % (num, len(payload))
        payload += body + b"\n"
    objects[1] = b"<< /Title (Three pages) /Producer (hostile_pdfs) >>"
    objects[14] = stream_obj(head + payload, "/Type /ObjStm /N %d /First %d " % (len(members), len(head)),
                             compress=True)
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = _objects(out, objects)
    rows = b"".join(b"\x02" + (14).to_bytes(4, "big") + k.to_bytes(2, "big") for k in range(len(members)))
    data = zlib.compress(rows)
    stream_at = len(out)
    out += (b"15 0 obj\n<< /Type /XRef /Size 16 /W [1 4 2] /Index [%s] /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % (b" ".join(b"%d 1" % n for n in members), len(data))) + data + b"\nendstream\nendobj\n"
    prev = _table(out, offsets, b"/Size 16 /Root 2 0 R /Info 1 0 R /XRefStm %d" % stream_at, size=16)
    for revision, (num, page) in enumerate(((8, 1), (9, 2)), start=2):
        offsets = _objects(out, {num: stream_obj(_page_text(page) + " BT /F1 10 Tf 72 300 Td (revision %d) Tj ET"
                                                 % revision)})
        prev = _table(out, offsets, b"/Size 16 /Root 1 0 R /Info 1 0 R /Prev %d" % prev)
    return dump_fixture(bytes(out))


def broken_headers(layout):
    """Page 1's content stream behind the header "x 0 obj" and the Courier
    font behind "11 x obj", at offsets the cross-reference data gets right.
    layout: "table"; "stream", a cross-reference stream whose update puts
    the page tree, the pages and the Helvetica font into an object stream;
    "earlier", both broken objects in the first of two revisions."""
    objects = _three_pages()
    b = PdfBuilder("1.5")
    for num, body in objects.items():
        b.add(num, body)
    pdf = b.build(root=2, xref="stream" if layout == "stream" else "table")
    if layout == "stream":
        pdf = PdfBuilder().update(pdf, root=2, compressed={n: objects[n] for n in (3, 4, 5, 6, 10)})
    elif layout == "earlier":
        u = PdfBuilder()
        u.add(7, stream_obj(_page_text(0) + " BT /F1 10 Tf 72 300 Td (revision 2) Tj ET"))
        pdf = u.update(pdf, root=2)
    return dump_fixture(pdf.replace(b"\n8 0 obj\n", b"\nx 0 obj\n", 1).replace(b"\n11 0 obj\n", b"\n11 x obj\n", 1))


def linearized_without_page_tree():
    """A linearized file whose page-tree node is missing: the pages, with
    their own resources, are found by their /Type."""
    objects = _three_pages(tree_resources=False)
    del objects[3]
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = _objects(out, {1: b"<< /Linearized 1 /L 9999 /H [500 100] /O 4 /E 2000 /N 3 /T 8000 >>"})
    first = len(out)
    out += b"xref\n1 1\n%010d 00000 n \ntrailer\n<< /Size 14 /Root 2 0 R /Prev PREV______ >>\nstartxref\n0\n%%%%EOF\n" \
        % offsets[1]
    offsets.update(_objects(out, objects))
    main = len(out)
    _table(out, offsets, b"/Size 14", size=14)
    out[out.rindex(b"startxref\n") + 10:] = b"%d\n%%%%EOF\n" % first
    return dump_fixture(bytes(out).replace(b"PREV______", b"%-10d" % main))


def contents_freed_later():
    """Page 0's /Contents names object 14, which the last revision calls
    free while the first places it: PDFium and this module draw it."""
    objects = _three_pages()
    objects[4] = b"<< /Type /Page /Parent 3 0 R /Contents 14 0 R >>"
    objects[14] = stream_obj("BT /F1 12 Tf 72 200 Td (freed later) Tj ET")
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    prev = _table(out, _objects(out, objects), b"/Size 15 /Root 2 0 R", size=15)
    at = len(out)
    out += b"xref\n0 1\n0000000014 65535 f \n14 1\n0000000000 00001 f \n"
    out += b"trailer\n<< /Size 15 /Root 2 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (prev, at)
    return dump_fixture(bytes(out))


def page_that_is_a_number():
    """The page tree's one kid is a number: PDFium lists a page it cannot
    load; this module reads the one content stream as a fallback page."""
    b = PdfBuilder()
    b.add(1, CATALOG)
    b.add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
    b.add(3, stream_obj(PAGE_TEXT))
    b.add(4, "42")
    return dump_fixture(b.build())
