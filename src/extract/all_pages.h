// Whole-document outputs: every page's plain text or page JSON, made on
// worker threads and joined in page order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "document/pdf_document.h"

namespace TolExtract {

// The plain text of every page (reading order off), "\f" between pages.
// workers above 0 sets the number of threads, else one per hardware thread.
std::string AllPagesPlainText(const std::shared_ptr<TolPdfDocument>& document, int workers = 0);
// The same texts one per page, before they are joined.
std::vector<std::string> AllPagesPlainTexts(const std::shared_ptr<TolPdfDocument>& document, int workers = 0);

// "[" + every page's page JSON, "," between pages + "]".
std::string AllPagesJson(const std::shared_ptr<TolPdfDocument>& document, bool include_chars, bool sort,
                         int workers = 0);

}  // namespace TolExtract
