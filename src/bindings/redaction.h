// Bodies of the redaction methods of Document.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

// Rectangles x0, y0, x1, y1 in the top-down page view of page_rect.
using RedactRectList = std::vector<std::array<float, 4>>;
using RedactPageRects = std::map<int, RedactRectList>;

// The pages redacted on worker threads without the interpreter lock; the
// input with one update appended. Raises "page_index out of range" for a page
// the document does not have, and
// "save_multiple_pages_content_incremental_to_bytes failed" when nothing can
// be written (no pages asked for, an encrypted document).
pybind11::bytes RedactPagesBytes(PyTolDocument& self, const RedactPageRects& page_rects_map, float min_overlap_ratio);

// The same bytes written to output_pdf (a new file renamed over it); raises
// "save_multiple_pages_content_incremental failed" when it cannot be written.
pybind11::dict RedactPagesToFile(PyTolDocument& self, const std::string& output_pdf,
                                 const RedactPageRects& page_rects_map, float min_overlap_ratio);

// One page, with the interpreter lock held; the counts of what was scanned
// and removed.
pybind11::dict RedactRects(PyTolDocument& self, const std::string& output_pdf, int page_index,
                           const RedactRectList& rects, float min_overlap_ratio);

}  // namespace tolvane_bindings
