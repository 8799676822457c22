#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "document/inflate.h"
#include "document/safety_limits.h"
#include "document/stream_filters.h"

using namespace TolExtract;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Bytes zlib_deflate(const Bytes& data, int level, int window_bits, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&zs, data.size()) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
Bytes zlib_deflate(const Bytes& data) { return zlib_deflate(data, 6, 15, Z_DEFAULT_STRATEGY); }

// mz_uncompress into a buffer of the given capacity; out receives the output
// on success.
int uncompress(const Bytes& in, std::size_t capacity, Bytes* out = nullptr) {
  Bytes buf(capacity + 1);
  unsigned long long len = capacity;
  const std::uint8_t none = 0;  // an empty vector may have no data pointer
  const int r = mz_uncompress(buf.data(), &len, in.empty() ? &none : in.data(), in.size());
  if (r == MZ_OK && out) out->assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
  return r;
}

// Writes DEFLATE bits: fields least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
    return *this;
  }
  // A code given as a string of '0' and '1' in transmission order.
  BitWriter& code(std::string_view s) {
    for (char c : s) put(c == '1');
    return *this;
  }
  BitWriter& align() {
    while (used_ != 0) put(0);
    return *this;
  }
  BitWriter& byte(std::uint8_t b) {
    out_.push_back(b);
    return *this;
  }
  Bytes take() { return out_; }

 private:
  void put(int bit) {
    if (used_ == 0) out_.push_back(0);
    out_.back() |= std::uint8_t(bit << used_);
    used_ = (used_ + 1) & 7;
  }
  Bytes out_;
  int used_ = 0;
};

// Fixed-code symbols in transmission order (RFC 1951, 3.2.6).
std::string fixed_literal(int symbol) {
  int code, len;
  if (symbol < 144) code = 0x30 + symbol, len = 8;
  else if (symbol < 256) code = 0x190 + symbol - 144, len = 9;
  else if (symbol < 280) code = symbol - 256, len = 7;
  else code = 0xC0 + symbol - 280, len = 8;
  std::string s;
  for (int i = len - 1; i >= 0; --i) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}
std::string fixed_distance(int symbol) {
  std::string s;
  for (int i = 4; i >= 0; --i) s += ((symbol >> i) & 1) ? '1' : '0';
  return s;
}

