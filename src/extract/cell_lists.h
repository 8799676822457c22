// Items listed by grid cell, for the searches that look for a glyph near a
// point: the overprint index and the duplicate removal. Items are numbers
// given in increasing order; the items of one cell come back in the order
// they were added. One open-addressed array of small slots finds a cell's
// first item, which holds the cell's key; there is no allocation per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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
  void add(const Key& key, std::uint32_t item);
  // The first item of key's list, or kNone.
  std::uint32_t first(const Key& key) const;
  // The item after item in its list, or kNone.
  std::uint32_t next(std::uint32_t item) const { return item < items_.size() ? items_[item].next : kNone; }

 private:
  struct Slot {
    std::uint32_t head = kNone;  // the list's first item; kNone: the slot is free
    std::uint32_t check = 0;     // the low half of the key's hash
  };
  struct Spare;
  struct Item {
    Key key;                      // of the list, when the item heads it
    std::uint32_t next = kNone;
    std::uint32_t last = kNone;   // of the list, when the item heads it
  };

  static std::uint32_t hash(const Key& key);
  // The slot that holds key, or the free slot where it belongs.
  std::size_t slot_of(const Key& key, std::uint32_t check) const;
  void grow();
  void rehash(std::size_t size);
  // Takes the arrays a finished table left on this thread, if any.
  void take_spare();
  static std::vector<Spare>& spares();

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::size_t used_ = 0;
  std::vector<Item> items_;  // by item
};

}  // namespace TolExtract
