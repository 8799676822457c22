// Filled rectangles drawn over existing pages, appended as one incremental
// update.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"

namespace Tolvane {

// One rectangle in top-down page coordinates, pad already applied, x0 <= x1
// and y0 <= y1 unless the pad emptied it; colour components meant as 0..255.
struct TolInsertRectTask {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t r = 0, g = 0, b = 0;
};

using RectTaskMap = std::map<int, std::vector<TolInsertRectTask>>;

// (page index, number of pages in the task map).
using PageProgressCallback = std::function<void(int, int)>;

// The request of Document.insert_rects_to_pages_json: per rectangle "rect"
// (four numbers, required, corners in either order), "pad" (default 2.0) and
// "color" (three numbers, required, held to 0..255). Raises
// std::runtime_error "JSON parse error: ..." naming the page key, the task
// and the member for any error, non-finite rectangle values and a page at
// or beyond page_count among them.
RectTaskMap ReadRectInsertionRequest(std::string_view json_text, std::size_t page_count = SIZE_MAX);

// The whole file with one appended update drawing each page's rectangles
// after its own content; empty when the document's writer fails or when no
// page with rectangles is in the document's page list, and then error (when
// given) says why; empty, with error untouched, when no page has a
// rectangle. When every rectangle is emptied by its pad, RequestError names
// the first. Other pages outside the page list, and pages whose object
// cannot be read, are passed over. The timing report is written to report
// (none when null).
std::vector<std::uint8_t> InsertRectsToMultiplePages(TolExtract::TolPdfDocument* doc, const RectTaskMap& tasks,
                                                     const PageProgressCallback& progress,
                                                     std::ostream* report = &std::cout, std::string* error = nullptr);

}  // namespace Tolvane
