/*
 * Keeps, for each grid cell, a list of items linked through next_, whose entry for an item is the
 * item after it in its cell, while each cell holds its list's first and last item. A table starts
 * as the flat form: slots_ points into flat_, probed linearly from a hash's top bits, with filter_
 * in front to turn most misses away. Once flat_ holds kFlatCells cells, to_tiles moves every cell,
 * list and all, into tiles. A destroyed table's small arrays go to a thread-local store, from
 * which take_spare gives them to the next table that reserves, grows or first adds an item.
 */
#include "extract/cell_lists.h"

#include <algorithm>
#include <random>
#include <utility>

namespace TolExtract {

namespace {

// A single array holds up to this many cells (about 2 MB with its slots);
// beyond, the cells are regrouped in tiles.
constexpr std::size_t kFlatCells = std::size_t{1} << 15;
// The smallest slot array: 64 slots, so at most 16 cells before it grows.
constexpr int kFirstSlotBits = 6;

// Arrays kept for the next table: few, and none above these sizes, so a
// thread holds at most about 2.5 MB for them.
constexpr std::size_t kKeptTables = 4;
// The destructor keeps no array beyond these sizes.
constexpr std::size_t kKeptSlots = std::size_t{1} << 15;
constexpr std::size_t kKeptCells = std::size_t{1} << 13;
constexpr std::size_t kKeptItems = std::size_t{1} << 14;

constexpr int kTileShift = 2;  // tiles of 4 x 4 cells
constexpr std::int64_t kTileMask = (std::int64_t{1} << kTileShift) - 1;
// A new tile's table starts at 8 cells and grows from the running mean only up to 2^10 cells.
constexpr std::uint32_t kFirstTileBits = 3;
constexpr std::uint32_t kMeanTileBits = 10;
constexpr int kFirstDirectoryBits = 4;
// A table larger than this gets a chunk of its own size.
constexpr std::size_t kChunkCells = std::size_t{1} << 16;  // 1 MB

// The low two bits of x and y, and & keeps the remainder in 0..3 for negative numbers too: x = 5,
// y = -2 gives 1 | 2 << 2 = 9.
std::uint32_t place_in_tile(std::int64_t x, std::int64_t y) {
  return static_cast<std::uint32_t>((x & kTileMask) | (y & kTileMask) << kTileShift);
}

}  // namespace

// Odd multipliers drawn once per process.
CellLists::Multipliers CellLists::draw_multipliers() {
  // If random_device throws, only this constant seeds the draws, and every run gets the same
  // multipliers.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  try {
    std::random_device device;
    seed ^= (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
  }
  auto next = [&seed] {  // splitmix64
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // An odd multiplier is invertible modulo 2^64, so a product loses none of the factor's bits.
    return (z ^ (z >> 31)) | 1;
  };
  Multipliers made{};
  made.code = next();
  made.tag = next();
  made.x = next();
  made.y = next();
  return made;
}

const CellLists::Multipliers CellLists::kMultipliers = draw_multipliers();

struct CellLists::Spare {
  std::unique_ptr<Slot[]> slots;
  std::size_t slot_room;
  std::uint16_t generation;
  std::vector<FlatCell> flat;
  std::vector<std::uint32_t> next;
  std::vector<std::uint64_t> filter;
  int slot_bits;  // of the table that left them
};

std::vector<CellLists::Spare>& CellLists::spares() {
  // One store per thread, so the tables of one thread share it without a lock.
  thread_local std::vector<Spare> kept;
  return kept;
}

// Tiled tables, tables that never got slots and oversized arrays are dropped, as is every table
// once kKeptTables are kept. generation_ leaves with the slots, so the next owner's grow_flat can
// step past every slot written here.
CellLists::~CellLists() {
  if (tiled_ || !slots_ || slot_room_ > kKeptSlots || flat_.capacity() > kKeptCells ||
      next_.capacity() > kKeptItems || spares().size() >= kKeptTables)
    return;
  flat_.clear();
  next_.clear();
  spares().push_back(
      {std::move(slots_), slot_room_, generation_, std::move(flat_), std::move(next_), std::move(filter_), slot_bits_});
}

void CellLists::take_spare() {
  std::vector<Spare>& kept = spares();
  if (slots_ || tiled_ || kept.empty()) return;
  slots_ = std::move(kept.back().slots);
  slot_room_ = kept.back().slot_room;
  generation_ = kept.back().generation;
  flat_ = std::move(kept.back().flat);
  next_ = std::move(kept.back().next);
  filter_ = std::move(kept.back().filter);
  start_bits_ = kept.back().slot_bits;
  kept.pop_back();  // left empty by the table that made them
}

// The slots and the capacity of next_ and flat_ stay. With slot_bits_ at 0, the next add calls
// grow_flat, whose new generation frees every old slot without writing them. The tile chunks are
// released.
void CellLists::clear() {
  next_.clear();
  slot_bits_ = 0;
  flat_.clear();
  tiled_ = false;
  directory_.clear();
  directory_bits_ = 0;
  tiles_.clear();
  chunks_.clear();
  chunk_used_ = chunk_size_ = 0;
  free_tables_.clear();
  tile_cells_ = 0;
  std::fill(std::begin(recent_), std::end(recent_), kNone);
}

// Finds the least number of slots at or above four per cell: count 100 goes from 2^6 up to 2^9 =
// 512. slot_bits_ is set one lower because grow_flat adds one.
void CellLists::reserve(std::size_t count) {
  take_spare();
  if (tiled_) return;
  count = std::min(count, kFlatCells);
  int bits = std::max(slot_bits_, kFirstSlotBits);
  while ((std::size_t{1} << bits) < 4 * count) ++bits;
  if (bits > slot_bits_) {
    slot_bits_ = bits - 1;
    grow_flat();
  }
  flat_.reserve(count);
}

// Items skipped between the last one added and this one get kNone.
void CellLists::extend_items(std::uint32_t item) {
  if (next_.capacity() == 0) take_spare();
  next_.resize(std::size_t{item} + 1, kNone);
}

// The single array.


void CellLists::grow_flat() {
  if (slot_bits_ == 0) {
    // Tables are made and dropped in the same order page after page, so the
    // arrays come from the table that did this one's work on the last page:
    // this one starts at its size.
    take_spare();
    slot_bits_ = std::max(slot_bits_, start_bits_ - 1);
  }
  // Raises the size by one bit, and to at least 2^6 slots.
  slot_bits_ = std::max(slot_bits_ + 1, kFirstSlotBits);
  const std::size_t size = std::size_t{1} << slot_bits_;
  // A new array is all generation 0, so generation 1 frees all of it.
  if (size > slot_room_) {
    slots_ = std::make_unique<Slot[]>(size);  // generation 0 throughout
    slot_room_ = size;
    generation_ = 1;
  } else if (++generation_ == 0) {
    std::fill(slots_.get(), slots_.get() + slot_room_, Slot{});
    generation_ = 1;
  }
  // Four filter bits per slot, held in 64-bit words: slot_bits_ 6 gives 256 bits in 4 words.
  filter_bits_ = slot_bits_ + 2;
  filter_.assign(std::size_t{1} << (filter_bits_ - 6), 0);
  const std::size_t mask = size - 1;
  // Cells keep their numbers in flat_, and only the slots are rebuilt. The keys are distinct, so
  // no key is compared.
  for (std::uint32_t n = 0; n < flat_.size(); ++n) {
    const std::uint64_t hash = key_hash(flat_[n].key);
    std::size_t i = static_cast<std::size_t>(hash >> (64 - slot_bits_));
    while (!slot_free(i)) i = (i + 1) & mask;
    slots_[i] = {n, static_cast<std::uint16_t>(hash >> 16), generation_};
    filter_set(hash);
  }
}

std::uint32_t CellLists::flat_first(const Key& key, std::uint64_t hash) const {
  const std::size_t i = flat_slot(key, hash);
  return slot_free(i) ? kNone : flat_[slots_[i].cell].head;
}

void CellLists::add_cell(std::int32_t code, std::int32_t tag, std::int64_t x, std::int64_t y, std::uint32_t item) {
  // Items must rise. The next item, with room left, is a plain push_back. A gap is filled with
  // kNone.
  if (item == next_.size() && item < next_.capacity())
    next_.push_back(kNone);
  else if (next_.size() <= item)
    extend_items(item);
  // Grows before a cell could make the slots more than a quarter full: 64 slots hold 16 cells, and
  // the 17th gives 68 > 64. On the first add, slot_bits_ 0 gives 4 > 1, which makes the first
  // array.
  if (!tiled_ && 4 * (flat_.size() + 1) > (std::size_t{1} << slot_bits_)) make_room();
  const Key key{code, tag, x, y};
  if (tiled_) {
    tile_add(key, item, item);
    return;
  }
  const std::uint64_t hash = key_hash(key);
  Slot& s = slots_[flat_slot(key, hash)];
  // A free slot means a new cell. check keeps bits 16 to 31 of the hash so that probes compare few
  // whole keys.
  if (s.generation != generation_) {
    s = {static_cast<std::uint32_t>(flat_.size()), static_cast<std::uint16_t>(hash >> 16), generation_};
    flat_.push_back({key, item, item});
    filter_set(hash);
    return;
  }
  // The key has a cell, so the item is linked after the cell's last item.
  FlatCell& c = flat_[s.cell];
  next_[c.last] = item;
  c.last = item;
}

void CellLists::make_room() {
  if (flat_.size() >= kFlatCells)
    to_tiles();
  else
    grow_flat();
}

// Each cell moves with its whole list. next_ is shared by both forms and stays as it is.
void CellLists::to_tiles() {
  tiled_ = true;
  for (const FlatCell& c : flat_) tile_add(c.key, c.head, c.last);
  slots_.reset();
  slot_room_ = 0;
  std::vector<FlatCell>().swap(flat_);
  std::vector<std::uint64_t>().swap(filter_);
  slot_bits_ = 0;
}

// The tiles.

std::size_t CellLists::tile_home(std::int32_t tag, std::int64_t x, std::int64_t y) const {
  // The code point is left out, so all codes of one tag and place share a tile.
  return static_cast<std::size_t>(key_hash({0, tag, x, y}) >> (64 - directory_bits_));
}

void CellLists::link_tile(std::uint32_t n) {
  const std::size_t mask = directory_.size() - 1;
  // Probing always ends, as the directory is kept at most half full.
  std::size_t i = tile_home(tiles_[n].tag, tiles_[n].x, tiles_[n].y);
  while (directory_[i] != kNone) i = (i + 1) & mask;
  directory_[i] = n;
}

std::size_t CellLists::cell_home(std::int32_t code, std::uint32_t place, std::uint32_t bits) {
  // The code sits above the 4-bit place within the tile, and the top bits of the product pick the
  // slot.
  const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(code)) << 8 | place;
  return static_cast<std::size_t>((key * kMultipliers.code) >> (64 - bits));
}

