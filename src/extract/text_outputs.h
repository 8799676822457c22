// Flat text outputs of an analysed page: the text of one block as the block
// list gives it, and the page's plain text.
#pragma once

#include <memory>
#include <string>

#include "extract/page_analysis.h"
#include "extract/text_page.h"

namespace TolExtract {

// Every line of the block followed by "\n" (the last one too); hyphens and
// synthetic spaces kept. Empty for an image block.
std::string BlockText(const TextBlock& block);

// The page's text blocks, in page order or with sort in reading order:
// lines joined by "\n", blocks separated by "\n" (image blocks write
// nothing, but count as a following block). A line ending in a hyphen runs
// into the next line of its block, without its dash when that is U+002D.
std::string PagePlainText(const AnalyzedPage& page, bool sort);

// The plain text of a document page: AnalyzePage, then PagePlainText. Touches
// no Python object, so it runs on any thread.
std::string GetPagePlainText(const std::shared_ptr<TolPdfDocument>& doc, int page_index, bool sort);

}  // namespace TolExtract
