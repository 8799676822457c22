"""Page JSON, image-block JSON and the whole-document methods: agreement
with the page methods for any number of Python threads, errors, and image
data URIs against pdfimages."""
import base64
import io
import json
import random
import struct
import threading
import zlib

import pytest

import tolvane_core
from image_pixels import data_uri_pixels
from pdfbuilder import PdfBuilder, stream_obj

from test_image_list import GRAY, IMAGES, RGB


def make_pdf(contents, base_font=b"Helvetica"):
    """One page per content text; /F1 and the images above in every page's resources."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /" + base_font + b" /Encoding /WinAnsiEncoding >>")
    xobjects = []
    num = 4
    for name, body in IMAGES.items():
        b.add(num, body)
        xobjects.append("/%s %d 0 R" % (name, num))
        num += 1
    kids = []
    for content in contents:
        b.add(num, "<< /Type /Page /Parent 2 0 R /Contents %d 0 R /MediaBox [0 0 612 792] "
                   "/Resources << /Font << /F1 3 0 R >> /XObject << %s >> >> >>" % (num + 1, " ".join(xobjects)))
        b.add(num + 1, stream_obj(content))
        kids.append(num)
        num += 2
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids)))
    return b.build()


def text_at(x, y, text):
    return "BT /F1 12 Tf %g %g Td (%s) Tj ET\n" % (x, y, text)


IMAGE_PAGE = text_at(72, 720, "Pictures") + "q 60 0 0 40 72 500 cm /Im1 Do Q q 70 0 0 50 200 500 cm /Im2 Do Q\n"
PAGES = [text_at(72, 720, "First page") + text_at(72, 700, "second line"), "", IMAGE_PAGE,
         text_at(300, 100, "Last") + text_at(72, 700, "Top")]


def pages_joined(doc, include_chars=False, sort=False):
    n = doc.page_count()
    return ("\f".join(doc.get_text_plain(p) for p in range(n)),
            "[" + ",".join(doc.get_json(p, include_chars, sort) for p in range(n)) + "]")


@pytest.mark.parametrize("contents", [[], [PAGES[0]], PAGES], ids=["no pages", "one page", "four pages"])
def test_whole_document_is_its_pages_joined(contents):
    doc = tolvane_core.Document(make_pdf(contents))
    text = doc.get_all_text()
    assert text == pages_joined(doc)[0]
    assert text.count("\f") == max(len(contents) - 1, 0)
    for include_chars in (False, True):
        for sort in (False, True):
            whole = doc.get_all_dicts_json(include_chars, sort)
            assert whole == pages_joined(doc, include_chars, sort)[1]
            assert [p["page_num"] for p in json.loads(whole)] == list(range(len(contents)))
    assert doc.get_all_dicts_json(sort=True, include_chars=True) == doc.get_all_dicts_json(True, True)
    if not contents:
        assert (text, doc.get_all_dicts_json()) == ("", "[]")


FACES = [b"Helvetica", b"Times-Roman", b"Courier", b"Helvetica-Bold", b"Times-Italic", b"Courier-Oblique",
         b"Symbol", b"ZapfDingbats", b"Helvetica-Oblique", b"Times-Bold"]


def many_fonts_pdf(pages=24):
    """Pages inheriting one resources dictionary of ten fonts and a large
    form, each page showing the fonts in an order of its own; a few pages
    also draw the form."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    for i, face in enumerate(FACES):
        b.add(10 + i, b"<< /Type /Font /Subtype /Type1 /BaseFont /" + face + b" >>")
    form = "".join("BT /F%d 8 Tf %d %d Td (cell %d) Tj ET\n" % (i % 6, 10 + i // 60 * 60, 740 - i % 60 * 12, i)
                   for i in range(600))
    b.add(30, stream_obj(form, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]"))
    fonts = " ".join("/F%d %d 0 R" % (i, 10 + i) for i in range(len(FACES)))
    kids = []
    for p in range(pages):
        order = [(p * 3 + k * 7) % len(FACES) for k in range(len(FACES))]
        content = "".join("BT /F%d 11 Tf 72 %d Td (page %d font %d) Tj ET\n" % (f, 720 - 14 * k, p, f)
                          for k, f in enumerate(order))
        if p % 7 == 3:
            content += "q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q\n"
        num = 100 + 2 * p
        b.add(num, "<< /Type /Page /Parent 2 0 R /Contents %d 0 R /MediaBox [0 0 612 792] >>" % (num + 1))
        b.add(num + 1, stream_obj(content))
        kids.append(num)
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d /Resources << /Font << %s >> /XObject << /Fm0 30 0 R >> >> >>"
          % (" ".join("%d 0 R" % k for k in kids), len(kids), fonts))
    return b.build()


def test_a_first_call_on_pages_sharing_many_fonts_reads_them_as_each_page_does():
    # Workers meet the same fonts at once on a new document: each reads the
    # fonts the others have not taken while it waits for its own, and heavy
    # pages go out first; each page's text is what the page alone gives.
    pdf = many_fonts_pdf()
    want = pages_joined(tolvane_core.Document(pdf))[0]
    assert "page 23 font 9" in want and "cell 599" in want
    for _ in range(3):
        assert tolvane_core.Document(pdf).get_all_text() == want
        whole = json.loads(tolvane_core.Document(pdf).get_all_dicts_json(True, True))
        assert [p["page_num"] for p in whole] == list(range(24))


def test_four_python_threads_on_one_document():
    doc = tolvane_core.Document(make_pdf(PAGES * 6))
    want = (doc.get_all_text(), doc.get_all_dicts_json(True, True))
    results, errors = [], []

    def work():
        try:
            for _ in range(3):
                results.append((doc.get_all_text(), doc.get_all_dicts_json(True, True)))
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert results == [want] * 12


def test_page_json_shape_and_sort():
    doc = tolvane_core.Document(make_pdf(PAGES))
    page = json.loads(doc.get_json(3, True, True))
    assert (page["width"], page["height"], page["page_num"]) == (612.0, 792.0, 3)
    assert ["".join(s["text"] for line in b["lines"] for s in line["spans"]) for b in page["blocks"]] == \
        ["Top", "Last"]
    stored = json.loads(doc.get_json(3))
    assert ["".join(s["text"] for line in b["lines"] for s in line["spans"]) for b in stored["blocks"]] == \
        ["Last", "Top"]
    assert all("chars" not in s for b in stored["blocks"] for line in b["lines"] for s in line["spans"])
    # Every object lists its members in byte order of their keys.
    orders = []
    json.loads(doc.get_json(2, True, False), object_pairs_hook=lambda pairs: orders.append([k for k, _ in pairs]))
    assert len(orders) == 14 and all(keys == sorted(keys) for keys in orders)


def test_images_json_holds_the_image_blocks_of_the_page_json():
    doc = tolvane_core.Document(make_pdf(PAGES))
    assert doc.get_images_json(0) == "[]"
    images = doc.get_images_json(2)
    blocks = json.loads(images)
    assert [(b["width"], b["height"], b["type"]) for b in blocks] == [(6, 4, 1), (7, 5, 1)]
    assert "lines" not in blocks[0] and blocks[1]["decode_array"] == [1.0, 0.0]
    assert blocks[0]["color_space"] == "DeviceRGB" and blocks[0]["ext"] == "png"
    # Byte for byte the objects of the page JSON without characters or sorting.
    page = doc.get_json(2)
    for block in json.loads(images):
        text = json.dumps(block, separators=(",", ":"), sort_keys=True)
        assert text in page and text in images


@pytest.mark.parametrize("method", ["get_json", "get_images_json"])
def test_page_index_out_of_range(method):
    doc = tolvane_core.Document(make_pdf(PAGES))
    for index in (-1, 4):
        with pytest.raises(RuntimeError, match="^page_index out of range$"):
            getattr(doc, method)(index)


def test_text_that_is_not_utf8_is_replaced_as_in_the_dictionaries():
    doc = tolvane_core.Document(make_pdf(PAGES, base_font=b"Bad#FF#E2#82Name"))
    span = json.loads(doc.get_json(0))["blocks"][0]["lines"][0]["spans"][0]
    assert span["font"] == "Bad\ufffd\ufffdName" == doc.get_dict(0)["blocks"][0]["lines"][0]["spans"][0]["font"]
    assert json.loads(doc.get_all_dicts_json())[0]["blocks"][0]["lines"][0]["spans"][0]["font"] == span["font"]


def test_image_data_uris_are_the_samples():
    doc = tolvane_core.Document(make_pdf([IMAGE_PAGE]))
    rgb, gray = json.loads(doc.get_images_json(0))
    assert data_uri_pixels(rgb["image"]) == (6, 4, 3, RGB)
    # The samples as stored: the decode array is reported, not applied.
    assert data_uri_pixels(gray["image"]) == (7, 5, 1, GRAY)


def png_chunks(png):
    """(type, data) of every chunk; each chunk's CRC checked."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, []
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind, data = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + length]
        assert struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])[0] == zlib.crc32(kind + data)
        chunks.append((kind, data))
        pos += 12 + length
    return chunks


@pytest.mark.parametrize("words", [b"Noise", b"Caf\xe9 noise"], ids=["ASCII text", "text beyond ASCII"])
def test_large_picture_in_json_is_a_sound_png_of_the_samples(words):
    # Noise that deflate cannot shrink, of several stored blocks; the text
    # beside it decides how the JSON text reaches Python.
    from PIL import Image

    width, height = 400, 300
    samples = random.Random(5).randbytes(width * height * 3)
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /Font << /F1 5 0 R >> /XObject << /Im 6 0 R >> >> >>")
    b.add(4, stream_obj(b"BT /F1 12 Tf 72 720 Td (" + words + b") Tj ET q 400 0 0 300 72 300 cm /Im Do Q"))
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    b.add(6, stream_obj(samples, "/Type /XObject /Subtype /Image /Width 400 /Height 300 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 ", compress=True))
    doc = tolvane_core.Document(b.build())
    page = json.loads(doc.get_json(0, True))
    assert page["blocks"][0]["lines"][0]["spans"][0]["text"] == words.decode("cp1252")
    uri = page["blocks"][1]["image"]
    assert json.loads(doc.get_images_json(0))[0]["image"] == uri
    png = base64.b64decode(uri[len("data:image/png;base64,"):])
    chunks = png_chunks(png)
    assert [k for k, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"]
    # zlib checks the Adler-32 of the rows.
    assert len(zlib.decompress(chunks[1][1])) == height * (1 + width * 3)
    with Image.open(io.BytesIO(png)) as im:
        assert (im.mode, im.size, im.tobytes()) == ("RGB", (width, height), samples)


def test_cmyk_jpeg_picture_is_the_colours_pdfium_renders(corpus_dir):
    # Adobe CMYK data (stored inverted) with a /Decode running 1 to 0: the
    # picture's mean colour is near that of PDFium's rendering of the page.
    import base64
    import pypdfium2 as pdfium
    from image_pixels import png_pixels
    path = corpus_dir / "cmyk-jpeg.pdf"
    if not path.exists():
        pytest.fail("corpus file absent: %s" % path)
    (block,) = json.loads(tolvane_core.Document(str(path)).get_images_json(0))
    w, h, channels, samples = png_pixels(base64.b64decode(block["image"].split(",", 1)[1]))
    assert channels == 3
    ours = [sum(samples[c::3]) / (w * h) for c in range(3)]
    page = pdfium.PdfDocument(str(path))[0]
    bitmap = page.render(scale=1, rev_byteorder=True)
    buffer, stride, n = bitmap.buffer, bitmap.stride, bitmap.n_channels
    x0, y0, x1, y1 = (int(round(v)) for v in block["bbox"])
    theirs = [0.0, 0.0, 0.0]
    count = 0
    for y in range(y0 + 2, y1 - 2):
        for x in range(x0 + 2, x1 - 2):
            for c in range(3):
                theirs[c] += buffer[y * stride + x * n + c]
            count += 1
    theirs = [v / count for v in theirs]
    # CMYK to RGB is an approximation on both sides: within a tenth of the
    # range of each other, far from the near black of samples not inverted.
    assert max(abs(a - b) for a, b in zip(ours, theirs)) <= 25, (ours, theirs)
