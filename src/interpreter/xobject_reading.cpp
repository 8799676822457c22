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

namespace {

// The once-decoded entry of stream id; made on first use.
std::shared_ptr<OnceValue<DecodedStream>> decoded_stream_entry(ResourceCaches& caches, int id) {
  std::lock_guard lock(caches.lock);
  return once_entry(caches.xobject_stream_cache, id);
}

// Decodes the stream; asked for whole, it records whether the bytes are
// all the filters give. Takes no lock of this layer.
DecodedStream decode_once(TolPdfDocument& doc, const TolPdfObject& obj, std::string_view dict, bool ask_whole) {
  DecodedStream out;
  std::vector<std::uint8_t> data;
  if (!ask_whole) {
    data = decode_stream_or_raw(obj.stream, dict, &doc);
  } else if (!(out.whole = decode_content_whole(obj.stream, dict, &doc, data))) {
    data = decode_stream_or_raw(obj.stream, dict, &doc);
  }
  out.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  return out;
}

}  // namespace

SharedStreamBytes shared_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict,
                                     bool* whole) {
  const auto entry = decoded_stream_entry(resource_caches(doc), id);
  const DecodedStream& decoded = entry->get([&] { return decode_once(doc, obj, dict, whole != nullptr); });
  if (whole != nullptr) *whole = decoded.whole;
  return decoded.bytes;
}

DeferredBytes deferred_stream_bytes(TolPdfDocument& doc, int id, const TolPdfObject& obj, std::string_view dict) {
  ResourceCaches& caches = resource_caches(doc);
  std::shared_ptr<OnceValue<DecodedStream>> decoded;
  {
    std::lock_guard lock(caches.lock);
    if (const auto it = caches.xobject_stream_cache.find(id); it != caches.xobject_stream_cache.end())
      decoded = it->second;
    else if (const auto deferred = caches.deferred_stream_cache.find(id); deferred != caches.deferred_stream_cache.end())
      return deferred->second;
  }
  // Decoded already, or being decoded by another caller.
  if (decoded) return decoded->get([&] { return decode_once(doc, obj, dict, false); }).bytes;
  // The filters are read now, while the document is at hand; the decoding
  // needs only them and the raw bytes.
  std::vector<StreamFilterStep> steps = read_filter_chain(dict, &doc);
  const bool empty = decodes_to_nothing(obj.stream, steps);
  DeferredBytes bytes = DeferredBytes::deferred(
      [raw = obj.stream, steps = std::move(steps)] { return decode_stream_steps_or_raw(raw, steps); }, empty);
  std::lock_guard lock(caches.lock);
  // One made meanwhile by another caller wins.
  return caches.deferred_stream_cache.emplace(id, std::move(bytes)).first->second;
}

}  // namespace TolExtract