std::uint32_t CellLists::find_tile(std::int32_t tag, std::int64_t x, std::int64_t y) const {
  // & 1 gives the parity for negative coordinates too.
  std::uint32_t& recent = recent_[(x & 1) | (y & 1) << 1];
  if (recent != kNone) {
    const Tile& t = tiles_[recent];
    if (t.x == x && t.y == y && t.tag == tag) return recent;
  }
  if (directory_.empty()) return kNone;
  const std::size_t mask = directory_.size() - 1;
  // The directory is at most half full, so a kNone always ends the probe.
  for (std::size_t i = tile_home(tag, x, y);; i = (i + 1) & mask) {
    const std::uint32_t n = directory_[i];
    if (n == kNone) return kNone;
    const Tile& t = tiles_[n];
    if (t.x == x && t.y == y && t.tag == tag) return recent = n;
  }
}

void CellLists::grow_directory() {
  directory_bits_ = std::max(directory_bits_ + 1, kFirstDirectoryBits);
  directory_.assign(std::size_t{1} << directory_bits_, kNone);
  for (std::uint32_t n = 0; n < tiles_.size(); ++n) link_tile(n);
}

std::uint32_t CellLists::add_tile(std::int32_t tag, std::int64_t x, std::int64_t y) {
  // The directory is kept at most half full. The first tile finds it empty and makes 16 entries.
  if (2 * (tiles_.size() + 1) > directory_.size()) grow_directory();
  // A tile starts with room for twice the cells the tiles so far hold on
  // average, so that few grow.
  std::uint32_t bits = kFirstTileBits;
  // A mean of 6 cells gives bits 4, the first whose 2^bits reaches 12.
  const std::size_t mean = tiles_.empty() ? 0 : tile_cells_ / tiles_.size();
  while (bits < kMeanTileBits && (std::size_t{1} << bits) < 2 * mean) ++bits;
  const auto n = static_cast<std::uint32_t>(tiles_.size());
  tiles_.push_back({tag, x, y, new_table(bits), bits, 0});
  link_tile(n);
  return recent_[(x & 1) | (y & 1) << 1] = n;
}

