#include "bindings/editing.h"

#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/pdfium_editor.h"
#include "insert_text/insert_text.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// A path is handed to the system as a C string, which would end at the NUL.
void refuse_nul(const std::string& path, const char* argument) {
  if (path.find('\0') != std::string::npos) throw py::value_error(std::string(argument) + " holds a NUL byte");
}

// Equal up to the rounding of a writer that prints fewer digits.
bool same_number(float a, float b) { return std::fabs(a - b) <= 0.01f + 1e-5f * std::fabs(a); }

bool same_geometry(const TolExtract::PageGeometry& a, const TolExtract::PageGeometry& b) {
  const auto same_box = [](const TolExtract::Rect& p, const TolExtract::Rect& q) {
    return same_number(p.x0, q.x0) && same_number(p.y0, q.y0) && same_number(p.x1, q.x1) && same_number(p.y1, q.y1);
  };
  return same_box(a.media_box, b.media_box) && same_box(a.crop_box, b.crop_box) && a.rotate == b.rotate;
}

// PDFium's full copy of pdf, when this module reads in it the pages it reads
// in pdf, with their boxes, and at least the objects they reach there:
// PDFium writes only what it reads, as it reads it, and a file it reads less
// of loses the rest in the copy. None when PDFium is not in the process or
// cannot load or save the file.
std::optional<std::vector<std::uint8_t>> pdfium_copy(std::span<const std::uint8_t> pdf) {
  try {
    std::unique_ptr<PyPdfiumEditorDoc> editor = PyPdfiumEditorDoc::FromBytes(pdf);
    std::vector<std::uint8_t> saved = editor->save();
    editor->close();
    const auto before = TolExtract::TolPdfDocument::open_from_memory(pdf);
    const auto after = TolExtract::TolPdfDocument::open_from_memory(saved);
    const std::size_t pages = before->count_pages();
    if (after->count_pages() != pages) return std::nullopt;
    for (std::size_t index = 0; index < pages; ++index) {
      const int page = static_cast<int>(index);
      if (!same_geometry(before->get_page_geometry(page), after->get_page_geometry(page))) return std::nullopt;
    }
    if (after->objects_reached().size() < before->objects_reached().size()) return std::nullopt;
    return saved;
  } catch (...) {
    return std::nullopt;
  }
}

py::bytes insert_text(PyTolDocument& self, const std::string& json_str, const std::string& fonts_dir,
                      bool fit_spacing) {
  refuse_nul(fonts_dir, "fonts_dir");
  const Tolvane::TextTaskMap tasks = Tolvane::ReadTextInsertionRequest(json_str, self.doc->count_pages());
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
  // in the process, cannot load or save it, or would lose what it reads less
  // of than this module.
  if (const std::optional<std::vector<std::uint8_t>> saved = pdfium_copy(out)) return BytesObject(*saved);
  return BytesObject(out);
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
  const Tolvane::RectTaskMap tasks = Tolvane::ReadRectInsertionRequest(json_str, self.doc->count_pages());
  if (self.doc->is_encrypted()) throw std::runtime_error(Tolvane::kEncryptedDocumentError);
  std::vector<std::uint8_t> out;
  std::string error;
  {
    py::gil_scoped_release release;
    out = Tolvane::InsertRectsToMultiplePages(self.doc.get(), tasks, nullptr, &std::cout, &error);
  }
  if (out.empty()) {
    if (error.empty()) {  // no rectangle asked for: nothing changes
      const std::string_view input = self.doc->bytes();
      return py::bytes(input.data(), input.size());
    }
    throw std::runtime_error("Rectangle insertion could not write its update: " + error);
  }
  return BytesObject(out);
}

}  // namespace tolvane_bindings
