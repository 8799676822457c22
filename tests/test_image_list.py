"""Document.get_images: every image XObject of a page's resources, forms'
own included, drawn or not, with its attributes and decoded bytes."""
import zlib

import tolvane_core
from pdfbuilder import PdfBuilder, stream_obj

GRAY = bytes((x * 37 + y * 11) & 255 for y in range(5) for x in range(7))
RGB = bytes((i * 53) & 255 for i in range(6 * 4 * 3))
IMAGES = {
    "Im1": stream_obj(zlib.compress(RGB), "/Type /XObject /Subtype /Image /Width 6 /Height 4 "
                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "),
    "Im2": stream_obj(zlib.compress(GRAY), "/Type /XObject /Subtype /Image /Width 7 /Height 5 "
                      "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Decode [1 0] "),
}


def image_list_pdf():
    """Page 0 names Im1 (drawn) and Im2 (never drawn) and a form Fm0 whose own
    resources name Im3; page 1 has no images; Im9 has no stream data."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
             "/Resources << /XObject << /Im1 6 0 R /Im2 7 0 R /Fm0 8 0 R /Im9 10 0 R >> >> >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>")
    b.add(5, stream_obj("q 10 0 0 10 0 0 cm /Im1 Do Q"))
    b.add(6, IMAGES["Im1"])
    b.add(7, IMAGES["Im2"])
    b.add(8, stream_obj("q 5 0 0 5 0 0 cm /Im3 Do Q", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                                      "/Resources << /XObject << /Im3 9 0 R >> >> "))
    b.add(9, stream_obj(b"\x80" * 4, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                     "[/Indexed /DeviceRGB 1 <FF000000FF00>] /BitsPerComponent 8 "))
    b.add(10, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 >>")
    return b.build()


def test_image_list_names_every_image_of_the_resources():
    doc = tolvane_core.Document(image_list_pdf())
    images = doc.get_images(0)
    by_id = {im["id"]: im for im in images}
    assert sorted(by_id) == ["Fm0_Im3", "Im1", "Im2"]
    assert all(list(im) == ["id", "width", "height", "bpc", "colorspace", "filter", "stream"] for im in images)
    assert (by_id["Im1"]["width"], by_id["Im1"]["height"], by_id["Im1"]["bpc"]) == (6, 4, 8)
    assert by_id["Im1"]["colorspace"] == "DeviceRGB" and by_id["Im1"]["filter"] == "FlateDecode"
    assert by_id["Im1"]["stream"] == RGB and by_id["Im2"]["stream"] == GRAY
    assert by_id["Fm0_Im3"]["colorspace"] == "[/Indexed /DeviceRGB 1 <FF000000FF00>]"
    assert by_id["Fm0_Im3"]["filter"] == "" and by_id["Fm0_Im3"]["stream"] == b"\x80" * 4
    assert doc.get_images(0) == images  # the same entries, in the same order
    assert doc.get_images(1) == []
    assert doc.get_images(-1) == [] and doc.get_images(2) == []


def test_image_list_text_that_is_not_utf8_is_replaced():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /Im1 4 0 R >> >> >>")
    b.add(5, stream_obj("q 9 0 0 9 0 0 cm /Im1 Do Q"))
    b.add(4, stream_obj(b"\x00", b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                 b"/ColorSpace [/Indexed /DeviceRGB 0 (\xff\x80\x00)] "))
    doc = tolvane_core.Document(b.build())
    assert doc.get_images(0)[0]["colorspace"] == "[/Indexed /DeviceRGB 0 (\ufffd\ufffd\x00)]"
