// Test helper: what pdftotext -raw reads from each page of a file, and the
// rules for comparing it with the characters this module reports.
#pragma once

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "fonts/fonts.h"
#include "shown_text.h"
#include "test_support.h"

namespace tolvane_test {

// Characters compared: white space, zero-width and directional marks (which
// pdftotext adds around right-to-left runs) dropped, ligatures spelled out
// (pdftotext spells them out).
inline std::u32string comparable(std::u32string_view text) {
  static const std::map<char32_t, std::u32string_view> ligatures = {
      {0xFB00, U"ff"}, {0xFB01, U"fi"}, {0xFB02, U"fl"}, {0xFB03, U"ffi"},
      {0xFB04, U"ffl"}, {0xFB05, U"st"}, {0xFB06, U"st"}};
  std::u32string out;
  for (char32_t c : text) {
    const bool space = c <= 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200D) ||
                       (c >= 0x2028 && c <= 0x202F) || c == 0x205F || (c >= 0x2066 && c <= 0x2069) ||
                       c == 0x3000 || c == 0xFEFF;
    if (space) continue;
    if (const auto it = ligatures.find(c); it != ligatures.end())
      out += it->second;
    else
      out.push_back(c);
  }
  return out;
}

// Characters the two texts have in common, counted as multisets.
inline std::size_t common_characters(std::u32string a, std::u32string b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::u32string common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
  return common.size();
}

// Share of the characters of the longer text that the other text has too,
// counted as multisets: 1.0 for the same characters in any order.
inline double agreement(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  return static_cast<double>(common_characters(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
}

// The text of each page as pdftotext -raw reads it, in page order; empty
// when pdftotext cannot be run.
inline std::vector<std::string> pdftotext_pages(const std::filesystem::path& file) {
  const std::string text =
      command_output("pdftotext -q -raw -enc UTF-8 " + shell_quote(file.string()) + " - 2>/dev/null").value_or("");
  std::vector<std::string> pages;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\f', start), text.size());
    pages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pages;
}

// Whether an annotation of the page has an appearance stream that shows
// text: pdftotext prints that text, which is not part of the page content.
inline bool annotations_show_text(TolExtract::TolPdfDocument& doc, int page) {
  using namespace TolExtract;
  const TolPdfObject page_object = doc.read_obj(doc.page_object_id(static_cast<std::size_t>(page)));
  for (int annotation : doc.parse_ref_array_after_key(page_object.dict, "/Annots")) {
    const std::string annotation_dict = doc.read_obj(annotation).dict;
    std::string appearances;
    const int ref = TolPdfDocument::parse_ref_id_after_key(annotation_dict, "/AP");
    if (ref >= 1) appearances = doc.read_obj(ref).dict;
    if (appearances.empty()) inline_dict_after_key(annotation_dict, "/AP", appearances);
    std::vector<int> streams;
    for (const auto& [name, id] : parse_name_ref_entries(appearances)) streams.push_back(id);
    for (int id : streams) {
      const TolPdfObject appearance = doc.read_obj(id);
      if (!appearance.has_stream) continue;
      const std::vector<std::uint8_t> content = decode_stream_or_raw(appearance.stream, appearance.dict, &doc);
      if (!walk_content(content).strings.empty()) return true;
    }
  }
  return false;
}

}  // namespace tolvane_test
