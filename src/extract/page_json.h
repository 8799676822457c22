// The page JSON: an analysed page as one JSON object (page, blocks, lines,
// spans and, on request, characters) in the page view. Objects list their
// members in byte order of the keys; coordinates are single-precision values
// widened to double, so the dump writes the shortest text that reads back to
// them (0.1f as 0.10000000149011612, 595.0 with its point).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/page_analysis.h"

namespace TolExtract {

// The page object with "page_num" = page_number. Blocks come in page order,
// or with sort in reading order; lines, spans and characters keep theirs.
// Read back from PageJsonText, whose dump it gives again.
nlohmann::json BuildPageJson(const AnalyzedPage& page, int page_number, bool include_chars, bool sort);

// The compact dump of a value. Font names and colour-space texts are the
// file's bytes: a legacy-encoded name or the binary palette of an Indexed
// colour space is not UTF-8, and its invalid bytes become U+FFFD (as in the
// page dictionaries) rather than failing the page.
std::string DumpJson(const nlohmann::json& value);

// A JSON text in pieces: the text with its long strings (the pictures)
// left out, each named with the place in the text where it goes, so that
// the caller copies a picture once, into whatever holds the whole text.
// The strings are printable ASCII without '"' or '\\' and are views into
// the page, which must outlive the pieces.
struct JsonPieces {
  struct Insert {
    std::size_t at;  // into text, in increasing order
    std::string_view chars;
  };
  std::string text;
  std::vector<Insert> inserts;

  std::size_t size() const;  // of the whole text
  std::string join() const;
};

// The page object's compact dump, written as text without building the
// value.
std::string PageJsonText(const AnalyzedPage& page, int page_number, bool include_chars, bool sort);
JsonPieces PageJsonPieces(const AnalyzedPage& page, int page_number, bool include_chars, bool sort);

// The image blocks of the page object (without characters, in page order) as
// one compact JSON array: "[]" for a page without images.
std::string PageImagesJsonText(const AnalyzedPage& page, int page_number);
JsonPieces PageImagesJsonPieces(const AnalyzedPage& page, int page_number);

}  // namespace TolExtract
