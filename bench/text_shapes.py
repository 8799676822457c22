"""Test files of the shapes that are slow to read, built from the system's
fonts for bench_text.py: whole fonts embedded whose program must be read (a
CJK font whose descriptor gives no ascent or descent, so that the program's
glyphs give them; an Arabic font with vowel marks, whose ink the program
places; a simple TrueType font without /Widths), a page drawing every line
several times at the same place, fonts whose encoding CMaps map ranges of
millions of codes, and a page of text with two photographs.

    make_shapes(FOLDER) -> {name: path}; a shape whose font is missing is left out.
"""
import io
import pathlib
import random
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
from pdfbuilder import PdfBuilder, stream_obj  # noqa: E402

CJK_COLLECTION = pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")
ARABIC_FONT = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")  # with Arabic and Latin glyphs
WORDS = "The quick brown fox jumps over the lazy dog while seven wizards quietly judge boxing".split()


def first_face(collection):
    """The first font of a TrueType collection as a font file of its own."""
    data = collection.read_bytes()
    count = struct.unpack(">I", data[8:12])[0]
    offset = struct.unpack(">%dI" % count, data[12:12 + 4 * count])[0]
    version, tables = struct.unpack(">4sH", data[offset:offset + 6])
    entries = [struct.unpack(">4sIII", data[offset + 12 + 16 * i:offset + 28 + 16 * i]) for i in range(tables)]
    power = 1
    while power * 2 <= tables:
        power *= 2
    head = struct.pack(">4sHHHH", version, tables, power * 16, power.bit_length() - 1, tables * 16 - power * 16)
    directory, body, start = b"", b"", 12 + 16 * tables
    for tag, checksum, at, length in entries:
        directory += struct.pack(">4sIII", tag, checksum, start + len(body), length)
        body += data[at:at + length] + b"\0" * (-length % 4)
    return head + directory + body


def whole_font_page(path, font, lines, simple=False, drop=()):
    """One page in a font embedded whole by PyMuPDF, with the keys named in
    drop taken out of its dictionaries (("FontDescriptor", "Ascent"), ...)."""
    import pymupdf
    doc = pymupdf.open()
    page = doc.new_page()
    page.insert_font(fontname="F0", fontbuffer=font, set_simple=simple)
    for k, line in enumerate(lines):
        page.insert_text((40, 50 + 18 * k), line, fontname="F0", fontsize=12)
    doc.save(str(path), deflate=True, garbage=3)
    doc.close()
    doc = pymupdf.open(str(path))
    for xref in range(1, doc.xref_length()):
        kind = doc.xref_get_key(xref, "Type")[1]
        for where, key in drop:
            if kind == "/" + where and doc.xref_get_key(xref, key)[0] != "null":
                doc.xref_set_key(xref, key, "null")
    doc.saveIncr()
    doc.close()


def duplicate_glyphs(path, pages=3):
    """Dense pages of small type in three columns, every line drawn twice at
    the same place and once more a fraction of a point aside (bold made by
    overprinting), as converters of printed pages write them."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(pages))
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] "
             "/Resources << /Font << /F1 3 0 R >> >> >>" % (kids, pages))
    b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>")
    rng = random.Random(7)
    for p in range(pages):
        ops = []
        for column in range(3):
            for row in range(110):
                text = " ".join(rng.choice(WORDS) for _ in range(7)).encode()
                x, y = 36 + 186 * column, 760 - 6.6 * row
                for dx in (0, 0, 0.25):
                    ops.append(b"BT /F1 6 Tf %.2f %.2f Td (%s) Tj ET\n" % (x + dx, y, text))
        b.add(10 + 2 * p, "<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (11 + 2 * p))
        b.add(11 + 2 * p, stream_obj(b"".join(ops), compress=True))
    path.write_bytes(b.build())


WIDE_CMAP = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def
/CMapName /Wide-UCS def /CMapType 1 def
3 begincodespacerange <0000> <D7FF> <E000> <FFFF> <00010000> <0010FFFF> endcodespacerange
3 begincidrange <0000> <D7FF> 0 <E000> <FFFF> 55296 <00010000> <0010FFFF> 63488 endcidrange
endcmap CMapName currentdict /CMap defineresource pop end end
"""
TO_UNICODE = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /TU def 1 begincodespacerange <0000> <FFFF> endcodespacerange
1 beginbfrange <0020> <007E> <0020> endbfrange endcmap end end
"""


def wide_encoding_cmaps(path, fonts=4):
    """Fonts whose embedded encoding CMaps map two-byte codes and four-byte
    codes over a million codes with three ranges, as libraries that write
    Unicode CMaps do."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    names = " ".join("/F%d %d 0 R" % (i, 10 + 4 * i) for i in range(fonts))
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> >> "
             "/Contents 5 0 R >>" % names)
    text = "Wide encoding CMaps cost by their text, not by the codes they span."
    codes = "".join("%04X" % ord(c) for c in text)
    b.add(5, stream_obj("\n".join("BT /F%d 11 Tf 40 %d Td <%s> Tj ET" % (k % fonts, 760 - 18 * k, codes)
                                  for k in range(40)), compress=True))
    info = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
    for i in range(fonts):
        n = 10 + 4 * i
        b.add(n, "<< /Type /Font /Subtype /Type0 /BaseFont /Wide%d /Encoding %d 0 R /DescendantFonts [%d 0 R] "
                 "/ToUnicode %d 0 R >>" % (i, n + 1, n + 2, n + 3))
        b.add(n + 1, stream_obj(WIDE_CMAP, "/Type /CMap /CMapName /Wide-UCS %s " % info, compress=True))
        b.add(n + 2, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide%d %s /DW 500 "
                     "/W [32 [278 278 355 556 556 889 667 191 333 333 389 584 278 333 278 278] 65 90 667 "
                     "97 122 556] >>" % (i, info))
        b.add(n + 3, stream_obj(TO_UNICODE, compress=True))
    path.write_bytes(b.build())


