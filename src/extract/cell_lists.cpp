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

std::size_t CellLists::hash(const Key& key) {
  const std::uint64_t a = static_cast<std::uint32_t>(key.code) | static_cast<std::uint64_t>(key.tag) << 32;
  return static_cast<std::size_t>(mix(a ^ mix(static_cast<std::uint64_t>(key.x) ^ mix(static_cast<std::uint64_t>(key.y)))));
}

void CellLists::reserve(std::size_t count) {
  if (!slots_.empty()) return;
  std::size_t size = 64;
  while (3 * size < 4 * count) size *= 2;
  slots_.assign(size, Slot{});
}

}  // namespace TolExtract
