// The interpreter layer's state for one document: parsed colour spaces and
// tint transforms, decoded XObject streams and the form and image maps, kept
// in the document's interpreter slot under a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "document/resource_types.h"
#include "document/shared_bytes.h"

namespace TolExtract {

// Hash of texts that finds std::string keys by std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct ResourceCaches : TolPdfDocument::LayerState {
  static constexpr TolPdfDocument::LayerSlot kSlot = TolPdfDocument::LayerSlot::kInterpreter;

  // Held for the whole of each per-page getter; taken before the font
  // layer's lock and the document's object lock.
  std::recursive_mutex lock;

  std::unordered_map<int, std::shared_ptr<const std::vector<std::uint8_t>>> xobject_stream_cache;
  // Streams of that cache that could not be decoded whole.
  std::unordered_set<int> xobject_streams_not_whole;
  // Image streams by object number, decoded when an output first needs them.
  std::unordered_map<int, DeferredBytes> deferred_stream_cache;
  std::unordered_map<int, TolFormXObjectMapPtr> form_map_by_page;
  std::unordered_map<std::string, TolFormXObjectMapPtr> form_map_by_resources;
  std::unordered_map<int, TolImageXObjectMapPtr> image_map_by_page;
  std::unordered_map<std::string, TolImageXObjectMapPtr> image_map_by_resources;
  // The last page resources text seen without an /XObject key.
  std::shared_ptr<const std::string> resources_without_xobjects;
  // Font and colour-space map entries that the document's form records hold.
  std::size_t form_record_map_entries = 0;
  // Bytes of the image records that image maps list under form names.
  std::size_t image_map_form_bytes = 0;
  // Parsed /ColorSpace dictionaries by their text; colour spaces given as
  // objects by (object number, nesting depth at which they were read; -1 for
  // ICC profile streams, which read the same at any depth), only those that
  // name no other entry of their dictionary; tint transforms given as objects
  // by (object number, inputs, outputs).
  std::unordered_map<std::string, TolColorSpaceMapPtr, TextHash, std::equal_to<>> color_space_map_by_dict;
  std::map<std::pair<int, int>, TolColorSpacePtr> color_space_by_object;
  std::map<std::tuple<int, int, int>, PdfFunctionPtr> tint_function_by_object;
};

inline ResourceCaches& resource_caches(TolPdfDocument& doc) { return doc.layer_state<ResourceCaches>(); }

}  // namespace TolExtract
