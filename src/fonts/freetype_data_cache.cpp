// The process-wide cache of glyph tables built from font programs, keyed by a
// hash of the program bytes and the base name. An entry keeps the bytes and
// the name it was built from, and a lookup compares both: programs whose keys
// collide (the xor of two hashes collides as soon as bytes and name swap
// places) never share tables.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "document/safety_limits.h"
#include "fonts/font_programs.h"

namespace TolExtract {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * kFnvPrime;
  return hash;
}

struct Entry {
  std::vector<std::uint8_t> program;
  std::string base_name;
  std::shared_ptr<const CachedFreetypeData> data;

  bool holds(std::span<const std::uint8_t> other_program, std::string_view other_name) const {
    return base_name == other_name && std::ranges::equal(program, other_program);
  }
};

struct FaceCache {
  std::shared_mutex lock;
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries;
  std::size_t program_bytes = 0;
};

FaceCache& face_cache() {
  static FaceCache cache;
  return cache;
}

}  // namespace

std::uint64_t freetype_cache_key(std::span<const std::uint8_t> program, std::string_view base_name) {
  std::uint64_t key = fnv1a64(program);
  if (!base_name.empty())
    key ^= fnv1a64({reinterpret_cast<const std::uint8_t*>(base_name.data()), base_name.size()});
  return key;
}

std::shared_ptr<const CachedFreetypeData> find_cached_freetype_data(std::span<const std::uint8_t> program,
                                                                    std::string_view base_name) {
  const std::uint64_t key = freetype_cache_key(program, base_name);
  FaceCache& cache = face_cache();
  std::shared_lock lock(cache.lock);
  const auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return nullptr;
  for (const Entry& entry : it->second)
    if (entry.holds(program, base_name)) return entry.data;
  return nullptr;
}

void store_cached_freetype_data(std::vector<std::uint8_t> program, std::string base_name,
                                std::shared_ptr<const CachedFreetypeData> data) {
  const std::uint64_t key = freetype_cache_key(program, base_name);
  FaceCache& cache = face_cache();
  std::unique_lock lock(cache.lock);
  std::vector<Entry>& bucket = cache.entries[key];
  for (Entry& entry : bucket) {
    if (!entry.holds(program, base_name)) continue;
    entry.data = std::move(data);
    return;
  }
  if (program.size() > limits::kMaxFreetypeCacheProgramBytes - cache.program_bytes) {
    if (bucket.empty()) cache.entries.erase(key);
    return;
  }
  cache.program_bytes += program.size();
  bucket.push_back({std::move(program), std::move(base_name), std::move(data)});
}

}  // namespace TolExtract
