#include "extract/overprint_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TolExtract {

namespace {

// Grid cells from 1/256 unit (text a few hundredths of a unit high) to 2^24
// units; a tolerance beyond that belongs to no real glyph, and such queries
// scan all characters of their code point and font instead.
constexpr int kMinLevel = -8;
constexpr int kMaxLevel = 24;
constexpr int kWholePlane = std::numeric_limits<int>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Cell numbers are clamped so that coordinates far outside any page still
// convert to an integer; clamped cells merely hold more characters.
constexpr double kCellLimit = 1152921504606846976.0;  // 2^60

// The match test runs in single precision; the cells searched cover a
// slightly larger box so that rounding never hides a match.
constexpr double kSearchFactor = 0.10001;

std::int64_t cell_number(double v, int level) {
  const double cell = std::floor(std::ldexp(v, -level));
  return static_cast<std::int64_t>(std::clamp(cell, -kCellLimit, kCellLimit));
}

}  // namespace

std::size_t OverprintIndex::CellKeyHash::operator()(const CellKey& key) const {
  std::uint64_t h = static_cast<std::uint32_t>(key.code);
  h = h * 0x100000001B3ull ^ static_cast<std::uint32_t>(key.font);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(key.ix);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(key.iy);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void OverprintIndex::clear() {
  entries_.clear();
  grids_.clear();
}

OverprintIndex::CellKey OverprintIndex::cell_of(int code, int font, double x, double y, int level) {
  if (level == kWholePlane) return {code, font, 0, 0};
  return {code, font, cell_number(x, level), cell_number(y, level)};
}

void OverprintIndex::link(Grid& grid, int level, std::uint32_t i) {
  grid.next.push_back(kNone);
  const Entry& e = entries_[i];
  // A character at an infinite or undefined place never matches anything.
  if (!std::isfinite(e.x) || !std::isfinite(e.y)) return;
  const auto [it, added] = grid.cells.try_emplace(cell_of(e.code, e.font, e.x, e.y, level), Cell{i, i});
  if (!added) {
    grid.next[it->second.last] = i;
    it->second.last = i;
  }
}

OverprintIndex::Grid& OverprintIndex::grid(int level) {
  const auto [it, added] = grids_.try_emplace(level);
  if (added) {
    it->second.next.reserve(entries_.capacity());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) link(it->second, level, i);
  }
  return it->second;
}

void OverprintIndex::add(int code, int font, float x, float y, Location where) {
  entries_.push_back({x, y, code, font, where});
  const auto i = static_cast<std::uint32_t>(entries_.size() - 1);
  for (auto& [level, grid] : grids_) link(grid, level, i);
}

bool OverprintIndex::matches(const Entry& e, float x, float y, float size) const {
  return std::fabs(e.x - x) / size < 0.1f && std::fabs(e.y - y) / size < 0.1f;
}

std::uint32_t OverprintIndex::first_match(const Grid& grid, const CellKey& key, float x, float y, float size,
                                          std::uint32_t best) const {
  const auto it = grid.cells.find(key);
  if (it == grid.cells.end()) return best;
  for (std::uint32_t i = it->second.first; i != kNone && i < best; i = grid.next[i])
    if (matches(entries_[i], x, y, size)) return i;
  return best;
}

const OverprintIndex::Location* OverprintIndex::find_first(int code, int font, float x, float y, float size) {
  if (!std::isfinite(x) || !std::isfinite(y) || !(size > 0)) return nullptr;
  const double reach = static_cast<double>(size) * kSearchFactor;
  int level = kWholePlane;
  if (std::isfinite(reach) && 2 * reach < std::ldexp(1.0, kMaxLevel)) {
    std::frexp(2 * reach, &level);  // 2^level > 2 * reach
    level = std::max(level, kMinLevel);
  }
  const Grid& cells = grid(level);
  std::uint32_t best = kNone;
  if (level == kWholePlane) {
    best = first_match(cells, {code, font, 0, 0}, x, y, size, best);
  } else {
    // A box of side 2 * reach spans at most two cells of side 2^level per
    // axis.
    const std::int64_t x0 = cell_number(x - reach, level), x1 = cell_number(x + reach, level);
    const std::int64_t y0 = cell_number(y - reach, level), y1 = cell_number(y + reach, level);
    for (std::int64_t ix = x0; ix <= x1 && ix <= x0 + 1; ++ix)
      for (std::int64_t iy = y0; iy <= y1 && iy <= y0 + 1; ++iy)
        best = first_match(cells, {code, font, ix, iy}, x, y, size, best);
  }
  return best != kNone ? &entries_[best].where : nullptr;
}

}  // namespace TolExtract
