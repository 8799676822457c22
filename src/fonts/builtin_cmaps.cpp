// The built-in CMaps: lookup by name, expansion into code-to-value maps, and
// the process-wide cache of expanded maps.
#include "fonts/builtin_cmaps.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "fonts/fonts.h"

namespace TolExtract {

#include "fonts/generated/builtin_cmaps_data.inc"

namespace {

// Map keys are signed 32-bit ints, so codes from 0x80000000 up (the four-byte
// codes of the UTF-16 CMaps) never enter a map.
constexpr std::uint64_t kFirstUnusableCode = 0x80000000u;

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

TolUnicodeMap expand(const CompiledCMap& cmap) {
  expansions.fetch_add(1, std::memory_order_relaxed);
  TolUnicodeMap map;
  expand_ranges(cmap.ranges, map);
  expand_ranges(cmap.wide_ranges, map);
  const auto& pool = cmap.value_pool;
  for (std::size_t i = 0; i + 1 < cmap.multi_entries.size(); i += 2) {
    const std::uint32_t code = cmap.multi_entries[i];
    const std::uint32_t index = cmap.multi_entries[i + 1];
    if (code >= kFirstUnusableCode || index >= pool.size()) continue;
    const std::int32_t n = pool[index];
    if (n <= 0 || static_cast<std::size_t>(n) > pool.size() - index - 1) continue;
    std::vector<int> values;
    for (std::int32_t k = 1; k <= n; ++k)
      if (is_stored_value(pool[index + k])) values.push_back(pool[index + k]);
    if (!values.empty()) map[static_cast<int>(code)] = std::move(values);
  }
  return map;
}

const TolUnicodeMap& empty_unicode_map() {
  static const TolUnicodeMap empty;
  return empty;
}

}  // namespace

std::size_t builtin_cmap_expansion_count() { return expansions.load(std::memory_order_relaxed); }

const TolUnicodeMap& load_system_unicode_cmap_by_name(const std::string& name) {
  // A node-based map: the address of every cached map stays valid while
  // other names are added.
  static std::unordered_map<std::string, TolUnicodeMap> builtin_cmap_cache;
  static std::mutex builtin_cmap_lock;

  std::lock_guard<std::mutex> guard(builtin_cmap_lock);
  if (auto it = builtin_cmap_cache.find(name); it != builtin_cmap_cache.end()) return it->second;
  for (const auto& row : builtin_cmap_table) {
    if (name == row.name) return builtin_cmap_cache.emplace(name, expand(row.cmap)).first->second;
  }
  return empty_unicode_map();
}

const TolUnicodeMap& load_collection_unicode_cmap(const std::string& collection) {
  static constexpr std::pair<std::string_view, const char*> kCollections[] = {
      {"Adobe-GB1", "Adobe-GB1-UCS2"},       {"Adobe-CNS1", "Adobe-CNS1-UCS2"},
      {"Adobe-Japan1", "Adobe-Japan1-UCS2"}, {"Adobe-Japan2", "Adobe-Japan1-UCS2"},
      {"Adobe-Korea1", "Adobe-Korea1-UCS2"},
  };
  for (const auto& [name, cmap] : kCollections)
    if (collection == name) return load_system_unicode_cmap_by_name(cmap);
  return empty_unicode_map();
}

}  // namespace TolExtract
