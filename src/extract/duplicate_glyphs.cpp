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
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/cell_lists.h"
#include "extract/page_analysis.h"

namespace TolExtract {

namespace {

struct Candidate {
  TextChar* ch;
  float x;
  float y;
  float reach;  // a tenth of the size
  int code;
};

// The cell of a glyph's own level, when a search at that level found it.
struct Home {
  bool known = false;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// The kept glyphs of a page, by code point and cell. A glyph whose reach is
// below 2^k sits in the grid of level k, whose cells have side 2^(k + 3): a
// glyph within its reach of a point lies in the point's cell or, when the
// point is near an edge, in the cell across it.
class KeptGlyphs {
 public:
  explicit KeptGlyphs(const std::vector<Candidate>& candidates) : candidates_(candidates) {
    cells_.reserve(candidates.size());
  }

  // The levels of the kept glyphs with this code point, for covers and keep.
  std::uint32_t levels_of(int code) {
    LevelsSeen& seen = levels_seen_[static_cast<std::uint32_t>(code) % kLevelsSeen];
    if (seen.code != code) seen = {code, level_lists_.first({code, 0, 0, 0})};
    return seen.levels;
  }

  // True when a kept glyph with this code point has c within its reach.
  // The search at c's own level also gives c's cell there, for keep.
  bool covers(int code, std::uint32_t levels, const Candidate& c, int own_level, Home& home) const {
    if (!unbounded_.empty() && unbounded_.count(code)) return true;  // its reach is infinite, c's origin finite
    for (std::uint32_t k = levels; k != CellLists::kNone; k = level_lists_.next(k)) {
      const Level& l = levels_[k];
      // Every kept glyph that reaches c has its origin in this box; its side
      // is below a cell's, so it spans at most two cells per axis.
      const std::int64_t x0 = CellLists::cell_number((c.x - l.reach) * l.scale);
      const std::int64_t x1 = CellLists::cell_number((c.x + l.reach) * l.scale);
      const std::int64_t y0 = CellLists::cell_number((c.y - l.reach) * l.scale);
      const std::int64_t y1 = CellLists::cell_number((c.y + l.reach) * l.scale);
      if (l.level == own_level) {
        // c's cell lies between those of the box's corners, so it is theirs
        // when they are one.
        home.known = true;
        home.x = x0 == x1 ? x0 : CellLists::cell_number(c.x * l.scale);
        home.y = y0 == y1 ? y0 : CellLists::cell_number(c.y * l.scale);
      }
      for (std::int64_t x = x0; x <= x1 && x <= x0 + 1; ++x)
        for (std::int64_t y = y0; y <= y1 && y <= y0 + 1; ++y)
          for (std::uint32_t k = cells_.first({code, l.level, x, y}); k != CellLists::kNone; k = cells_.next(k))
            if (reaches(candidates_[k], c)) return true;
    }
    return false;
  }

  void keep(int code, std::uint32_t levels, std::uint32_t index, const Home& home) {
    const Candidate& c = candidates_[index];
    if (std::isinf(c.reach)) {
      unbounded_.insert(code);
      return;
    }
    const int level = exponent(c.reach);
    if (home.known) {
      cells_.add({code, level, home.x, home.y}, index);
      return;
    }
    const Level* l = nullptr;
    for (std::uint32_t k = levels; k != CellLists::kNone && l == nullptr;
         k = level_lists_.next(k))
      if (levels_[k].level == level) l = &levels_[k];
    if (l == nullptr) {
      // The single-precision test passes a little beyond the reach: the
      // margin keeps such glyphs inside the box searched.
      const auto added = static_cast<std::uint32_t>(levels_.size());
      level_lists_.add({code, 0, 0, 0}, added);
      LevelsSeen& seen = levels_seen_[static_cast<std::uint32_t>(code) % kLevelsSeen];
      if (seen.code == code && seen.levels == CellLists::kNone) seen.levels = added;
      l = &levels_.emplace_back(Level{level, std::ldexp(1.0, -(level + 3)), std::ldexp(1.0, level) * 1.001});
    }
    cells_.add({code, level, CellLists::cell_number(c.x * l->scale), CellLists::cell_number(c.y * l->scale)}, index);
  }

  // The level with reach < 2^level, as frexp gives it, for a reach above 0.
  static int exponent(float reach) {
    const auto bits = std::bit_cast<std::uint32_t>(reach);
    const int biased = static_cast<int>(bits >> 23 & 0xFF);
    if (biased != 0) return biased - 126;
    int level = 0;
    std::frexp(reach, &level);  // below the normal range
    return level;
  }

