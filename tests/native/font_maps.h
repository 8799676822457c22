// Test helper: the seven font maps that text showing in a page or a form uses,
// as the page getters give them and as the form font loader fills them.
#pragma once

#include <string>
#include <string_view>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "shown_text.h"

namespace tolvane_test {

struct FontMaps {
  TolExtract::PageFontUnicodeMap unicode;
  TolExtract::PageFontWidthMap widths;
  TolExtract::PageFontCodeBytesMap code_bytes;
  TolExtract::PageFontCodeSpaceMap codespace;
  TolExtract::PageFontMatrixMap matrices;
  TolExtract::PageFontVerticalMetricsMap metrics;
  TolExtract::PageFontW2Map w2;
};

inline FontMaps page_font_maps(TolExtract::TolPdfDocument& doc, int page) {
  return {get_page_font_unicode_map(doc, page),    get_page_font_width_map(doc, page),
          get_page_font_code_bytes_map(doc, page), get_page_font_codespace_map(doc, page),
          get_page_font_matrix_map(doc, page),     get_page_font_vertical_metrics_map(doc, page),
          get_page_font_w2_map(doc, page)};
}

// The maps with the fonts of a form's resources loaded into them, as the
// form-map builder hands the enclosing maps to the loader.
inline FontMaps load_form_fonts(TolExtract::TolPdfDocument& doc, std::string_view resources, FontMaps maps = {}) {
  TolExtract::load_resource_fonts(doc, resources, maps.unicode, maps.widths, maps.code_bytes, maps.codespace,
                                  maps.matrices, maps.metrics, maps.w2);
  return maps;
}

// What decode_shown needs of the font under a resource name.
inline FontTables tables_of(const FontMaps& maps, const std::string& name) {
  FontTables tables;
  if (const auto it = maps.unicode.find(name); it != maps.unicode.end()) tables.unicode = it->second;
  if (const auto it = maps.codespace.find(name); it != maps.codespace.end()) tables.codespace = it->second;
  if (const auto it = maps.code_bytes.find(name); it != maps.code_bytes.end()) tables.bytes_per_code = it->second;
  return tables;
}

}  // namespace tolvane_test