CellLists::TileCell* CellLists::new_table(std::uint32_t bits) {
  // A freed table still holds the cells of its old tile, so it is refilled before reuse. Fresh
  // chunk cells start with head kNone from TileCell's initializers.
  if (bits < free_tables_.size() && !free_tables_[bits].empty()) {
    TileCell* table = free_tables_[bits].back();
    free_tables_[bits].pop_back();
    std::fill(table, table + (std::size_t{1} << bits), TileCell{});
    return table;
  }
  const std::size_t size = std::size_t{1} << bits;
  // What is left of the last chunk is skipped when the table does not fit in it.
  if (chunk_used_ + size > chunk_size_) {
    chunk_size_ = std::max(size, kChunkCells);
    chunks_.push_back(std::make_unique<TileCell[]>(chunk_size_));
    chunk_used_ = 0;
  }
  TileCell* table = chunks_.back().get() + chunk_used_;
  chunk_used_ += size;
  return table;
}

// The cells are placed again at their homes in a table twice the size. The old table goes to
// free_tables_ under its old bits, and used stays the same.
void CellLists::grow_tile(Tile& tile) {
  TileCell* const old = tile.cells;
  const std::size_t old_size = std::size_t{1} << tile.bits;
  const std::uint32_t bits = tile.bits + 1;
  TileCell* const table = new_table(bits);
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  for (std::size_t k = 0; k < old_size; ++k) {
    const TileCell& c = old[k];
    if (c.head == kNone) continue;
    std::size_t i = cell_home(c.code, c.place, bits);
    while (table[i].head != kNone) i = (i + 1) & mask;
    table[i] = c;
  }
  if (free_tables_.size() <= tile.bits) free_tables_.resize(tile.bits + 1);
  free_tables_[tile.bits].push_back(old);
  tile.cells = table;
  tile.bits = bits;
}

