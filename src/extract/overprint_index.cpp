#include "extract/overprint_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

namespace TolExtract {

namespace {

// Grid cells from 1/256 unit (text a few hundredths of a unit high) to 2^24
// units; a tolerance beyond that belongs to no real glyph, and such queries
// scan all characters of their code point and font instead.
constexpr int kMinLevel = -8;
constexpr int kMaxLevel = 24;
constexpr double kMaxSide = 16777216.0;  // 2^kMaxLevel
static_assert(kMaxSide == static_cast<double>(1 << kMaxLevel));
static_assert(kMaxLevel - kMinLevel < 64);  // a bit per level
constexpr int kWholePlane = std::numeric_limits<int>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr int kFirstBucketBits = 8;
// Buckets made beforehand at most for this many characters (1 MB of them).
constexpr std::size_t kMaxExpectedEntries = std::size_t{1} << 16;

// The match test runs in single precision; the cells searched cover a
// slightly larger box so that rounding never hides a match.
constexpr double kSearchFactor = 0.10001;

// Characters of the last page this thread indexed: the next page's grids
// start with buckets for as many, so that a book's pages seldom grow them.
thread_local std::size_t last_page_entries = 0;

// Grids of this thread's last page, whose buckets the next page's grids
// take: pages one after another then allocate nothing for them.
constexpr std::size_t kSpareGrids = 4;

// v in cells of side 1 / scale, as a clamped integer.
std::int64_t cell_number(double v, double scale) { return CellLists::cell_number(v * scale); }

}  // namespace

std::vector<OverprintIndex::Grid>& OverprintIndex::spare_grids() {
  thread_local std::vector<Grid> spares;
  return spares;
}

void OverprintIndex::clear() {
  if (!entries_.empty()) last_page_entries = entries_.size();
  entries_.clear();
  std::vector<Grid>& spares = spare_grids();
  for (Grid& g : grids_)
    if (spares.size() < kSpareGrids && g.head.capacity() <= 2 * kMaxExpectedEntries) spares.push_back(std::move(g));
  grids_.clear();
  dropped_ = 0;
}

CellLists::Key OverprintIndex::cell_of(int code, int font, double x, double y, const Grid& grid) {
  if (grid.level == kWholePlane) return {code, font, 0, 0};
  return {code, font, cell_number(x, grid.scale), cell_number(y, grid.scale)};
}

std::size_t OverprintIndex::bucket(const CellLists::Key& key, int bits) {
  // Multipliers drawn per process: no choice of places chains many cells.
  return static_cast<std::size_t>(CellLists::hash(key) >> (64 - bits));
}

void OverprintIndex::chain(Grid& grid, std::uint32_t i) {
  const Entry& e = entries_[i];
  // A character at an infinite or undefined place never matches anything.
  if (!std::isfinite(e.x) || !std::isfinite(e.y)) return;
  const std::size_t b = bucket(cell_of(e.code, e.font, e.x, e.y, grid), grid.bits);
  if (grid.next.size() <= i) grid.next.resize(std::max<std::size_t>(2 * grid.next.size(), std::size_t{i} + 1), kNone);
  grid.next[i] = kNone;
  if (grid.head[b] == kNone)
    grid.head[b] = i;
  else
    grid.next[grid.tail[b]] = i;
  grid.tail[b] = i;
  ++grid.linked;
}

void OverprintIndex::relink(Grid& grid) {
  grid.bits = std::max(grid.bits, kFirstBucketBits);
  const std::size_t expected = std::max(entries_.size(), std::min(last_page_entries, kMaxExpectedEntries));
  while ((std::size_t{1} << grid.bits) < 2 * expected) ++grid.bits;
  // Only the heads start empty: a tail is read once its bucket has a head,
  // and a character's next is set as it is chained.
  grid.head.assign(std::size_t{1} << grid.bits, kNone);
  grid.tail.resize(std::size_t{1} << grid.bits);
  if (grid.next.size() < entries_.size()) grid.next.resize(entries_.size());
  grid.linked = 0;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) chain(grid, i);
}

