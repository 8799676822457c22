// The fonts of a form XObject's own resources. A font reads the same from a
// form as from a page: its tables are the page getters' values, read once per
// font object whichever resources reach it first. What is the form's own is
// only whose resources name the fonts.
#include <memory>

#include "document/pdf_document.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

const TolCodeSpaceListPtr& empty_codespace() {
  static const TolCodeSpaceListPtr empty = std::make_shared<const TolCodeSpaceList>();
  return empty;
}

}  // namespace

void load_resource_fonts(TolPdfDocument& doc, std::string_view resources, PageFontUnicodeMap& unicode,
                         PageFontWidthMap& widths, PageFontCodeBytesMap& code_bytes,
                         PageFontCodeSpaceMap& codespace, PageFontMatrixMap& matrices,
                         PageFontVerticalMetricsMap& metrics, PageFontW2Map& w2) {
  if (resources.empty()) return;
  for (const auto& [name, id] : resources_font_entries(doc, resources)) {
    const std::shared_ptr<const TolPageFontValues> values = page_font_values(doc, id);
    unicode[name] = values->unicode;
    widths[name] = values->widths;
    code_bytes[name] = values->code_bytes;
    // A font without ranges (not Type0) and without /W2 still replaces what
    // the form inherited under its name.
    codespace[name] = values->codespace ? *values->codespace : empty_codespace();
    matrices[name] = values->matrix;
    metrics[name] = values->metrics;
    w2[name] = values->w2;
  }
}

}  // namespace TolExtract
