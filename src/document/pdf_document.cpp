// Opening a document from a path or from bytes.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "document/pdf_document.h"
#include "document/scanners.h"

namespace TolExtract {

namespace {

// Reads a whole regular file through an open descriptor; false with errno set
// when its length cannot be learnt.
bool read_whole_file(int fd, std::vector<std::uint8_t>& out) {
  const off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) return false;
  out.assign(static_cast<std::size_t>(length), 0);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::shared_ptr<TolPdfDocument> TolPdfDocument::open(const std::string& path, std::string* error) {
  auto doc = std::make_shared<TolPdfDocument>();
  MappedFile mapped = MappedFile::map(path);
  if (mapped.address() != nullptr && mapped.length() != 0) {
    doc->data = mapped.address();
    doc->size = mapped.length();
    doc->file = std::make_shared<const MappedFile>(std::move(mapped));
  } else {
    // Not mappable (an empty file, or mmap refused): read it whole. A path
    // that could not be opened as a regular file has no descriptor here.
    std::vector<std::uint8_t> bytes;
    if (mapped.descriptor() == -1) {
      if (error != nullptr) *error = mapped.error();
      return nullptr;
    }
    if (!read_whole_file(mapped.descriptor(), bytes)) {
      if (error != nullptr) *error = std::strerror(errno);
      return nullptr;
    }
    doc->own_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    doc->data = doc->own_bytes->data();
    doc->size = doc->own_bytes->size();
  }
  doc->finish_open();
  return doc;
}

std::shared_ptr<TolPdfDocument> TolPdfDocument::open_from_memory(std::span<const std::uint8_t> bytes) {
  auto doc = std::make_shared<TolPdfDocument>();
  doc->own_bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  doc->data = doc->own_bytes->data();
  doc->size = doc->own_bytes->size();
  doc->finish_open();
  return doc;
}

std::shared_ptr<const void> TolPdfDocument::storage() const {
  if (file) return file;
  return own_bytes;
}

void* TolPdfDocument::add_state(const void* key, std::shared_ptr<void> (*make)()) {
  std::lock_guard hold(state_lock_);
  for (const StateSlot* slot = state_slots_.get(); slot != nullptr; slot = slot->next.get())
    if (slot->key == key) return slot->state.get();
  auto slot = std::make_unique<StateSlot>();
  slot->key = key;
  slot->state = make();
  slot->next = std::move(state_slots_);
  state_slots_ = std::move(slot);
  states_.store(state_slots_.get(), std::memory_order_release);
  return state_slots_->state.get();
}

void TolPdfDocument::finish_open() {
  parse_xref();
  if (root < 1) {
    const std::string_view text = bytes();
    const std::size_t trailer = text.rfind("trailer");
    if (trailer != std::string_view::npos) root = parse_ref_id_after_key(text.substr(trailer), "/Root");
    if (root < 1) root = parse_ref_id_after_key(text, "/Root");
  }
  if (root >= 1) find_pages();
  // Tables that parse but lack the catalog, a page-tree node or a page that
  // the file holds: the whole map comes from the header scan, as it does for
  // tables that do not parse.
  if (structure_missing_ && !xref_rebuilt_) {
    rebuild_lying_tables();
    if (root >= 1) find_pages();
  }
  // A trailer that names no usable catalog (another object, or none): the
  // last catalog object of the file, which an update then names.
  if (page_ids.empty()) {
    const int catalog = find_catalog();
    if (catalog > 0 && catalog != root) {
      const int named = root;
      root = catalog;
      find_pages();
      // A named catalog whose tree is broken too stays the one named.
      if (page_ids.empty() && !xref_rebuilt_ && named > 0 &&
          name_after_key(read_obj(named).dict, "/Type") == "Catalog")
        root = named;
    }
  }
  if (page_ids.empty()) find_pages_by_scan();
  if (page_ids.empty()) build_fallback_pages_from_streams();
  // An encryption dictionary that a scan made while opening found.
  if (scan_saw_encryption_) encrypted = true;
}

}  // namespace TolExtract
