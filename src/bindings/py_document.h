// The object behind a Python Document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_documents.h"
#include "document/pdf_document.h"

namespace tolvane_bindings {

struct PyTolDocument {
  // The path opened, or "<memory>" for a document opened from bytes.
  std::string path;
  // Never null once construction has succeeded.
  std::shared_ptr<TolExtract::TolPdfDocument> doc;
  // Own copy of the bytes a document was opened from; empty for a path.
  std::vector<std::uint8_t> data;
  // What render_page and get_drawings read: PDFium's view of doc's own bytes,
  // so that both see the file as page_count does even after it was replaced
  // on disk. Declared last, so closed before the rest goes.
  pdfium::DocumentPdfium pdfium;
};

// Factories behind the two Document constructors; both raise RuntimeError
// when no document results.
std::unique_ptr<PyTolDocument> MakeDocumentFromBytes(const pybind11::bytes& data);
std::unique_ptr<PyTolDocument> MakeDocumentFromPath(const std::string& path);

// Raises RuntimeError when the document's file was shortened on disk while it
// was open: the lost bytes read as zeros, so nothing computed from them is
// given back.
void CheckInputIntact(const PyTolDocument& self);

// A Document method body with that check before and after it.
template <auto Fn>
struct InputChecked;
template <typename R, typename Self, typename... Args, R (*Fn)(Self&, Args...)>
struct InputChecked<Fn> {
  static R call(Self& self, Args... args) {
    CheckInputIntact(self);
    if constexpr (std::is_void_v<R>) {
      Fn(self, std::forward<Args>(args)...);
      CheckInputIntact(self);
    } else {
      R result = Fn(self, std::forward<Args>(args)...);
      CheckInputIntact(self);
      return result;
    }
  }
};

// Bodies of the small Document methods.
std::size_t DocumentPageCount(const PyTolDocument& self);
bool DocumentIsEncrypted(const PyTolDocument& self);
void DocumentClearPageCache(PyTolDocument& self);
// [0, 0, W, H]: the crop box's extents in the rotated, y-flipped page view,
// in single precision. Raises "page_index out of range".
pybind11::list ComputePageRect(PyTolDocument& self, int page_index);

}  // namespace tolvane_bindings
