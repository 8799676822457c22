#include "document/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "document/safety_limits.h"

namespace TolExtract {

namespace {

// ---------------------------------------------------------------------------
// Decoding tables.
//
// A table entry is 32 bits:
//   bits 0..5   bits a symbol takes: the code length plus the extra bits that
//               follow the code (the root width for a link)
//   bits 8..11  the code length (the width of the sub-table for a link)
//   bits 12..15 kind flags
//   bits 16..31 value: literal byte, length or distance base, code-length
//               symbol, or the index of a sub-table
// Symbol entries before a table is built hold the extra bits in bits 0..5.
enum : std::uint32_t {
  kLiteral = 0x1000,
  kSubTable = 0x2000,
  kEndOfBlock = 0x4000,
  kInvalid = 0x8000,
};

constexpr std::uint32_t make_entry(std::uint32_t value, std::uint32_t flags, std::uint32_t extra) {
  return value << 16 | flags | extra;
}
// Adds a code length to a symbol entry.
constexpr std::uint32_t with_length(std::uint32_t e, std::uint32_t length) { return e + (length | length << 8); }
constexpr unsigned entry_total(std::uint32_t e) { return e & 63; }
constexpr unsigned entry_length(std::uint32_t e) { return (e >> 8) & 15; }
constexpr unsigned entry_extra(std::uint32_t e) { return entry_total(e) - entry_length(e); }
constexpr std::uint32_t entry_value(std::uint32_t e) { return e >> 16; }
// The value plus the extra bits of a length or distance entry, from the bits
// as they were before the symbol was taken.
inline std::size_t entry_sum(std::uint32_t e, std::uint64_t bits) {
  return entry_value(e) + std::size_t((bits & ((std::uint64_t{1} << entry_total(e)) - 1)) >> entry_length(e));
}

constexpr int kMaxCodeBits = 15;
constexpr int kLitLenSymbols = 288;
constexpr int kDistSymbols = 32;
constexpr int kCodeLenSymbols = 19;
constexpr int kLitLenRootBits = 10;
constexpr int kDistRootBits = 8;
constexpr int kCodeLenRootBits = 7;

// Root table plus room for one sub-table per code longer than the root (the
// worst case: every long code under a root prefix of its own).
constexpr std::size_t table_size(int root_bits, int symbols) {
  return (std::size_t{1} << root_bits) + (std::size_t(symbols) << (kMaxCodeBits - root_bits));
}
constexpr std::size_t kLitLenTableSize = table_size(kLitLenRootBits, kLitLenSymbols);
constexpr std::size_t kDistTableSize = table_size(kDistRootBits, kDistSymbols);

// Entries (without code length) of every symbol, from RFC 1951 section 3.2.5:
// length codes 257..284 carry (i - 4) / 4 extra bits from the ninth on, code
// 285 is length 258; distance codes carry (i - 2) / 2 extra bits from the fifth.
// Literal/length symbols 286 and 287 and distance symbols 30 and 31 exist only
// in the fixed code and are errors when decoded.
struct SymbolEntries {
  std::array<std::uint32_t, kLitLenSymbols> litlen{};
  std::array<std::uint32_t, kDistSymbols> dist{};
  std::array<std::uint32_t, kCodeLenSymbols> codelen{};
};

constexpr SymbolEntries make_symbol_entries() {
  SymbolEntries s;
  for (std::uint32_t i = 0; i < 256; ++i) s.litlen[i] = make_entry(i, kLiteral, 0);
  s.litlen[256] = make_entry(0, kEndOfBlock, 0);
  std::uint32_t base = 3;
  for (std::uint32_t i = 0; i < 28; ++i) {
    const std::uint32_t extra = i < 8 ? 0 : (i - 4) / 4;
    s.litlen[257 + i] = make_entry(base, 0, extra);
    base += 1u << extra;
  }
  s.litlen[285] = make_entry(258, 0, 0);
  s.litlen[286] = s.litlen[287] = make_entry(0, kInvalid, 0);
  base = 1;
  for (std::uint32_t i = 0; i < 30; ++i) {
    const std::uint32_t extra = i < 4 ? 0 : (i - 2) / 2;
    s.dist[i] = make_entry(base, 0, extra);
    base += 1u << extra;
  }
  s.dist[30] = s.dist[31] = make_entry(0, kInvalid, 0);
  for (std::uint32_t i = 0; i < kCodeLenSymbols; ++i) s.codelen[i] = make_entry(i, 0, 0);
  return s;
}
constexpr SymbolEntries kSymbols = make_symbol_entries();
static_assert(entry_value(kSymbols.litlen[284]) == 227 && entry_extra(kSymbols.litlen[284]) == 5);
static_assert(entry_value(kSymbols.dist[29]) == 24577 && entry_extra(kSymbols.dist[29]) == 13);

// Order of the code-length code lengths, RFC 1951 section 3.2.7.
constexpr std::uint8_t kCodeLengthOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::array<std::uint8_t, 256> make_reversed_bytes() {
  std::array<std::uint8_t, 256> r{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned i = 0; i < 8; ++i) r[v] |= std::uint8_t(((v >> i) & 1) << (7 - i));
  return r;
}
constexpr std::array<std::uint8_t, 256> kReversedBytes = make_reversed_bytes();

// The n (<= 15) low bits of v in reverse order.
inline std::uint32_t reverse_bits(std::uint32_t v, int n) {
  const std::uint32_t r = std::uint32_t(kReversedBytes[v & 255]) << 8 | kReversedBytes[(v >> 8) & 255];
  return r >> (16 - n);
}

// Builds the lookup table of a canonical code from its code lengths.
//
// The decoding rule reads bits one at a time into `code` and, at length l,
// takes symbols[index + code - first] when code < first + count[l]; first and
// index advance by count[l] only and never depend on the bits read. So the
// code words of length l are exactly the values first_l .. first_l+count_l-1
// that fit in l bits, none of them has a shorter code word as a prefix, and a
// bit string that reaches no code word within 15 bits is an error. This holds
// for incomplete and over-subscribed codes alike, and the table below is
// filled from exactly those code words: a lookup gives the symbol the rule
// gives, or kInvalid where the rule fails.
//
// Code words up to root_bits long fill the root table; longer ones go to a
// sub-table per root prefix, sized for the longest code under that prefix.
// Returns false for a code length above 15.
bool build_table(const std::uint8_t* lengths, int n, const std::uint32_t* symbol_entries,
                 int root_bits, std::uint32_t* table) {
  // Four sets of counters: runs of equal lengths do not wait on one counter.
  int counts[4][kMaxCodeBits + 1] = {};
  unsigned any = 0;
  int s = 0;
  for (; s + 4 <= n; s += 4) {
    any |= unsigned(lengths[s]) | lengths[s + 1] | lengths[s + 2] | lengths[s + 3];
    if (any > kMaxCodeBits) return false;
    ++counts[0][lengths[s]];
    ++counts[1][lengths[s + 1]];
    ++counts[2][lengths[s + 2]];
    ++counts[3][lengths[s + 3]];
  }
  for (; s < n; ++s) {
    if (lengths[s] > kMaxCodeBits) return false;
    ++counts[0][lengths[s]];
  }
  int count[kMaxCodeBits + 1];
  for (int l = 0; l <= kMaxCodeBits; ++l) count[l] = counts[0][l] + counts[1][l] + counts[2][l] + counts[3][l];
  count[0] = 0;
  int offset[kMaxCodeBits + 2] = {};
  for (int l = 1; l <= kMaxCodeBits; ++l) offset[l + 1] = offset[l] + count[l];
  std::uint16_t symbols[kLitLenSymbols];
  for (s = 0; s < n; ++s)
    if (lengths[s] != 0) symbols[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);

  // When the code words cover every bit string, every sub-table entry is
  // written below; otherwise sub-tables start out invalid.
  std::uint32_t covered = 0;  // in units of 2^-15
  {
    std::int64_t first = 0;
    for (int l = 1; l <= kMaxCodeBits; ++l) {
      const std::int64_t end = std::min<std::int64_t>(first + count[l], std::int64_t{1} << l);
      if (end > first) covered += std::uint32_t(end - first) << (kMaxCodeBits - l);
      first = (first + count[l]) * 2;
    }
  }
  const bool complete = covered == 1u << kMaxCodeBits;

  // The root table grows by doubling: after the codes of length l, its first
  // 2^l entries decode every l-bit string, and a copy of them serves the
  // strings one bit longer whose l bits hold a code word or no code at all.
  const std::size_t root_size = std::size_t{1} << root_bits;
  table[0] = table[1] = make_entry(0, kInvalid, 0);

  // Code words longer than the root, in order; their root prefixes never
  // decrease, so each sub-table is filled from one run of them.
  struct LongCode {
    std::uint32_t code;
    int bits;
    std::uint32_t entry;
  };
  LongCode long_codes[kLitLenSymbols];
  int long_count = 0;

  std::int64_t first = 0;
  int index = 0;
  for (int l = 1; l <= kMaxCodeBits; ++l) {
    if (l > 1 && l <= root_bits) {
      const std::size_t half = std::size_t{1} << (l - 1);
      if (half < 4) {
        std::copy(table, table + half, table + half);
      } else {
        // In 16-byte steps: the halves are too small for a string copy.
        for (std::size_t i = 0; i < half; i += 4) std::memcpy(table + half + i, table + i, 16);
      }
    }
    const std::int64_t end = std::min<std::int64_t>(first + count[l], std::int64_t{1} << l);
    for (std::int64_t v = first; v < end; ++v) {
      const std::uint32_t e = with_length(symbol_entries[symbols[index + (v - first)]], std::uint32_t(l));
      if (l <= root_bits)
        table[reverse_bits(std::uint32_t(v), l)] = e;
      else
        long_codes[long_count++] = {std::uint32_t(v), l, e};
    }
    index += count[l];
    first = (first + count[l]) * 2;
  }

  std::size_t next_sub = root_size;
  for (int i = 0; i < long_count;) {
    const std::uint32_t prefix = long_codes[i].code >> (long_codes[i].bits - root_bits);
    int j = i;
    int max_bits = 0;
    while (j < long_count && long_codes[j].code >> (long_codes[j].bits - root_bits) == prefix)
      max_bits = std::max(max_bits, long_codes[j++].bits);
    const int sub_bits = max_bits - root_bits;
    const std::size_t sub_size = std::size_t{1} << sub_bits;
    if (!complete) std::fill(table + next_sub, table + next_sub + sub_size, make_entry(0, kInvalid, 0));
    table[reverse_bits(prefix, root_bits)] =
        make_entry(std::uint32_t(next_sub), kSubTable, 0) | std::uint32_t(root_bits) | std::uint32_t(sub_bits) << 8;
    for (; i < j; ++i) {
      const int rest = long_codes[i].bits - root_bits;
      const std::uint32_t low = long_codes[i].code & ((1u << rest) - 1);
      for (std::size_t k = reverse_bits(low, rest); k < sub_size; k += std::size_t{1} << rest)
        table[next_sub + k] = long_codes[i].entry;
    }
    next_sub += sub_size;
  }
  return true;
}

inline std::uint32_t lookup(const std::uint32_t* table, int root_bits, std::uint64_t bits) {
  std::uint32_t e = table[bits & ((1u << root_bits) - 1)];
  if (e & kSubTable)
    e = table[entry_value(e) + ((bits >> root_bits) & ((1u << entry_length(e)) - 1))];
  return e;
}

struct FixedTables {
  std::uint32_t litlen[kLitLenTableSize];
  std::uint32_t dist[kDistTableSize];
};

const FixedTables& fixed_tables() {
  static const std::unique_ptr<FixedTables> tables = [] {
    auto t = std::make_unique<FixedTables>();
    std::uint8_t lengths[kLitLenSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_table(lengths, kLitLenSymbols, kSymbols.litlen.data(), kLitLenRootBits, t->litlen);
    std::fill(lengths, lengths + kDistSymbols, 5);
    build_table(lengths, kDistSymbols, kSymbols.dist.data(), kDistRootBits, t->dist);
    return t;
  }();
  return *tables;
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// zlib header (RFC 1950): compression method 8 and a check value that is a
// multiple of 31; the window size is not checked.
bool has_zlib_header(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && (data[0] & 0x0F) == 8 && (unsigned(data[0]) * 256 + data[1]) % 31 == 0;
}

// ---------------------------------------------------------------------------
// The decoder.
//
// Input bits sit in a 64-bit buffer, least significant first. `in` points at
// the first byte not yet counted in the buffer; buffer bits above `bit_count`
// are either zero or copies of the bytes at `in`, so refilling by OR is safe.
//
// The fast loop runs while at least 8 input bytes and kFastOutputRoom output
// bytes remain: one refill then covers a whole length/distance pair (at most
// 48 bits) and no output check is needed. Everything else goes through the
// careful path, which checks every read and write, so both give the outcome
// of decoding symbol by symbol: -3 when a read needs more bits than remain,
// -5 when the output is full or a distance reaches before its start.
constexpr std::size_t kFastOutputRoom = 258 + 16;

// A block from malloc for output that is handed on as shared bytes: never
// filled with zeros, grown by realloc (in place, or for a large block by
// moving its pages rather than its bytes), and cut to what was written when
// it is handed over.
class HeapBytes {
 public:
  HeapBytes() = default;
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  ~HeapBytes() { reset(); }

  std::uint8_t* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  bool resize(std::size_t n) {
    void* grown = std::realloc(data_, std::max<std::size_t>(n, 1));
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = n;
    return true;
  }
  void reset() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  // The first n bytes as shared bytes; the block is theirs from then on.
  TolSharedBytes take(std::size_t n) {
    if (n == 0 || data_ == nullptr) {
      reset();
      return {};
    }
    if (n < capacity_) resize(n);  // a failed cut keeps the larger block
    std::shared_ptr<const void> owner(data_, std::free);
    const std::uint8_t* bytes = data_;
    data_ = nullptr;
    capacity_ = 0;
    return TolSharedBytes(std::move(owner), bytes, n);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

class Inflater {
 public:
  // Writes into a fixed buffer.
  Inflater(std::uint8_t* dest, std::size_t capacity)
      : out_begin_(dest), out_(dest), out_end_(dest + capacity) {}
  // Writes into a vector that grows up to max_output bytes.
  Inflater(std::vector<std::uint8_t>& vec, std::size_t max_output, std::size_t initial)
      : vec_(&vec), max_output_(max_output) {
    vec.reserve(std::min(initial, max_output));
    vec.resize(std::min(initial, max_output));
    out_begin_ = out_ = vec.data();
    out_end_ = out_begin_ + vec.size();
  }
  // Writes into a block of its own that grows up to max_output bytes; a
  // failed allocation leaves it empty, and the run then fails as on a full
  // output.
  // With keep set, a block already larger than initial is written over as
  // it is, up to max_output.
  Inflater(HeapBytes& heap, std::size_t max_output, std::size_t initial, bool keep = false)
      : heap_(&heap), max_output_(max_output) {
    initial = std::min(initial, max_output);
    if (!keep || heap.capacity() < initial) {
      heap.reset();
      if (!heap.resize(initial)) return;
    }
    out_begin_ = out_ = heap.data();
    out_end_ = out_begin_ + std::min(heap.capacity(), max_output);
  }

  int run(const std::uint8_t* src, std::size_t n);
  std::size_t written() const { return std::size_t(out_ - out_begin_); }
  // Input bytes read up to the last bit used; whole bytes still in the bit
  // buffer were read ahead and are not counted.
  std::size_t consumed(const std::uint8_t* src) const { return std::size_t(in_ - src) - bit_count_ / 8; }
  // Whether the last read failed for want of input rather than for a code
  // the data breaks.
  bool ran_out() const { return ran_out_; }

 private:
  void refill() {
    while (bit_count_ <= 55 && in_ < in_end_) {
      bits_ |= std::uint64_t(*in_++) << bit_count_;
      bit_count_ += 8;
    }
  }
  // Takes n bits (n <= 32) after a refill; false when fewer remain.
  bool take(unsigned n, std::uint32_t& v) {
    refill();
    if (bit_count_ < n) {
      ran_out_ = true;
      return false;
    }
    v = std::uint32_t(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    bit_count_ -= n;
    return true;
  }
  // Decodes one symbol; false when the rule fails or the input runs out.
  bool decode_symbol(const std::uint32_t* table, int root_bits, std::uint32_t& e) {
    refill();
    e = lookup(table, root_bits, bits_);
    // Past the input the buffer holds zeros: a code read into them, valid or
    // not, was cut off.
    if (in_ == in_end_ && bit_count_ < unsigned{kMaxCodeBits} && ((e & kInvalid) || entry_length(e) > bit_count_)) {
      ran_out_ = true;
      return false;
    }
    if ((e & kInvalid) || entry_length(e) > bit_count_) return false;
    bits_ >>= entry_length(e);
    bit_count_ -= entry_length(e);
    return true;
  }
  // Makes room for n more output bytes; false when the output would overflow.
  bool reserve(std::size_t n) {
    if (std::size_t(out_end_ - out_) >= n) return true;
    return grow(n, n);
  }
  // Grows the output to hold at least `need` more bytes, aiming for `want`.
  bool grow(std::size_t need, std::size_t want);
  bool growable() const { return vec_ != nullptr || heap_ != nullptr; }
  std::size_t capacity() const { return std::size_t(out_end_ - out_begin_); }

  int stored_block();
  int dynamic_tables();
  int huffman_block(const std::uint32_t* litlen, const std::uint32_t* dist);

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;
  bool ran_out_ = false;

  std::uint8_t* out_begin_ = nullptr;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* out_end_ = nullptr;
  // Growable outputs; with neither, the fixed buffer.
  std::vector<std::uint8_t>* vec_ = nullptr;
  HeapBytes* heap_ = nullptr;
  std::size_t max_output_ = 0;

  struct DynamicTables {
    std::uint32_t litlen[kLitLenTableSize];
    std::uint32_t dist[kDistTableSize];
    std::uint32_t codelen[std::size_t{1} << kCodeLenRootBits];
  };
  std::unique_ptr<DynamicTables> dynamic_;
};

bool Inflater::grow(std::size_t need, std::size_t want) {
  if (!growable()) return false;
  const std::size_t used = written();
  if (need > max_output_ - used) return false;
  std::size_t size = std::max({capacity() * 2, used + want, std::size_t{1024}});
  size = std::min(size, max_output_);
  if (vec_) {
    vec_->reserve(size);  // exactly: the output never holds more than max_output_
    vec_->resize(size);
    out_begin_ = vec_->data();
  } else {
    if (!heap_->resize(size)) return false;
    out_begin_ = heap_->data();
  }
  out_ = out_begin_ + used;
  out_end_ = out_begin_ + size;
  return true;
}

int Inflater::run(const std::uint8_t* src, std::size_t n) {
  in_ = src;
  in_end_ = src + n;
  if (has_zlib_header({src, n})) {
    if (src[1] & 0x20) return MZ_DATA_ERROR;  // a preset dictionary cannot be supplied
    in_ += 2;
  }
  for (;;) {
    std::uint32_t header;
    if (!take(3, header)) return MZ_DATA_ERROR;
    int r;
    switch (header >> 1) {
      case 0:
        r = stored_block();
        break;
      case 1:
        r = huffman_block(fixed_tables().litlen, fixed_tables().dist);
        break;
      case 2:
        r = dynamic_tables();
        if (r == MZ_OK) r = huffman_block(dynamic_->litlen, dynamic_->dist);
        break;
      default:
        return MZ_DATA_ERROR;
    }
    if (r != MZ_OK) return r;
    if (header & 1) return MZ_OK;
  }
}

int Inflater::stored_block() {
  bits_ >>= bit_count_ & 7;
  bit_count_ &= ~7u;
  std::uint32_t len, nlen;
  if (!take(16, len) || !take(16, nlen)) return MZ_DATA_ERROR;
  if ((len ^ 0xFFFF) != nlen) return MZ_DATA_ERROR;
  // Byte by byte, a full output is noticed before the end of the input.
  const std::size_t available = bit_count_ / 8 + std::size_t(in_end_ - in_);
  std::size_t room = std::size_t(out_end_ - out_);
  if (growable()) room = max_output_ - written();
  if (room < len && room <= available) return MZ_BUF_ERROR;
  if (available < len) {
    ran_out_ = true;
    return MZ_DATA_ERROR;
  }
  if (!reserve(len)) return MZ_BUF_ERROR;
  for (; len > 0 && bit_count_ > 0; --len) {
    *out_++ = std::uint8_t(bits_);
    bits_ >>= 8;
    bit_count_ -= 8;
  }
  if (bit_count_ == 0) bits_ = 0;
  if (len == 0) return MZ_OK;
  std::memcpy(out_, in_, len);
  out_ += len;
  in_ += len;
  return MZ_OK;
}

int Inflater::dynamic_tables() {
  if (!dynamic_) dynamic_.reset(new DynamicTables);  // left uninitialized: every entry read is written first
  std::uint32_t hlit, hdist, hclen;
  if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return MZ_DATA_ERROR;
  if (hlit > 29 || hdist > 29) return MZ_DATA_ERROR;
  const unsigned nlit = hlit + 257;
  const unsigned total = nlit + hdist + 1;

  std::uint8_t lengths[kLitLenSymbols + kDistSymbols] = {};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    std::uint32_t v;
    if (!take(3, v)) return MZ_DATA_ERROR;
    lengths[kCodeLengthOrder[i]] = std::uint8_t(v);
  }
  if (!build_table(lengths, kCodeLenSymbols, kSymbols.codelen.data(), kCodeLenRootBits,
                   dynamic_->codelen))
    return MZ_DATA_ERROR;

  std::fill(lengths, lengths + kCodeLenSymbols, 0);
  for (unsigned i = 0; i < total;) {
    std::uint32_t e;
    if (!decode_symbol(dynamic_->codelen, kCodeLenRootBits, e)) return MZ_DATA_ERROR;
    const std::uint32_t symbol = entry_value(e);
    if (symbol < 16) {
      lengths[i++] = std::uint8_t(symbol);
      continue;
    }
    std::uint32_t repeat;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0 || !take(2, repeat)) return MZ_DATA_ERROR;
      repeat += 3;
      value = lengths[i - 1];
    } else if (symbol == 17) {
      if (!take(3, repeat)) return MZ_DATA_ERROR;
      repeat += 3;
    } else {
      if (!take(7, repeat)) return MZ_DATA_ERROR;
      repeat += 11;
    }
    if (repeat > total - i) return MZ_DATA_ERROR;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  if (!build_table(lengths, int(nlit), kSymbols.litlen.data(), kLitLenRootBits, dynamic_->litlen) ||
      !build_table(lengths + nlit, int(hdist + 1), kSymbols.dist.data(), kDistRootBits, dynamic_->dist))
    return MZ_DATA_ERROR;
  return MZ_OK;
}

int Inflater::huffman_block(const std::uint32_t* litlen, const std::uint32_t* dist) {
  constexpr std::uint64_t kLitLenMask = (1u << kLitLenRootBits) - 1;
  constexpr std::uint64_t kDistMask = (1u << kDistRootBits) - 1;
  for (;;) {
    if (std::size_t(out_end_ - out_) < kFastOutputRoom && growable() && capacity() < max_output_)
      grow(0, kFastOutputRoom);

    // Fast loop: enough input for one refill per symbol pair, enough room
    // for the longest match plus the copy's overrun.
    if (in_end_ - in_ >= 8 && out_end_ - out_ >= std::ptrdiff_t(kFastOutputRoom)) {
      const std::uint8_t* in = in_;
      const std::uint8_t* const in_limit = in_end_ - 8;
      std::uint8_t* out = out_;
      std::uint8_t* const out_limit = out_end_ - kFastOutputRoom;
      std::uint64_t bits = bits_;
      // Only the low 8 bits of count are kept up to date: whole entries are
      // subtracted, their bits above 7 are never read.
      unsigned count = bit_count_;
      int result = 1;  // 1: left the fast loop without finishing the block
      std::uint32_t e;
      do {
        bits |= load_le64(in) << (count & 63);
        in += (~count >> 3) & 7;
        count |= 56;

        e = litlen[bits & kLitLenMask];
      looked_up:
        if (e & kSubTable)
          e = litlen[entry_value(e) + ((bits >> kLitLenRootBits) & ((1u << entry_length(e)) - 1))];
        std::uint64_t saved = bits;
        bits >>= entry_total(e);
        count -= e;
        if (e & kLiteral) {
          *out++ = std::uint8_t(entry_value(e));
          // Two more literals from the root table need at most 20 of the 41
          // bits left; the entry after them is looked up from the 21 or more
          // still there.
          e = litlen[bits & kLitLenMask];
          if (e & kLiteral) {
            bits >>= entry_total(e);
            count -= e;
            *out++ = std::uint8_t(entry_value(e));
            e = litlen[bits & kLitLenMask];
            if (e & kLiteral) {
              bits >>= entry_total(e);
              count -= e;
              *out++ = std::uint8_t(entry_value(e));
              e = litlen[bits & kLitLenMask];
            }
          }
          // e is the root entry of the next symbol; a refill leaves the bits
          // it was looked up from in place.
          if (in > in_limit || out > out_limit) continue;
          bits |= load_le64(in) << (count & 63);
          in += (~count >> 3) & 7;
          count |= 56;
          goto looked_up;
        }
        if (e & (kEndOfBlock | kInvalid)) {
          result = (e & kEndOfBlock) ? MZ_OK : MZ_DATA_ERROR;
          break;
        }
        // At most 20 bits for the length, 28 for the distance.
        const std::size_t length = entry_sum(e, saved);

        std::uint32_t d = dist[bits & kDistMask];
        if (d & kSubTable)
          d = dist[entry_value(d) + ((bits >> kDistRootBits) & ((1u << entry_length(d)) - 1))];
        if (d & kInvalid) {
          result = MZ_DATA_ERROR;
          break;
        }
        saved = bits;
        bits >>= entry_total(d);
        count -= d;
        const std::size_t distance = entry_sum(d, saved);
        if (distance > std::size_t(out - out_begin_)) {
          result = MZ_BUF_ERROR;
          break;
        }

        const std::uint8_t* from = out - distance;
        std::uint8_t* to = out;
        out += length;
        if (distance >= 16) {
          do {
            std::memcpy(to, from, 16);
            to += 16;
            from += 16;
          } while (to < out);
        } else if (distance >= 8) {
          do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
          } while (to < out);
        } else if (distance == 1) {
          const std::uint64_t v = std::uint64_t(*from) * 0x0101010101010101ull;
          do {
            std::memcpy(to, &v, 8);
            to += 8;
          } while (to < out);
        } else {
          // Each 8-byte copy gets one period of the repeat right and moves
          // on by a period; the bytes past it are written again next.
          do {
            std::uint64_t v;
            std::memcpy(&v, from, 8);
            std::memcpy(to, &v, 8);
            to += distance;
            from += distance;
          } while (to < out);
        }
        // With a root code's worth of bits left, the next entry is looked up
        // before the refill, as after literals.
        if ((count & 63) >= kLitLenRootBits && in <= in_limit && out <= out_limit) {
          e = litlen[bits & kLitLenMask];
          bits |= load_le64(in) << (count & 63);
          in += (~count >> 3) & 7;
          count |= 56;
          goto looked_up;
        }
      } while (in <= in_limit && out <= out_limit);
      in_ = in;
      out_ = out;
      bits_ = bits;
      bit_count_ = count & 63;
      if (result != 1) return result;
      continue;
    }

    // Careful path: one symbol with every read and write checked.
    std::uint32_t e;
    if (!decode_symbol(litlen, kLitLenRootBits, e)) return MZ_DATA_ERROR;
    if (e & kLiteral) {
      if (!reserve(1)) return MZ_BUF_ERROR;
      *out_++ = std::uint8_t(entry_value(e));
      continue;
    }
    if (e & kEndOfBlock) return MZ_OK;
    std::uint32_t extra;
    if (!take(entry_extra(e), extra)) return MZ_DATA_ERROR;
    const std::size_t length = entry_value(e) + extra;
    std::uint32_t d;
    if (!decode_symbol(dist, kDistRootBits, d)) return MZ_DATA_ERROR;
    if (!take(entry_extra(d), extra)) return MZ_DATA_ERROR;
    const std::size_t distance = entry_value(d) + extra;
    if (distance > written() || !reserve(length)) return MZ_BUF_ERROR;
    const std::uint8_t* from = out_ - distance;
    for (std::size_t i = 0; i < length; ++i) out_[i] = from[i];
    out_ += length;
  }
}

// The offsets TolInflate tries, in order: after a zlib header (when the
// header does not ask for a preset dictionary), then from the start. A
// stream with a zlib header that is cut off or damaged gives what was decoded
// before the damage, as zlib-based readers do, and sets damaged; from the
// start, only a stream decoded to its end counts. With prefix set, output
// that reaches max_output ends there and counts.
bool inflate_either(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, bool accept_empty,
                    std::uint64_t max_output, bool prefix, bool* damaged, bool* cut_off = nullptr) {
  if (input.empty()) return false;
  if (has_zlib_header(input) && !(input[1] & 0x20)) {
    bool ran_out = false;
    const int r = inflate_bounded(input.subspan(2), max_output, out, true, &ran_out);
    if (r == MZ_OK && (accept_empty || !out.empty())) return true;
    if (r != MZ_OK && !out.empty()) {
      if (damaged != nullptr && !(prefix && r == MZ_BUF_ERROR)) *damaged = true;
      if (cut_off != nullptr) *cut_off = r == MZ_DATA_ERROR && ran_out;
      return true;
    }
    // From the start, the header is skipped and the same bytes decoded again,
    // unless they begin with what looks like a second header.
    if (!has_zlib_header(input.subspan(2))) return false;
  }
  const int r = inflate_bounded(input, max_output, out, prefix);
  if (prefix && r == MZ_BUF_ERROR) return !out.empty();
  return r == MZ_OK && (accept_empty || !out.empty());
}

// The largest output block a thread keeps for its next stream.
constexpr std::size_t kKeptScratchBytes = std::size_t{8} << 20;

// Output room to start with: the stream's own word for its decoded size when
// it gives one, believed only as far as the input can inflate (DEFLATE
// expands at most 1032 to 1) and the limit allow, with room for the fast
// loop's last match so that a right word needs no growing; else 4x the
// input.
std::size_t initial_output(std::size_t input_size, std::uint64_t size_hint, std::size_t limit) {
  constexpr std::size_t kInitialCap = 16u << 20;
  if (size_hint == 0) return std::min(std::clamp<std::size_t>(input_size * 4, 1024, kInitialCap), limit);
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  const std::uint64_t believed = std::min<std::uint64_t>(size_hint, std::uint64_t(input_size) * kMaxDeflateRatio);
  return std::size_t(std::min<std::uint64_t>(believed + kFastOutputRoom, limit));
}

}  // namespace

std::uint64_t inflate_output_limit(std::uint64_t) {
  // A high compression ratio is no fault: runs of one byte compress more than
  // 1000:1. The cap on one step's output is the guard.
  return limits::kMaxDecodedStreamBytes;
}

int inflate_bounded(std::span<const std::uint8_t> data, std::uint64_t max_output,
                    std::vector<std::uint8_t>& out, bool keep_prefix, bool* ran_out) {
  out.clear();
  const std::size_t limit = std::size_t(std::min(max_output, limits::kMaxDecodedStreamBytes));
  // Decoded into this thread's block, whose pages stay mapped from call to
  // call, then copied out once at its size: no zeros written first, no copy
  // on growing, no unused tail in caches.
  thread_local HeapBytes scratch;
  Inflater inflater(scratch, limit, initial_output(data.size(), 0, limit), true);
  const int r = inflater.run(data.data(), data.size());
  if (ran_out != nullptr) *ran_out = r != MZ_OK && inflater.ran_out();
  const std::size_t written = r == MZ_OK || keep_prefix ? inflater.written() : 0;
  // A byte to spare: page content gets a newline after each part.
  out.reserve(written + 1);
  out.assign(scratch.data(), scratch.data() + written);
  if (scratch.capacity() > kKeptScratchBytes) scratch.reset();
  return r;
}

namespace {

// inflate_bounded into a block of its own; written gets how many bytes it
// holds.
int inflate_heap(std::span<const std::uint8_t> data, std::uint64_t size_hint, HeapBytes& out, std::size_t& written,
                 bool keep_prefix) {
  const std::size_t limit = std::size_t(limits::kMaxDecodedStreamBytes);
  Inflater inflater(out, limit, initial_output(data.size(), size_hint, limit));
  const int r = inflater.run(data.data(), data.size());
  written = r == MZ_OK || keep_prefix ? inflater.written() : 0;
  return r;
}

}  // namespace

std::vector<std::uint8_t> inflate_with_growing_buffer(std::span<const std::uint8_t> input,
                                                      std::uint64_t offset) {
  std::vector<std::uint8_t> out;
  if (offset >= input.size()) return out;
  inflate_bounded(input.subspan(offset), inflate_output_limit(input.size()), out);
  return out;
}

std::size_t deflate_stream_length(std::span<const std::uint8_t> data, std::uint64_t max_output) {
  if (data.empty()) return 0;
  std::vector<std::uint8_t> out;
  const std::size_t limit = std::size_t(std::min(max_output, limits::kMaxDecodedStreamBytes));
  Inflater inflater(out, limit, std::min(std::max<std::size_t>(data.size() * 4, 1024), limit));
  if (inflater.run(data.data(), data.size()) != MZ_OK) return 0;
  std::size_t length = inflater.consumed(data.data());
  if (has_zlib_header(data)) length = std::min(data.size(), length + 4);  // Adler-32
  return length;
}

bool TolInflate::inflate(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out, bool* damaged,
                         bool* cut_off) {
  return inflate_either(input, out, true, inflate_output_limit(input.size()), false, damaged, cut_off);
}

bool TolInflate::inflate_prefix(std::span<const std::uint8_t> input, std::uint64_t max_output,
                                std::vector<std::uint8_t>& out) {
  return inflate_either(input, out, true, max_output, true, nullptr);
}

bool TolInflate::inflate_shared(std::span<const std::uint8_t> input, std::uint64_t size_hint, TolSharedBytes& out,
                               bool* damaged) {
  // The offsets and outcomes of inflate, with output that stays where it was
  // written.
  out = {};
  if (input.empty()) return false;
  HeapBytes heap;
  std::size_t written = 0;
  if (has_zlib_header(input) && !(input[1] & 0x20)) {
    const int r = inflate_heap(input.subspan(2), size_hint, heap, written, true);
    if (r == MZ_OK || written > 0) {
      if (r != MZ_OK && damaged != nullptr) *damaged = true;
      out = heap.take(written);
      return true;
    }
    if (!has_zlib_header(input.subspan(2))) return false;
  }
  if (inflate_heap(input, size_hint, heap, written, false) != MZ_OK) return false;
  out = heap.take(written);
  return true;
}

std::vector<std::uint8_t> TolInflate::decompress(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  if (inflate_either(input, out, false, inflate_output_limit(input.size()), false, nullptr)) return out;
  return {input.begin(), input.end()};
}

}  // namespace TolExtract

extern "C" int mz_uncompress(unsigned char* dest, unsigned long long* dest_len,
                             const unsigned char* source, unsigned long long source_len) {
  if (!dest || !dest_len || !source) return MZ_PARAM_ERROR;
  TolExtract::Inflater inflater(dest, std::size_t(*dest_len));
  const int r = inflater.run(source, std::size_t(source_len));
  if (r == MZ_OK) *dest_len = inflater.written();
  return r;
}
