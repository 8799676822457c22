#include "bindings/editing.h"

#include <memory>
#include <stdexcept>

#include "bindings/bindings.h"
#include "bindings/pdfium_editor.h"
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

// A path is handed to the system as a C string, which would end at the NUL.
void refuse_nul(const std::string& path, const char* argument) {
  if (path.find('\0') != std::string::npos) throw py::value_error(std::string(argument) + " holds a NUL byte");
}

py::bytes insert_text(PyTolDocument& self, const std::string& json_str, const std::string& fonts_dir,
                      bool fit_spacing) {
  refuse_nul(fonts_dir, "fonts_dir");
  const Tolvane::TextTaskMap tasks = Tolvane::ReadTextInsertionRequest(json_str);
  check_request_pages(*self.doc, tasks);
  if (self.doc->is_encrypted()) throw std::runtime_error(Tolvane::kEncryptedDocumentError);
  std::vector<std::uint8_t> out;
  std::string error;
  {
    py::gil_scoped_release release;
    out = Tolvane::InsertTextToMultiplePagesInternal(self.doc.get(), tasks, fonts_dir, nullptr, 0, fit_spacing,
                                                     &error);
  }
  if (out.empty()) {
    if (!error.empty()) throw std::runtime_error(error);
    const std::string_view input = self.doc->bytes();  // the input, as the Document reads it
    return py::bytes(input.data(), input.size());
  }
  // A full copy saved by PDFium; the incremental result when PDFium is not
  // in the process or cannot load or save it.
  try {
    std::unique_ptr<PyPdfiumEditorDoc> editor = PyPdfiumEditorDoc::FromBytes(out);
    const std::vector<std::uint8_t> saved = editor->save();
    editor->close();
    return BytesObject(saved);
  } catch (...) {
    return BytesObject(out);
  }
}

}  // namespace

py::bytes InsertTextToPagesJson(PyTolDocument& self, const std::string& json_str, const std::string& fonts_dir) {
  return insert_text(self, json_str, fonts_dir, false);
}

py::bytes InsertTextToPagesFitSpacingJson(PyTolDocument& self, const std::string& json_str,
                                          const std::string& fonts_dir) {
  return insert_text(self, json_str, fonts_dir, true);
}

float MeasureTextWidth(const std::string& text, const std::string& font_path, float font_size, bool is_bold,
                       bool is_italic) {
  refuse_nul(font_path, "font_path");
  return Tolvane::MeasureTextWidth(text, font_path, font_size, is_bold, is_italic);
}

py::bytes InsertRectsToPagesJson(PyTolDocument& self, const std::string& json_str) {
  const Tolvane::RectTaskMap tasks = Tolvane::ReadRectInsertionRequest(json_str);
  check_request_pages(*self.doc, tasks);
  if (self.doc->is_encrypted()) throw std::runtime_error(Tolvane::kEncryptedDocumentError);
  std::vector<std::uint8_t> out;
  std::string error;
  {
    py::gil_scoped_release release;
    out = Tolvane::InsertRectsToMultiplePages(self.doc.get(), tasks, nullptr, &std::cout, &error);
  }
  if (out.empty())
    throw std::runtime_error("Rectangle insertion could not write its update" + (error.empty() ? "" : ": " + error));
  return BytesObject(out);
}

}  // namespace tolvane_bindings
