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

// Cell numbers are clamped so that coordinates far outside any page still
// convert to an integer; clamped cells merely hold more characters.
constexpr double kCellLimit = 1152921504606846976.0;  // 2^60

// The match test runs in single precision; the cells searched cover a
// slightly larger box so that rounding never hides a match.
constexpr double kSearchFactor = 0.10001;

// v in cells of side 1 / scale, as a clamped integer.
std::int64_t cell_number(double v, double scale) {
  const double cell = std::floor(v * scale);
  return static_cast<std::int64_t>(std::clamp(cell, -kCellLimit, kCellLimit));
}

constexpr std::uint32_t kNone = CellLists::kNone;

}  // namespace

void OverprintIndex::clear() {
  entries_.clear();
  runs_.clear();
  grids_.clear();
}

OverprintIndex::Key OverprintIndex::cell_of(int code, int font, double x, double y, const Grid& grid) {
  if (grid.level == kWholePlane) return {code, font, 0, 0};
  return {code, font, cell_number(x, grid.scale), cell_number(y, grid.scale)};
}

OverprintIndex::Key OverprintIndex::cell_of(std::uint32_t i, const Grid& grid) const {
  const Entry& e = entries_[i];
  return cell_of(e.code, e.font, e.x, e.y, grid);
}

void OverprintIndex::link(Grid& grid, std::uint32_t i) {
  const Entry& e = entries_[i];
  // A character at an infinite or undefined place never matches anything.
  if (!std::isfinite(e.x) || !std::isfinite(e.y)) return;
  grid.cells.add(cell_of(e.code, e.font, e.x, e.y, grid), i, [&](std::uint32_t j) { return cell_of(j, grid); });
}

OverprintIndex::Grid& OverprintIndex::grid(int level) {
  for (Grid& g : grids_)
    if (g.level == level) return g;
  Grid& added = grids_.emplace_back();
  added.level = level;
  added.scale = level == kWholePlane ? 0.0 : std::ldexp(1.0, -(level + 2));
  for (std::uint32_t i = 0; i < entries_.size(); ++i) link(added, i);
  return added;
}

void OverprintIndex::add(int code, int font, float x, float y, Location where) {
  const auto i = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({x, y, code, font});
  const bool goes_on = !runs_.empty() && runs_.back().where.block == where.block &&
                       runs_.back().where.line == where.line &&
                       where.index - runs_.back().where.index == i - runs_.back().first;
  if (!goes_on) runs_.push_back({i, where});
  for (Grid& grid : grids_) link(grid, i);
}

bool OverprintIndex::matches(const Entry& e, float x, float y, float size) const {
  return std::fabs(e.x - x) / size < 0.1f && std::fabs(e.y - y) / size < 0.1f;
}

std::uint32_t OverprintIndex::first_match(const Grid& grid, const Key& key, float x, float y, float size,
                                          std::uint32_t best) const {
  // Latest first: the last match seen is the first added.
  const auto key_of = [&](std::uint32_t j) { return cell_of(j, grid); };
  for (std::uint32_t i = grid.cells.latest(key, key_of); i != kNone; i = grid.cells.earlier(i))
    if (i < best && matches(entries_[i], x, y, size)) best = i;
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
    // A box of side 2 * reach, below 2^level, spans at most two cells of
    // side 2^(level + 2) per axis, and mostly one.
    const std::int64_t x0 = cell_number(x - reach, cells.scale), x1 = cell_number(x + reach, cells.scale);
    const std::int64_t y0 = cell_number(y - reach, cells.scale), y1 = cell_number(y + reach, cells.scale);
    for (std::int64_t ix = x0; ix <= x1 && ix <= x0 + 1; ++ix)
      for (std::int64_t iy = y0; iy <= y1 && iy <= y0 + 1; ++iy)
        best = first_match(cells, {code, font, ix, iy}, x, y, size, best);
  }
  if (best == kNone) return nullptr;
  const Run& run = *(std::upper_bound(runs_.begin(), runs_.end(), best,
                                      [](std::uint32_t i, const Run& r) { return i < r.first; }) - 1);
  found_ = run.where;
  found_.index += best - run.first;
  return &found_;
}

}  // namespace TolExtract
