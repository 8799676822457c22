// Containers of the per-font tables, which hold thousands of entries for a
// CID font: the code points of one code (most often one, kept inline) and a
// map keyed by code held in one open-addressed table, so that building,
// looking up and freeing a table costs no allocation per entry.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <iterator>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace TolExtract {

// The code points of one code: up to two inline, more in an array of a
// power-of-two size whose address takes the place of the inline values.
// Twelve bytes with 4-byte alignment, so that a map entry takes sixteen.
class TolCodePoints {
 public:
  using value_type = int;
  using size_type = std::size_t;
  using reference = int&;
  using const_reference = const int&;
  using iterator = int*;
  using const_iterator = const int*;

  TolCodePoints() noexcept {}
  TolCodePoints(std::initializer_list<int> values) { assign(values.begin(), values.size()); }
  // From a vector lvalue; a vector temporary converts explicitly only, so
  // that `found ? entry : std::vector<int>{}` has one type to convert to.
  template <class Vector, std::enable_if_t<std::is_same_v<std::remove_const_t<std::remove_reference_t<Vector>>,
                                                          std::vector<int>> && std::is_lvalue_reference_v<Vector>,
                                           int> = 0>
  TolCodePoints(Vector&& values) {
    assign(values.data(), values.size());
  }
  explicit TolCodePoints(std::vector<int>&& values) { assign(values.data(), values.size()); }
  TolCodePoints(const TolCodePoints& other) { assign(other.data(), other.size_); }
  TolCodePoints(TolCodePoints&& other) noexcept : size_(other.size_) {
    std::memcpy(store_, other.store_, sizeof store_);
    other.size_ = 0;
  }
  ~TolCodePoints() { release(); }

  TolCodePoints& operator=(const TolCodePoints& other) {
    if (this != &other) assign(other.data(), other.size_);
    return *this;
  }
  TolCodePoints& operator=(TolCodePoints&& other) noexcept {
    if (this != &other) {
      release();
      size_ = other.size_;
      std::memcpy(store_, other.store_, sizeof store_);
      other.size_ = 0;
    }
    return *this;
  }
  TolCodePoints& operator=(const std::vector<int>& values) {
    assign(values.data(), values.size());
    return *this;
  }
  TolCodePoints& operator=(std::initializer_list<int> values) {
    assign(values.begin(), values.size());
    return *this;
  }

