// Text insertion: text tasks for many pages set in fonts of the font pool,
// the fonts embedded (OpenType CFF data subset to the characters used, other
// fonts whole), one compressed content stream per page, all appended to the
// document as one incremental update.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "insert_text/page_text_worker.h"
#include "insert_text/rect_insertion.h"
#include "insert_text/text_task.h"

namespace Tolvane {

// The request of the text insertion methods: per task "text" (required,
// not empty), "rect" (four numbers, required, corners in either order),
// "size" (default 12), "color" (three values, required), "bold", "italic",
// "multiline" (default false) and "font_family" (default empty). Raises
// std::runtime_error "JSON parse error: ..." naming the page key, the task
// and the member for any error, a rectangle without area, a size that is
// not positive or is written as 0 and a page at or beyond page_count among
// them.
TextTaskMap ReadTextInsertionRequest(std::string_view json_text, std::size_t page_count = SIZE_MAX);

// The whole file with one appended update; empty when there is nothing to do
// (no document, no tasks, no page of the document among them), when no font
// is available, when a task cannot draw anything (its rectangle has no area
// or lies off the page, its text fits at no size or squeeze that is written
// as more than 0) or when the document's writer fails; in the last three
// cases *error, when given, says why, naming the task that cannot be drawn. Lines too wide for their rectangle are set
// in a smaller size, or squeezed horizontally with fit_spacing. Pages
// outside the document's page list are passed over. num_threads 0 or less
// takes the hardware's count. The timing report goes to report (none when
// null). A failure inside a page worker raises std::runtime_error once every
// worker has stopped.
std::vector<std::uint8_t> InsertTextToMultiplePagesInternal(TolExtract::TolPdfDocument* doc, const TextTaskMap& tasks,
                                                            const std::string& fonts_dir,
                                                            const PageProgressCallback& progress, int num_threads,
                                                            bool fit_spacing, std::string* error = nullptr,
                                                            std::ostream* report = &std::cout);

std::vector<std::uint8_t> InsertTextToMultiplePages(TolExtract::TolPdfDocument* doc, const TextTaskMap& tasks,
                                                    const std::string& fonts_dir, const PageProgressCallback& progress,
                                                    int num_threads, std::string* error = nullptr,
                                                    std::ostream* report = &std::cout);

std::vector<std::uint8_t> InsertTextToMultiplePagesFitSpacing(TolExtract::TolPdfDocument* doc,
                                                              const TextTaskMap& tasks, const std::string& fonts_dir,
                                                              const PageProgressCallback& progress, int num_threads,
                                                              std::string* error = nullptr,
                                                              std::ostream* report = &std::cout);

}  // namespace Tolvane
