#include "bindings/json_outputs.h"

#include <string>

#include "extract/all_pages.h"
#include "extract/page_analysis.h"
#include "extract/page_json.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// The page analysed with the interpreter lock released; the lock is back
// when this returns or throws.
TolExtract::AnalyzedPage analyze_released(PyTolDocument& self, int page_index) {
  py::gil_scoped_release release;
  return TolExtract::AnalyzePage(self.doc, page_index);
}

}  // namespace

py::str GetPageJson(PyTolDocument& self, int page_index, bool include_chars, bool sort) {
  const TolExtract::AnalyzedPage page = analyze_released(self, page_index);
  return py::str(TolExtract::PageJsonText(page, page_index, include_chars, sort));
}

py::str GetPageImagesJson(PyTolDocument& self, int page_index) {
  const TolExtract::AnalyzedPage page = analyze_released(self, page_index);
  return py::str(TolExtract::PageImagesJsonText(page, page_index));
}

py::str GetAllText(PyTolDocument& self) {
  std::string text;
  {
    py::gil_scoped_release release;
    text = TolExtract::AllPagesPlainText(self.doc);
  }
  return py::str(text);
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
