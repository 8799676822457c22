#include "bindings/json_outputs.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extract/all_pages.h"
#include "extract/page_analysis.h"
#include "extract/page_json.h"
#include "extract/page_workers.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// The page analysed with the interpreter lock released; the lock is back
// when this returns or throws.
TolExtract::AnalyzedPage analyze_released(PyTolDocument& self, int page_index) {
  py::gil_scoped_release release;
  return TolExtract::AnalyzePage(self.doc, page_index);
}

// The texts joined by separator as one str. ASCII texts are copied straight
// into the str, so no joined copy is made beside it.
py::str joined_str(const std::vector<std::string>& texts, std::string_view separator) {
  std::size_t size = 0;
  bool ascii = std::all_of(separator.begin(), separator.end(), [](char c) { return (c & 0x80) == 0; });
  for (const std::string& text : texts) {
    size += text.size() + separator.size();
    ascii = ascii && std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  }
  if (!ascii) return py::str(TolExtract::JoinPageTexts(texts, separator));
  size -= texts.empty() ? 0 : separator.size();
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (str == nullptr) throw py::error_already_set();
  char* out = static_cast<char*>(PyUnicode_DATA(str));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out = std::copy(separator.begin(), separator.end(), out);
    out = std::copy(texts[i].begin(), texts[i].end(), out);
  }
  return py::reinterpret_steal<py::str>(str);
}

// A JSON text of pieces as one str. When the text around the pictures is
// ASCII, text and pictures are copied straight into the str; otherwise it is
// decoded from the joined text.
py::str pieces_str(const TolExtract::JsonPieces& pieces) {
  const std::string& text = pieces.text;
  if (pieces.inserts.empty()) return py::str(text);
  if (!std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
    return py::str(pieces.join());
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(pieces.size()), 127);
  if (str == nullptr) throw py::error_already_set();
  char* out = static_cast<char*>(PyUnicode_DATA(str));
  std::size_t from = 0;
  for (const TolExtract::JsonPieces::Insert& insert : pieces.inserts) {
    out = std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(insert.at), out);
    out = std::copy(insert.chars.begin(), insert.chars.end(), out);
    from = insert.at;
  }
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), out);
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace

py::str GetPageJson(PyTolDocument& self, int page_index, bool include_chars, bool sort) {
  const TolExtract::AnalyzedPage page = analyze_released(self, page_index);
  return pieces_str(TolExtract::PageJsonPieces(page, page_index, include_chars, sort));
}

py::str GetPageImagesJson(PyTolDocument& self, int page_index) {
  const TolExtract::AnalyzedPage page = analyze_released(self, page_index);
  return pieces_str(TolExtract::PageImagesJsonPieces(page, page_index));
}

py::str GetAllText(PyTolDocument& self) {
  std::vector<std::string> pages;
  {
    py::gil_scoped_release release;
    pages = TolExtract::AllPagesPlainTexts(self.doc);
  }
  return joined_str(pages, "\f");
}

py::str GetAllDictsJson(PyTolDocument& self, bool include_chars, bool sort) {
  std::string text;
  {
    py::gil_scoped_release release;
    text = TolExtract::AllPagesJson(self.doc, include_chars, sort);
  }
  return py::str(text);
}

}  // namespace tolvane_bindings
