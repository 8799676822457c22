// The built-in CMaps: lookup by name, expansion into code-to-value maps, and
// the process-wide cache of expanded maps, handed out as shared read-only
// maps; maps derived from them once per process; and the predefined
// code-to-CID CMaps with their codespace ranges.
#include "fonts/builtin_cmaps.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "fonts/fonts.h"

namespace TolExtract {

#include "fonts/generated/builtin_cmaps_data.inc"
#include "fonts/generated/predefined_cmaps_data.inc"

namespace {

// Map keys are signed 32-bit ints, so codes from 0x80000000 up (the four-byte
// codes of the UTF-16 CMaps) never enter a map.
constexpr std::uint64_t kFirstUnusableCode = 0x80000000u;

// usecmap links followed from one predefined CMap; the data has at most two.
constexpr int kMaxBaseChain = 4;

std::atomic<std::size_t> expansions{0};

bool is_stored_value(std::int64_t v) { return v >= 1 && v <= 0x10FFFF; }

template <typename T>
void expand_ranges(std::span<const T> triples, TolUnicodeMap& map) {
  for (std::size_t i = 0; i + 2 < triples.size(); i += 3) {
    const std::uint64_t low = triples[i], high = triples[i + 1];
    const std::uint32_t first = triples[i + 2];
    if (high < low) continue;
    const std::uint64_t last = std::min<std::uint64_t>(high, kFirstUnusableCode - 1);
    for (std::uint64_t c = low; c <= last; ++c) {
      const std::uint32_t value = first + static_cast<std::uint32_t>(c - low);
      if (is_stored_value(value)) map[static_cast<int>(c)] = {static_cast<int>(value)};
    }
  }
}

// The record's own entries, written over what map holds.
void expand_into(const CompiledCMap& cmap, TolUnicodeMap& map) {
  expansions.fetch_add(1, std::memory_order_relaxed);
  expand_ranges(cmap.ranges, map);
  expand_ranges(cmap.wide_ranges, map);
  const auto& pool = cmap.value_pool;
  for (std::size_t i = 0; i + 1 < cmap.multi_entries.size(); i += 2) {
    const std::uint32_t code = cmap.multi_entries[i];
    const std::uint32_t index = cmap.multi_entries[i + 1];
    if (code >= kFirstUnusableCode || index >= pool.size()) continue;
    const std::int32_t n = pool[index];
    if (n <= 0 || static_cast<std::size_t>(n) > pool.size() - index - 1) continue;
    TolCodePoints values;
    for (std::int32_t k = 1; k <= n; ++k)
      if (is_stored_value(pool[index + k])) values.push_back(pool[index + k]);
    if (!values.empty()) map[static_cast<int>(code)] = std::move(values);
  }
}

const TolUnicodeMapPtr& shared_empty_map() {
  static const TolUnicodeMapPtr empty = std::make_shared<const TolUnicodeMap>();
  return empty;
}

const PredefinedCMapRow* find_predefined_row(std::string_view name) {
  for (const PredefinedCMapRow& row : predefined_cmap_table)
    if (name == row.name) return &row;
  return nullptr;
}

// Code-to-CID entries of a predefined CMap with its usecmap chain, the base's
// first; the codespace ranges of the nearest record that has any.
void expand_predefined(const CompiledCMap& cmap, int depth, TolUnicodeMap& cids,
                       std::span<const CompiledCodespaceRange>& codespace) {
  if (cmap.base[0] != '\0' && depth < kMaxBaseChain)
    if (const PredefinedCMapRow* base = find_predefined_row(cmap.base))
      expand_predefined(*base->cmap, depth + 1, cids, codespace);
  expand_into(cmap, cids);
  if (!cmap.codespace.empty()) codespace = cmap.codespace;
}

}  // namespace

std::size_t builtin_cmap_expansion_count() { return expansions.load(std::memory_order_relaxed); }

std::span<const PredefinedCMapRow> predefined_cmap_rows() { return predefined_cmap_table; }

const TolUnicodeMapPtr& empty_unicode_map_ptr() { return shared_empty_map(); }

TolUnicodeMapPtr builtin_unicode_cmap(const std::string& name) {
  // Entries are added on first request and kept until exit, so a map (and a
  // reference to it) stays valid while other names are added.
  static std::unordered_map<std::string, TolUnicodeMapPtr> builtin_cmap_cache;
  static std::mutex builtin_cmap_lock;

  std::lock_guard<std::mutex> guard(builtin_cmap_lock);
  if (auto it = builtin_cmap_cache.find(name); it != builtin_cmap_cache.end()) return it->second;
  for (const auto& row : builtin_cmap_table) {
    if (name != row.name) continue;
    auto map = std::make_shared<TolUnicodeMap>();
    expand_into(row.cmap, *map);
    return builtin_cmap_cache.emplace(name, std::move(map)).first->second;
  }
  return shared_empty_map();
}

const TolUnicodeMap& load_system_unicode_cmap_by_name(const std::string& name) { return *builtin_unicode_cmap(name); }

TolUnicodeMapPtr collection_unicode_cmap(const std::string& collection) {
  static constexpr std::pair<std::string_view, const char*> kCollections[] = {
      {"Adobe-GB1", "Adobe-GB1-UCS2"},       {"Adobe-CNS1", "Adobe-CNS1-UCS2"},
      {"Adobe-Japan1", "Adobe-Japan1-UCS2"}, {"Adobe-Japan2", "Adobe-Japan1-UCS2"},
      {"Adobe-Korea1", "Adobe-Korea1-UCS2"},
  };
  for (const auto& [name, cmap] : kCollections)
    if (collection == name) return builtin_unicode_cmap(cmap);
  return shared_empty_map();
}

const TolUnicodeMap& load_collection_unicode_cmap(const std::string& collection) {
  return *collection_unicode_cmap(collection);
}

TolUnicodeMapPtr derived_unicode_map(const TolUnicodeMapPtr& base, std::string_view change,
                                     const std::function<void(TolUnicodeMap&)>& apply) {
  // Bases live until exit, so their addresses are keys that are never reused.
  static std::map<std::pair<const TolUnicodeMap*, std::string>, TolUnicodeMapPtr, std::less<>> derived;
  static std::mutex derived_lock;

  std::lock_guard<std::mutex> guard(derived_lock);
  const auto key = std::pair(base.get(), std::string(change));
  if (const auto it = derived.find(key); it != derived.end()) return it->second;
  auto map = std::make_shared<TolUnicodeMap>(*base);
  apply(*map);
  TolUnicodeMapPtr result = map->empty() ? shared_empty_map() : TolUnicodeMapPtr(std::move(map));
  return derived.emplace(key, std::move(result)).first->second;
}

const CidCMap* predefined_cmap(const std::string& name) {
  static std::unordered_map<std::string, CidCMap> predefined_cache;
  static std::mutex predefined_lock;

  std::lock_guard<std::mutex> guard(predefined_lock);
  if (const auto it = predefined_cache.find(name); it != predefined_cache.end()) return &it->second;
  const PredefinedCMapRow* row = find_predefined_row(name);
  if (row == nullptr) return nullptr;
  auto cids = std::make_shared<TolUnicodeMap>();
  std::span<const CompiledCodespaceRange> compiled;
  expand_predefined(*row->cmap, 0, *cids, compiled);
  auto codespace = std::make_shared<TolCodeSpaceList>();
  for (const CompiledCodespaceRange& r : compiled) codespace->push_back({r.byte_count, r.low, r.high});
  sort_codespace_ranges(*codespace);
  CidCMap cmap;
  cmap.collection = row->collection;
  cmap.cids = std::move(cids);
  cmap.codespace = std::move(codespace);
  cmap.wmode = row->cmap->wmode;
  return &predefined_cache.emplace(name, std::move(cmap)).first->second;
}

TolUnicodeMapPtr predefined_cmap_unicode(const CidCMap& cmap) {
  const TolUnicodeMapPtr collection = collection_unicode_cmap(cmap.collection);
  return derived_unicode_map(cmap.cids, "through " + cmap.collection, [&](TolUnicodeMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      const auto found = it->second.empty() ? collection->end() : collection->find(it->second.front());
      if (found == collection->end()) {
        it = map.erase(it);
      } else {
        it->second = found->second;
        ++it;
      }
    }
  });
}

}  // namespace TolExtract
