#include "extract/cell_lists.h"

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
  earlier_.clear();
}

std::uint64_t CellLists::hash(const Key& key) {
  const std::uint64_t a = static_cast<std::uint32_t>(key.code) | static_cast<std::uint64_t>(key.tag) << 32;
  return mix(a ^ mix(static_cast<std::uint64_t>(key.x) ^ mix(static_cast<std::uint64_t>(key.y))));
}

void CellLists::reserve(std::size_t count) {
  if (!slots_.empty()) return;
  std::size_t size = 64;
  while (3 * size < 4 * count && size < kMaxSlots) size *= 2;
  rehash(size);
}

void CellLists::rehash(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  shift_ = 32;
  for (std::size_t n = size; n > 1; n >>= 1) --shift_;
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.latest == kNone) continue;
    std::size_t i = home(s.tag);
    while (slots_[i].latest != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace TolExtract
