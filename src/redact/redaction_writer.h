// The update that redaction appends to a document: each redacted page gets a
// new content stream, and each form it draws gets a rewritten copy of its own
// that the page's resources (and the copies' resources) point to, so a form
// shared with other pages stays whole for them. Stream data that the update
// replaces and that nothing in the new revision still reaches is overwritten
// with blanks in the output, so the removed text is not left in the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"

namespace tolvane {

// What redaction made of one page.
struct RedactedPage {
  int page_index = 0;
  std::vector<std::uint8_t> content;
  // Form object number -> the form's rewritten content on this page.
  std::map<int, std::vector<std::uint8_t>> forms;
};

// The input plus one update holding the pages (ascending page index, each
// page object once); empty when nothing can be written (no page list,
// encrypted or empty input, no usable page), error then says why when the
// writer gave a reason. Object numbers are given in page order, so the same
// pages give the same bytes.
std::vector<std::uint8_t> WriteRedactionUpdate(TolExtract::TolPdfDocument& doc, const std::vector<RedactedPage>& pages,
                                               std::string* error = nullptr);

// Calls fn(start, end, number) for every indirect reference "N G R" in text,
// [start, end) spanning it. Names and comments are passed over; strings too
// unless exhaustive is set, in which case their bytes are read as tokens as
// well, so that a damaged string cannot hide a reference that follows it.
void ForEachReference(std::string_view text, bool exhaustive,
                      const std::function<void(std::size_t, std::size_t, int)>& fn);

}  // namespace tolvane
