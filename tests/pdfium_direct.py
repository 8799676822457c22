"""Direct PDFium calls (through pypdfium2's raw bindings) that tests compare with.

Only the raw layer is used: the high-level package would stop PDFium at
interpreter exit while module objects may still hold PDFium documents.
"""
from __future__ import annotations

import ctypes
import math
import re
from contextlib import contextmanager

import pypdfium2_raw as pdfium

pdfium.FPDF_InitLibrary()


@contextmanager
def opened(data: bytes):
    """A PDFium document loaded from data; closed on exit."""
    buf = ctypes.create_string_buffer(data, len(data))
    doc = pdfium.FPDF_LoadMemDocument64(buf, len(data), None)
    assert doc, "PDFium cannot load the document"
    try:
        yield doc
    finally:
        pdfium.FPDF_CloseDocument(doc)


@contextmanager
def page_of(doc, index: int):
    page = pdfium.FPDF_LoadPage(doc, index)
    assert page, "PDFium cannot load page %d" % index
    try:
        yield page
    finally:
        pdfium.FPDF_ClosePage(page)


def page_sizes(data: bytes):
    """[(width, height)] of every page, as PDFium sees them."""
    with opened(data) as doc:
        sizes = []
        for i in range(pdfium.FPDF_GetPageCount(doc)):
            with page_of(doc, i) as page:
                sizes.append((pdfium.FPDF_GetPageWidthF(page), pdfium.FPDF_GetPageHeightF(page)))
        return sizes


def object_count(data: bytes, index: int) -> int:
    with opened(data) as doc, page_of(doc, index) as page:
        return pdfium.FPDFPage_CountObjects(page)


def page_objects(data: bytes):
    """Per page, (type, clipped) of each top-level object as PDFium reads it:
    type 1 text, 2 path, 3 image, 4 shading, 5 form; clipped when a clip path
    with at least one path applies to it. None for a page PDFium cannot load."""
    pages = []
    with opened(data) as doc:
        for i in range(pdfium.FPDF_GetPageCount(doc)):
            page = pdfium.FPDF_LoadPage(doc, i)
            if not page:
                pages.append(None)
                continue
            try:
                objects = []
                for k in range(pdfium.FPDFPage_CountObjects(page)):
                    obj = pdfium.FPDFPage_GetObject(page, k)
                    clip = pdfium.FPDFPageObj_GetClipPath(obj)
                    objects.append((pdfium.FPDFPageObj_GetType(obj),
                                    bool(clip) and pdfium.FPDFClipPath_CountPaths(clip) > 0))
                pages.append(objects)
            finally:
                pdfium.FPDF_ClosePage(page)
    return pages


def page_to_device(data: bytes, index: int, x: float, y: float):
    """The pixel (column, row) of a whole-page render at scale 1 that shows
    the point (x, y) of the page's user space."""
    with opened(data) as doc, page_of(doc, index) as page:
        w = _pixels(1.0, pdfium.FPDF_GetPageWidthF(page))
        h = _pixels(1.0, pdfium.FPDF_GetPageHeightF(page))
        dx, dy = ctypes.c_int(), ctypes.c_int()
        pdfium.FPDF_PageToDevice(page, 0, 0, w, h, 0, x, y, ctypes.byref(dx), ctypes.byref(dy))
        return dx.value, dy.value


def chars(data: bytes, index: int):
    """(character, origin x, origin y, (left, bottom, right, top)) of every
    character of PDFium's text page, in the page's user space."""
    with opened(data) as doc, page_of(doc, index) as page:
        text = pdfium.FPDFText_LoadPage(page)
        try:
            out = []
            for i in range(pdfium.FPDFText_CountChars(text)):
                x, y = ctypes.c_double(), ctypes.c_double()
                pdfium.FPDFText_GetCharOrigin(text, i, ctypes.byref(x), ctypes.byref(y))
                box = [ctypes.c_double() for _ in range(4)]
                pdfium.FPDFText_GetCharBox(text, i, *(ctypes.byref(v) for v in box))
                left, right, bottom, top = (v.value for v in box)
                out.append((chr(pdfium.FPDFText_GetUnicode(text, i)), x.value, y.value, (left, bottom, right, top)))
            return out
        finally:
            pdfium.FPDFText_ClosePage(text)


def _pixels(scale: float, extent: float) -> int:
    """Single-precision scale x extent, rounded half away from zero, at least 1."""
    product = ctypes.c_float(ctypes.c_float(scale).value * extent).value
    return max(1, math.floor(product + 0.5))


def render_rgba(data: bytes, index: int = 0, scale: float = 1.0):
    """(width, height, RGBA bytes) of a whole-page render on opaque white with
    flags FPDF_ANNOT | FPDF_NO_CATCH."""
    with opened(data) as doc, page_of(doc, index) as page:
        w = _pixels(scale, pdfium.FPDF_GetPageWidthF(page))
        h = _pixels(scale, pdfium.FPDF_GetPageHeightF(page))
        bitmap = pdfium.FPDFBitmap_CreateEx(w, h, pdfium.FPDFBitmap_BGRA, None, 0)
        try:
            pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF)
            pdfium.FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, 0x101)
            stride = pdfium.FPDFBitmap_GetStride(bitmap)
            raw = ctypes.string_at(pdfium.FPDFBitmap_GetBuffer(bitmap), stride * h)
        finally:
            pdfium.FPDFBitmap_Destroy(bitmap)
    rgba = bytearray()
    for y in range(h):
        row = bytearray(raw[y * stride:y * stride + w * 4])
        row[0::4], row[2::4] = row[2::4], row[0::4]
        rgba += row
    return w, h, bytes(rgba)


def window(rgba: bytes, width: int, x0: int, y0: int, x1: int, y1: int) -> bytes:
    """Columns x0..x1-1 of rows y0..y1-1 of an RGBA picture."""
    return b"".join(rgba[(y * width + x0) * 4:(y * width + x1) * 4] for y in range(y0, y1))


def pixel(rgba: bytes, width: int, x: int, y: int):
    return tuple(rgba[(y * width + x) * 4:(y * width + x) * 4 + 4])


def without_id(pdf: bytes) -> bytes:
    """A saved PDF with its random trailer /ID blanked, for comparing saves."""
    return re.sub(rb"/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\]", b"/ID[]", pdf)