// Dynamic block header: every code-length symbol gets a 5-bit code (its own
// value), zero runs use symbols 17 and 18.
void write_dynamic_header(BitWriter& w, const std::vector<int>& litlen, const std::vector<int>& dist) {
  w.bits(static_cast<std::uint32_t>(litlen.size() - 257), 5)
      .bits(static_cast<std::uint32_t>(dist.size() - 1), 5)
      .bits(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.bits(5, 3);
  auto sym = [&](int s) {
    for (int i = 4; i >= 0; --i) w.bits((s >> i) & 1, 1);
  };
  std::vector<int> all(litlen);
  all.insert(all.end(), dist.begin(), dist.end());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t run = 0;
    while (i + run < all.size() && all[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      sym(18), w.bits(static_cast<std::uint32_t>(run - 11), 7);
      i += run;
    } else if (run >= 3) {
      sym(17), w.bits(static_cast<std::uint32_t>(run - 3), 3);
      i += run;
    } else {
      sym(all[i++]);
    }
  }
}

// Reference decoder: the canonical rule applied one bit at a time, with the
// simplest possible bookkeeping. The table-driven decoder must agree with it
// on every input, damaged or not.
class ReferenceInflater {
 public:
  ReferenceInflater(const Bytes& in, std::size_t capacity) : in_(in), cap_(capacity) {}
  const Bytes& output() const { return out_; }

  int run() {
    static const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                      33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (in_.size() >= 2 && (in_[0] & 15) == 8 && (in_[0] * 256 + in_[1]) % 31 == 0) {
      if (in_[1] & 0x20) return -3;
      pos_ = 2;
    }
    for (;;) {
      int last, type;
      if (!bits(1, last) || !bits(2, type) || type == 3) return -3;
      if (type == 0) {
        if (bit_) bit_ = 0, ++pos_;
        int len, nlen;
        if (!bits(16, len) || !bits(16, nlen) || nlen != (~len & 0xFFFF)) return -3;
        for (int i = 0; i < len; ++i) {
          if (out_.size() >= cap_) return -5;
          if (pos_ >= in_.size()) return -3;
          out_.push_back(in_[pos_++]);
        }
      } else {
        Code lit, dist;
        if (type == 1) {
          std::vector<int> l(288), d(32, 5);
          for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
          lit = Code(l), dist = Code(d);
        } else {
          int hlit, hdist, hclen;
          if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen) || hlit > 29 || hdist > 29) return -3;
          std::vector<int> cl(19);
          for (int i = 0; i < hclen + 4; ++i)
            if (!bits(3, cl[kOrder[i]])) return -3;
          const Code lengths_code(cl);
          const int total = hlit + 257 + hdist + 1;
          std::vector<int> l;
          while (static_cast<int>(l.size()) < total) {
            int s, x, rep, v = 0;
            if (!decode(lengths_code, s)) return -3;
            if (s < 16) {
              l.push_back(s);
              continue;
            }
            if (s == 16) {
              if (l.empty() || !bits(2, x)) return -3;
              rep = 3 + x, v = l.back();
            } else if (s == 17) {
              if (!bits(3, x)) return -3;
              rep = 3 + x;
            } else {
              if (!bits(7, x)) return -3;
              rep = 11 + x;
            }
            if (static_cast<int>(l.size()) + rep > total) return -3;
            l.insert(l.end(), static_cast<std::size_t>(rep), v);
          }
          lit = Code({l.begin(), l.begin() + hlit + 257});
          dist = Code({l.begin() + hlit + 257, l.end()});
        }
        for (;;) {
          int s, x, ds;
          if (!decode(lit, s)) return -3;
          if (s < 256) {
            if (out_.size() >= cap_) return -5;
            out_.push_back(static_cast<std::uint8_t>(s));
            continue;
          }
          if (s == 256) break;
          if (s > 285 || !bits(kLengthExtra[s - 257], x)) return -3;
          const std::size_t length = static_cast<std::size_t>(kLengthBase[s - 257] + x);
          if (!decode(dist, ds) || ds > 29 || !bits(ds < 4 ? 0 : (ds - 2) / 2, x)) return -3;
          const std::size_t distance = static_cast<std::size_t>(kDistBase[ds] + x);
          if (distance > out_.size() || cap_ - out_.size() < length) return -5;
          for (std::size_t k = 0; k < length; ++k) out_.push_back(out_[out_.size() - distance]);
        }
      }
      if (last) return 0;
    }
  }

 private:
  struct Code {
    Code() = default;
    explicit Code(const std::vector<int>& lengths) {
      for (int l : lengths) ++count[l];
      count[0] = 0;
      for (int l = 1; l <= 15; ++l)
        for (std::size_t s = 0; s < lengths.size(); ++s)
          if (lengths[s] == l) symbols.push_back(static_cast<int>(s));
    }
    int count[16] = {};
    std::vector<int> symbols;
  };
  bool bit(int& b) {
    if (pos_ >= in_.size()) return false;
    b = (in_[pos_] >> bit_) & 1;
    if (++bit_ == 8) bit_ = 0, ++pos_;
    return true;
  }
  bool bits(int n, int& v) {
    v = 0;
    for (int i = 0, b; i < n; ++i) {
      if (!bit(b)) return false;
      v |= b << i;
    }
    return true;
  }
  bool decode(const Code& c, int& symbol) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
      int b;
      if (!bit(b)) return false;
      code |= b;
      if (code < first + c.count[l]) {
        symbol = c.symbols[static_cast<std::size_t>(index + code - first)];
        return true;
      }
      index += c.count[l];
      first = (first + c.count[l]) * 2;
      code *= 2;
    }
    return false;
  }

  const Bytes& in_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  int bit_ = 0;
  Bytes out_;
};

Bytes text_like(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"BT ", "/F1 ", "12 ", "Tf ", "(Hello) ", "Tj ", "ET\n", "0 0 1 rg ",
                                       "re f\n", "q ", "Q\n", "1 0 0 1 72 720 cm ", "TJ ", "[(A)-20(B)] "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::string_view w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Bytes with short-range repeats at every distance: exercises matches of all
// lengths and distances, overlapping copies included.
Bytes repetitive(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    if (out.size() > 40 && rng() % 4 != 0) {
      const std::size_t dist = 1 + rng() % std::min<std::size_t>(out.size(), rng() % 2 ? 8 : 40000);
      const std::size_t len = 3 + rng() % 300;
      for (std::size_t k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
    } else {
      out.push_back(static_cast<std::uint8_t>(rng() % 7));
    }
  }
  out.resize(n);
  return out;
}

Bytes corpus_sample(const char* name, std::size_t max) {
  std::ifstream f(std::string(TOLVANE_CORPUS_DIR) + "/" + name, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(f)), {});
  if (data.size() > max) data.resize(max);
  return data;
}

// A header that asks for a preset dictionary.
Bytes preset_dictionary_header() {
  for (int flg = 0; flg < 256; ++flg)
    if ((flg & 0x20) && (0x78 * 256 + flg) % 31 == 0) return {0x78, static_cast<std::uint8_t>(flg)};
  return {};
}

}  // namespace

// --- Header handling and trailers ----------------------------------------------

