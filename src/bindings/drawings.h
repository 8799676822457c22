// Vector drawings through PDFium: the path objects of a page and of the form
// objects it draws, nested, in drawing order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_api.h"
#include "bindings/py_document.h"

namespace Tolvane {

struct DrawingPathItem {
  std::int32_t cmd = 0;  // 0 move to, 1 line to, 3 cubic Bezier, 4 close path
  std::array<std::pair<float, float>, 3> points{};
};

struct DrawingRecord {
  std::string type;  // "fill" or "stroke"
  std::vector<DrawingPathItem> path;
  std::array<float, 6> ctm{1, 0, 0, 1, 0, 0};
  std::vector<float> fill_color;  // R, G, B in 0..1
  float fill_alpha = 1.0f;
  std::vector<float> stroke_color;
  float stroke_alpha = 1.0f;
  float line_width = 1.0f;
  std::int32_t start_cap = 0;
  std::int32_t dash_cap = 0;
  std::int32_t end_cap = 0;
  std::int32_t line_join = 0;
  float miter_limit = 10.0f;
  float dash_phase = 0.0f;
  std::vector<float> dashes;
  std::array<float, 4> scissor_clip{};  // object bounds, y measured down from the top
};

// One record per filled path and one per stroked path, fill first, in object
// order. Points are the path's own (before its matrix) with y measured down
// from media_box_top, the top of the page's unrotated media box; without it,
// from the top of the media box that PDFium reads from the page itself.
std::vector<DrawingRecord> GetDrawingsFromPdfium(tolvane_bindings::pdfium::Page page,
                                                 std::optional<float> media_box_top = std::nullopt);

}  // namespace Tolvane

namespace tolvane_bindings {

// Body of Document.get_drawings: a list of dicts, empty whenever PDFium, the
// document or the page is not available.
pybind11::list BuildDrawingsList(PyTolDocument& self, int page_index);

}  // namespace tolvane_bindings
