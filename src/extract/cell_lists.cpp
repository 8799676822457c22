#include "extract/cell_lists.h"

#include <algorithm>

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
  filter_.clear();
  spread_ = crowded_ = false;
  earlier_.clear();
}

std::uint32_t CellLists::tag_of(const Key& key) const {
  const auto x = static_cast<std::uint64_t>(key.x), y = static_cast<std::uint64_t>(key.y);
  const std::uint64_t code = static_cast<std::uint32_t>(key.code), tag = static_cast<std::uint32_t>(key.tag);
  if (spread_) return static_cast<std::uint32_t>(mix((code | tag << 32) ^ mix(x ^ mix(y))) >> 32);
  const std::uint64_t stretch = mix(tag ^ mix((x >> 2) ^ mix(y)));
  const std::uint64_t within = mix(code << 2 ^ (x & 3));
  return static_cast<std::uint32_t>(stretch >> 38) << 6 | static_cast<std::uint32_t>(within >> 58);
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
  int bits = 0;
  for (std::size_t n = size; n > 1; n >>= 1) ++bits;
  shift_ = 32 - bits;
  const int word_bits = std::min(bits - 4, 26);
  filter_shift_ = 32 - word_bits;
  if (spread_)
    std::vector<std::uint64_t>().swap(filter_);
  else
    filter_.assign(std::size_t{1} << word_bits, 0);
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.latest == kNone) continue;
    std::size_t i = home(s.tag);
    while (slots_[i].latest != kNone) i = (i + 1) & mask;
    slots_[i] = s;
    mark(s.tag);
  }
}

}  // namespace TolExtract