TEST(Inflate, ZlibHeaderIsOptionalAndTrailerIgnored) {
  const Bytes text = bytes_of("Hello, Hello, Hello! A short text for the inflater.");
  const Bytes z = zlib_deflate(text);
  ASSERT_EQ(z[0], 0x78);
  ASSERT_EQ(z[1], 0x9C);
  Bytes bad_adler = z;
  bad_adler.back() ^= 0xFF;
  Bytes appended = z;
  appended.insert(appended.end(), {'j', 'u', 'n', 'k'});

  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"zlib", z},
      {"raw", Bytes(z.begin() + 2, z.end())},
      {"raw without trailer", Bytes(z.begin() + 2, z.end() - 4)},
      {"wrong Adler-32", bad_adler},
      {"bytes after the stream", appended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(uncompress(c.input, 1000, &out), MZ_OK);
    EXPECT_EQ(out, text);
    EXPECT_EQ(TolInflate::decompress(c.input), text);
    ASSERT_TRUE(TolInflate::inflate(c.input, out));
    EXPECT_EQ(out, text);
  }
}

// --- Damaged zlib streams -----------------------------------------------------------

TEST(Inflate, DamagedZlibStreamKeepsWhatWasDecoded) {
  // A zlib stream cut off, or damaged partway, gives the bytes decoded before
  // the damage, as zlib does; the result says it was damaged.
  std::string long_text;
  for (int k = 0; k < 400; ++k) long_text += "line " + std::to_string(k) + " of a content stream\n";
  const Bytes text = bytes_of(long_text);
  const Bytes z = zlib_deflate(text);
  // Two stored blocks, the second with an NLEN that is not ~LEN.
  Bytes corrupt{0x78, 0x01, 0x00, 0x05, 0x00, 0xFA, 0xFF};
  corrupt.insert(corrupt.end(), text.begin(), text.begin() + 5);
  corrupt.insert(corrupt.end(), {0x01, 0x05, 0x00, 0x00, 0x00});
  corrupt.insert(corrupt.end(), text.begin() + 5, text.begin() + 10);
  // Only the end of the data missing: every byte was decoded (cut off).
  const struct {
    const char* name;
    Bytes input;
    bool cut_off;
  } cases[] = {
      {"cut in half", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2)), true},
      {"cut before the check value", Bytes(z.begin(), z.end() - 6), true},
      {"damaged in the middle", corrupt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    bool damaged = false;
    bool cut_off = !c.cut_off;
    ASSERT_TRUE(TolInflate::inflate(c.input, out, &damaged, &cut_off));
    EXPECT_TRUE(damaged);
    EXPECT_EQ(cut_off, c.cut_off);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), text.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
    EXPECT_EQ(TolInflate::decompress(c.input), out);
  }
  // A whole stream is not damaged; one whose header is followed by no
  // DEFLATE data at all passes through unchanged.
  Bytes out;
  bool damaged = false;
  ASSERT_TRUE(TolInflate::inflate(z, out, &damaged));
  EXPECT_FALSE(damaged);
  EXPECT_EQ(out, text);
  const Bytes header_only{0x78, 0x9C, 0xFF, 0xFF};
  EXPECT_EQ(TolInflate::decompress(header_only), header_only);
}

// --- Failure codes -----------------------------------------------------------------

