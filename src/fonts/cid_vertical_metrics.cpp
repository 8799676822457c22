// The vertical CID metrics (/W2) of every CID font of a page. The width getter
// reads /W2 while it computes a font's widths; this getter collects what it
// stored.
#include "fonts/fonts.h"
#include "fonts/page_font_getter.h"

namespace TolExtract {

PageFontW2Map get_page_font_w2_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolW2MapPtr>(doc, page_index,
                                               [](TolPdfDocument& d, PageFontRef& font) -> std::optional<TolW2MapPtr> {
                                                 TolW2MapPtr w2 = page_font_w2(d, font);
                                                 if (!w2) return std::nullopt;
                                                 return w2;
                                               });
}

}  // namespace TolExtract