def photograph(width, height, seed):
    """A JPEG of a smooth picture with grain, as a camera's."""
    from PIL import Image, ImageFilter
    rng = random.Random(seed)
    small = Image.new("RGB", (16, 12))
    small.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(16 * 12)])
    image = small.resize((width, height), Image.BICUBIC)
    grain = Image.effect_noise((width, height), 24).convert("RGB")
    image = Image.blend(image, grain, 0.15).filter(ImageFilter.SMOOTH)
    out = io.BytesIO()
    image.save(out, "JPEG", quality=85)
    return out.getvalue()


def pictures_page(path):
    """A page of text in two columns with two photographs."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> "
             "/XObject << /Im1 6 0 R /Im2 7 0 R >> >> /Contents 5 0 R >>")
    b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    rng = random.Random(3)
    ops = [b"q 260 0 0 195 36 560 cm /Im1 Do Q\nq 260 0 0 195 316 560 cm /Im2 Do Q\n"]
    for column in range(2):
        for row in range(60):
            text = " ".join(rng.choice(WORDS) for _ in range(8)).encode()
            ops.append(b"BT /F1 7 Tf %d %.1f Td (%s) Tj ET\n" % (36 + 280 * column, 540 - 8.5 * row, text))
    b.add(5, stream_obj(b"".join(ops), compress=True))
    for n, seed in ((6, 1), (7, 2)):
        jpeg = photograph(1600, 1200, seed)
        b.add(n, stream_obj(jpeg, "/Type /XObject /Subtype /Image /Width 1600 /Height 1200 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 /Filter /DCTDecode "))
    path.write_bytes(b.build())


def make_shapes(folder):
    folder = pathlib.Path(folder)
    shapes = {}
    rng = random.Random(5)
    if CJK_COLLECTION.exists():
        cjk = "".join(chr(0x4E00 + rng.randrange(0x5000)) for _ in range(40 * 30))
        path = folder / "shape-whole-cjk-font.pdf"
        whole_font_page(path, first_face(CJK_COLLECTION), [cjk[40 * k:40 * (k + 1)] for k in range(30)],
                        drop=(("FontDescriptor", "Ascent"), ("FontDescriptor", "Descent")))
        shapes["whole CJK font, no ascent"] = path
    if ARABIC_FONT.exists():
        words = ["مَرْحَبًا", "السَّلَامُ", "عَلَيْكُمْ", "كِتَابٌ", "مَدْرَسَةٌ", "الْحُرِّيَّةُ", "الثَّقَافَةُ",
                 "اللُّغَةُ", "الْعَرَبِيَّةُ"]
        path = folder / "shape-whole-arabic-font.pdf"
        whole_font_page(path, ARABIC_FONT.read_bytes(), [" ".join(rng.choice(words) for _ in range(7))
                                                         for _ in range(40)])
        shapes["whole Arabic font, marks"] = path
        path = folder / "shape-simple-truetype.pdf"
        whole_font_page(path, ARABIC_FONT.read_bytes(), ["A simple TrueType font embedded whole, line %d" % k
                                                         for k in range(40)], simple=True, drop=(("Font", "Widths"),))
        shapes["simple TrueType, no widths"] = path
    for name, make in (("duplicate glyphs", duplicate_glyphs), ("wide encoding CMaps", wide_encoding_cmaps),
                       ("pictures", pictures_page)):
        path = folder / ("shape-%s.pdf" % name.replace(" ", "-"))
        make(path)
        shapes[name] = path
    return shapes
