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
// grids by code point: a glyph whose reach (a tenth of its size) is at most
// 2^k lies in the grid of cell side 2^k, so a glyph within its reach of a
// point lies in the point's cell or a neighbouring one of that grid.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/page_analysis.h"

namespace TolExtract {

namespace {

struct Candidate {
  TextChar* ch;
  float x;
  float y;
  float reach;  // a tenth of the size
};

struct CellKey {
  int code;
  int level;
  double cx;
  double cy;
  bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const {
    std::uint64_t x, y;
    std::memcpy(&x, &k.cx, sizeof x);
    std::memcpy(&y, &k.cy, sizeof y);
    std::uint64_t h = static_cast<std::uint32_t>(k.code) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.level)) + 0x7F4A7C15ull + (h << 6) + (h >> 2);
    h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= y + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// The kept glyphs of a page, by code point and cell.
class KeptGlyphs {
 public:
  explicit KeptGlyphs(const std::vector<Candidate>& candidates) : candidates_(candidates) {}

  // True when a kept glyph with this code point has c within its reach.
  bool covers(int code, const Candidate& c) const {
    if (unbounded_.count(code)) return true;  // its reach is infinite, c's origin finite
    const auto levels = levels_.find(code);
    if (levels == levels_.end()) return false;
    for (int level : levels->second) {
      const double cx = cell(c.x, level);
      const double cy = cell(c.y, level);
      for (double dx : {-1.0, 0.0, 1.0}) {
        for (double dy : {-1.0, 0.0, 1.0}) {
          const auto it = cells_.find({code, level, tidy(cx + dx), tidy(cy + dy)});
          if (it == cells_.end()) continue;
          for (std::uint32_t i : it->second)
            if (reaches(candidates_[i], c)) return true;
        }
        // Far from the origin a cell number and its neighbours can be one
        // double: that cell has been looked at.
        if (cx + 1.0 == cx) break;
      }
    }
    return false;
  }

  void keep(int code, std::uint32_t index) {
    const Candidate& c = candidates_[index];
    if (std::isinf(c.reach)) {
      unbounded_.insert(code);
      return;
    }
    int level = 0;
    std::frexp(c.reach, &level);  // reach <= 2^level
    std::vector<int>& levels = levels_[code];
    bool known = false;
    for (int l : levels) known = known || l == level;
    if (!known) levels.push_back(level);
    cells_[{code, level, cell(c.x, level), cell(c.y, level)}].push_back(index);
  }

  // The test itself, as a plain pass over all pairs would make it.
  static bool reaches(const Candidate& earlier, const Candidate& later) {
    return std::fabs(earlier.x - later.x) < earlier.reach && std::fabs(earlier.y - later.y) < earlier.reach;
  }

 private:
  // Dividing by a power of two is exact in double for every float.
  static double cell(float v, int level) { return tidy(std::floor(std::ldexp(static_cast<double>(v), -level))); }
  static double tidy(double v) { return v + 0.0; }  // -0 and 0 are one cell

  const std::vector<Candidate>& candidates_;
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> cells_;
  std::unordered_map<int, std::vector<int>> levels_;
  std::unordered_set<int> unbounded_;
};

bool only_spaces(const TextLine& line) {
  for (const TextChar& ch : line.chars)
    if (ch.c != 0x20 && !ch.synthetic) return false;
  return true;
}

}  // namespace

void RemoveDuplicateGlyphs(TolPage& page) {
  std::vector<Candidate> candidates;
  for (TextBlock& block : page.blocks) {
    if (block.type != 0) continue;
    for (TextLine& line : block.lines)
      for (TextChar& ch : line.chars)
        if (ch.c != 0x20 && !ch.synthetic && !IsFurtherCodePoint(ch))
          candidates.push_back({&ch, ch.origin.x, ch.origin.y, 0.1f * ch.size});
  }

  // A glyph whose origin or reach is not a finite number, or whose reach is
  // not above 0, can neither be a copy nor have one: every test with it is
  // false. Infinite reaches cover every finite origin.
  std::unordered_set<const TextChar*> removed;
  KeptGlyphs kept(candidates);
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
    const int code = c.ch->c;
    if (kept.covers(code, c)) {
      removed.insert(c.ch);
    } else if (c.reach > 0) {
      kept.keep(code, i);
    }
  }
  if (removed.empty()) return;

  for (TextBlock& block : page.blocks) {
    if (block.type != 0) continue;
    for (TextLine& line : block.lines) {
      // Attached characters follow their glyph in the line.
      std::vector<std::uint8_t> gone(line.chars.size(), 0);
      bool glyph_gone = false;
      for (std::size_t k = 0; k < line.chars.size(); ++k) {
        const TextChar& ch = line.chars[k];
        if (!ch.attached || k == 0) glyph_gone = false;
        gone[k] = glyph_gone = glyph_gone || removed.count(&ch) != 0;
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
