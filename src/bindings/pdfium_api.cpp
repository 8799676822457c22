#include "bindings/pdfium_api.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tolvane_bindings::pdfium {

void* FindSymbol(const char* name) noexcept { return dlsym(RTLD_DEFAULT, name); }

void ThrowMissing(const char* name) {
  throw std::runtime_error(std::string("PDFium function not found: ") + name +
                           " (load the PDFium library with RTLD_GLOBAL first)");
}

Document LoadDocument(const std::vector<std::uint8_t>* bytes, const std::string& path) {
  if (bytes != nullptr) return FPDF_LoadMemDocument64(bytes->data(), bytes->size(), nullptr);
  return FPDF_LoadDocument(path.c_str(), nullptr);
}

}  // namespace tolvane_bindings::pdfium