void OverprintIndex::link(Grid& grid, std::uint32_t i) {
  if (2 * (grid.linked + 1) > grid.head.size()) {
    ++grid.bits;
    relink(grid);  // every character so far, i among them
    return;
  }
  chain(grid, i);
}

OverprintIndex::Grid& OverprintIndex::grid(int level) {
  // A grid one level up serves too: the box still spans at most two of its
  // cells per axis, which hold about four times the characters. Small text
  // after the body text (notes, page numbers) then adds no grid.
  Grid* coarser = nullptr;
  for (Grid& g : grids_) {
    if (g.level == level) return g;
    if (level != kWholePlane && g.level == level + 1) coarser = &g;
  }
  if (coarser != nullptr) return *coarser;
  // This grid serves the queries of the one a level down as well: that one
  // goes, so that characters are not added to both. A level goes once a
  // page at most, so that no mix of sizes rebuilds grids over and over.
  if (level != kWholePlane && level > kMinLevel) {
    const std::uint64_t below = std::uint64_t{1} << (level - 1 - kMinLevel);
    if ((dropped_ & below) == 0 &&
        std::erase_if(grids_, [level](const Grid& g) { return g.level == level - 1; }) != 0)
      dropped_ |= below;
  }
  std::vector<Grid>& spares = spare_grids();
  if (spares.empty()) {
    grids_.emplace_back();
  } else {
    grids_.push_back(std::move(spares.back()));
    spares.pop_back();
  }
  Grid& added = grids_.back();
  added.bits = 0;
  added.level = level;
  added.scale = level == kWholePlane ? 0.0 : std::ldexp(1.0, -(level + 2));
  relink(added);
  return added;
}

void OverprintIndex::add(int code, int font, float x, float y, Location where) {
  entries_.push_back({x, y, code, font, where});
  const auto i = static_cast<std::uint32_t>(entries_.size() - 1);
  for (Grid& grid : grids_) link(grid, i);
}

bool OverprintIndex::matches(const Entry& e, float x, float y, float size) const {
  return std::fabs(e.x - x) / size < 0.1f && std::fabs(e.y - y) / size < 0.1f;
}

std::uint32_t OverprintIndex::first_match(const Grid& grid, const CellLists::Key& key, int code, int font, float x,
                                          float y, float size, std::uint32_t best) const {
  if (grid.bits == 0) return best;
  for (std::uint32_t i = grid.head[bucket(key, grid.bits)]; i != kNone && i < best; i = grid.next[i]) {
    const Entry& e = entries_[i];
    if (e.code == code && e.font == font && matches(e, x, y, size)) return i;
  }
  return best;
}

const OverprintIndex::Location* OverprintIndex::find_first(int code, int font, float x, float y, float size) {
  if (!std::isfinite(x) || !std::isfinite(y) || !(size > 0)) return nullptr;
  const double reach = static_cast<double>(size) * kSearchFactor;
  int level = kWholePlane;
  if (std::isfinite(reach) && 2 * reach < kMaxSide) {
    // 2^level > 2 * reach, as frexp gives it, from the exponent's bits
    const int biased = static_cast<int>(std::bit_cast<std::uint64_t>(2 * reach) >> 52 & 0x7FF);
    level = std::max(biased - 1022, kMinLevel);  // a subnormal reach takes the smallest level too
  }
  const Grid& cells = grid(level);
  std::uint32_t best = kNone;
  if (level == kWholePlane) {
    best = first_match(cells, {code, font, 0, 0}, code, font, x, y, size, best);
  } else {
    // A box of side 2 * reach, below 2^level, spans at most two cells of
    // side 2^(level + 2) per axis, and mostly one.
    const std::int64_t x0 = cell_number(x - reach, cells.scale), x1 = cell_number(x + reach, cells.scale);
    const std::int64_t y0 = cell_number(y - reach, cells.scale), y1 = cell_number(y + reach, cells.scale);
    for (std::int64_t ix = x0; ix <= x1 && ix <= x0 + 1; ++ix)
      for (std::int64_t iy = y0; iy <= y1 && iy <= y0 + 1; ++iy)
        best = first_match(cells, {code, font, ix, iy}, code, font, x, y, size, best);
  }
  return best != kNone ? &entries_[best].where : nullptr;
}

}  // namespace TolExtract
