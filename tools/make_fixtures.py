#!/usr/bin/env python3
"""Writes the hostile and damaged inputs of tests/fixtures/.

Each input shows a fault that was mended (a crash, a hang, memory or time out
of proportion, a wrong result) in a file of a few kilobytes: large repeats go
into Flate streams or object streams. The crash-regression walks replay every
file of the folder and the fuzzer starts from them. Files are written only
for the names of FIXTURES; files placed in the folder by hand (reduced fuzzer
findings) are left alone.

    tools/make_fixtures.py [--out FOLDER]
"""
import argparse
import pathlib
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from hostile_pdfs import (CATALOG, bodies_without_endobj, broken_object_stream, build,  # noqa: E402
                          damaged_variants, hybrid_after_unusable_section, no_page_tree, object_before_header,
                          offsets_beyond_4gib, resources_are_contents, sections_over_junk, shifted_table)
from pdfbuilder import PdfBuilder, simple_pdf, stream_obj  # noqa: E402

OUT_DIR = ROOT / "tests" / "fixtures"


def one_page(content="", resources="", page_extra="", objects=None, compress=True, **kw):
    """Catalog 1, pages 2, one page 3 with content 4 and the given resources."""
    res = "/Resources %s " % resources if resources else ""
    body = {1: CATALOG,
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
            3: "<< /Type /Page /Parent 2 0 R %s/Contents 4 0 R %s>>" % (res, page_extra),
            4: stream_obj(content, compress=compress)}
    body.update(objects or {})
    return build(body, **kw)


def compressed_update(base, members):
    """base with members (number to body) appended in one object stream."""
    return PdfBuilder().update(base, compressed=members)


def font_page(fonts, objects, content="BT /F0 12 Tf 10 10 Td <00410042> Tj ET"):
    """One page naming the given font objects /F0, /F1, ...; the font
    dictionary and objects go into an object stream, so long ones stay small."""
    base = one_page(content, "<< /Font 5 0 R >>")
    members = {5: "<< " + " ".join("/F%d %d 0 R" % (k, n) for k, n in enumerate(fonts)) + " >>"}
    members.update(objects)
    return compressed_update(base, members)


TYPE0 = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>"


def type0_with(descendant_keys):
    return font_page([10], {10: TYPE0, 11: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X %s >>"
                            % descendant_keys})


def many_fonts(count, font):
    return font_page([1000] * count, {1000: font})


def page_with_forms(content, forms, extra, own_resources=""):
    """Forms 100.. named /Fm0, /Fm1, ... each showing a letter and running
    extra, with resources of their own or the page's (object 5)."""
    names = " ".join("/Fm%d %d 0 R" % (k, 100 + k) for k in range(forms))
    objects = {5: "<< /XObject 6 0 R >>", 6: "<< %s >>" % names}
    for k in range(forms):
        objects[100 + k] = stream_obj("BT /F 1 Tf 10 10 Td (A) Tj ET " + extra,
                                      "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources %s "
                                      % (own_resources or "5 0 R"))
    return one_page(content, "5 0 R", objects=objects)


def damaged(name):
    pdf = simple_pdf([{"mediabox": [0, 0, 200 + 10 * k, 300], "rotate": 90 * k} for k in range(4)])
    return dict(damaged_variants(pdf))[name]


def prev_loop():
    base = simple_pdf([{}])
    b = PdfBuilder()
    b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 40] >>")
    updated = b.update(base)
    own = int(updated[updated.rindex(b"startxref") + 9:].split()[0])
    prev = updated.rindex(b"/Prev ")
    return updated[:prev] + b"/Prev %d" % own + updated[updated.index(b" >>", prev):]


