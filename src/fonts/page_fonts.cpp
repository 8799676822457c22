// The fonts a page names: its resources, inherited through /Parent, and the
// entries of their /Font dictionary.
#include <set>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

std::string dict_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key) {
  std::string out;
  const int id = TolPdfDocument::parse_ref_id_after_key(text, key);
  if (id >= 1) out = doc.read_obj(id).dict;
  if (out.empty()) inline_dict_after_key(text, key, out);
  return out;
}

std::string page_resources_text(TolPdfDocument& doc, int page_index) { return doc.get_page_resources(page_index); }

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
