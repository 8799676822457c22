// The interpreter layer's state for one document: parsed colour spaces and
// tint transforms, decoded XObject streams and the form and image maps, kept
// as the document's state for this layer under a lock of its own.
#pragma once

#include <algorithm>
#include <atomic>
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
#include "document/shared_bytes.h"
#include "interpreter/resource_types.h"

namespace TolExtract {

// Hash of texts that finds std::string keys by std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A cached value made by the first caller that needs it, without the
// caches' lock: callers asking meanwhile wait for that one make, not for the
// lock. A make that throws leaves it unmade for the next caller. A make may
// take the caches' lock, so get is never called with that lock held unless
// the make takes no lock of this layer.
template <class T>
class OnceValue {
 public:
  template <class Make>
  const T& get(Make&& make) {
    if (!made_.load(std::memory_order_acquire)) {
      std::lock_guard hold(making_);
      if (!made_.load(std::memory_order_relaxed)) {
        value_ = make();
        made_.store(true, std::memory_order_release);
      }
    }
    return value_;
  }

 private:
  std::atomic<bool> made_{false};
  std::mutex making_;
  T value_{};
};

// A stream decoded once: the bytes, and whether they are all the filters give.
struct DecodedStream {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  bool whole = true;
};

// Takes amount from what is left of budget after spent; false, taking
// nothing, when it does not fit.
inline bool take_from_budget(std::atomic<std::size_t>& spent, std::size_t amount, std::size_t budget) {
  std::size_t now = spent.load(std::memory_order_relaxed);
  do {
    if (amount > budget - std::min(budget, now)) return false;
  } while (!spent.compare_exchange_weak(now, now + amount, std::memory_order_relaxed));
  return true;
}

struct ResourceCaches {
  // Held only to look up or insert in the maps below (and through the whole
  // of a tint transform's read); what they hold is made outside it, once,
  // through OnceValue entries. Taken before the font layer's lock and the
  // document's object lock.
  std::recursive_mutex lock;

  // Decoded streams by object number.
  std::unordered_map<int, std::shared_ptr<OnceValue<DecodedStream>>> xobject_stream_cache;
  // Image streams by object number, decoded when an output first needs them.
  std::unordered_map<int, DeferredBytes> deferred_stream_cache;
  std::unordered_map<int, TolFormXObjectMapPtr> form_map_by_page;
  std::unordered_map<std::string, std::shared_ptr<OnceValue<TolFormXObjectMapPtr>>> form_map_by_resources;
  std::unordered_map<int, TolImageXObjectMapPtr> image_map_by_page;
  std::unordered_map<std::string, std::shared_ptr<OnceValue<TolImageXObjectMapPtr>>> image_map_by_resources;
  // The last page resources text seen without an /XObject key.
  std::shared_ptr<const std::string> resources_without_xobjects;
  // Font and colour-space map entries that the document's form records hold.
  std::atomic<std::size_t> form_record_map_entries{0};
  // Bytes of the image records that image maps list under form names.
  std::atomic<std::size_t> image_map_form_bytes{0};
  // Parsed /ColorSpace dictionaries by their text; colour spaces given as
  // objects by (object number, nesting depth at which they were read; -1 for
  // ICC profile streams, which read the same at any depth), only those that
  // name no other entry of their dictionary; tint transforms given as objects
  // by (object number, inputs, outputs).
  std::unordered_map<std::string, std::shared_ptr<OnceValue<TolColorSpaceMapPtr>>, TextHash, std::equal_to<>>
      color_space_map_by_dict;
  std::map<std::pair<int, int>, TolColorSpacePtr> color_space_by_object;
  std::map<std::tuple<int, int, int>, PdfFunctionPtr> tint_function_by_object;
};

// The entry under key of a map of OnceValue entries, added when missing.
// Call with the caches' lock held.
template <class Map, class Key>
auto once_entry(Map& map, const Key& key) -> typename Map::mapped_type {
  auto it = map.find(key);
  if (it == map.end())
    it = map.emplace(typename Map::key_type(key), std::make_shared<typename Map::mapped_type::element_type>()).first;
  return it->second;
}

inline ResourceCaches& resource_caches(TolPdfDocument& doc) { return doc.layer_state<ResourceCaches>(); }

}  // namespace TolExtract
