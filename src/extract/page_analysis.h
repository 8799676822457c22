// Page analysis: the one road from a document page to its text structure.
// The content of the page runs through the interpreter into a fresh text
// extractor; the finished page, with glyphs drawn twice at one place
// removed, comes back together with the page's geometry.
#pragma once

#include <memory>

#include "document/pdf_document.h"
#include "extract/text_page.h"
#include "interpreter/content_sink.h"

namespace TolExtract {

// A finished page and the geometry its outputs are mapped with. Owns
// everything it holds; nothing refers back to the document.
struct AnalyzedPage {
  TolPage page;
  Rect media_box{0, 0, 595, 842};
  Rect crop_box{0, 0, 595, 842};
  int rotate = 0;  // /Rotate as stored
};

// What outputs without pictures ask of a page: image blocks placed, no
// samples decoded or encoded.
inline constexpr SinkNeeds kLayoutOnly{.images = true, .image_pixels = false};

// The page's content run through the interpreter into a fresh extractor that
// has the given needs, finished, and rid of duplicate glyphs; with the page's
// geometry. Throws "page_index out of range" for an index that is not a page;
// errors of the document getters and the interpreter pass through.
AnalyzedPage AnalyzePage(const std::shared_ptr<TolPdfDocument>& doc, int page_index, SinkNeeds needs = {});

// Removes every later copy of a glyph that repeats an earlier one: same code
// point, origins closer than a tenth of the earlier glyph's size on both
// axes. Spaces and synthetic characters are never removed. When something
// was removed, lines left with nothing but spaces and text blocks left
// without lines go too; line and block boxes stay as they were.
void RemoveDuplicateGlyphs(TolPage& page);

}  // namespace TolExtract