  // The test itself, as a plain pass over all pairs would make it.
  static bool reaches(const Candidate& earlier, const Candidate& later) {
    return std::fabs(earlier.x - later.x) < earlier.reach && std::fabs(earlier.y - later.y) < earlier.reach;
  }

 private:
  struct Level {
    int level;
    double scale;  // of the cells: 2^-(level + 3)
    double reach;  // above every reach of the level
  };

  // The last lists found, by code point: most text repeats a few letters.
  // Every entry starts right, as no code point has levels yet.
  struct LevelsSeen {
    int code = 0;
    std::uint32_t levels = CellLists::kNone;
  };
  static constexpr std::uint32_t kLevelsSeen = 256;

  const std::vector<Candidate>& candidates_;
  LevelsSeen levels_seen_[kLevelsSeen];
  CellLists cells_;
  // The levels of each code point's kept glyphs: lists of numbers in levels_.
  CellLists level_lists_;
  std::vector<Level> levels_;
  std::unordered_set<int> unbounded_;
};

// No level of a finite reach above 0.
constexpr int kNoLevel = std::numeric_limits<int>::min();

bool only_spaces(const TextLine& line) {
  for (const TextChar& ch : line.chars)
    if (ch.c != 0x20 && !ch.synthetic) return false;
  return true;
}

bool is_candidate(const TextChar& ch) { return ch.c != 0x20 && !ch.synthetic && !IsFurtherCodePoint(ch); }

// Keys kept by a thread for its next page: 8 MB of them.
constexpr std::size_t kKeptKeys = std::size_t{1} << 20;

// Sorts keys by their bits from `low` up, least significant digit first:
// passes without branches over numbers whose top bits mostly agree, and
// none over a digit that all keys share. The bits below low stay in the
// order the keys came.
void sort_squares(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& scratch, int low) {
  if (keys.size() < 2) return;
  std::uint64_t differ = 0;
  for (const std::uint64_t k : keys) differ |= k ^ keys.front();
  constexpr int kDigitBits = 11;
  constexpr std::uint64_t kDigit = (std::uint64_t{1} << kDigitBits) - 1;
  std::uint32_t counts[std::size_t{1} << kDigitBits];
  scratch.resize(keys.size());
  for (int shift = low; shift < 64; shift += kDigitBits) {
    if (((differ >> shift) & kDigit) == 0) continue;
    std::fill(std::begin(counts), std::end(counts), 0);
    for (const std::uint64_t k : keys) ++counts[(k >> shift) & kDigit];
    std::uint32_t total = 0;
    for (std::uint32_t& c : counts) total += std::exchange(c, total);
    for (const std::uint64_t k : keys) scratch[counts[(k >> shift) & kDigit]++] = k;
    keys.swap(scratch);
  }
}

// False when no two glyphs of the page could be copy and original: no two
// with the same code point have origins within the larger of their reaches
// on both axes, as the test of any pair needs. In squares of twice the
// largest reach, such origins lie in the same square or in neighbouring
// ones. Numbered by (a hash of) the code point, the square's row and column
// and the glyph, and sorted by square, each glyph is held against those
// after it in its row and in the row above, as far as the next column: a
// page of text without copies costs a few passes over numbers and one more. True as well when
// the squares are too many to number, when that would compare too many
// pairs (sizes far apart, very many glyphs in one place), or when a reach is
// infinite: the full search decides.
bool may_hold_copies(const std::vector<Candidate>& candidates) {
  double largest = 0;
  for (const Candidate& c : candidates) {
    if (std::isinf(c.reach)) return true;
    if (c.reach > largest) largest = c.reach;
  }
  if (largest == 0) return false;  // nothing can be kept, so nothing covered
  // 9 bits of code point hash, 12 of row, 12 of column, 31 of index: the
  // square in 33 bits, three digits of the sort.
  constexpr int kIndexBits = 31, kColumnBits = 12, kRowBits = 12, kCodeBits = 9;
  constexpr std::int64_t kSquares = std::int64_t{1} << kRowBits;  // per axis, as for columns
  constexpr int kColumnShift = kIndexBits, kRowShift = kColumnShift + kColumnBits, kCodeShift = kRowShift + kRowBits;
  if (candidates.size() >= (std::size_t{1} << kIndexBits)) return true;
  const double side = 2.0 * largest;
  // Kept by the thread for the next page, so that a book's pages reuse them.
  thread_local std::vector<std::uint64_t> keys, scratch;
  keys.clear();
  keys.reserve(candidates.size());
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;  // such a glyph is in no pair
    // Rows and columns from 1, so that the one before the first is a number.
    const std::int64_t row = CellLists::cell_number(c.y / side) + 1, column = CellLists::cell_number(c.x / side) + 1;
    if (row < 1 || row >= kSquares - 1 || column < 1 || column >= kSquares - 1) return true;
    const std::uint64_t code = (static_cast<std::uint32_t>(c.code) * 0x9E3779B1u) >> (32 - kCodeBits);
    keys.push_back(code << kCodeShift | static_cast<std::uint64_t>(row) << kRowShift |
                   static_cast<std::uint64_t>(column) << kColumnShift | i);
  }
  sort_squares(keys, scratch, kColumnShift);
  const auto near = [&](std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kIndex = (std::uint64_t{1} << kIndexBits) - 1;
    const Candidate& p = candidates[a & kIndex];
    const Candidate& q = candidates[b & kIndex];
    const float reach = std::max(p.reach > 0 ? p.reach : 0.0f, q.reach > 0 ? q.reach : 0.0f);
    return p.code == q.code && std::fabs(p.x - q.x) < reach && std::fabs(p.y - q.y) < reach;
  };
  // A square with its code and row and column, and the one a column right.
  const auto square = [](std::uint64_t key) { return key >> kColumnShift; };
  const auto row_of = [](std::uint64_t key) { return key >> kRowShift; };
  std::size_t budget = 8 * keys.size() + 1024;
  // Buffers of a very large page are not kept.
  struct Release {
    ~Release() {
      if (keys.capacity() > kKeptKeys) std::vector<std::uint64_t>().swap(keys);
      if (scratch.capacity() > kKeptKeys) std::vector<std::uint64_t>().swap(scratch);
    }
  } release;
  for (std::size_t row = 0, end = 0; row < keys.size(); row = end) {
    const std::uint64_t this_row = row_of(keys[row]);
    end = row + 1;
    while (end < keys.size() && row_of(keys[end]) == this_row) ++end;
    std::size_t above_end = end;
    while (above_end < keys.size() && row_of(keys[above_end]) == this_row + 1) ++above_end;
    std::size_t low = end;  // in the row above: the first not left of the column before
    for (std::size_t i = row; i < end; ++i) {
      const std::uint64_t here = square(keys[i]);
      for (std::size_t j = i + 1; j < end && square(keys[j]) <= here + 1; ++j)
        if (budget-- == 0 || near(keys[i], keys[j])) return true;
      const std::uint64_t above = here + (std::uint64_t{1} << kColumnBits);  // same column, row above
      while (low < above_end && square(keys[low]) + 1 < above) ++low;
      for (std::size_t k = low; k < above_end && square(keys[k]) <= above + 1; ++k)
        if (budget-- == 0 || near(keys[i], keys[k])) return true;
    }
  }
  return false;
}

}  // namespace

void RemoveDuplicateGlyphs(TolPage& page) {
  std::size_t chars = 0;
  for (const TextBlock& block : page.blocks)
    for (const TextLine& line : block.lines) chars += line.chars.size();
  std::vector<Candidate> candidates;
  candidates.reserve(chars);
  for (TextBlock& block : page.blocks) {
    if (block.type != 0) continue;
    for (TextLine& line : block.lines)
      for (TextChar& ch : line.chars)
        if (is_candidate(ch)) candidates.push_back({&ch, ch.origin.x, ch.origin.y, 0.1f * ch.size, ch.c});
  }

  if (!may_hold_copies(candidates)) return;

  // A glyph whose origin or reach is not a finite number, or whose reach is
  // not above 0, can neither be a copy nor have one: every test with it is
  // false. Infinite reaches cover every finite origin.
  std::vector<std::uint8_t> removed(candidates.size(), 0);
  bool any_removed = false;
  {
    KeptGlyphs kept(candidates);
    for (std::uint32_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
      const int code = c.code;
      const std::uint32_t levels = kept.levels_of(code);
      const bool keepable = c.reach > 0;
      const int own_level = keepable && !std::isinf(c.reach) ? KeptGlyphs::exponent(c.reach) : kNoLevel;
      Home home;
      if (kept.covers(code, levels, c, own_level, home)) {
        removed[i] = 1;
        any_removed = true;
      } else if (keepable) {
        kept.keep(code, levels, i, home);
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
