// The walk over a whole document that the fuzzer and the corpus tests share:
// every object through the cross-reference map and the object-stream index,
// every stream decoded, the form font loader over every dictionary with a
// /Font entry, every object as a colour space and a tint transform, every
// page's content, geometry, font tables and colour spaces (converted), the
// text extractor over each font's code points and each image XObject (that
// page then through every structured output short of Python objects), every
// page analysed (interpreted, finished, duplicates removed) and put through
// those outputs, the getters at indexes just outside the document, an
// incremental update, a rectangle insertion, a text insertion and a redaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace TolExtract {
class TolPdfDocument;
}

namespace tolvane_walk {

// What a walk saw; the fuzzer ignores it, the tests check it is plausible.
struct WalkSummary {
  std::size_t objects = 0;
  std::size_t streams = 0;
  std::size_t pages = 0;
  std::size_t content_bytes = 0;
};

// with_update: also append an incremental update and walk the result, and
// insert rectangles and text and redact a box, reading the results' pages.
WalkSummary walk_document(TolExtract::TolPdfDocument& doc, bool with_update = true);

// Opens the bytes from memory and walks the document.
WalkSummary walk_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tolvane_walk
