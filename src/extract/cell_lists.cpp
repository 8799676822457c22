#include "extract/cell_lists.h"

#include <utility>

namespace TolExtract {

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void CellLists::clear() {
  slots_.clear();
  used_ = 0;
  next_.clear();
}

// Cells of one code point and tag come in blocks of 8 by 8, each block at a
// place of its own and its cells side by side there, so the cells a search
// looks at around a point share a few cache lines.
std::size_t CellLists::hash(const Key& key) {
  const std::uint64_t block = static_cast<std::uint32_t>(key.code) * 0x9E3779B97F4A7C15ull ^
                              static_cast<std::uint32_t>(key.tag) * 0xC2B2AE3D27D4EB4Full ^
                              static_cast<std::uint64_t>(key.x >> 3) * 0x165667B19E3779F9ull ^
                              static_cast<std::uint64_t>(key.y >> 3) * 0xD6E8FEB86659FD93ull;
  return static_cast<std::size_t>(mix(block) << 6 | static_cast<std::uint64_t>((key.y & 7) << 3 | (key.x & 7)));
}

std::size_t CellLists::slot_of(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(key) & mask;
  while (slots_[i].first != kNone && !(slots_[i].key == key)) i = (i + 1) & mask;
  return i;
}

void CellLists::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  for (const Slot& s : old)
    if (s.first != kNone) slots_[slot_of(s.key)] = s;
}

void CellLists::add(const Key& key, std::uint32_t item) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  if (next_.size() <= item) next_.resize(static_cast<std::size_t>(item) + 1, kNone);
  Slot& s = slots_[slot_of(key)];
  if (s.first == kNone) {
    s.key = key;
    s.first = s.last = item;
    ++used_;
    return;
  }
  next_[s.last] = item;
  s.last = item;
}

std::uint32_t CellLists::first(const Key& key) const {
  if (slots_.empty()) return kNone;
  return slots_[slot_of(key)].first;
}

}  // namespace TolExtract
