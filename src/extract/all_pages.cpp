#include "extract/all_pages.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "extract/page_analysis.h"
#include "extract/page_json.h"
#include "extract/page_workers.h"
#include "extract/text_outputs.h"
#include "interpreter/xobject_reading.h"

namespace TolExtract {

namespace {

int page_count_of(const TolPdfDocument& document) {
  // The page list is capped far below INT_MAX when it is read.
  return static_cast<int>(std::min<std::size_t>(document.count_pages(), INT_MAX));
}

// What running a form costs beyond its bytes, counted in content bytes.
constexpr std::uint64_t kBytesPerXObject = 1024;

// The encoded bytes of the forms a resources dictionary names, and a share
// for each XObject it and they name.
std::uint64_t xobjects_weight(TolPdfDocument& doc, std::string_view resources) {
  std::uint64_t weight = 0;
  std::size_t read = 0;
  for (const auto& [name, id] : resources_xobject_entries(doc, resources)) {
    weight += kBytesPerXObject;
    if (++read > limits::kMaxXObjectsWeighed) continue;
    const TolPdfObject xobject = doc.read_obj(id);
    const std::string dict = xobject_dict_text(xobject);
    if (name_after_key(dict, "/Subtype") != "Form") continue;
    weight += xobject.stream.size() +
              kBytesPerXObject * resources_xobject_entries(doc, form_resources_text(doc, dict, {})).size();
  }
  return weight;
}

// A guess of each page's work: the encoded bytes of its content, with the
// weight of its resources' XObjects, read once for the pages that share
// those resources.
PageWorkGuess page_work_guess(const std::shared_ptr<TolPdfDocument>& document) {
  struct Shared {
    std::mutex lock;
    // The document keeps these texts too: holding them costs nothing.
    std::map<std::shared_ptr<const std::string>, std::uint64_t> by_resources;
  };
  auto shared = std::make_shared<Shared>();
  return [document, shared](int page) {
    TolPdfDocument& doc = *document;
    std::uint64_t weight = 0;
    for (const int id : doc.get_page_content_stream_ids(page)) weight += doc.read_obj(id).stream.size();
    const std::shared_ptr<const std::string> resources = doc.get_page_resources_shared(page);
    if (!resources || resources->find("/XObject") == std::string::npos) return weight;
    {
      std::lock_guard lock(shared->lock);
      if (const auto it = shared->by_resources.find(resources); it != shared->by_resources.end())
        return weight + it->second;
    }
    const std::uint64_t xobjects = xobjects_weight(doc, *resources);
    std::lock_guard lock(shared->lock);
    shared->by_resources.emplace(resources, xobjects);
    return weight + xobjects;
  };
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
  return RunPageWorkers(page_count_of(*held), workers, work, {}, page_work_guess(held));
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
  return JoinPageTexts(RunPageWorkers(page_count_of(*held), workers, work, {}, page_work_guess(held)), ",", "[",
                       "]");
}

}  // namespace TolExtract
