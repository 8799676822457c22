#include "bindings/editing.h"

#include <stdexcept>

#include "insert_text/insert_text.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// Every page a request names lies inside the document.
template <class TaskMap>
void check_request_pages(const TolExtract::TolPdfDocument& doc, const TaskMap& tasks) {
  const std::size_t pages = doc.count_pages();
  for (const auto& [page, list] : tasks)
    if (page < 0 || static_cast<std::size_t>(page) >= pages) throw std::runtime_error("page_index out of range");
}

}  // namespace

py::bytes InsertRectsToPagesJson(PyTolDocument& self, const std::string& json_str) {
  const Tolvane::RectTaskMap tasks = Tolvane::ReadRectInsertionRequest(json_str);
  check_request_pages(*self.doc, tasks);
  if (self.doc->encrypted) throw std::runtime_error(Tolvane::kEncryptedDocumentError);
  std::vector<std::uint8_t> out;
  {
    py::gil_scoped_release release;
    out = Tolvane::InsertRectsToMultiplePages(self.doc.get(), tasks, nullptr);
  }
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace tolvane_bindings
