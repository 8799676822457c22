// The pattern every per-page font getter follows: list the page's fonts and,
// for each, take the cached value of its object or compute and store it,
// holding the font layer's lock for that one font.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "document/pdf_document.h"
#include "fonts/font_caches.h"
#include "fonts/fonts.h"

namespace TolExtract {

// Gives one font's value (one of the page_font_* functions); std::nullopt:
// the font gets no entry.
template <class Compute, class Value>
concept PageFontCompute = requires(Compute compute, TolPdfDocument& doc, PageFontRef& font) {
  { compute(doc, font) } -> std::convertible_to<std::optional<Value>>;
};

// Map from resource name to the value of every font of the page. A font
// shared by several pages, or named twice on one page, is computed once per
// document; compute takes the font caches' lock around its lookups and
// stores only, so workers on other fonts go on meanwhile.
template <class Value, PageFontCompute<Value> Compute>
std::unordered_map<std::string, Value> collect_page_font_values(TolPdfDocument& doc, int page_index,
                                                               Compute&& compute) {
  const std::shared_ptr<const TolFontIndex> index = page_font_index(doc, page_index);
  std::unordered_map<std::string, Value> result;
  result.reserve(index->entries.size());
  for (const auto& [name, id] : index->entries) {
    PageFontRef font(doc, id);
    std::optional<Value> value = compute(doc, font);
    if (value) result.emplace(name, std::move(*value));
  }
  return result;
}

}  // namespace TolExtract
