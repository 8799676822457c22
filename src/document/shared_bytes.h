// Read-only bytes over shared storage. Copying a TolSharedBytes copies a
// reference, never the bytes, and the storage lives as long as any view of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace TolExtract {

class TolSharedBytes {
 public:
  TolSharedBytes() = default;
  // A view of size bytes at data, inside storage that owner keeps alive.
  TolSharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(size == 0 ? nullptr : data), size_(data_ ? size : 0) {}
  // Takes the vector over as its own storage.
  explicit TolSharedBytes(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }

  // A copy, for callers that must own or change the bytes.
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }
  operator std::vector<std::uint8_t>() const { return to_vector(); }

  friend bool operator==(const TolSharedBytes& a, const TolSharedBytes& b) {
    return std::ranges::equal(a.span(), b.span());
  }
  friend bool operator==(const TolSharedBytes& a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a.span(), b);
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Bytes made at their first use, once whatever the number of copies or
// threads that ask, and shared by every copy: a stream whose decoding only
// some outputs need. Reads like a shared pointer to the bytes; null when made
// from nothing.
class DeferredBytes {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using BytesPtr = std::shared_ptr<const Bytes>;

  DeferredBytes() = default;
  // Bytes that are there already.
  DeferredBytes(BytesPtr ready) : state_(std::make_shared<State>()) {  // NOLINT: reads like the pointer
    state_->bytes = std::move(ready);
    std::call_once(state_->once, [] {});
  }
  // Bytes that make() gives at the first use; empty tells beforehand
  // whether they will be empty.
  static DeferredBytes deferred(std::function<Bytes()> make, bool empty) {
    DeferredBytes out;
    out.state_ = std::make_shared<State>();
    out.state_->make = std::move(make);
    out.state_->empty = empty;
    return out;
  }

  // No bytes, or none to come; known without making them.
  bool empty() const {
    if (!state_) return true;
    return state_->make ? state_->empty : !get() || get()->empty();
  }

  const BytesPtr& get() const {
    static const BytesPtr none;
    if (!state_) return none;
    std::call_once(state_->once, [this] {
      state_->bytes = std::make_shared<const Bytes>(state_->make());
    });
    return state_->bytes;
  }
  const Bytes& operator*() const { return *get(); }
  const Bytes* operator->() const { return get().get(); }
  explicit operator bool() const { return get() != nullptr; }
  friend bool operator==(const DeferredBytes& a, std::nullptr_t) { return a.get() == nullptr; }
  friend bool operator==(const DeferredBytes& a, const DeferredBytes& b) { return a.get() == b.get(); }

 private:
  struct State {
    std::once_flag once;
    std::function<Bytes()> make;  // null for bytes given ready
    bool empty = false;
    BytesPtr bytes;
  };
  std::shared_ptr<State> state_;
};

}  // namespace TolExtract