TEST(Inflate, ErrorCodes) {
  const Bytes text = bytes_of("abcabcabcabcabcabcabc and more text");
  const Bytes z = zlib_deflate(text);
  Bytes dict = preset_dictionary_header();
  dict.insert(dict.end(), z.begin() + 2, z.end());

  auto fixed = [](std::initializer_list<std::string> codes) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (const auto& c : codes) w.code(c);
    return w.take();
  };
  auto dynamic_counts = [](int hlit, int hdist) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(static_cast<std::uint32_t>(hlit), 5).bits(static_cast<std::uint32_t>(hdist), 5);
    w.bits(15, 4);
    for (int i = 0; i < 19; ++i) w.bits(5, 3);
    for (int i = 0; i < 40; ++i) w.byte(0);
    return w.take();
  };
  BitWriter first16;  // dynamic block whose first code length is a repeat
  first16.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
  for (int i = 0; i < 19; ++i) first16.bits(5, 3);
  first16.code("10000").bits(0, 2);
  for (int i = 0; i < 300; ++i) first16.code("00001");

  const std::string lit_a = fixed_literal('a');
  const std::string eob = fixed_literal(256);
  const struct {
    const char* name;
    Bytes input;
    std::size_t capacity;
    int code;
  } cases[] = {
      {"preset dictionary", dict, 1000, MZ_DATA_ERROR},
      {"cut before the final block ends", Bytes(z.begin(), z.begin() + 8), 1000, MZ_DATA_ERROR},
      {"empty input", {}, 1000, MZ_DATA_ERROR},
      {"stored block, NLEN not ~LEN", BitWriter().bits(1, 1).bits(0, 2).align().bits(3, 16).bits(3, 16).bits(0x616161, 24).take(), 100, MZ_DATA_ERROR},
      {"stored block, input ends", BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0xFFFA, 16).bits(0x6161, 16).take(), 100, MZ_DATA_ERROR},
      {"stored block, output full", BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0xFFFA, 16).bits(0x616161, 24).take(), 2, MZ_BUF_ERROR},
      {"stored block, output and input end together", BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(0xFFFA, 16).bits(0x6161, 16).take(), 2, MZ_BUF_ERROR},
      {"block type 3", BitWriter().bits(1, 1).bits(3, 2).bits(0, 16).take(), 100, MZ_DATA_ERROR},
      {"fixed, literal/length 286", fixed({lit_a, fixed_literal(286)}), 100, MZ_DATA_ERROR},
      {"fixed, literal/length 287", fixed({lit_a, fixed_literal(287)}), 100, MZ_DATA_ERROR},
      {"fixed, distance 30", fixed({lit_a, fixed_literal(257), fixed_distance(30), eob}), 100, MZ_DATA_ERROR},
      {"fixed, distance 31", fixed({lit_a, fixed_literal(257), fixed_distance(31), eob}), 100, MZ_DATA_ERROR},
      {"fixed, distance before the start", fixed({lit_a, fixed_literal(257), fixed_distance(1), eob}), 100, MZ_BUF_ERROR},
      {"fixed, literal into a full buffer", fixed({lit_a, lit_a, lit_a, eob}), 2, MZ_BUF_ERROR},
      {"fixed, match longer than the room left", fixed({lit_a, fixed_literal(257), fixed_distance(0), eob}), 3, MZ_BUF_ERROR},
      {"fixed, exact fit", fixed({lit_a, fixed_literal(257), fixed_distance(0), eob}), 4, MZ_OK},
      {"fixed, no end of block", fixed({lit_a, lit_a}), 100, MZ_DATA_ERROR},
      {"dynamic, HLIT 30", dynamic_counts(30, 0), 100, MZ_DATA_ERROR},
      {"dynamic, HDIST 30", dynamic_counts(0, 30), 100, MZ_DATA_ERROR},
      {"dynamic, first code length is 16", first16.take(), 100, MZ_DATA_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uncompress(c.input, c.capacity), c.code);
    ReferenceInflater ref(c.input, c.capacity);
    EXPECT_EQ(ref.run(), c.code);
    // Without a zlib header nothing partial is kept (the stream may not be
    // DEFLATE data at all); a zlib stream cut short is tested below.
    if (c.code == MZ_DATA_ERROR && c.input != Bytes(z.begin(), z.begin() + 8)) {
      EXPECT_EQ(TolInflate::decompress(c.input), c.input);
      Bytes out;
      EXPECT_FALSE(TolInflate::inflate(c.input, out));
    }
  }

  unsigned long long len = 10;
  std::uint8_t buf[10];
  EXPECT_EQ(mz_uncompress(nullptr, &len, z.data(), z.size()), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_uncompress(buf, nullptr, z.data(), z.size()), MZ_PARAM_ERROR);
  EXPECT_EQ(mz_uncompress(buf, &len, nullptr, z.size()), MZ_PARAM_ERROR);
  EXPECT_EQ(len, 10u);
}

TEST(Inflate, TruncatedStreamsFailCleanly) {
  for (const Bytes& data : {text_like(3000, 1), random_bytes(700, 2), repetitive(5000, 3)}) {
    for (const int level : {0, 1, 9}) {
      const Bytes raw = zlib_deflate(data, level, -15, Z_DEFAULT_STRATEGY);
      for (std::size_t cut = 0; cut < raw.size(); ++cut) {
        const Bytes part(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(uncompress(part, data.size() + 10), MZ_DATA_ERROR) << "level " << level << " cut " << cut;
        Bytes out;
        ASSERT_FALSE(TolInflate::inflate(part, out));
      }
    }
  }
}

// --- Results that decide between "failed" and "empty" -------------------------

TEST(Inflate, EmptyContentAndTinyInputs) {
  const Bytes empty_zlib = zlib_deflate({});
  const Bytes empty_raw = zlib_deflate({}, 6, -15, Z_DEFAULT_STRATEGY);
  for (const Bytes& in : {empty_zlib, empty_raw}) {
    Bytes out{1, 2, 3};
    EXPECT_TRUE(TolInflate::inflate(in, out));  // inflated to nothing
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(TolInflate::decompress(in), in);  // decompress treats nothing as failure
    EXPECT_EQ(uncompress(in, 0), MZ_OK);
  }
  for (const Bytes& in : {Bytes{}, Bytes{0x78}, Bytes{0x03}}) {
    Bytes out;
    EXPECT_FALSE(TolInflate::inflate(in, out));
    EXPECT_EQ(TolInflate::decompress(in), in);
  }
  EXPECT_TRUE(inflate_with_growing_buffer(empty_zlib, empty_zlib.size()).empty());
  EXPECT_EQ(inflate_with_growing_buffer(zlib_deflate(bytes_of("abc")), 2), bytes_of("abc"));
}

// --- Output size: the growing-buffer rule and the cap -------------------------------

TEST(Inflate, OutputLimitIsTheStepCap) {
  for (const std::uint64_t input : {0ull, 10ull, 1000ull, 100ull << 20, ~0ull / 2})
    EXPECT_EQ(inflate_output_limit(input), limits::kMaxDecodedStreamBytes) << input;
}

// One literal, then `matches` copies of 258 bytes at distance 1, two bits each,
// padded with zeros to `padded` bytes (input after the final block is never
// read but counts for the output limit).
Bytes run_bomb(std::size_t matches, std::size_t padded) {
  std::vector<int> litlen(286, 0), dist(1, 1);
  litlen[0] = 2, litlen[256] = 2, litlen[285] = 1;  // 285: "0", 0: "10", 256: "11"
  BitWriter w;
  w.bits(1, 1).bits(2, 2);
  write_dynamic_header(w, litlen, dist);
  w.code("10");
  for (std::size_t i = 0; i < matches; ++i) w.code("00");
  w.code("11");
  Bytes out = w.take();
  if (out.size() < padded) out.resize(padded, 0);
  return out;
}

TEST(Inflate, HighRatioStreamsAreDecoded) {
  // 10,000 bytes that inflate to 10.27 MB, a ratio above 1024:1: decoded
  // whole, through the filter chain too.
  const std::size_t matches = 39800;
  const Bytes bomb = run_bomb(matches, 10000);
  ASSERT_EQ(bomb.size(), 10000u);
  Bytes out;
  ASSERT_TRUE(TolInflate::inflate(bomb, out));
  EXPECT_EQ(out.size(), 1 + 258 * matches);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(out.size()));
  EXPECT_EQ(decode_stream(bomb, "<< /Filter /FlateDecode >>", nullptr), out);
}

