// Items listed by grid cell, for the searches that look for a glyph near a
// point: the overprint index and the duplicate removal. Items are numbers
// given in increasing order; the items of one cell come back in the order
// they were added.
//
// A table of a page's usual size is one open-addressed array over all cells.
// A table too large for the cache is regrouped in tiles of 4 x 4 cells of
// one tag: a small directory finds a tile, and each tile has a table of its
// own cells in large shared chunks. Glyphs that follow each other on a page
// mostly fall in the same tile, so a search then reads memory the last one
// read too, however large the page. Neither form allocates per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace TolExtract {

class CellLists {
 public:
  // A cell of one grid: a code point, a tag that parts grids (a font, a
  // level) and the cell's column and row.
  struct Key {
    std::int32_t code = 0;
    std::int32_t tag = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Key&) const = default;
  };
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  CellLists() = default;
  CellLists(CellLists&&) noexcept = default;
  CellLists& operator=(CellLists&&) noexcept = default;
  // Gives the arrays, when small, to the next table made on this thread: the
  // tables of one page after another then neither allocate nor grow much.
  ~CellLists();

  // floor(v) as a cell number, clamped to +-2^60 so that coordinates far
  // outside any page still convert (clamped cells merely hold more items).
  // The same as the library's floor, without its call.
  static std::int64_t cell_number(double v) {
    constexpr double kLimit = 1152921504606846976.0;  // 2^60
    if (v >= -kLimit && v <= kLimit) {
      const auto truncated = static_cast<std::int64_t>(v);  // exact: below 2^60
      return truncated - (static_cast<double>(truncated) > v ? 1 : 0);
    }
    return static_cast<std::int64_t>(v > 0 ? kLimit : -kLimit);
  }

  void clear();
  // Room for count items in distinct cells without growing.
  void reserve(std::size_t count);
  // Appends item, above every item added before, to the list of key.
  // The key goes on in registers: storing it for a call and reading it back
  // at once would wait for the stores.
  void add(const Key& key, std::uint32_t item) { add_cell(key.code, key.tag, key.x, key.y, item); }
  // The first item of key's list, or kNone. Most searches find nothing, and
  // the filter mostly says so.
  std::uint32_t first(const Key& key) const {
    if (tiled_) return tile_first(key);
    if (slot_bits_ == 0) return kNone;
    const std::uint64_t hash = key_hash(key);
    return filter_has(hash) ? flat_first(key, hash) : kNone;
  }
  // Starts loading the slot where a later add of key begins, so that the
  // add finds it in the cache.
  void prefetch(const Key& key) const {
    if (!tiled_ && slot_bits_ != 0) __builtin_prefetch(&slots_[key_hash(key) >> (64 - slot_bits_)], 1);
  }
  // The item after item in its list, or kNone.
  std::uint32_t next(std::uint32_t item) const { return item < next_.size() ? next_[item] : kNone; }
  // The hash the table files a key by (its top bits matter most), for
  // tables of other shapes over the same keys.
  static std::uint64_t hash(const Key& key) { return key_hash(key); }

 private:
  // A cell of the single array.
  struct FlatCell {
    Key key;
    std::uint32_t head;
    std::uint32_t last;
  };
  struct Slot {
    std::uint32_t cell = 0;  // in flat_
    std::uint16_t check = 0;  // bits of the key's hash
    std::uint16_t generation = 0;  // the slot is free unless this is the array's
  };
  // A cell in its tile's table.
  struct TileCell {
    std::uint32_t head = kNone;  // the list's first item; kNone: the slot is free
    std::uint32_t last = kNone;
    std::int32_t code = 0;
    std::uint32_t place = 0;  // the cell's column and row within the tile
  };
  struct Tile {
    std::int32_t tag;
    std::int64_t x;  // the tile's column and row: the cells' over 4
    std::int64_t y;
    TileCell* cells;     // its table, in one of chunks_
    std::uint32_t bits;  // the table has 2^bits cells
    std::uint32_t used;
  };
  struct Spare;

  // Keys and tiles are hashed by a few multiplies, with multipliers drawn
  // once per process so that no choice of places makes long probe runs.
  struct Multipliers {
    std::uint64_t code, tag, x, y;
  };
  static const Multipliers kMultipliers;
  static Multipliers draw_multipliers();
  static std::uint64_t key_hash(const Key& key) {
    return static_cast<std::uint32_t>(key.code) * kMultipliers.code +
           static_cast<std::uint32_t>(key.tag) * kMultipliers.tag +
           static_cast<std::uint64_t>(key.x) * kMultipliers.x + static_cast<std::uint64_t>(key.y) * kMultipliers.y;
  }
  void extend_items(std::uint32_t item);
  std::size_t flat_slot(const Key& key, std::uint64_t hash) const {
    const std::size_t mask = (std::size_t{1} << slot_bits_) - 1;
    const auto check = static_cast<std::uint16_t>(hash >> 16);
    std::size_t i = static_cast<std::size_t>(hash >> (64 - slot_bits_));
    while (!slot_free(i) && !(slots_[i].check == check && flat_[slots_[i].cell].key == key)) i = (i + 1) & mask;
    return i;
  }
  // Grows the single array, or regroups its cells in tiles when full.
  void make_room();
  void add_cell(std::int32_t code, std::int32_t tag, std::int64_t x, std::int64_t y, std::uint32_t item);
  void grow_flat();
  bool slot_free(std::size_t i) const { return slots_[i].generation != generation_; }
  // The filter has a bit per hash value's top bits, set for every cell's
  // key: a search that finds it clear misses without reading the slots.
  std::size_t filter_bit(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - filter_bits_)); }
  bool filter_has(std::uint64_t hash) const {
    const std::size_t b = filter_bit(hash);
    return (filter_[b >> 6] >> (b & 63) & 1) != 0;
  }
  void filter_set(std::uint64_t hash) {
    const std::size_t b = filter_bit(hash);
    filter_[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  // The search past the filter.
  std::uint32_t flat_first(const Key& key, std::uint64_t hash) const;
  // Regroups the flat cells in tiles.
  void to_tiles();

  std::size_t tile_home(std::int32_t tag, std::int64_t x, std::int64_t y) const;
  static std::size_t cell_home(std::int32_t code, std::uint32_t place, std::uint32_t bits);
  // The tile at this place, or kNone.
  std::uint32_t find_tile(std::int32_t tag, std::int64_t x, std::int64_t y) const;
  std::uint32_t add_tile(std::int32_t tag, std::int64_t x, std::int64_t y);
  // Enters tile n in the directory.
  void link_tile(std::uint32_t n);
  void grow_directory();
  void grow_tile(Tile& tile);
  // An empty table of 2^bits cells.
  TileCell* new_table(std::uint32_t bits);
  std::uint32_t tile_first(const Key& key) const;
  void tile_add(const Key& key, std::uint32_t head, std::uint32_t last);

  // Takes the arrays a finished table left on this thread, if any.
  void take_spare();
  static std::vector<Spare>& spares();

  std::vector<std::uint32_t> next_;  // by item

  // The single array.
  // 2^slot_bits_ slots in use, at most a quarter full: searches mostly
  // miss. Slots of earlier generations are free, so the array is emptied
  // without being written.
  std::unique_ptr<Slot[]> slots_;
  std::size_t slot_room_ = 0;
  std::uint16_t generation_ = 0;
  int slot_bits_ = 0;
  int start_bits_ = 0;  // of the table whose arrays this one took
  std::vector<FlatCell> flat_;
  // Four bits per slot, so that a search for a missing key mostly reads
  // only this array, a sixteenth of the slots' size.
  std::vector<std::uint64_t> filter_;
  int filter_bits_ = 0;

  // The tiles, once the table is tiled.
  bool tiled_ = false;
  std::vector<std::uint32_t> directory_;  // tile numbers; a power of two in size, at most half full
  int directory_bits_ = 0;
  std::vector<Tile> tiles_;
  // The tiles' tables, in chunks that never move. A table a tile outgrew
  // is reused for the next table of its size.
  std::vector<std::unique_ptr<TileCell[]>> chunks_;
  std::size_t chunk_used_ = 0;  // cells of the last chunk given out
  std::size_t chunk_size_ = 0;
  std::vector<std::vector<TileCell*>> free_tables_;  // by bits
  std::size_t tile_cells_ = 0;  // in all tiles
  // The tiles the last searches found, by the parity of their column and
  // row: glyphs near each other share them, and the up to four tiles one
  // search box spans never evict each other.
  mutable std::uint32_t recent_[4] = {kNone, kNone, kNone, kNone};
};

}  // namespace TolExtract