  operator std::vector<int>() const { return std::vector<int>(begin(), end()); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  int* data() noexcept { return on_heap() ? heap() : store_; }
  const int* data() const noexcept { return on_heap() ? heap() : store_; }
  int* begin() noexcept { return data(); }
  int* end() noexcept { return data() + size_; }
  const int* begin() const noexcept { return data(); }
  const int* end() const noexcept { return data() + size_; }
  int& operator[](std::size_t i) noexcept { return data()[i]; }
  const int& operator[](std::size_t i) const noexcept { return data()[i]; }
  int& front() noexcept { return data()[0]; }
  const int& front() const noexcept { return data()[0]; }
  int& back() noexcept { return data()[size_ - 1]; }
  const int& back() const noexcept { return data()[size_ - 1]; }

  void push_back(int value) {
    if (size_ < kInline) {
      store_[size_++] = value;
      return;
    }
    int* values = on_heap() ? heap() : nullptr;
    if ((size_ & (size_ - 1)) == 0) {  // full: both inline, or a power of two on the heap
      int* grown = new int[std::size_t{size_} * 2];
      if (values == nullptr) {
        grown[0] = store_[0];
        grown[1] = store_[1];
      } else {
        std::memcpy(grown, values, std::size_t{size_} * sizeof(int));
      }
      delete[] values;
      set_heap(grown);
      values = grown;
    }
    values[size_++] = value;
  }
  void clear() noexcept { release(); }

  friend bool operator==(const TolCodePoints& a, const TolCodePoints& b) noexcept {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const TolCodePoints& a, const std::vector<int>& b) noexcept {
    return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr std::uint32_t kInline = 2;

  bool on_heap() const noexcept { return size_ > kInline; }
  int* heap() const noexcept {
    int* p = nullptr;
    std::memcpy(&p, store_, sizeof p);
    return p;
  }
  void set_heap(int* p) noexcept { std::memcpy(store_, &p, sizeof p); }
  void release() noexcept {
    if (on_heap()) delete[] heap();
    size_ = 0;
  }
  void assign(const int* values, std::size_t n) {
    if (n > kInline) {
      int* copy = new int[std::bit_ceil(n)];
      std::memcpy(copy, values, n * sizeof(int));
      release();
      set_heap(copy);
    } else {
      int inline_values[kInline] = {0, 0};
      if (n != 0) std::memcpy(inline_values, values, n * sizeof(int));
      release();
      std::memcpy(store_, inline_values, sizeof store_);
    }
    size_ = static_cast<std::uint32_t>(n);
  }

  std::uint32_t size_ = 0;
  int store_[kInline] = {0, 0};
  static_assert(sizeof(int*) == sizeof(int) * kInline);
};

// Map from int codes, open-addressed with linear probing. Erasing leaves a
// marker, so erase(iterator) keeps the other entries where they are; the
// order of iteration is unspecified, as with std::unordered_map.
template <class V>
class TolIntMap {
 public:
  using key_type = int;
  using mapped_type = V;
  using value_type = std::pair<int, V>;
  using size_type = std::size_t;

  template <bool Const>
  class Iter {
   public:
    using Map = std::conditional_t<Const, const TolIntMap, TolIntMap>;
    using value_type = TolIntMap::value_type;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    Iter() = default;
    Iter(Map* map, std::size_t slot) : map_(map), slot_(slot) {}
    // A mutable iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : map_(other.map_), slot_(other.slot_) {}

    reference operator*() const { return map_->entries_[slot_]; }
    pointer operator->() const { return &map_->entries_[slot_]; }
    Iter& operator++() {
      slot_ = map_->next_full(slot_ + 1);
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }

   private:
    friend class TolIntMap;
    template <bool>
    friend class Iter;
    Map* map_ = nullptr;
    std::size_t slot_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  TolIntMap() = default;
  TolIntMap(const TolIntMap&) = default;
  TolIntMap& operator=(const TolIntMap&) = default;
  TolIntMap(TolIntMap&& other) noexcept
      : states_(std::move(other.states_)),
        entries_(std::move(other.entries_)),
        size_(std::exchange(other.size_, 0)),
        removed_(std::exchange(other.removed_, 0)),
        shift_(std::exchange(other.shift_, 64)),
        multiplier_(other.multiplier_) {
    other.states_.clear();
    other.entries_.clear();
  }
  TolIntMap& operator=(TolIntMap&& other) noexcept {
    if (this != &other) {
      states_ = std::move(other.states_);
      entries_ = std::move(other.entries_);
      size_ = std::exchange(other.size_, 0);
      removed_ = std::exchange(other.removed_, 0);
      shift_ = std::exchange(other.shift_, 64);
      multiplier_ = other.multiplier_;
      other.states_.clear();
      other.entries_.clear();
    }
    return *this;
  }
  TolIntMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& entry : entries) try_emplace(entry.first, entry.second);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  iterator begin() noexcept { return iterator(this, next_full(0)); }
  iterator end() noexcept { return iterator(this, states_.size()); }
  const_iterator begin() const noexcept { return const_iterator(this, next_full(0)); }
  const_iterator end() const noexcept { return const_iterator(this, states_.size()); }

  iterator find(int key) noexcept { return iterator(this, slot_of(key)); }
  const_iterator find(int key) const noexcept { return const_iterator(this, slot_of(key)); }
  bool contains(int key) const noexcept { return slot_of(key) != states_.size(); }
  std::size_t count(int key) const noexcept { return contains(key) ? 1 : 0; }
  V& at(int key) {
    const std::size_t slot = slot_of(key);
    if (slot == states_.size()) throw std::out_of_range("TolIntMap::at");
    return entries_[slot].second;
  }
  const V& at(int key) const {
    const std::size_t slot = slot_of(key);
    if (slot == states_.size()) throw std::out_of_range("TolIntMap::at");
    return entries_[slot].second;
  }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(int key, Args&&... args) {
    const auto [slot, added] = place(key);
    if (added) entries_[slot].second = V(std::forward<Args>(args)...);
    return {iterator(this, slot), added};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(int key, Args&&... args) {
    return try_emplace(key, std::forward<Args>(args)...);
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(int key, M&& value) {
    const auto [slot, added] = place(key);
    entries_[slot].second = std::forward<M>(value);
    return {iterator(this, slot), added};
  }
  V& operator[](int key) { return entries_[place(key).first].second; }

  iterator erase(const_iterator it) {
    clear_slot(it.slot_);
    return iterator(this, next_full(it.slot_ + 1));
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }
  std::size_t erase(int key) {
    const std::size_t slot = slot_of(key);
    if (slot == states_.size()) return 0;
    clear_slot(slot);
    return 1;
  }
  void clear() noexcept {
    states_.clear();
    entries_.clear();
    size_ = 0;
    removed_ = 0;
  }
  void reserve(std::size_t n) {
    if (n != 0 && (n + removed_) * 8 >= states_.size() * 7) rehash(n);
  }

  friend bool operator==(const TolIntMap& a, const TolIntMap& b) {
    if (a.size_ != b.size_) return false;
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  enum : std::uint8_t { kEmpty = 0, kFull = 1, kRemoved = 2 };

  // Multiply-shift: the top bits of the key times an odd multiplier drawn
  // once per process, so that no choice of keys makes long probe runs.
  std::size_t home(int key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) * multiplier_) >> shift_);
  }
  static std::uint64_t process_multiplier() noexcept {
    static const std::uint64_t multiplier = [] {
      std::uint64_t m = 0x9E3779B97F4A7C15ull;
      try {
        std::random_device device;
        m ^= (std::uint64_t{device()} << 32) ^ device();
      } catch (...) {
      }
      return m | 1;
    }();
    return multiplier;
  }
  std::size_t next_full(std::size_t slot) const noexcept {
    while (slot < states_.size() && states_[slot] != kFull) ++slot;
    return slot;
  }
  // The slot of key, or states_.size() when absent.
  std::size_t slot_of(int key) const noexcept {
    if (size_ == 0) return states_.size();
    const std::size_t mask = states_.size() - 1;
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask) {
      if (states_[slot] == kEmpty) return states_.size();
      if (states_[slot] == kFull && entries_[slot].first == key) return slot;
    }
  }
  // The slot of key, marked full; true when it was not there.
  std::pair<std::size_t, bool> place(int key) {
    if ((size_ + removed_ + 1) * 8 > states_.size() * 7) rehash(size_ + 1);
    const std::size_t mask = states_.size() - 1;
    std::size_t reuse = states_.size();
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask) {
      if (states_[slot] == kFull) {
        if (entries_[slot].first == key) return {slot, false};
      } else if (states_[slot] == kRemoved) {
        if (reuse == states_.size()) reuse = slot;
      } else {
        if (reuse != states_.size()) {
          slot = reuse;
          --removed_;
        }
        states_[slot] = kFull;
        entries_[slot].first = key;
        ++size_;
        return {slot, true};
      }
    }
  }
  void clear_slot(std::size_t slot) {
    states_[slot] = kRemoved;
    entries_[slot].second = V();
    --size_;
    ++removed_;
  }
  // A table for n entries at most half full; the entries move over.
  void rehash(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < n * 2) capacity *= 2;
    multiplier_ = process_multiplier();
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    std::vector<std::uint8_t> states(capacity, kEmpty);
    std::vector<value_type> entries(capacity);
    std::swap(states, states_);
    std::swap(entries, entries_);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (states[i] != kFull) continue;
      std::size_t slot = home(entries[i].first);
      while (states_[slot] != kEmpty) slot = (slot + 1) & mask;
      states_[slot] = kFull;
      entries_[slot] = std::move(entries[i]);
    }
    removed_ = 0;
  }

  std::vector<std::uint8_t> states_;
  std::vector<value_type> entries_;
  std::size_t size_ = 0;
  std::size_t removed_ = 0;
  int shift_ = 64;  // 64 - log2 of the table size
  std::uint64_t multiplier_ = 1;
};

