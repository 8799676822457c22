#include "extract/cell_lists.h"

#include <algorithm>
#include <utility>

namespace TolExtract {

namespace {

// Arrays kept for the next table: few, and none above these sizes, so a
// thread holds at most about 1.5 MB for them.
constexpr std::size_t kKeptTables = 4;
constexpr std::size_t kKeptSlots = std::size_t{1} << 14;
constexpr std::size_t kKeptItems = std::size_t{1} << 13;
constexpr std::size_t kFirstSize = 64;

}  // namespace

struct CellLists::Spare {
  std::vector<Slot> slots;
  std::vector<Item> items;
};

std::vector<CellLists::Spare>& CellLists::spares() {
  thread_local std::vector<Spare> kept;
  return kept;
}

CellLists::~CellLists() {
  if (slots_.capacity() == 0 || slots_.capacity() > kKeptSlots || items_.capacity() > kKeptItems ||
      spares().size() >= kKeptTables)
    return;
  slots_.clear();
  items_.clear();
  spares().push_back({std::move(slots_), std::move(items_)});
}

void CellLists::take_spare() {
  std::vector<Spare>& kept = spares();
  if (slots_.capacity() != 0 || kept.empty()) return;
  slots_ = std::move(kept.back().slots);
  items_ = std::move(kept.back().items);
  kept.pop_back();
  slots_.clear();
  items_.clear();
}

void CellLists::clear() {
  slots_.clear();
  used_ = 0;
  items_.clear();
}

// The fields meet through odd multipliers, taken side by side, so distinct
// small cells give distinct sums; one multiply spreads the sum, whose high
// half is the hash.
std::uint32_t CellLists::hash(const Key& key) {
  const std::uint64_t a = static_cast<std::uint32_t>(key.code) | static_cast<std::uint64_t>(key.tag) << 32;
  std::uint64_t z = a * 0xD6E8FEB86659FD93ull + static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ull +
                    static_cast<std::uint64_t>(key.y) * 0xC2B2AE3D27D4EB4Full;
  z ^= z >> 29;
  return static_cast<std::uint32_t>((z * 0xBF58476D1CE4E5B9ull) >> 32);
}

std::size_t CellLists::slot_of(const Key& key, std::uint32_t check) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = check & mask;
  while (slots_[i].head != kNone && !(slots_[i].check == check && items_[slots_[i].head].key == key))
    i = (i + 1) & mask;
  return i;
}

void CellLists::reserve(std::size_t count) {
  take_spare();
  std::size_t size = slots_.empty() ? kFirstSize : slots_.size();
  while (size < 2 * count) size *= 2;
  if (size > slots_.size()) rehash(size);
  items_.reserve(count);
}

void CellLists::grow() {
  if (!slots_.empty()) {
    rehash(slots_.size() * 2);
    return;
  }
  // A table starts as large as the arrays it was given allow.
  take_spare();
  std::size_t size = kFirstSize;
  while (2 * size <= std::min(slots_.capacity(), kKeptSlots)) size *= 2;
  rehash(size);
}

void CellLists::rehash(std::size_t size) {
  if (used_ == 0) {
    slots_.assign(size, Slot{});  // in the array's own room when it has it
    return;
  }
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.head == kNone) continue;
    std::size_t i = s.check & mask;
    while (slots_[i].head != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void CellLists::add(const Key& key, std::uint32_t item) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  while (items_.size() <= item) items_.emplace_back();
  const std::uint32_t check = hash(key);
  Slot& s = slots_[slot_of(key, check)];
  if (s.head == kNone) {
    s.head = item;
    s.check = check;
    items_[item].key = key;
    items_[item].last = item;
    ++used_;
    return;
  }
  Item& head = items_[s.head];
  items_[head.last].next = item;
  head.last = item;
}

std::uint32_t CellLists::first(const Key& key) const {
  if (slots_.empty()) return kNone;
  const std::uint32_t check = hash(key);
  return slots_[slot_of(key, check)].head;
}

}  // namespace TolExtract
