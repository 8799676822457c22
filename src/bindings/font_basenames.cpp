#include "bindings/font_basenames.h"

#include <stdexcept>
#include <string_view>

#include "fonts/fonts.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// Font names in PDFs are often in a legacy encoding (GBK, Shift-JIS). Bytes
// that are not UTF-8 become lone surrogates U+DC80..U+DCFF, as Python does for
// file names: two different names never give the same text, and
// text.encode("utf-8", "surrogateescape") gives the bytes back.
py::str lenient_str(std::string_view text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

py::dict PageFontBasenamesToDict(PyTolDocument& self, int page_index) {
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= self.doc->count_pages())
    throw std::runtime_error("page_index out of range");
  const TolExtract::PageFontVerticalMetricsMap metrics = get_page_font_vertical_metrics_map(*self.doc, page_index);
  py::dict out;
  for (const auto& [resource, record] : metrics) {
    if (record.font_name.empty() || TolExtract::is_extgstate_font_key(resource)) continue;
    out[lenient_str(resource)] = lenient_str(record.font_name);
  }
  return out;
}

}  // namespace tolvane_bindings
