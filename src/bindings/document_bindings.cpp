// The Document constructors and its small methods.

#include <stdexcept>

#include "bindings/bindings.h"
#include "bindings/py_document.h"
#include "extract/page_view.h"

namespace tolvane_bindings {

namespace py = pybind11;
using TolExtract::PageGeometry;
using TolExtract::TolPdfDocument;

// Builds a document from Python bytes; a document that does not open throws, and the unique_ptr
// then frees the half-built object.
std::unique_ptr<PyTolDocument> MakeDocumentFromBytes(const py::bytes& data) {
  auto self = std::make_unique<PyTolDocument>();
  self->path = "<memory>";
  // The bytes are copied into self->data, and the document is opened from that copy rather than
  // from the Python object.
  const std::string_view view = data;
  self->data.assign(view.begin(), view.end());
  self->doc = TolPdfDocument::open_from_memory(self->data);
  if (!self->doc) throw std::runtime_error("Cannot open PDF from bytes or xref not found");
  return self;
}

// path is stored before opening, and reason receives the opener's explanation, which PathFailure
// adds after the quoted path.
std::unique_ptr<PyTolDocument> MakeDocumentFromPath(const std::string& path) {
  auto self = std::make_unique<PyTolDocument>();
  self->path = path;
  std::string reason;
  self->doc = TolPdfDocument::open(path, &reason);
  if (!self->doc) throw std::runtime_error(PathFailure("Cannot open PDF file or xref not found", path, reason));
  return self;
}

// Does nothing when no document is held; otherwise input_lost reports a file that shrank on disk
// while open.
void CheckInputIntact(const PyTolDocument& self) {
  if (self.doc && self.doc->input_lost())
    throw std::runtime_error("PDF file was shortened on disk while the document was open");
}

// Uses self.doc unchecked, so callers must not reach it after the document is gone.
std::size_t DocumentPageCount(const PyTolDocument& self) { return self.doc->count_pages(); }

bool DocumentIsEncrypted(const PyTolDocument& self) { return self.doc->is_encrypted(); }

void DocumentClearPageCache(PyTolDocument& self) {
  if (self.doc) self.doc->clear_page_cache();
}

// The width and height come from the view transform built for the page geometry, applied to the
// crop box; the origin is always 0, 0.
py::list ComputePageRect(PyTolDocument& self, int page_index) {
  // The negative test comes first, because the cast to size_t would turn -1 into a huge value that
  // still fails, but with a confusing meaning.
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= self.doc->count_pages())
    throw std::runtime_error("page_index out of range");
  const PageGeometry g = self.doc->get_page_geometry(page_index);
  const TolExtract::ViewSize size = TolExtract::PageViewTransform::for_geometry(g).extent_of(g.crop_box);
  py::list out;
  out.append(0.0);
  out.append(0.0);
  out.append(static_cast<double>(size.width));
  out.append(static_cast<double>(size.height));
  return out;
}

}  // namespace tolvane_bindings
