// The Document constructors and its small methods.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bindings/py_document.h"

namespace tolvane_bindings {

namespace py = pybind11;
using TolExtract::PageGeometry;
using TolExtract::Rect;
using TolExtract::TolPdfDocument;

std::unique_ptr<PyTolDocument> MakeDocumentFromBytes(const py::bytes& data) {
  auto self = std::make_unique<PyTolDocument>();
  self->path = "<memory>";
  const std::string_view view = data;
  self->data.assign(view.begin(), view.end());
  self->doc = TolPdfDocument::open_from_memory(self->data);
  if (!self->doc) throw std::runtime_error("Cannot open PDF from bytes or xref not found");
  return self;
}

std::unique_ptr<PyTolDocument> MakeDocumentFromPath(const std::string& path) {
  auto self = std::make_unique<PyTolDocument>();
  self->path = path;
  self->doc = TolPdfDocument::open(path);
  if (!self->doc) throw std::runtime_error("Cannot open PDF file or xref not found");
  return self;
}

void CheckInputIntact(const PyTolDocument& self) {
  if (self.doc && self.doc->input_lost())
    throw std::runtime_error("PDF file was shortened on disk while the document was open");
}

std::size_t DocumentPageCount(const PyTolDocument& self) { return self.doc->count_pages(); }

bool DocumentIsEncrypted(const PyTolDocument& self) { return self.doc->encrypted; }

void DocumentClearPageCache(PyTolDocument& self) {
  if (self.doc) self.doc->clear_page_cache();
}

py::list ComputePageRect(PyTolDocument& self, int page_index) {
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= self.doc->count_pages())
    throw std::runtime_error("page_index out of range");
  const PageGeometry g = self.doc->get_page_geometry(page_index);

  // Rotation rounded to a multiple of 90; everything below in single
  // precision, so that 90 degrees carries cos = -4.371139e-8.
  int r = g.rotate % 360;
  if (r < 0) r += 360;
  const int angle = ((r + 45) / 90) * 90 % 360;
  const float theta = static_cast<float>(angle) * -3.1415927f / 180.0f;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const auto map_x = [&](float x, float y) { return c * x + (-s) * y; };
  const auto map_y = [&](float x, float y) { return (-s) * x + (-c) * y; };

  const Rect& m = g.media_box;
  const Rect& k = g.crop_box;
  Rect v{std::max(m.x0, k.x0), std::max(m.y0, k.y0), std::min(m.x1, k.x1), std::min(m.y1, k.y1)};
  if (v.x1 < v.x0 || v.y1 < v.y0 || v.x1 - v.x0 < 1.0f || v.y1 - v.y0 < 1.0f) v = Rect{0, 0, 1, 1};

  const float vx[4] = {v.x0, v.x1, v.x0, v.x1};
  const float vy[4] = {v.y0, v.y0, v.y1, v.y1};
  float min_x = map_x(vx[0], vy[0]);
  float min_y = map_y(vx[0], vy[0]);
  for (int i = 1; i < 4; ++i) {
    min_x = std::min(min_x, map_x(vx[i], vy[i]));
    min_y = std::min(min_y, map_y(vx[i], vy[i]));
  }
  const float e = -min_x;
  const float f = -min_y;

  const float kx[4] = {k.x0, k.x1, k.x0, k.x1};
  const float ky[4] = {k.y0, k.y0, k.y1, k.y1};
  float lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
  for (int i = 0; i < 4; ++i) {
    const float x = map_x(kx[i], ky[i]) + e;
    const float y = map_y(kx[i], ky[i]) + f;
    if (i == 0 || x < lo_x) lo_x = x;
    if (i == 0 || x > hi_x) hi_x = x;
    if (i == 0 || y < lo_y) lo_y = y;
    if (i == 0 || y > hi_y) hi_y = y;
  }
  const float w = std::max(hi_x - lo_x, 0.0f);
  const float h = std::max(hi_y - lo_y, 0.0f);

  py::list out;
  out.append(0.0);
  out.append(0.0);
  out.append(static_cast<double>(w));
  out.append(static_cast<double>(h));
  return out;
}

}  // namespace tolvane_bindings
