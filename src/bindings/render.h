// Page rendering through PDFium: one page of a Document as an RGBA picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_api.h"
#include "bindings/py_document.h"

namespace tolvane {

// A rendered page picture: its size, and its pixels, which CopyRgba writes
// out. It holds PDFium's bitmap of the picture until it goes, so that the
// pixels are converted once, straight into the caller's memory.
class PreviewImage {
 public:
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;    // always width * 4
  std::int32_t channels = 4;  // R, G, B, A

  std::size_t size_bytes() const { return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height); }
  // Writes height rows of stride bytes, top row first, R, G, B, A per pixel.
  void CopyRgba(std::uint8_t* out) const;

 private:
  friend bool RenderPdfPagePreview(tolvane_bindings::pdfium::Document, int, float, const float*, PreviewImage&,
                                   std::string*, bool);
  tolvane_bindings::pdfium::OwnedBitmap bitmap_;
  const std::uint8_t* first_pixel_ = nullptr;  // the top-left pixel in the bitmap; null for no pixels
  std::size_t bitmap_stride_ = 0;
};

// Renders page page_index of an open PDFium document at scale pixels per
// point. clip (x0, y0, x1, y1 in points from the top-left corner of the
// rendered page, or null for the whole page) selects the pixels of the
// picture, and only those are rendered. With remove_text, text objects are
// left out of this one render; the document itself is not changed. On
// failure returns false, leaves out empty (width, height and stride 0) and,
// when error is not null, says why.
bool RenderPdfPagePreview(tolvane_bindings::pdfium::Document document, int page_index, float scale,
                          const float* clip, PreviewImage& out, std::string* error, bool remove_text);

bool IsPdfiumPreviewEnabled();

}  // namespace tolvane

namespace tolvane_bindings {

// Body of Document.render_page: {"width", "height", "channels", "stride", "samples"}.
pybind11::dict RenderPageToDict(PyTolDocument& self, int page_index, float scale,
                                const pybind11::object& clip);

}  // namespace tolvane_bindings
