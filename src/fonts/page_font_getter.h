// The pattern every per-page font getter follows: take the font layer's lock, list
// the page's fonts, and for each font take the cached value of its object or
// compute, store and hand it out.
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

// Computes one font's value from its object and its resource name on the page.
// std::nullopt: the font gets no entry and nothing is cached, so the next call
// asks again.
template <class Compute, class Value>
concept PageFontCompute = requires(Compute compute, const TolPdfObject& font, const std::string& name) {
  { compute(font, name) } -> std::convertible_to<std::optional<Value>>;
};

// Map from resource name to the value of every font of the page, using cache
// (font object number -> value) so that a font shared by several pages, or
// named twice on one page, is computed once per document. Holds the font
// caches' lock for the whole call; a getter that runs other getters first takes the lock
// itself before them, so that all of it is one hold.
template <class Value, PageFontCompute<Value> Compute>
std::unordered_map<std::string, Value> collect_page_font_values(TolPdfDocument& doc, int page_index,
                                                               std::unordered_map<int, Value>& cache,
                                                               Compute&& compute) {
  std::lock_guard lock(font_caches(doc).lock);
  std::unordered_map<std::string, Value> result;
  for (const auto& [name, id] : get_page_font_name_to_id(doc, page_index)) {
    if (const auto cached = cache.find(id); cached != cache.end()) {
      result.emplace(name, cached->second);
      continue;
    }
    std::optional<Value> value = compute(font_object(doc, id), name);
    if (!value) continue;
    cache.emplace(id, *value);
    result.emplace(name, std::move(*value));
  }
  return result;
}

}  // namespace TolExtract
