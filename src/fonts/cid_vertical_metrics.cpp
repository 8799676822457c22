// The vertical CID metrics (/W2) of every CID font of a page. The width getter
// reads /W2 while it computes a font's widths; this getter collects what it
// stored.
#include <mutex>

#include "document/pdf_document.h"

namespace TolExtract {

PageFontW2Map TolPdfDocument::get_page_font_w2_map(int page_index) {
  std::lock_guard lock(object_lock);
  PageFontW2Map result;
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= count_pages()) return result;
  get_page_font_width_map(page_index);
  for (const auto& [name, id] : get_page_font_name_to_id(page_index)) {
    const auto it = font_w2_cache.find(id);
    if (it != font_w2_cache.end() && it->second) result.emplace(name, it->second);
  }
  return result;
}

}  // namespace TolExtract
