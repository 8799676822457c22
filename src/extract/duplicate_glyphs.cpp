// Glyphs drawn twice at the same place, in any font: the later copies go.
//
// The further code points of a glyph sit at the pen after it, where the next
// glyph starts: the second "f" of a ligature "ffi" is where the "f" of a
// following "ffl" begins. They are no glyphs of their own, so they are never
// compared; they go when their glyph goes, as do its marks.
//
// A glyph is a copy when an earlier glyph that is not itself a copy has the
// same code point and an origin closer than a tenth of that earlier glyph's
// size on both axes. Instead of comparing every pair, the kept glyphs sit in
// grids by code point and by the power of two that bounds their reach (a
// tenth of their size).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/cell_lists.h"
#include "extract/page_analysis.h"

namespace TolExtract {

namespace {

// A glyph that may be a copy or have one; its origin and its reach, a tenth
// of its size, are read from it.
struct Candidate {
  const TextChar* ch;
  float x() const { return ch->origin.x; }
  float y() const { return ch->origin.y; }
  float reach() const { return 0.1f * ch->size; }
};

// Cell numbers are clamped so that any float converts to an integer;
// clamped cells merely hold more glyphs.
constexpr double kCellLimit = 1152921504606846976.0;  // 2^60

std::int64_t clamped(double cell) { return static_cast<std::int64_t>(std::clamp(cell, -kCellLimit, kCellLimit)); }

// The kept glyphs of a page, by code point and cell. A glyph whose reach is
// below 2^k sits in the grid of level k, whose cells have side 2^(k + 3): a
// glyph within its reach of a point lies in the point's cell or, when the
// point is near an edge, in the cell across it.
class KeptGlyphs {
 public:
  explicit KeptGlyphs(const std::vector<Candidate>& candidates) : candidates_(candidates) {
    cells_.reserve(candidates.size());
  }

  // True when a kept glyph with this code point has c within its reach.
  bool covers(int code, const Candidate& c) const {
    if (!unbounded_.empty() && unbounded_.count(code)) return true;  // its reach is infinite, c's origin finite
    const auto levels = levels_.find(code);
    if (levels == levels_.end()) return false;
    for (const Level& l : levels->second) {
      // Every kept glyph that reaches c has its origin in this box; its side
      // is below a cell's, so it spans at most two cells per axis.
      const double x = c.x(), y = c.y();
      const std::int64_t x0 = clamped(std::floor((x - l.reach) * l.scale));
      const std::int64_t x1 = clamped(std::floor((x + l.reach) * l.scale));
      const std::int64_t y0 = clamped(std::floor((y - l.reach) * l.scale));
      const std::int64_t y1 = clamped(std::floor((y + l.reach) * l.scale));
      for (std::int64_t x = x0; x <= x1 && x <= x0 + 1; ++x)
        for (std::int64_t y = y0; y <= y1 && y <= y0 + 1; ++y)
          for (std::uint32_t k = cells_.latest({code, l.level, x, y}, key_of_); k != CellLists::kNone;
               k = cells_.earlier(k))
            if (reaches(candidates_[k], c)) return true;
    }
    return false;
  }

  // Starts loading the slot where c's own cell would be.
  void prefetch(const Candidate& c) const {
    const float reach = c.reach();
    if (reach > 0 && std::isfinite(reach) && std::isfinite(c.x()) && std::isfinite(c.y()))
      cells_.prefetch(cell_of(c, level_of(c)));
  }

  void keep(int code, std::uint32_t index) {
    const Candidate& c = candidates_[index];
    if (std::isinf(c.reach())) {
      unbounded_.insert(code);
      return;
    }
    const int level = level_of(c);
    std::vector<Level>& levels = levels_[code];
    auto l = std::find_if(levels.begin(), levels.end(), [&](const Level& l) { return l.level == level; });
    if (l == levels.end()) {
      // The single-precision test passes a little beyond the reach: the
      // margin keeps such glyphs inside the box searched.
      levels.push_back({level, std::ldexp(1.0, -(level + 3)), std::ldexp(1.0, level) * 1.001});
      l = levels.end() - 1;
    }
    cells_.add(cell_of(c, level), index, key_of_);
  }

