// Per-thread marks on (document, object) pairs that a reader is working on,
// so that a chain of references leading back to a marked object ends instead
// of recursing. Each Tag keeps its own marks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace TolExtract {

class TolPdfDocument;

template <typename Tag, int MaxDepth>
class ReentryMark {
 public:
  ReentryMark(const TolPdfDocument* doc, int id) { marks().emplace_back(doc, id); }
  ~ReentryMark() { marks().pop_back(); }
  ReentryMark(const ReentryMark&) = delete;
  ReentryMark& operator=(const ReentryMark&) = delete;

  // False when the object is already marked on this thread or the chain is
  // MaxDepth long.
  static bool may_enter(const TolPdfDocument* doc, int id) {
    const auto& m = marks();
    if (m.size() >= static_cast<std::size_t>(MaxDepth)) return false;
    return std::find(m.begin(), m.end(), std::make_pair(doc, id)) == m.end();
  }

 private:
  static std::vector<std::pair<const TolPdfDocument*, int>>& marks() {
    thread_local std::vector<std::pair<const TolPdfDocument*, int>> m;
    return m;
  }
};

}  // namespace TolExtract
