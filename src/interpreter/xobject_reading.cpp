#include "interpreter/xobject_reading.h"

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "interpreter/resource_caches.h"

namespace TolExtract {

std::map<std::string, int> resources_xobject_entries(TolPdfDocument& doc, std::string_view resources) {
  if (resources.empty()) return {};
  const std::string xobjects = dict_after_key(doc, resources, "/XObject");
  if (xobjects.empty()) return {};
  return parse_name_ref_entries(xobjects);
}

std::string xobject_dict_text(const TolPdfObject& obj) {
  std::string dict = obj.dict;
  const bool usable = dict.size() >= 8 && dict.find("/Subtype") != std::string::npos &&
                      dict.find("/Resources") != std::string::npos;
  if (!usable) {
    std::string from_body = extract_balanced_dict(obj.body);
    if (!from_body.empty()) dict = std::move(from_body);
  }
  return dict;
}

std::string form_resources_text(TolPdfDocument& doc, std::string_view form_dict, std::string_view enclosing) {
  std::string own = dict_after_key(doc, form_dict, "/Resources");
  return own.empty() ? std::string(enclosing) : own;
}

SharedStreamBytes shared_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict,
                                     bool* whole) {
  ResourceCaches& caches = resource_caches(doc);
  std::lock_guard lock(caches.lock);
  auto& cache = caches.xobject_stream_cache;
  if (const auto it = cache.find(id); it != cache.end()) {
    if (whole != nullptr) *whole = caches.xobject_streams_not_whole.count(id) == 0;
    return it->second;
  }
  std::vector<std::uint8_t> data;
  if (whole == nullptr) {
    data = decode_stream_or_raw(obj.stream, dict, &doc);
  } else if (!(*whole = decode_stream_whole(obj.stream, dict, &doc, data))) {
    caches.xobject_streams_not_whole.insert(id);
    data = decode_stream_or_raw(obj.stream, dict, &doc);
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  cache.emplace(id, bytes);
  return bytes;
}

DeferredBytes deferred_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict) {
  ResourceCaches& caches = resource_caches(doc);
  std::lock_guard lock(caches.lock);
  if (const auto it = caches.xobject_stream_cache.find(id); it != caches.xobject_stream_cache.end())
    return it->second;
  auto& cache = caches.deferred_stream_cache;
  if (const auto it = cache.find(id); it != cache.end()) return it->second;
  // The filters are read now, while the document is at hand; the decoding
  // needs only them and the raw bytes.
  std::vector<StreamFilterStep> steps = read_filter_chain(dict, &doc);
  const bool empty = decodes_to_nothing(obj.stream, steps);
  DeferredBytes bytes = DeferredBytes::deferred(
      [raw = obj.stream, steps = std::move(steps)] { return decode_stream_steps_or_raw(raw, steps); }, empty);
  cache.emplace(id, bytes);
  return bytes;
}

}  // namespace TolExtract