void CellLists::tile_add(const Key& key, std::uint32_t head, std::uint32_t last) {
  const std::int64_t tx = key.x >> kTileShift, ty = key.y >> kTileShift;
  std::uint32_t n = find_tile(key.tag, tx, ty);
  if (n == kNone) n = add_tile(key.tag, tx, ty);
  Tile& tile = tiles_[n];
  // Each tile's table is kept at most half full, so the probe below always finds a free slot.
  if (2 * (std::size_t{tile.used} + 1) > (std::size_t{1} << tile.bits)) grow_tile(tile);
  const std::uint32_t place = place_in_tile(key.x, key.y);
  const std::size_t mask = (std::size_t{1} << tile.bits) - 1;
  for (std::size_t i = cell_home(key.code, place, tile.bits);; i = (i + 1) & mask) {
    TileCell& c = tile.cells[i];
    if (c.head == kNone) {
      c = {head, last, key.code, place};
      ++tile.used;
      ++tile_cells_;
      return;
    }
    if (c.code == key.code && c.place == place) {  // head == last: one item added
      next_[c.last] = head;
      c.last = last;
      return;
    }
  }
}

std::uint32_t CellLists::tile_first(const Key& key) const {
  const std::uint32_t n = find_tile(key.tag, key.x >> kTileShift, key.y >> kTileShift);
  if (n == kNone) return kNone;
  const Tile& tile = tiles_[n];
  const std::uint32_t place = place_in_tile(key.x, key.y);
  const std::size_t mask = (std::size_t{1} << tile.bits) - 1;
  for (std::size_t i = cell_home(key.code, place, tile.bits);; i = (i + 1) & mask) {
    const TileCell& c = tile.cells[i];
    if (c.head == kNone) return kNone;
    if (c.code == key.code && c.place == place) return c.head;
  }
}

}  // namespace TolExtract
