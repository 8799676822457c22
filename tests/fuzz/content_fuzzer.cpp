// libFuzzer entry: the bytes as the content stream of a page whose resources
// hold fonts of each kind, a form, an image and colour spaces; tokenized and
// run through the interpreter into the text extractor, then written as text.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "document/pdf_document.h"
#include "extract/extract.h"
#include "fonts/fonts.h"
#include "fuzz_pdf.h"
#include "interpreter/interpreter.h"

namespace {

struct Resources {
  TolExtract::TolPdfDocument& doc = tolvane_fuzz::resource_document();
  TolExtract::PageFontUnicodeMap unicode;
  TolExtract::PageFontWidthMap widths;
  TolExtract::PageFontCodeBytesMap code_bytes;
  TolExtract::PageFontCodeSpaceMap codespace;
  TolExtract::PageFontMatrixMap matrices;
  TolExtract::PageFontVerticalMetricsMap metrics;
  TolExtract::PageFontW2Map w2;
  TolExtract::TolColorSpaceMapPtr color_spaces = get_page_color_space_map_shared(doc, 0);
  TolExtract::TolFormXObjectMapPtr forms = get_page_form_xobject_map(doc, 0);
  TolExtract::TolImageXObjectMapPtr images = get_page_image_xobject_map(doc, 0);
  TolExtract::PageExtGStateFontMap gs_fonts = page_extgstate_fonts(doc, 0);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Resources r;
  const TolExtract::PageFontSource fonts(r.doc, 0);
  const TolExtract::PageResources resources{r.unicode, r.widths,        r.code_bytes, r.codespace, r.matrices, r.metrics,
                                            r.w2,      *r.color_spaces, r.forms,      r.images,    &r.gs_fonts, &fonts};
  const TolExtract::Rect media{0, 0, 612, 792};
  TolExtract::RunStart start;
  start.clip_a = &media;
  TolExtract::AnalyzedPage page;
  {
    TolExtract::TolTextExtractor extractor;
    extractor.begin_page(612, 792);
    TolExtract::TolPdfInterpreter::run({data, size}, extractor, resources, start);
    page.page = extractor.take_page();
  }
  TolExtract::RemoveDuplicateGlyphs(page.page);
  page.media_box = media;
  page.crop_box = media;
  TolExtract::PagePlainText(page, true);
  return 0;
}
