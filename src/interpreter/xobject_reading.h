// What the form and image maps read alike of XObjects: the /XObject entries
// of a resources dictionary, an XObject's dictionary and resources, and
// decoded streams shared per object number.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "document/shared_bytes.h"
#include "fonts/fonts.h"
#include "interpreter/resource_caches.h"

namespace TolExtract {

class TolPdfDocument;
struct TolPdfObject;

using SharedStreamBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Name -> object number of every indirect entry of the /XObject dictionary of
// a resources text (the referenced object's dictionary, else the inline one).
std::map<std::string, int> resources_xobject_entries(TolPdfDocument& doc, std::string_view resources);

// An XObject's dictionary text: the object's dictionary, or the first
// dictionary of its body when the former is short or lacks /Subtype or
// /Resources (and the body has one).
std::string xobject_dict_text(const TolPdfObject& obj);

// The resources text a form's content is read with: its own /Resources (the
// referenced object's dictionary, else the inline one), else enclosing.
std::string form_resources_text(TolPdfDocument& doc, std::string_view form_dict, std::string_view enclosing);

// The stream of object id (obj, whose filters dict names) decoded, or its
// raw bytes when decoding fails; decoded once per document and shared. whole,
// when given, tells whether the bytes are all the filters give (a stream
// first read without asking counts as whole).
SharedStreamBytes shared_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict,
                                     bool* whole = nullptr);

// The same decoded at its first use: read_image keeps image samples so, as
// outputs that place images without their pictures never need them.
DeferredBytes deferred_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict);

// The page's map from by_page; else the map of its resources text from
// by_resources; else build(resources text), kept in both. A page without
// resources, or an index that is not a page, gets empty. So does a page whose
// resources have no /XObject key (maps are built from that entry alone),
// without an entry in by_page: without_xobjects keeps the last such text, so
// that the pages that share it neither scan it again nor add an entry each.
// The maps are read and filled under lock; build runs without it, once per
// resources text, while callers of other texts go on.
template <class MapPtr, class Build>
MapPtr cached_page_map(TolPdfDocument& doc, std::recursive_mutex& lock, int page_index,
                       std::unordered_map<int, MapPtr>& by_page,
                       std::unordered_map<std::string, std::shared_ptr<OnceValue<MapPtr>>>& by_resources,
                       std::shared_ptr<const std::string>& without_xobjects, const MapPtr& empty, Build&& build) {
  {
    std::lock_guard hold(lock);
    if (const auto it = by_page.find(page_index); it != by_page.end()) return it->second;
  }
  std::shared_ptr<const std::string> shared = doc.get_page_resources_shared(page_index);
  const bool has_xobjects = shared && shared->find("/XObject") != std::string::npos;
  std::shared_ptr<OnceValue<MapPtr>> entry;
  {
    std::lock_guard hold(lock);
    if (!shared || shared->empty()) return by_page.emplace(page_index, empty).first->second;
    if (shared == without_xobjects) return empty;
    if (!has_xobjects) {
      without_xobjects = std::move(shared);
      return empty;
    }
    entry = once_entry(by_resources, *shared);
  }
  const MapPtr& map = entry->get([&] { return build(*shared); });
  std::lock_guard hold(lock);
  return by_page.emplace(page_index, map).first->second;
}

}  // namespace TolExtract
