// Index of the characters placed on a page, for the overprint search: the
// first character, in the order added, with a given code point and font
// whose origin lies within a tenth of a size of a point on both axes. Each
// query looks at the characters of its code point and font in at most four
// grid cells, so the search does not grow with the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/cell_lists.h"

namespace TolExtract {

class OverprintIndex {
 public:
  // Where a character sits on the page being built.
  struct Location {
    std::uint32_t block = 0;
    std::uint32_t line = 0;
    std::uint32_t index = 0;
  };

  void clear();

  // Adds a character; characters are found in the order they were added.
  // Fonts are numbers: equal names, equal numbers.
  void add(int code, int font, float x, float y, Location where);

  // The first character added with this code and font and
  // |x' - x| / size < 0.1 and |y' - y| / size < 0.1 (computed in single
  // precision), or null. size must be above 0.
  const Location* find_first(int code, int font, float x, float y, float size);

 private:
  struct Entry {
    float x;
    float y;
    int code;
    int font;
    Location where;
  };
  // For queries whose box has a side below 2^level (or 2^(level - 1)),
  // cells of side 2^(level + 2); or one cell per code point and font for the
  // whole plane. Every character with finite coordinates is in one cell of
  // each grid built so far.
  //
  // A grid keeps no cells: characters are chained, in the order added, in
  // buckets by a hash of their cell's key (code point, font, column, row).
  // Adding one writes two numbers; a search walks the chain of each cell it
  // spans, where the match test itself tells the characters of cells that
  // share a bucket apart. Buckets outnumber the characters linked.
  struct Grid {
    int level;
    double scale;  // 2^-(level + 2)
    int bits = 0;  // 2^bits buckets
    std::vector<std::uint32_t> head;  // by bucket: first character, or none
    std::vector<std::uint32_t> tail;  // by bucket: last character
    std::vector<std::uint32_t> next;  // by character: the next in its chain
    std::size_t linked = 0;
  };

  static CellLists::Key cell_of(int code, int font, double x, double y, const Grid& grid);
  static std::size_t bucket(const CellLists::Key& key, int bits);
  // Links character i, the last added, growing the buckets when they fill.
  void link(Grid& grid, std::uint32_t i);
  void chain(Grid& grid, std::uint32_t i);
  // Links every character anew, in buckets for all of them.
  void relink(Grid& grid);
  static std::vector<Grid>& spare_grids();
  bool matches(const Entry& entry, float x, float y, float size) const;
  Grid& grid(int level);
  // Index of the first character of the cell that matches, if below best.
  std::uint32_t first_match(const Grid& grid, const CellLists::Key& key, int code, int font, float x, float y,
                            float size, std::uint32_t best) const;

  std::vector<Entry> entries_;
  std::vector<Grid> grids_;  // few: one per size class of the page's text
  std::uint64_t dropped_ = 0;  // levels whose grid went for the one above, from kMinLevel
};

}  // namespace TolExtract
