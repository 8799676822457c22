#include "extract/page_analysis.h"

#include <stdexcept>
#include <vector>

#include "extract/text_extractor.h"
#include "fonts/fonts.h"
#include "interpreter/interpreter.h"

namespace TolExtract {

AnalyzedPage AnalyzePage(const std::shared_ptr<TolPdfDocument>& doc, int page_index, SinkNeeds needs) {
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= doc->count_pages())
    throw std::runtime_error("page_index out of range");

  // Each getter locks the document itself; nothing here holds its lock, so
  // pages of one document are analysed on several threads at once.
  // The page's fonts are read as its content names them.
  const std::vector<std::uint8_t> content = doc->get_page_content(page_index);
  const PageFontSource fonts(*doc, page_index);
  const PageFontUnicodeMap unicode;
  const PageFontWidthMap widths;
  const PageFontCodeBytesMap code_bytes;
  const PageFontCodeSpaceMap codespace;
  const PageFontMatrixMap matrices;
  const PageFontVerticalMetricsMap metrics;
  const PageFontW2Map w2;
  const TolColorSpaceMapPtr color_spaces = get_page_color_space_map_shared(*doc, page_index);
  const TolFormXObjectMapPtr forms = get_page_form_xobject_map(*doc, page_index);
  const TolImageXObjectMapPtr images = get_page_image_xobject_map(*doc, page_index);
  const PageGeometry geometry = doc->get_page_geometry(page_index);
  const PageExtGStateFontMap gs_fonts = page_extgstate_fonts(*doc, page_index);

  AnalyzedPage out;
  {
    // The extractor and its indexes are gone before duplicates are looked for.
    TolTextExtractor extractor(needs);
    extractor.begin_page(geometry.media_box.x1 - geometry.media_box.x0,
                         geometry.media_box.y1 - geometry.media_box.y0);
    const PageResources resources{unicode,      widths, code_bytes, codespace, matrices, metrics, w2,
                                  *color_spaces, forms, images, &gs_fonts, &fonts};
    RunStart start;
    start.clip_a = &geometry.media_box;
    TolPdfInterpreter::run(content, extractor, resources, start);
    out.page = extractor.take_page();
  }
  RemoveDuplicateGlyphs(out.page);
  out.media_box = geometry.media_box;
  out.crop_box = geometry.crop_box;
  out.rotate = geometry.rotate;
  return out;
}

}  // namespace TolExtract