TEST(Inflate, DecompressionBombStopsAtTheCap) {
  // With a small cap the output buffer never grows past it.
  const Bytes bomb = run_bomb(100000, 0);
  for (const std::uint64_t cap : {1000ull, 65536ull, 1ull << 20}) {
    Bytes out;
    EXPECT_EQ(inflate_bounded(bomb, cap, out), MZ_BUF_ERROR);
    EXPECT_TRUE(out.empty());
    EXPECT_LE(out.capacity(), cap);
  }
  Bytes out;
  EXPECT_EQ(inflate_bounded(bomb, 1 + 258 * 100000, out), MZ_OK);
  EXPECT_EQ(out.size(), 1u + 258 * 100000);
}

TEST(Inflate, OutputDoesNotDependOnEarlierStreamsOfTheThread) {
  // A thread decodes into a block it keeps from stream to stream: after a
  // large output, small caps, prefixes and failures give what a fresh thread
  // gets.
  const Bytes bomb = run_bomb(15000, 0);  // 3.87 MB
  const Bytes text = zlib_deflate(Bytes(5000, 'x'));
  struct Result {
    int code;
    Bytes out;
    bool operator==(const Result&) const = default;
  };
  const auto run_all = [&] {
    std::vector<Result> results;
    for (const std::uint64_t cap : {1000ull, 1ull + 258 * 15000, 1ull << 20})
      for (const bool prefix : {false, true}) {
        Result r;
        r.code = inflate_bounded(bomb, cap, r.out, prefix);
        results.push_back(std::move(r));
      }
    Result small;
    small.code = inflate_bounded(std::span(text).subspan(2), 4999, small.out, true);
    results.push_back(std::move(small));
    Result cut;
    cut.code = inflate_bounded(std::span(bomb).first(bomb.size() / 2), 1ull << 30, cut.out, false);
    results.push_back(std::move(cut));
    return results;
  };
  std::vector<Result> fresh;
  std::thread([&] { fresh = run_all(); }).join();
  ASSERT_EQ(fresh.size(), 8u);
  EXPECT_EQ(fresh[0].code, MZ_BUF_ERROR);
  EXPECT_TRUE(fresh[0].out.empty());
  EXPECT_FALSE(fresh[1].out.empty());
  EXPECT_LE(fresh[1].out.size(), 1000u);
  EXPECT_EQ(fresh[2].code, MZ_OK);
  EXPECT_EQ(fresh[2].out.size(), 1u + 258 * 15000);
  EXPECT_FALSE(fresh[6].out.empty());
  EXPECT_LE(fresh[6].out.size(), 4999u);
  EXPECT_TRUE(fresh[7].out.empty());
  Bytes large;
  ASSERT_EQ(inflate_bounded(bomb, 1ull << 30, large), MZ_OK);
  EXPECT_TRUE(run_all() == fresh);
}

TEST(Inflate, OutputBeyondFourTimesTheInput) {
  // Needs buffers well past the 4x first guess of the growing-buffer rule.
  const Bytes text(5000, 'x');
  const Bytes z = zlib_deflate(text, 9, 15, Z_DEFAULT_STRATEGY);
  ASSERT_LT(z.size() * 4, 1024u);
  EXPECT_EQ(inflate_with_growing_buffer(z, 0), text);
  EXPECT_EQ(TolInflate::decompress(z), text);
  EXPECT_EQ(uncompress(z, 5000), MZ_OK);
  EXPECT_EQ(uncompress(z, 4999), MZ_BUF_ERROR);
}

