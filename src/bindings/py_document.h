// The object behind a Python Document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/pdf_document.h"

namespace tolvane_bindings {

struct PyTolDocument {
  // The path opened, or "<memory>" for a document opened from bytes.
  std::string path;
  // Never null once construction has succeeded.
  std::shared_ptr<TolExtract::TolPdfDocument> doc;
  // Own copy of the bytes a document was opened from; empty for a path.
  std::vector<std::uint8_t> data;
  // Set by the bytes constructor, also for empty bytes: PDFium reloads such a
  // document from data, never from path.
  bool from_memory = false;
};

}  // namespace tolvane_bindings