def object_stream_length_in_itself():
    """The page lives in an object stream whose /Length is a member of the
    same stream, listed by a cross-reference stream."""
    header, payload = b"20 0 ", b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 40] >>\n"
    data = zlib.compress(header + payload)
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num, body in ((1, CATALOG.encode()), (2, b"<< /Type /Pages /Kids [20 0 R] /Count 1 >>"),
                      (21, b"<< /Type /ObjStm /N 1 /First 5 /Filter /FlateDecode /Length 20 0 R >>\nstream\n"
                           + data + b"\nendstream")):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    rows = [b"\x00\x00\x00\x00\x00\x00"] * 23
    for num, off in offsets.items():
        rows[num] = b"\x01" + off.to_bytes(4, "big") + b"\x00"
    rows[20] = b"\x02" + (21).to_bytes(4, "big") + b"\x00"
    rows[22] = b"\x01" + xref.to_bytes(4, "big") + b"\x00"
    table = zlib.compress(b"".join(rows))
    out += (b"22 0 obj\n<< /Type /XRef /Size 23 /W [1 4 1] /Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % len(table)) + table + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def xref_stream(widths, size, index=""):
    """One page behind a cross-reference stream with the given /W, /Size and
    /Index, whose rows are all zero."""
    pdf = simple_pdf([{}])
    at = pdf.index(b"xref\n")
    data = zlib.compress(b"\x00" * 64)
    tail = (b"9 0 obj\n<< /Type /XRef /Size %s /W [%s] %s/Root 1 0 R /Filter /FlateDecode /Length %d >>\n"
            b"stream\n" % (size.encode(), widths.encode(), index.encode(), len(data)))
    return pdf[:at] + tail + data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at


def deep_form_chain(depth):
    objects = {}
    for k in range(depth):
        objects[100 + k] = stream_obj("/N Do BT /F 1 Tf 1 1 Td (A) Tj ET",
                                      "/Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /N %d 0 R >> >>"
                                      % (101 + k))
    return one_page("/N Do", "<< /XObject << /N 100 0 R >> >>", objects=objects)


def form_images_doubling():
    """Forms 12 deep, each naming the next twice: 4,095 listings of one image.
    Deeper chains, which the per-document budget stops, are hostile-input
    tests."""
    objects = {10: stream_obj("\x01", "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                      "/BitsPerComponent 8")}
    for k in range(12):
        nxt = "%d 0 R" % (1001 + k)
        objects[1000 + k] = stream_obj("/A Do /B Do /Im Do", "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
                                       "<< /A %s /B %s /Im 10 0 R >> >>" % (nxt, nxt))
    return one_page("/Fm Do", "<< /XObject << /Fm 1000 0 R >> >>", objects=objects)


def forms_times_fonts(count):
    objects = {10: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    base_fonts = " ".join("/F%d 10 0 R" % k for k in range(count))
    forms = " ".join("/X%d %d 0 R" % (k, 1000 + k) for k in range(count))
    for k in range(count):
        objects[1000 + k] = stream_obj("/F1 12 Tf", "/Subtype /Form /BBox [0 0 1 1] /Resources "
                                                    "<< /Font << /G 10 0 R >> >>")
    base = one_page(" ".join("/X%d Do" % k for k in range(count)), "<< /Font 11 0 R /XObject 12 0 R >>",
                    objects=objects)
    return compressed_update(base, {11: "<< %s >>" % base_fonts, 12: "<< %s >>" % forms})


def image(dict_text, data=b"\x00" * 16, content="q 10 0 0 10 0 0 cm /Im Do Q", objects=None):
    body = {10: stream_obj(data, "/Type /XObject /Subtype /Image " + dict_text)}
    body.update(objects or {})
    return one_page(content, "<< /XObject << /Im 10 0 R >> >>", objects=body)


def color_spaces(entries, objects=None, content="/CS0 cs 0.5 0.5 0.5 sc 0 0 10 10 re f"):
    return one_page(content, "<< /ColorSpace << %s >> >>" % entries, objects=objects)


def jpeg_huge_dimensions():
    # SOI, an SOF0 header claiming 65535 x 65535 pixels, no scan data.
    sof = b"\xff\xc0\x00\x0b\x08\xff\xff\xff\xff\x01\x01\x11\x00"
    return image("/Width 65535 /Height 65535 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                 b"\xff\xd8" + sof + b"\xff\xd9")


def tounicode(cmap_text, content="BT /F0 12 Tf 10 10 Td <0041> Tj ET"):
    return one_page(
        content, "<< /Font << /F0 10 0 R >> >>",
        objects={10: "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 12 0 R "
                     "/DescendantFonts [11 0 R] >>",
                 11: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>",
                 12: stream_obj(cmap_text, compress=True)})


def redaction_inline_image():
    data = b" EI Q " * 8
    return one_page(b"BT /F1 9 Tf 10 10 Td (SECRET) Tj ET q 4 0 0 4 20 20 cm BI /W 8 /H 6 /BPC 8 /CS /G ID "
                    + data + b"\nEI Q BT /F1 9 Tf 10 30 Td (after) Tj ET",
                    "<< /Font << /F1 10 0 R >> >>", compress=False,
                    objects={10: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})


def shared_contents_array():
    return build({1: CATALOG,
                  2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
                  3: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                  4: "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                  5: "[6 0 R 6 0 R]",
                  6: stream_obj("0 0 10 10 re f")})


HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
TEXT = "BT /F1 12 Tf 10 10 Td (Text) Tj ET"

# Name: the fault shown. Value: a function giving the file's bytes.
FIXTURES = {
    # The document: cross-references, objects, pages.
    "junk-before-header": lambda: damaged("junk before %PDF-"),
    "comment-shifts-offsets": lambda: damaged("comment after header"),
    "startxref-past-end": lambda: damaged("startxref past end"),
    "xref-section-removed": lambda: damaged("section removed"),
    "startxref-beyond-4gib": lambda: offsets_beyond_4gib()[0],
    "prev-beyond-4gib": lambda: offsets_beyond_4gib()[1],
    "prev-loop": prev_loop,
    "hybrid-after-empty-section": lambda: hybrid_after_unusable_section("empty"),
    "hybrid-after-broken-section": lambda: hybrid_after_unusable_section("broken"),
    "xref-subsection-shifted": shifted_table,
    "font-before-header": object_before_header,
    "content-before-header": lambda: object_before_header(stream=True),
    "resources-are-contents": resources_are_contents,
    "prev-sections-over-junk": lambda: sections_over_junk(300, 200),
    "xref-stream-zero-widths": lambda: xref_stream("0 0 0", "5"),
    "xref-stream-huge-size": lambda: xref_stream("1 4 1", "2147483647", "/Index [0 2147483647 7 9999999] "),
    "object-stream-broken": lambda: broken_object_stream(500),
    "object-stream-length-in-itself": object_stream_length_in_itself,
    "bodies-without-endobj": lambda: bodies_without_endobj(30, 8),
    "empty-object-body": lambda: build({1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 3: "",
                                        4: "<< /Type /Page /Parent 2 0 R >>"}),
    "object-number-beyond-int": lambda: simple_pdf([{}]).replace(b"1 0 obj", b"4294967297 0 obj", 1),
    "length-reference-chain": lambda: one_page(TEXT, page_extra="", objects={
        4: "<< /Length 20 0 R >>\nstream\n%s\nendstream" % TEXT,
        **{20 + k: "%d 0 R" % (21 + k) for k in range(60)}, 80: "20 0 R"}),
    "length-wrong-and-no-endstream": lambda: one_page(TEXT, objects={
        4: "<< /Length 9999 >>\nstream\n%s\n" % TEXT, 5: "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}),
    "stream-without-length": lambda: one_page(TEXT, objects={4: "<< >>\nstream\n%s\n" % TEXT}),
    "comments-inside-dictionaries": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages % a comment with ( and <\n /Kids [3 0 R % ]\n 4 0 R] /MediaBox [0 0 50 60] >>",
        3: "<< /Type /Page /Parent 2 0 R % >> ends nothing\n /Rotate 90 >>",
        4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 70 80] % ) >>\n>>"}),
    "brackets-inside-strings": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /Title (>> ] /MediaBox [0 0 1 1]) /MediaBox [0 0 70 80] >>"}),
    "annotation-keys-inside-page": lambda: one_page(TEXT, "<< /Font << /F1 5 0 R >> >>", page_extra=(
        "/Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (x) /Rotate 90 /Parent 9 0 R >>] "),
        objects={5: HELVETICA}),
    "numbers-as-references": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 0 R 9 0 R] /Rotate 7 0 R >>",
        7: "90", 8: "100", 9: "250"}),
    "box-beyond-float-range": lambda: simple_pdf([{"mediabox": [0, 0, 300, "1" + "0" * 40]},
                                                  {"cropbox": [0, 0, "-1" + "0" * 40, 100]}]),
    "rotate-int-extremes": lambda: simple_pdf([{"rotate": -2147483648}, {"rotate": 2147483647}]),
    "page-tree-untyped-and-repeated": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R 5 0 R 3 0 R 6 0 R] >>",
        3: "<< /Type /Page /MediaBox [0 0 10 20] >>",
        5: "<< /MediaBox [0 0 30 40] /Resources << /Type /Pages >> >>",
        6: "<< /Kids [7 0 R] /Info << /Type /Page >> >>", 7: "<< /Type /Page /MediaBox [0 0 50 60] >>"}),
    "page-tree-cycle": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: "<< /Type /Pages /Kids [2 0 R 4 0 R] /Parent 2 0 R >>", 4: "<< /Type /Page /Parent 3 0 R >>"}),
    "no-page-tree": lambda: no_page_tree(4, 2000),
    "encrypt-entry-without-encryption": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 3: "<< /Type /Page /Parent 2 0 R >>",
        4: "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>"}, trailer_extra="/Encrypt 4 0 R"),
    "predictor-columns-overflow": lambda: one_page("", objects={4: stream_obj(
        b"\x02" + b"\x00" * 40, "/DecodeParms << /Predictor 12 /Columns 2147483647 /Colors 4 "
                                "/BitsPerComponent 16 >>", compress=True)}),
    "length1-before-length": lambda: one_page(TEXT, "<< /Font << /F1 5 0 R >> >>", objects={
        4: "<< /Length1 3 /Length %d >>\nstream\n%s\nendstream" % (len(TEXT), TEXT), 5: HELVETICA}),
    "contents-glued-reference": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents[4 0 R]>>",
        4: stream_obj("0 0 10 10 re f")}),
    "shared-contents-array": shared_contents_array,
    "page-listed-twice": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        4: stream_obj("BT /F1 12 Tf 10 10 Td (SECRET word) Tj ET"), 5: HELVETICA}),
    # Fonts.
    "w-ranges-240k": lambda: type0_with("/W [" + "0 65535 500 " * 20000 + "]"),
    "w-list-long": lambda: type0_with("/W [0 [" + "1 " * 200000 + "]]"),
    "w2-ranges-240k": lambda: type0_with("/W2 [" + "0 65535 -1000 500 880 " * 10000 + "]"),
    "w-range-to-int-max": lambda: type0_with("/W [0 2147483647 1 -5 [300] 2147483647 [1]]"),
    "cid-to-gid-map-huge": lambda: one_page("BT /F0 12 Tf 10 10 Td <FFFF0041> Tj ET", "<< /Font << /F0 10 0 R >> >>",
                                            objects={10: TYPE0, 11: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont "
                                                                    "/X /CIDToGIDMap 12 0 R >>",
                                                     12: stream_obj("\x01" * (1 << 20), compress=True)}),
    "identity-h-named-by-500": lambda: font_page(
        [1000] * 500, {1000: "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode "
                              "/Identity-H /DescendantFonts [11 0 R] >>",
                        11: "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>"}),
    "predefined-cmap-named-by-500": lambda: font_page(
        [1000] * 500, {1000: "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /GBK-EUC-H "
                              "/DescendantFonts [11 0 R] >>",
                        11: "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X >>"}),
    "helvetica-named-500-times": lambda: many_fonts(500, HELVETICA),
    "encoding-cmap-unknown": lambda: font_page([10], {10: "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding "
                                                          "/No-Such-CMap-H /DescendantFonts [11 0 R] >>",
                                                      11: "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X >>"}),
    "font-matrix-infinite": lambda: one_page("BT /F1 12 Tf 10 10 Td (AB) Tj ET", "<< /Font << /F1 10 0 R >> >>",
                                             objects={10: "<< /Type /Font /Subtype /Type3 /FontMatrix [1e400 0 0 "
                                                          "-1e400 0 0] /FontBBox [0 0 1 1] /CharProcs << >> "
                                                          "/Encoding << /Differences [65 /A /B] >> /FirstChar 65 "
                                                          "/LastChar 66 /Widths [1e39 -1e39] >>"}),
    "font-names-not-utf8": lambda: one_page(TEXT, "<< /Font << /F1 10 0 R /F#ff 11 0 R >> >>", objects={
        10: "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helv#e9tica#ff >>",
        11: "<< /Type /Font /Subtype /Type1 /BaseFont /\xff\xfe >>"}),
    "widths-and-flags-out-of-range": lambda: one_page(TEXT, "<< /Font << /F1 10 0 R >> >>", objects={
        10: "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar -2147483648 /LastChar 2147483647 "
            "/Widths [1e40 -1e40 nan] /FontDescriptor 11 0 R >>",
        11: "<< /Type /FontDescriptor /FontName /X /Flags 99999999999 /Ascent 1e40 /Descent -1e40 >>"}),
    "differences-out-of-range": lambda: one_page(TEXT, "<< /Font << /F1 10 0 R >> >>", objects={
        10: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
            "[-5 /a 256 /b 99999999999999999999 /c 65 /A] >> >>"}),
    "tounicode-huge-numbers": lambda: tounicode(
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfrange <0000> <FFFFFFFFFFFF> <0041> "
        "<0041> <0041> <FFFFFFFFFFFFFFFFFFFF> endbfrange 1 begincidrange <0000> <FFFF> 4294967295 endcidrange"),
    "tounicode-surrogates": lambda: tounicode(
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfchar <0041> <D800> <0042> <DFFFDC00> "
        "<0043> <0000> endbfchar", "BT /F0 12 Tf 10 10 Td <004100420043> Tj ET"),
    "tounicode-ranges-many": lambda: tounicode(
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 8 beginbfrange "
        + "<0000> <FFFF> <0041> " * 8 + "endbfrange"),
    "resources-parent-loop": lambda: build({
        1: CATALOG, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>",
        3: "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", 4: stream_obj(TEXT)}),
    # The content interpreter and forms.
    "content-saves-over-limit": lambda: page_with_forms("q " * 20000 + "BT /F 1 Tf 9 9 Td (A) Tj ET", 0, ""),
    "content-arrays-too-deep": lambda: page_with_forms("BT /F 1 Tf 9 9 Td " + "[" * 10000 + " (A) Tj ET",
                                                           0, ""),
    "content-operands-over-limit": lambda: page_with_forms("1 " * 20000 + "BT /F 1 Tf 9 9 Td (A) Tj ET", 0, ""),
    "content-array-over-budget": lambda: page_with_forms("BT /F 1 Tf [" + "1 " * 200000 + "] TJ ET", 0, ""),
    "content-self-drawing-form": lambda: page_with_forms("/Fm0 Do", 1, "/Fm0 Do /Fm0 Do"),
    "content-self-naming-form": lambda: page_with_forms("/Fm0 Do", 1, "/Fm0 Do /Fm0 Do",
                                                        "<< /XObject << /Fm0 100 0 R >> >>"),
    "content-forms-drawn-3000-times": lambda: page_with_forms("".join("/Fm%d Do\n" % (k % 300)
                                                                      for k in range(3000)), 300, ""),
    "form-chain-100-deep": lambda: deep_form_chain(100),
    "form-images-doubling": form_images_doubling,
    "forms-times-fonts": lambda: forms_times_fonts(200),
    "text-state-extremes": lambda: one_page(
        "BT /F1 1e39 Tf 99 Tr -2147483649 Tz 1e39 TL 1e39 Ts 1e39 0 0 1e39 0 0 Tm (A) Tj "
        "0 0 0 0 0 0 Tm (B) Tj nan 0 0 1 0 0 Tm (C) Tj 1e30 0 0 1e30 1e30 1e30 cm 1e30 0 0 1e30 0 0 Tm (D) Tj ET",
        "<< /Font << /F1 10 0 R >> >>", objects={10: HELVETICA}),
    "mediabox-inverted": lambda: simple_pdf([{"mediabox": [612, 792, 0, 0],
                                              "content": "BT /F1 12 Tf 72 700 Td (Kept) Tj ET"}]),
    "text-after-restore-outside-bt": lambda: one_page(
        "q BT Q (SECRET) Tj ET (outside) Tj BT /F1 9 Tf\x00(NUL) Tj ET", "<< /Font << /F1 10 0 R >> >>",
        objects={10: HELVETICA}),
    "marked-content-actualtext": lambda: one_page(
        "/Span << /ActualText (replaced) >> BDC BT /F1 9 Tf 10 10 Td (shown) Tj ET EMC "
        "/Span /P0 BDC BT /F1 9 Tf 10 30 Td (x) Tj ET EMC /Span << /ActualText <FEFFD800> >> BDC EMC",
        "<< /Font << /F1 10 0 R >> /Properties << /P0 << /ActualText (p) >> >> >>", objects={10: HELVETICA}),
    "inline-image-data-with-ei": redaction_inline_image,
    # Colour spaces, functions, images.
    "icc-components-2000000000": lambda: color_spaces("/CS0 [/ICCBased 20 0 R]", {
        20: stream_obj("\x00" * 128, "/N 2000000000")}),
    "color-space-names-itself": lambda: color_spaces("/CS0 /CS0 /CS1 [/Indexed /CS1 1 <00>]"),
    "color-space-array-100000-deep": lambda: compressed_update(
        color_spaces("/CS0 21 0 R"), {21: "[" * 100000 + "]" * 100000}),
    "devicen-components-over-32": lambda: color_spaces(
        "/CS0 [/DeviceN [%s] /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>]"
        % " ".join("/C%d" % k for k in range(40))),
    "sampled-function-size-overflow": lambda: color_spaces("/CS0 [/Separation /S /DeviceRGB 20 0 R]", {
        20: stream_obj("\x00" * 16, "/FunctionType 0 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1] "
                                    "/Size [65535 65535 65535 65535] /BitsPerSample 32")},
        "/CS0 cs 0.5 sc 0 0 10 10 re f"),
    "icc-offsets-beyond-data": lambda: color_spaces("/CS0 [/ICCBased 20 0 R]", {
        20: stream_obj(b"\x00\x00\x01\x00" + b"\x00" * 124 + b"\x00\x00\x00\x02rXYZ\xff\xff\xff\xf0\x00\x00\x00\x14"
                       b"rTRC\x7f\xff\xff\xff\xff\xff\xff\xff", "/N 3")}),
    "indexed-nested-base-hival-reference": lambda: image(
        "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed [/Indexed /DeviceRGB 1 <000000FFFFFF>] "
        "21 0 R <0001>]", b"\x00\x01", objects={21: "99999"}),
    "image-sizes-by-reference-and-huge": lambda: image(
        "/Width 21 0 R /Height 4294967297 /BitsPerComponent 8 /ColorSpace /DeviceRGB", objects={21: "2147483647"}),
    "image-mask-without-bpc": lambda: image("/Width 8 /Height 2 /ImageMask true", b"\xaa\x55"),
    "image-filter-one-element-arrays": lambda: image(
        "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/FlateDecode] /DecodeParms "
        "[<< /Predictor 15 /Columns 2 >>]", zlib.compress(b"\x00\x01\x02\x00\x03\x04")),
    "jpeg-huge-dimensions": jpeg_huge_dimensions,
    "palette-binary-names": lambda: image(
        "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 0 (\xff\xfe\x80)] "
        "/Name /\xff\xfe", b"\x00"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=OUT_DIR)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    for name, make in FIXTURES.items():
        (args.out / (name + ".pdf")).write_bytes(make())


if __name__ == "__main__":
    main()
