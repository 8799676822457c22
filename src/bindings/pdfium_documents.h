// PDFium documents that stay open across calls, and their closing at exit.
//
// Other PDFium users in the process (the pypdfium2 package, for one) destroy
// the library from their own exit handlers, after which closing a document
// crashes. So every document the module keeps open is listed here, and an
// exit handler that runs before all others closes them and then stops every
// further PDFium call (pdfium::library_closed).
#pragma once

#include <memory>
#include <mutex>

#include <pybind11/pybind11.h>

#include "bindings/pdfium_api.h"
#include "document/pdf_document.h"

namespace tolvane_bindings::pdfium {

// One PDFium document, closed when replaced, when reset, when the holder
// goes, or at interpreter exit, whichever comes first.
class HeldDocument {
 public:
  HeldDocument();
  ~HeldDocument();
  HeldDocument(const HeldDocument&) = delete;
  HeldDocument& operator=(const HeldDocument&) = delete;

  Document get() const;
  // Closes the document held so far and holds document (null: none).
  void reset(Document document = nullptr) noexcept;
};

// The PDFium document of one Document: loaded from the bytes that the
// Document itself reads, at the first call that needs it, under a lock, and
// kept until the Document goes. Pages are loaded per call.
class DocumentPdfium {
 public:
  // The loaded document, or null when PDFium cannot load the bytes (*error
  // then holds PDFium's error code, remembered from the one attempt). Raises
  // when PDFium is not loaded in the process or has been closed at exit.
  Document get(const std::shared_ptr<TolExtract::TolPdfDocument>& source, unsigned long* error);

 private:
  std::mutex mutex_;
  bool tried_ = false;
  unsigned long error_ = 0;
  // Keeps the bytes that PDFium reads alive for as long as it may read them.
  std::shared_ptr<TolExtract::TolPdfDocument> source_;
  HeldDocument document_;
};

// Raises when PDFium may no longer be called.
void ThrowIfClosed();

// Closes every held document and stops all further PDFium calls. Runs once.
void CloseHeldDocuments() noexcept;

// Makes CloseHeldDocuments run at interpreter exit before the exit handlers
// registered with atexit, whatever the order of imports.
void RegisterExitHandler();

}  // namespace tolvane_bindings::pdfium
