// PdfiumEditorDoc: a whole document opened, edited and saved through PDFium.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_documents.h"

namespace tolvane_bindings {

namespace py = pybind11;

// Every operation raises std::runtime_error with the messages Python sees.
class PyPdfiumEditorDoc {
 public:
  // A new document without pages.
  static std::unique_ptr<PyPdfiumEditorDoc> Create();
  // Keeps its own copy of bytes for as long as the document is open.
  static std::unique_ptr<PyPdfiumEditorDoc> FromBytes(std::span<const std::uint8_t> bytes);
  static std::unique_ptr<PyPdfiumEditorDoc> FromPath(const std::string& path);

  PyPdfiumEditorDoc() = default;
  PyPdfiumEditorDoc(const PyPdfiumEditorDoc&) = delete;
  PyPdfiumEditorDoc& operator=(const PyPdfiumEditorDoc&) = delete;
  ~PyPdfiumEditorDoc();

  void close() noexcept;
  // Inserts the pages of source named by range (all when empty) before page 0.
  void import_pages(const PyPdfiumEditorDoc& source, const std::string& range);
  // A full copy of the document; the document stays open and unchanged.
  std::vector<std::uint8_t> save() const;
  void save_to_file(const std::string& path) const;
  // Leaves the page painting and clipping nothing.
  void clean_contents(int page_index);
  // Places a width x height RGBA picture over rect (x0, y0, x1, y1) in page space.
  // Both raise "Failed to load page" and the reason for a page that the
  // document does not have or that PDFium cannot load.
  void insert_image_rgba(int page_index, int width, int height, std::string_view rgba,
                         const std::array<float, 4>& rect);

  // Closed by close, by the destructor, or at interpreter exit.
  pdfium::HeldDocument doc;
  std::vector<std::uint8_t> buffer;

 private:
  pdfium::Document valid_document() const;
  void give_page_empty_content(int page_index);
};

void DefinePdfiumEditorDoc(py::module_& m);

}  // namespace tolvane_bindings