// --- Codes that are incomplete or over-subscribed -------------------------------------

TEST(Inflate, IncompleteAndOverSubscribedCodesFollowTheCanonicalRule) {
  // Literal/length code of 'A' (1 bit), end of block and 'B' (2 bits each)
  // plus `extra` more 1-bit symbols. Canonical order: the 1-bit codes first.
  auto block = [](const std::vector<std::pair<int, int>>& lengths, std::string_view payload) {
    std::vector<int> litlen(257, 0), dist(1, 0);
    for (auto [symbol, len] : lengths) litlen[static_cast<std::size_t>(symbol)] = len;
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    write_dynamic_header(w, litlen, dist);
    w.code(payload);
    return w.take();
  };
  const struct {
    const char* name;
    Bytes input;
    int code;
    std::string out;
  } cases[] = {
      // Incomplete: "0" is A, "10" ends, "11" is no code at all.
      {"incomplete", block({{'A', 1}, {256, 2}}, "0010"), MZ_OK, "AA"},
      {"incomplete, unused pattern", block({{'A', 1}, {256, 2}}, "011"), MZ_DATA_ERROR, ""},
      // Over-subscribed: three 1-bit codes; "0" is A, "1" is B, C is never reached.
      {"over-subscribed", block({{'A', 1}, {'B', 1}, {'C', 1}, {256, 1}}, "0110"), MZ_DATA_ERROR, ""},
      // A and end of block take both 1-bit codes; B (2 bits) is never reached.
      {"over-subscribed, ends", block({{'A', 1}, {256, 1}, {'B', 2}}, "001"), MZ_OK, "AA"},
      // A single code of length 3 ("000"); every other pattern fails.
      {"single long code", block({{256, 3}}, "000"), MZ_OK, ""},
      {"single long code, other pattern", block({{256, 3}}, "001"), MZ_DATA_ERROR, ""},
      // Codes beyond the 10-bit root of the lookup table: 1..14-bit chain.
      {"long codes", block({{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 6}, {'g', 7}, {'h', 8},
                           {'i', 9}, {'j', 10}, {'k', 11}, {'l', 12}, {'m', 13}, {'n', 14}, {256, 15}},
                          "1111111111110" "11111111111110" "1111111110" "0" "111111111111110"),
       MZ_OK, "mnja"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(uncompress(c.input, 100, &out), c.code);
    ReferenceInflater ref(c.input, 100);
    EXPECT_EQ(ref.run(), c.code);
    if (c.code == MZ_OK) EXPECT_EQ(out, bytes_of(c.out));
  }
  // Over-subscribed: A and B decode until the buffer is full, where zlib
  // rejects the code at once.
  const Bytes over = block({{'A', 1}, {'B', 1}, {'C', 1}, {256, 1}}, "01101");
  EXPECT_EQ(uncompress(over, 2), MZ_BUF_ERROR);
}

TEST(Inflate, OverSubscribedCodeLengthCode) {
  // Every code-length symbol has length 1: "0" is length 0, "1" is length 1,
  // and the repeat symbols are never reached.
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
  for (int i = 0; i < 19; ++i) w.bits(1, 3);
  for (int s = 0; s < 258; ++s) w.code(s == 'A' || s == 256 ? "1" : "0");
  w.code("0010");
  Bytes out;
  EXPECT_EQ(uncompress(w.take(), 100, &out), MZ_OK);
  EXPECT_EQ(out, bytes_of("AA"));
}

// --- Agreement with zlib ------------------------------------------------------------

TEST(Inflate, AgreesWithZlib) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"random", random_bytes(70000, 4)},
      {"text", text_like(150000, 5)},
      {"repeats", repetitive(150000, 6)},
      {"zeros", Bytes(100000, 0)},
  };
  for (const char* name : {"issue-1008-inline-ascii85.pdf", "GeoTopo-komprimiert.pdf"}) {
    Bytes data = corpus_sample(name, 256u << 10);
    if (!data.empty()) inputs.emplace_back(name, std::move(data));
  }
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [name, data] : inputs) {
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : strategies) {
        for (const int window : {15, -15, 9, -10}) {
          if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
          SCOPED_TRACE(name + " level " + std::to_string(level) + " strategy " + std::to_string(strategy) +
                       " window " + std::to_string(window));
          const Bytes z = zlib_deflate(data, level, window, strategy);
          Bytes out;
          ASSERT_EQ(uncompress(z, data.size(), &out), MZ_OK);
          ASSERT_EQ(out, data);
          ASSERT_TRUE(TolInflate::inflate(z, out));
          ASSERT_EQ(out, data);
          if (!data.empty()) ASSERT_EQ(uncompress(z, data.size() - 1), MZ_BUF_ERROR);
        }
      }
    }
  }
}

