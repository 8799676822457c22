#include "extract/all_pages.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "extract/page_analysis.h"
#include "extract/page_json.h"
#include "extract/page_workers.h"
#include "extract/text_outputs.h"

namespace TolExtract {

namespace {

int page_count_of(const TolPdfDocument& document) {
  // The page list is capped far below INT_MAX when it is read.
  return static_cast<int>(std::min<std::size_t>(document.count_pages(), INT_MAX));
}

}  // namespace

std::vector<std::string> AllPagesPlainTexts(const std::shared_ptr<TolPdfDocument>& document, int workers) {
  const std::shared_ptr<TolPdfDocument> held = document;
  const PageWork work = [held](int page) {
    // Held until every page is done: no spare room.
    std::string text = GetPagePlainText(held, page, false);
    text.shrink_to_fit();
    return text;
  };
  return RunPageWorkers(page_count_of(*held), workers, work);
}

std::string AllPagesPlainText(const std::shared_ptr<TolPdfDocument>& document, int workers) {
  return JoinPageTexts(AllPagesPlainTexts(document, workers), "\f");
}

std::string AllPagesJson(const std::shared_ptr<TolPdfDocument>& document, bool include_chars, bool sort,
                         int workers) {
  const std::shared_ptr<TolPdfDocument> held = document;
  const PageWork work = [held, include_chars, sort](int page) {
    return PageJsonText(AnalyzePage(held, page), page, include_chars, sort);
  };
  return JoinPageTexts(RunPageWorkers(page_count_of(*held), workers, work), ",", "[", "]");
}

}  // namespace TolExtract
