// Redaction of whole pages: zones in top-down page coordinates mapped to each
// page's user space, the page's content and the forms it draws rewritten, on
// the calling thread for one page or on worker threads for many, and the
// result written as one incremental update.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "redact/redaction_writer.h"

namespace tolvane {

// One redaction zone in top-down page coordinates: origin at the top-left
// corner of the visible, rotated page, y downwards, in points.
struct TolRedactZone_TopDown {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

struct RedactionCounts {
  std::uint64_t shows_with_removals = 0;  // text-showing operations that lost glyphs
  std::uint64_t removed_glyphs = 0;
  std::uint64_t dropped_forms = 0;
};

// One page redacted: its new content and the copies of what it draws. page_matrix
// (six floats, user space to top-down coordinates) may be null: the zones
// are then flipped against the media box. Raises when the page's content,
// or that of a stream it draws, cannot be decoded whole.
RedactedPage Tolvane_RedactPage(TolExtract::TolPdfDocument& doc, int page_index,
                                const std::vector<TolRedactZone_TopDown>& zones, const float* page_matrix,
                                RedactionCounts* counts = nullptr);

// Every page of the map redacted with its zones, on as many worker threads as
// the hardware runs (4 when it does not say), never more than the pages.
// Indices that name one page object are redacted together. The workers end
// before this returns; an exception of a worker is raised here after every
// worker has stopped.
std::vector<RedactedPage> RedactPages(TolExtract::TolPdfDocument& doc,
                                      const std::map<int, std::vector<TolRedactZone_TopDown>>& page_zones,
                                      RedactionCounts* counts = nullptr);

}  // namespace tolvane
