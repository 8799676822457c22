// The fonts a page names: its resources, inherited through /Parent, and the
// entries of their /Font dictionary.
#include <set>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

// Dictionary text after key: the referenced object's dictionary, else the
// dictionary written inline.
std::string dict_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key) {
  std::string out;
  const int id = TolPdfDocument::parse_ref_id_after_key(text, key);
  if (id >= 1) out = doc.read_obj(id).dict;
  if (out.empty()) inline_dict_after_key(text, key, out);
  return out;
}

}  // namespace

std::string page_resources_text(TolPdfDocument& doc, int page_index) {
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= doc.page_ids.size()) return {};
  std::set<int> visited;
  int id = doc.page_ids[static_cast<std::size_t>(page_index)];
  // The nearest node with a non-empty resources dictionary wins; the walk
  // ends at a node seen before or after a bounded number of steps.
  for (int step = 0; id >= 1 && step < limits::kMaxParentChain; ++step) {
    if (!visited.insert(id).second) break;
    const TolPdfObject node = doc.read_obj(id);
    std::string resources = dict_after_key(doc, node.dict, "/Resources");
    if (!resources.empty()) return resources;
    id = TolPdfDocument::parse_ref_id_after_key(node.dict, "/Parent");
  }
  return {};
}

std::string resources_font_dict(TolPdfDocument& doc, std::string_view resources) {
  return dict_after_key(doc, resources, "/Font");
}

PageFontNameToId TolPdfDocument::get_page_font_name_to_id(int page_index) {
  std::lock_guard lock(object_lock);
  const std::string resources = page_resources_text(*this, page_index);
  if (resources.empty()) return {};
  const std::string fonts = resources_font_dict(*this, resources);
  if (fonts.empty()) return {};
  return parse_name_ref_entries(fonts);
}

}  // namespace TolExtract
