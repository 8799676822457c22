// What the pages reach: the objects a reader of the document meets when it
// draws every page, found by following references from each page.

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/pdf_document.h"
#include "document/scanners.h"

namespace TolExtract {

namespace {

// True when the reference starting at start is the value of a /Length entry.
bool is_length_value(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end > 0 && is_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
  constexpr std::string_view key = "/Length";
  return end >= key.size() && text.substr(end - key.size(), key.size()) == key;
}

}  // namespace

std::unordered_set<int> TolPdfDocument::objects_reached(std::string_view roots_text,
                                                        const std::unordered_map<int, std::string>& texts) {
  std::unordered_set<int> seen;
  std::unordered_set<int> reached;
  std::vector<int> pending;
  const auto visit = [&](int number) {
    if (seen.insert(number).second) pending.push_back(number);
  };
  const auto visit_all = [&](std::string_view text) {
    ForEachReference(text, true, [&](std::size_t start, std::size_t, int number) {
      if (!is_length_value(text, start)) visit(number);
    });
  };
  visit_all(roots_text);
  for (const auto* pages : {&page_ids, &fallback_page_ids})
    for (const int page : *pages) visit(page);
  while (!pending.empty()) {
    const int number = pending.back();
    pending.pop_back();
    if (const auto it = texts.find(number); it != texts.end()) {
      reached.insert(number);
      visit_all(it->second);
      continue;
    }
    const TolPdfObject obj = read_obj(number);
    if (obj.empty()) continue;
    reached.insert(number);
    visit_all(obj.has_stream || obj.body.empty() ? obj.dict : obj.body);
  }
  return reached;
}

}  // namespace TolExtract