// Code -> CID of an embedded encoding CMap, kept as the runs its text gives,
// so that a cidrange of any width is one entry. A run maps its first code to
// a CID and each further code to the next CID (a cidrange; a cidchar is a run
// of one code) or to the same one (a notdefrange). A run written over others
// takes their codes from them; runs are kept in code order, apart, and joined
// when one goes on where the other ends.
class CidRuns {
 public:
  struct Run {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::int64_t cid = 0;  // of low
    bool rising = true;    // the CID of low + k is cid + k; else cid for every code
    int cid_of(std::uint32_t code) const { return static_cast<int>(rising ? cid + (code - low) : cid); }
    std::int64_t last_cid() const { return rising ? cid + (high - low) : cid; }
  };
  using Runs = std::map<std::uint32_t, Run>;  // by low

  // Maps low..high from cid on (rising) or all to cid, over what was there.
  void assign(std::uint32_t low, std::uint32_t high, std::int64_t cid, bool rising) {
    if (low > high) return;
    if (low == high) rising = true;
    auto it = runs_.upper_bound(low);
    if (it != runs_.begin() && std::prev(it)->second.high >= low) --it;
    while (it != runs_.end() && it->second.low <= high) {
      const Run cut = it->second;
      it = runs_.erase(it);
      if (cut.low < low) {
        Run left = cut;
        left.high = low - 1;
        runs_.emplace_hint(it, left.low, left);
      }
      if (cut.high > high) {
        Run right = cut;
        right.low = high + 1;
        if (cut.rising) right.cid = cut.cid + (right.low - cut.low);
        if (right.low == right.high) right.rising = true;
        it = runs_.emplace_hint(it, right.low, right);
        break;
      }
    }
    auto at = runs_.emplace_hint(it, low, Run{low, high, cid, rising});
    if (at != runs_.begin()) {
      const auto before = std::prev(at);
      if (join(before->second, at->second)) {
        runs_.erase(at);
        at = before;
      }
    }
    if (const auto after = std::next(at); after != runs_.end() && join(at->second, after->second)) runs_.erase(after);
  }

  // The CID of code; -1 when no run holds it.
  int find(std::uint32_t code) const {
    auto it = runs_.upper_bound(code);
    if (it == runs_.begin()) return -1;
    --it;
    return code <= it->second.high ? it->second.cid_of(code) : -1;
  }

  const Runs& runs() const { return runs_; }
  std::size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }

 private:
  // Takes b, which follows a, into a when b goes on as a does.
  static bool join(Run& a, const Run& b) {
    if (a.high + 1 != b.low) return false;
    const bool a_one = a.low == a.high, b_one = b.low == b.high;
    bool rising;
    if ((a.rising || a_one) && (b.rising || b_one) && a.last_cid() + 1 == b.cid)
      rising = true;
    else if ((!a.rising || a_one) && (!b.rising || b_one) && a.cid == b.cid)
      rising = false;
    else
      return false;
    a.high = b.high;
    a.rising = rising;
    return true;
  }

  Runs runs_;
};

}  // namespace TolExtract
