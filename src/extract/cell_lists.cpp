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

std::size_t CellLists::hash(const Key& key) {
  const std::uint64_t a = static_cast<std::uint32_t>(key.code) | static_cast<std::uint64_t>(key.tag) << 32;
  return static_cast<std::size_t>(mix(a ^ mix(static_cast<std::uint64_t>(key.x) ^ mix(static_cast<std::uint64_t>(key.y)))));
}

std::size_t CellLists::slot_of(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(key) & mask;
  while (slots_[i].first != kNone && !(slots_[i].key == key)) i = (i + 1) & mask;
  return i;
}

void CellLists::reserve(std::size_t count) {
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < 2 * count) size *= 2;
  if (size > slots_.size()) rehash(size);
  next_.reserve(count);
}

void CellLists::grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }

void CellLists::rehash(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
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
