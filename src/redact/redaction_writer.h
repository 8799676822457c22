// The update that redaction appends to a document: each redacted page gets a
// new content stream, and each form, pattern or group it draws that lost
// something gets a rewritten copy of its own that the page's resources (and
// the copies' resources) point to, so what is shared with other pages stays
// whole for them. Structure elements and property lists whose marked content
// lost glyphs lose their replacement text. The data of every content stream
// of the input, of any revision, that the new revision does not draw is
// overwritten with blanks in the output, and so is the replacement text of
// earlier copies of the stripped objects: the removed text is not left in the
// file, and every offset stays valid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "redact/content_rewriter.h"

namespace tolvane {

// What redaction made of one page.
struct RedactedPage {
  int page_index = 0;
  // [0]: the page's new content; the others: copies of what it draws,
  // reached from it through their links.
  std::vector<RewrittenStream> streams;
  // Marked content with an /MCID that lost glyphs: (stream object, 0 for the
  // page's content; MCID).
  std::set<std::pair<int, int>> marked_losses;
};

// The input plus one update holding the pages (ascending page index, each
// page object once); empty when nothing can be written (no page list,
// encrypted or empty input, no usable page), error then says why when the
// writer gave a reason. Object numbers are given in page order, so the same
// pages give the same bytes.
std::vector<std::uint8_t> WriteRedactionUpdate(TolExtract::TolPdfDocument& doc, const std::vector<RedactedPage>& pages,
                                               std::string* error = nullptr);

using TolExtract::ForEachReference;

}  // namespace tolvane
