// Items listed by grid cell, for the searches that look for a glyph near a
// point: the overprint index and the duplicate removal. Items are numbers
// given in increasing order; a cell's items come back latest first. One
// open-addressed array of cells holds only each cell's latest item: a cell's
// key is computed again from that item, so the array costs four bytes a
// cell, and a lookup is a hash and a few probes, with no allocation per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

  void clear();
  // Room for count cells without growing.
  void reserve(std::size_t count);
  // Adds item, above every item added before, to key's list. key_of(i) is
  // the key of an item i added before.
  template <typename KeyOf>
  void add(const Key& key, std::uint32_t item, const KeyOf& key_of) {
    if (2 * (used_ + 1) > heads_.size()) rehash(heads_.empty() ? 64 : 2 * heads_.size(), key_of);
    while (earlier_.size() <= item) earlier_.push_back(kNone);
    std::uint32_t& head = heads_[slot_of(key, key_of)];
    if (head == kNone) ++used_;
    earlier_[item] = head;
    head = item;
  }
  // The latest item of key's list, or kNone.
  template <typename KeyOf>
  std::uint32_t latest(const Key& key, const KeyOf& key_of) const {
    return heads_.empty() ? kNone : heads_[slot_of(key, key_of)];
  }
  // The item added before item to its list, or kNone.
  std::uint32_t earlier(std::uint32_t item) const { return item < earlier_.size() ? earlier_[item] : kNone; }

 private:
  static std::size_t hash(const Key& key);
  // The slot that holds key's latest item, or the free slot where it
  // belongs.
  template <typename KeyOf>
  std::size_t slot_of(const Key& key, const KeyOf& key_of) const {
    const std::size_t mask = heads_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (heads_[i] != kNone && !(key_of(heads_[i]) == key)) i = (i + 1) & mask;
    return i;
  }
  template <typename KeyOf>
  void rehash(std::size_t size, const KeyOf& key_of) {
    std::vector<std::uint32_t> old = std::move(heads_);
    heads_.assign(size, kNone);
    for (const std::uint32_t head : old)
      if (head != kNone) heads_[slot_of(key_of(head), key_of)] = head;
  }

  std::vector<std::uint32_t> heads_;  // a power of two in size, at most half full
  std::size_t used_ = 0;
  std::deque<std::uint32_t> earlier_;  // by item; in pieces, never copied to grow
};

}  // namespace TolExtract