// Matches at every short distance, each length class and both ends of the
// output: copies that overlap their source, copies that end at the output
// cap, and copies with room to spare (the decoder's fast loop).
TEST(Inflate, MatchCopiesAtShortDistances) {
  // Fixed-code symbol and extra bits for a length or a distance.
  auto length_code = [](int length, BitWriter& w) {
    static const int kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    int i = 28;
    while (kBase[i] > length) --i;
    w.code(fixed_literal(257 + i));
    if (i >= 8 && i < 28) w.bits(static_cast<std::uint32_t>(length - kBase[i]), (i - 4) / 4);
  };
  auto distance_code = [](int distance, BitWriter& w) {
    int i = 0, base = 1;
    for (;; ++i) {
      const int extra = i < 4 ? 0 : (i - 2) / 2;
      if (distance < base + (1 << extra)) {
        w.code(fixed_distance(i)).bits(static_cast<std::uint32_t>(distance - base), extra);
        return;
      }
      base += 1 << extra;
    }
  };
  for (const int distance : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 40}) {
    for (const int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 100, 257, 258}) {
      for (const int tail : {0, 300}) {
        SCOPED_TRACE("distance " + std::to_string(distance) + " length " + std::to_string(length) + " tail " +
                     std::to_string(tail));
        Bytes expected;
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (int i = 0; i < distance; ++i) {
          expected.push_back(static_cast<std::uint8_t>('a' + i % 26));
          w.code(fixed_literal(expected.back()));
        }
        length_code(length, w);
        distance_code(distance, w);
        for (int i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
        for (int i = 0; i < tail; ++i) {
          expected.push_back(static_cast<std::uint8_t>('0' + i % 10));
          w.code(fixed_literal(expected.back()));
        }
        w.code(fixed_literal(256));
        const Bytes in = w.take();

        Bytes out;
        ASSERT_EQ(uncompress(in, expected.size(), &out), MZ_OK);
        ASSERT_EQ(out, expected);
        ASSERT_EQ(inflate_bounded(in, expected.size(), out), MZ_OK);
        ASSERT_EQ(out, expected);
        // One byte short: the match, or the last literal after it, does not
        // fit and nothing of it is kept.
        ASSERT_EQ(uncompress(in, expected.size() - 1), MZ_BUF_ERROR);
        ASSERT_EQ(inflate_bounded(in, expected.size() - 1, out, true), MZ_BUF_ERROR);
        ASSERT_EQ(out, Bytes(expected.begin(), expected.end() - (tail ? 1 : length)));
      }
    }
  }
}

// A block's code may leave bit strings without a code word: they must fail
// even where the code of the block before decoded them.
TEST(Inflate, IncompleteCodeAfterACompleteOne) {
  // Code lengths 1..14 for 'a'..'n' and 15 for end of block, plus 15 for 'o'
  // in the complete code: there fifteen 1 bits end the block; without 'o'
  // they are no code word.
  auto block = [](BitWriter& w, bool last, bool complete, std::string_view payload) {
    std::vector<int> litlen(257, 0), dist(1, 0);
    for (int i = 0; i < 14; ++i) litlen[static_cast<std::size_t>('a' + i)] = i + 1;
    litlen[256] = 15;
    if (complete) litlen['o'] = 15;
    w.bits(last ? 1 : 0, 1).bits(2, 2);
    write_dynamic_header(w, litlen, dist);
    w.code(payload);
  };
  const std::string ones(15, '1');
  const std::string end_incomplete = std::string(14, '1') + "0";
  const struct {
    const char* name;
    bool first_complete;
    std::string first;
    bool second_complete;
    std::string second;
    int code;
    std::string out;
  } cases[] = {
      {"complete, then incomplete: unused pattern", true, "0" + ones, false, "10" + ones, MZ_DATA_ERROR, ""},
      {"complete, then incomplete: end of block", true, "0" + ones, false, "10" + end_incomplete, MZ_OK, "ab"},
      {"incomplete, then complete", false, "0" + end_incomplete, true, "10" + ones, MZ_OK, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    block(w, false, c.first_complete, c.first);
    block(w, true, c.second_complete, c.second);
    const Bytes in = w.take();
    Bytes out;
    EXPECT_EQ(uncompress(in, 100, &out), c.code);
    ReferenceInflater ref(in, 100);
    EXPECT_EQ(ref.run(), c.code);
    if (c.code == MZ_OK) EXPECT_EQ(out, bytes_of(c.out));
  }
}

// Flushes split the data into many blocks of every kind, stored blocks
// (from full and sync flushes) included, and change parameters in between.
TEST(Inflate, ManyBlocksOfMixedKinds) {
  const Bytes data = repetitive(400000, 7);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes z(deflateBound(&zs, data.size()) * 2 + 100000);
  zs.next_out = z.data();
  zs.avail_out = static_cast<uInt>(z.size());
  std::mt19937 rng(8);
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t n = std::min<std::size_t>(data.size() - pos, 1 + rng() % 20000);
    zs.next_in = const_cast<Bytef*>(data.data() + pos);
    zs.avail_in = static_cast<uInt>(n);
    pos += n;
    const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};
    ASSERT_EQ(deflate(&zs, flushes[rng() % 5]), Z_OK);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    deflateParams(&zs, static_cast<int>(rng() % 10), strategies[rng() % 4]);
  }
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  z.resize(zs.total_out);
  deflateEnd(&zs);
  Bytes out;
  ASSERT_TRUE(TolInflate::inflate(z, out));
  EXPECT_EQ(out, data);
}

