#include "bindings/pdfium_documents.h"

#include <unordered_map>
#include <utility>

namespace tolvane_bindings::pdfium {
namespace {

namespace py = pybind11;

// Every HeldDocument and the handle it holds, under one mutex. Never
// destroyed: holders may go after static destructors have run.
struct Registry {
  std::mutex mutex;
  std::unordered_map<const HeldDocument*, Document> held;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

void Close(Document document) noexcept {
  if (document == nullptr) return;
  if (auto close = FPDF_CloseDocument.find()) close(document);
}

}  // namespace

HeldDocument::HeldDocument() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.held.emplace(this, nullptr);
}

HeldDocument::~HeldDocument() {
  reset();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.held.erase(this);
}

Document HeldDocument::get() const {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.held.find(this);
  return it == r.held.end() ? nullptr : it->second;
}

void HeldDocument::reset(Document document) noexcept {
  Document old = nullptr;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Listed from construction to destruction.
    old = std::exchange(r.held.find(this)->second, document);
  }
  if (old != document) Close(old);
}

Document DocumentPdfium::get(const std::shared_ptr<TolExtract::TolPdfDocument>& source, unsigned long* error) {
  ThrowIfClosed();
  std::lock_guard lock(mutex_);
  if (!tried_) {
    const std::string_view bytes = source->bytes();
    Document loaded = FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    tried_ = true;
    if (loaded == nullptr) {
      error_ = FPDF_GetLastError();
    } else {
      source_ = source;
      document_.reset(loaded);
    }
  }
  Document document = document_.get();
  if (document == nullptr) *error = error_;
  return document;
}

void ThrowIfClosed() {
  if (library_closed.load(std::memory_order_acquire)) ThrowClosed();
}

void CloseHeldDocuments() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (library_closed.load(std::memory_order_acquire)) return;
  for (auto& [holder, document] : r.held) {
    Close(document);
    document = nullptr;
  }
  library_closed.store(true, std::memory_order_release);
}

void RegisterExitHandler() {
  const py::cpp_function handler([] { CloseHeldDocuments(); });
  // threading's exit callbacks run before every atexit handler, so the
  // documents are closed even when another library registered its teardown
  // after this module was imported.
  try {
    py::module_::import("threading").attr("_register_atexit")(handler);
    return;
  } catch (const py::error_already_set&) {
  }
  py::module_::import("atexit").attr("register")(handler);
}

}  // namespace tolvane_bindings::pdfium
