#include "document_walk.h"

#include <set>
#include <vector>

#include "document/pdf_document.h"
#include "document/stream_filters.h"

namespace tolvane_walk {

namespace {

using TolExtract::TolPdfDocument;

// Object numbers the document knows, read from the cross-reference map and
// the object-stream index. Loading an object stream may add members to the
// index, so the walk asks again until nothing new comes up.
std::vector<int> known_ids(TolPdfDocument& doc, const std::set<int>& seen) {
  std::vector<int> ids;
  for (const auto& [id, offset] : doc.xref_map)
    if (!seen.count(id)) ids.push_back(id);
  std::lock_guard lock(doc.objstm_lock);
  for (const auto& [id, where] : doc.objstm_index)
    if (!seen.count(id) && !doc.xref_map.count(id)) ids.push_back(id);
  return ids;
}

// Every per-page font table; each getter reads the page's font resources on
// its own, so each is a separate walk over the same hostile objects.
void walk_page_fonts(TolPdfDocument& doc, int index) {
  doc.get_page_font_name_to_id(index);
  doc.get_page_font_unicode_map(index);
  doc.get_page_font_width_map(index);
  doc.get_page_font_code_bytes_map(index);
  doc.get_page_font_codespace_map(index);
  doc.get_page_font_matrix_map(index);
}

}  // namespace

WalkSummary walk_document(TolPdfDocument& doc) {
  WalkSummary summary;
  std::set<int> seen;
  for (std::vector<int> ids = known_ids(doc, seen); !ids.empty(); ids = known_ids(doc, seen)) {
    for (int id : ids) {
      seen.insert(id);
      const TolExtract::TolPdfObject obj = doc.read_obj(id);
      if (obj.empty()) continue;
      ++summary.objects;
      if (obj.has_stream) {
        ++summary.streams;
        TolExtract::decode_stream_or_raw(obj.stream, obj.dict, &doc);
      }
    }
  }

  summary.pages = doc.count_pages();
  for (std::size_t i = 0; i < summary.pages; ++i) {
    const int index = static_cast<int>(i);
    summary.content_bytes += doc.get_page_content(index).size();
    doc.get_page_geometry(index);
    walk_page_fonts(doc, index);
  }
  return summary;
}

WalkSummary walk_bytes(std::span<const std::uint8_t> bytes) {
  const auto doc = TolPdfDocument::open_from_memory(bytes);
  return walk_document(*doc);
}

}  // namespace tolvane_walk