// --- Agreement with the bit-by-bit rule on damaged and random input -------------

TEST(Inflate, MatchesReferenceOnDamagedInput) {
  std::mt19937 rng(9);
  for (int t = 0; t < 20000; ++t) {
    Bytes in;
    const int kind = t % 4;
    if (kind < 2) {
      // A valid stream with a few bytes changed or cut off.
      const Bytes data = kind == 0 ? repetitive(1 + rng() % 3000, t) : text_like(1 + rng() % 3000, t);
      const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE};
      in = zlib_deflate(data, static_cast<int>(rng() % 10), rng() % 2 ? 15 : -15, strategies[rng() % 3]);
      for (int m = static_cast<int>(rng() % 4); m > 0 && !in.empty(); --m) {
        if (rng() % 3 == 0)
          in.resize(rng() % in.size());
        else
          in[rng() % in.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      }
    } else {
      // Random bytes behind a final dynamic or fixed block header: random,
      // mostly incomplete or over-subscribed codes.
      in = random_bytes(1 + rng() % 400, t);
      in[0] = static_cast<std::uint8_t>((in[0] & ~7) | (kind == 2 ? 5 : 3));
    }
    const std::size_t capacity = rng() % 2 ? 20000 : rng() % 600;
    Bytes out;
    const int code = uncompress(in, capacity, &out);
    ReferenceInflater ref(in, capacity);
    ASSERT_EQ(code, ref.run()) << "case " << t;
    if (code == MZ_OK) ASSERT_EQ(out, ref.output()) << "case " << t;
    Bytes grown;
    ASSERT_EQ(inflate_bounded(in, capacity, grown), code) << "case " << t;
    if (code == MZ_OK) ASSERT_EQ(grown, ref.output()) << "case " << t;
  }
}

// Output in storage of its own, sized from the stream's word for its decoded
// size, right or wrong, or grown from nothing: the same outcome and bytes as
// inflate for whole, damaged, cut and undecodable streams alike.
TEST(Inflate, SharedOutputAgreesWithInflate) {
  std::string long_text;
  for (int k = 0; k < 3000; ++k) long_text += "line " + std::to_string(k) + " of a font program\n";
  const Bytes text = bytes_of(long_text);
  const Bytes z = zlib_deflate(text);
  Bytes dict = preset_dictionary_header();
  dict.insert(dict.end(), z.begin() + 2, z.end());
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"zlib", z},
      {"raw", Bytes(z.begin() + 2, z.end())},
      {"cut in half", Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2))},
      {"preset dictionary", dict},
      {"empty content", zlib_deflate({})},
      {"header only", {0x78, 0x9C, 0xFF, 0xFF}},
      {"no deflate data", bytes_of("not deflate data")},
      {"zeros", zlib_deflate(Bytes(300000, 0))},
  };
  std::mt19937 rng(11);
  for (int t = 0; t < 300; ++t) {
    Bytes in = zlib_deflate(t % 2 ? text_like(1 + rng() % 20000, t) : repetitive(1 + rng() % 20000, t),
                            static_cast<int>(rng() % 10), rng() % 2 ? 15 : -15, Z_DEFAULT_STRATEGY);
    if (t % 3 == 0 && !in.empty()) in[rng() % in.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    inputs.emplace_back("random " + std::to_string(t), std::move(in));
  }
  for (const auto& [name, input] : inputs) {
    Bytes expected;
    bool expected_damaged = false;
    const bool ok = TolInflate::inflate(input, expected, &expected_damaged);
    for (const std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{expected.size()},
                                     std::uint64_t{expected.size() / 2}, std::uint64_t{expected.size() + 1},
                                     std::uint64_t{10 * expected.size() + 7}, std::uint64_t{1} << 40}) {
      SCOPED_TRACE(name + ", hint " + std::to_string(hint));
      TolSharedBytes out;
      bool damaged = false;
      ASSERT_EQ(TolInflate::inflate_shared(input, hint, out, &damaged), ok);
      EXPECT_EQ(damaged, expected_damaged);
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_TRUE(out == std::span<const std::uint8_t>(expected));
    }
  }
}
