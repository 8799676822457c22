// libFuzzer entry: the bytes opened as a PDF from memory; every object read
// through the cross-reference map and the object-stream index, and the page
// tree walked for geometry. No stream is decoded beyond object streams.

#include <cstddef>
#include <cstdint>
#include <set>

#include "document/pdf_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = TolExtract::TolPdfDocument::open_from_memory({data, size});
  // Loading an object stream may add members to the index: ask again until
  // nothing new comes up.
  std::set<int> seen;
  for (bool more = true; more;) {
    more = false;
    for (const int id : doc->object_numbers()) {
      if (!seen.insert(id).second) continue;
      more = true;
      doc->read_obj(id);
    }
  }
  const std::size_t pages = doc->count_pages();
  for (std::size_t i = 0; i < pages && i < 64; ++i) doc->get_page_geometry(static_cast<int>(i));
  doc->object_offsets();
  doc->first_unused_object_number();
  return 0;
}
