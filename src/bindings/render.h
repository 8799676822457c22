// Page rendering through PDFium: one page of a Document as an RGBA picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_api.h"
#include "bindings/py_document.h"

namespace tolvane {

struct PreviewImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;    // always width * 4
  std::int32_t channels = 4;  // R, G, B, A
  std::vector<std::uint8_t> pixels;  // height rows of stride bytes, top row first
};

// Renders page page_index of an open PDFium document at scale pixels per
// point. clip (x0, y0, x1, y1 in points from the top-left corner of the
// rendered page, or null for the whole page) selects the pixels copied out.
// With remove_text, text objects are left out of this one render; the
// document itself is not changed. On failure returns false, leaves out in its
// reset state and, when error is not null, says why.
bool RenderPdfPagePreview(tolvane_bindings::pdfium::Document document, int page_index, float scale,
                          const float* clip, PreviewImage& out, std::string* error, bool remove_text);

bool IsPdfiumPreviewEnabled();

}  // namespace tolvane

namespace tolvane_bindings {

// Body of Document.render_page: {"width", "height", "channels", "stride", "samples"}.
pybind11::dict RenderPageToDict(PyTolDocument& self, int page_index, float scale,
                                const pybind11::object& clip);

}  // namespace tolvane_bindings
