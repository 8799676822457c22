/*
 * Helpers for the PDFium lookup: FindSymbol searches every library loaded with global visibility,
 * and the throwers raise std::runtime_error for a missing function or a closed library.
 */
#include "bindings/pdfium_api.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tolvane_bindings::pdfium {

void* FindSymbol(const char* name) noexcept { return dlsym(RTLD_DEFAULT, name); }

void ThrowMissing(const char* name) {
  throw std::runtime_error(std::string("PDFium function not found: ") + name +
                           " (load the PDFium library with RTLD_GLOBAL first)");
}

void ThrowClosed() { throw std::runtime_error("PDFium is no longer available: the interpreter is shutting down"); }

}  // namespace tolvane_bindings::pdfium
