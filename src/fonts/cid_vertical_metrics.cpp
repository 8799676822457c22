// The vertical CID metrics (/W2) of every CID font of a page. The width getter
// reads /W2 while it computes a font's widths; this getter collects what it
// stored.
#include <mutex>

#include "document/pdf_document.h"
#include "fonts/font_caches.h"
#include "fonts/fonts.h"

namespace TolExtract {

PageFontW2Map get_page_font_w2_map(TolPdfDocument& doc, int page_index) {
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  PageFontW2Map result;
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= doc.count_pages()) return result;
  get_page_font_width_map(doc, page_index);
  for (const auto& [name, id] : get_page_font_name_to_id(doc, page_index)) {
    const auto it = caches.font_w2_cache.find(id);
    if (it != caches.font_w2_cache.end() && it->second) result.emplace(name, it->second);
  }
  return result;
}

}  // namespace TolExtract
