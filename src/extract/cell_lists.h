// Items listed by grid cell, for the searches that look for a glyph near a
// point: the overprint index and the duplicate removal. Items are numbers
// given in increasing order; a cell's items come back latest first. One
// open-addressed array of cells holds each cell's latest item and a 32-bit
// tag hashed from its key, eight bytes a cell: the key is computed again
// from that item only when the tags agree. A lookup is a hash, a filter
// word and a few probes, with no allocation per cell.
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
    if (crowded_ && !spread_) spread(key_of);
    if (4 * (used_ + 1) > 3 * slots_.size() && slots_.size() < kMaxSlots)
      rehash(slots_.empty() ? 64 : 2 * slots_.size());
    while (earlier_.size() <= item) earlier_.push_back(kNone);
    const std::uint32_t tag = tag_of(key);
    Slot& slot = slots_[slot_of(key, tag, key_of)];
    if (slot.latest == kNone) {
      ++used_;
      slot.tag = tag;
      mark(tag);
    }
    earlier_[item] = slot.latest;
    slot.latest = item;
  }
  // The latest item of key's list, or kNone.
  template <typename KeyOf>
  std::uint32_t latest(const Key& key, const KeyOf& key_of) const {
    if (slots_.empty()) return kNone;
    const std::uint32_t tag = tag_of(key);
    if (!marked(tag)) return kNone;
    return slots_[slot_of(key, tag, key_of)].latest;
  }
  // Starts loading the slot where key's probes begin.
  void prefetch(const Key& key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag_of(key))]);
  }
  // The item added before item to its list, or kNone.
  std::uint32_t earlier(std::uint32_t item) const { return item < earlier_.size() ? earlier_[item] : kNone; }

 private:
  struct Slot {
    std::uint32_t latest = kNone;  // kNone: the slot is free
    std::uint32_t tag = 0;         // most probes need no key
  };

  // Far above what the cells of 32-bit items fill.
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 32;

  // A cell's tag: the top 26 bits hash the code-free part of the key and a
  // stretch of 4 columns of its row, the low 6 bits the code and the column
  // within the stretch. Slots keep it: growing moves them, and fills the
  // filter, without computing a key.
  // Spread: 32 bits of a hash of the whole key, for cells that crowd one
  // stretch (glyphs piled at one place), whose tags would repeat.
  std::uint32_t tag_of(const Key& key) const;
  std::size_t home(std::uint32_t tag) const {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(tag * 0x9E3779B1u)) >> shift_;
  }
  // The filter: a bit for each tag's stretch and low 6 bits, set for every
  // cell held. The cells of a stretch share a word, so that the searches
  // along a line of text, most of which find nothing, mostly read words the
  // processor holds instead of slots spread over the whole table.
  std::size_t word(std::uint32_t tag) const { return static_cast<std::size_t>(tag) >> filter_shift_; }
  void mark(std::uint32_t tag) {
    if (!spread_) filter_[word(tag)] |= std::uint64_t{1} << (tag & 63);
  }
  bool marked(std::uint32_t tag) const { return spread_ || (filter_[word(tag)] >> (tag & 63) & 1) != 0; }
  // The slot that holds key's latest item, or the free slot where it
  // belongs.
  template <typename KeyOf>
  std::size_t slot_of(const Key& key, std::uint32_t tag, const KeyOf& key_of) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(tag), probes = 0;
    while (slots_[i].latest != kNone && !(slots_[i].tag == tag && key_of(slots_[i].latest) == key)) {
      i = (i + 1) & mask;
      ++probes;
    }
    if (probes > kCrowded) crowded_ = true;
    return i;
  }
  // Every tag made again from the whole key, once; the filter goes.
  template <typename KeyOf>
  void spread(const KeyOf& key_of) {
    spread_ = true;
    for (Slot& s : slots_)
      if (s.latest != kNone) s.tag = tag_of(key_of(s.latest));
    rehash(slots_.size());
  }
  // size: a power of two from 64 to 2^32.
  void rehash(std::size_t size);

  std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
  std::size_t used_ = 0;
  int shift_ = 32;  // 32 less the bits of a slot number
  std::vector<std::uint64_t> filter_;  // a word for every 16 slots; none once spread
  bool spread_ = false;
  // A search probed more than kCrowded slots: the next add spreads the tags.
  static constexpr std::size_t kCrowded = 256;
  mutable bool crowded_ = false;
  int filter_shift_ = 32;  // 32 less the bits of a word number
  std::deque<std::uint32_t> earlier_;  // by item; in pieces, never copied to grow
};

}  // namespace TolExtract