  // The test itself, as a plain pass over all pairs would make it.
  static bool reaches(const Candidate& earlier, const Candidate& later) {
    return std::fabs(earlier.x() - later.x()) < earlier.reach() && std::fabs(earlier.y() - later.y()) < earlier.reach();
  }

 private:
  struct Level {
    int level;
    double scale;  // of the cells: 2^-(level + 3)
    double reach;  // above every reach of the level
  };

  static int level_of(const Candidate& c) {
    int level = 0;
    std::frexp(c.reach(), &level);  // reach < 2^level
    return level;
  }
  // The cell of a kept glyph in the grid of its level.
  static CellLists::Key cell_of(const Candidate& c, int level) {
    const double scale = std::ldexp(1.0, -(level + 3));
    return {c.ch->c, level, clamped(std::floor(c.x() * scale)), clamped(std::floor(c.y() * scale))};
  }
  struct KeyOf {
    const std::vector<Candidate>* candidates;
    CellLists::Key operator()(std::uint32_t k) const {
      const Candidate& c = (*candidates)[k];
      return cell_of(c, level_of(c));
    }
  };

  const std::vector<Candidate>& candidates_;
  KeyOf key_of_{&candidates_};
  CellLists cells_;
  std::unordered_map<int, std::vector<Level>> levels_;
  std::unordered_set<int> unbounded_;
};

bool only_spaces(const TextLine& line) {
  for (const TextChar& ch : line.chars)
    if (ch.c != 0x20 && !ch.synthetic) return false;
  return true;
}

bool is_candidate(const TextChar& ch) { return ch.c != 0x20 && !ch.synthetic && !IsFurtherCodePoint(ch); }

}  // namespace

void RemoveDuplicateGlyphs(TolPage& page) {
  std::size_t count = 0;
  for (const TextBlock& block : page.blocks)
    for (const TextLine& line : block.lines)
      for (const TextChar& ch : line.chars) count += is_candidate(ch);
  std::vector<Candidate> candidates;
  candidates.reserve(count);
  for (const TextBlock& block : page.blocks)
    for (const TextLine& line : block.lines)
      for (const TextChar& ch : line.chars)
        if (is_candidate(ch)) candidates.push_back({&ch});

  // A glyph whose origin or reach is not a finite number, or whose reach is
  // not above 0, can neither be a copy nor have one: every test with it is
  // false. Infinite reaches cover every finite origin.
  std::vector<std::uint8_t> removed(candidates.size(), 0);
  bool any_removed = false;
  {
    KeptGlyphs kept(candidates);
    // The slot of a glyph's own cell is fetched a few glyphs ahead: slots
    // are spread over a table the size of the page's glyphs.
    constexpr std::uint32_t kAhead = 16;
    for (std::uint32_t i = 0; i < candidates.size(); ++i) {
      if (i + kAhead < candidates.size()) kept.prefetch(candidates[i + kAhead]);
      const Candidate& c = candidates[i];
      if (!std::isfinite(c.x()) || !std::isfinite(c.y())) continue;
      const int code = c.ch->c;
      if (kept.covers(code, c)) {
        removed[i] = 1;
        any_removed = true;
      } else if (c.reach() > 0) {
        kept.keep(code, i);
      }
    }
  }
  if (!any_removed) return;

  // The candidates again, in the order they were collected.
  std::size_t next = 0;
  for (TextBlock& block : page.blocks) {
    if (block.type != 0) continue;
    for (TextLine& line : block.lines) {
      // Attached characters follow their glyph in the line.
      std::vector<std::uint8_t> gone(line.chars.size(), 0);
      bool glyph_gone = false;
      for (std::size_t k = 0; k < line.chars.size(); ++k) {
        const TextChar& ch = line.chars[k];
        if (!ch.attached || k == 0) glyph_gone = false;
        const bool copy = next < candidates.size() && candidates[next].ch == &ch && removed[next++];
        gone[k] = glyph_gone = glyph_gone || copy;
      }
      std::size_t kept = 0;
      for (std::size_t k = 0; k < line.chars.size(); ++k)
        if (!gone[k]) {
          if (kept != k) line.chars[kept] = std::move(line.chars[k]);
          ++kept;
        }
      line.chars.resize(kept);
    }
    std::erase_if(block.lines, only_spaces);
  }
  std::erase_if(page.blocks, [](const TextBlock& block) { return block.type == 0 && block.lines.empty(); });
}

}  // namespace TolExtract
