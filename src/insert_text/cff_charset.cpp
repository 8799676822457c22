#include "insert_text/cff_charset.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

namespace Tolvane {

namespace {

// Operands a Top DICT operator may take (the CFF format's limit).
constexpr std::size_t kMaxDictOperands = 48;
// Charset offsets 0 to 2 name the predefined charsets of name-keyed fonts.
constexpr long kFirstCharsetOffset = 3;

// Bounded big-endian reads of the font's bytes.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t size() const { return data_.size(); }
  bool fits(std::size_t at, std::size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  // n bytes (1 to 4) at `at`; the caller checked they fit.
  std::uint32_t read(std::size_t at, std::size_t n) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | data_[at + i];
    return v;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Where an INDEX at `at` ends, and where its first element lies; none when
// it does not fit the data.
struct Index {
  std::size_t count = 0;
  std::size_t end = 0;
  std::size_t first_begin = 0, first_end = 0;
};

std::optional<Index> read_index(const Bytes& b, std::size_t at) {
  if (!b.fits(at, 2)) return std::nullopt;
  Index out;
  out.count = b.read(at, 2);
  if (out.count == 0) {
    out.end = at + 2;
    return out;
  }
  if (!b.fits(at + 2, 1)) return std::nullopt;
  const std::size_t size = b.read(at + 2, 1);
  if (size < 1 || size > 4) return std::nullopt;
  const std::size_t offsets = at + 3;
  if ((b.size() - std::min(b.size(), offsets)) / size < out.count + 1) return std::nullopt;
  // Offsets count from the byte before the data.
  const std::size_t base = offsets + (out.count + 1) * size - 1;
  const std::size_t first = b.read(offsets, size);
  const std::size_t second = b.read(offsets + size, size);
  const std::size_t last = b.read(offsets + out.count * size, size);
  if (first < 1 || second < first || last < second || !b.fits(base, last)) return std::nullopt;
  out.first_begin = base + first;
  out.first_end = base + second;
  out.end = base + last;
  return out;
}

struct TopDict {
  bool cid_keyed = false;  // has a ROS operator
  long charset = 0;
  long charstrings = -1;
};

std::optional<TopDict> read_top_dict(const Bytes& b, std::size_t begin, std::size_t end) {
  TopDict out;
  long operands[kMaxDictOperands];
  std::size_t count = 0;
  const auto push = [&](long v) {
    if (count == kMaxDictOperands) return false;
    operands[count++] = v;
    return true;
  };
  for (std::size_t i = begin; i < end;) {
    const unsigned op = b.read(i, 1);
    if (op <= 21) {
      unsigned code = op;
      ++i;
      if (op == 12) {
        if (i >= end) return std::nullopt;
        code = 1200 + b.read(i++, 1);
      }
      if (code == 1230) out.cid_keyed = true;
      if (code == 15 && count > 0) out.charset = operands[count - 1];
      if (code == 17 && count > 0) out.charstrings = operands[count - 1];
      count = 0;
    } else if (op == 28 || op == 29) {
      const std::size_t n = op == 28 ? 2 : 4;
      if (end - i - 1 < n) return std::nullopt;
      const std::uint32_t v = b.read(i + 1, n);
      if (!push(op == 28 ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v))) return std::nullopt;
      i += 1 + n;
    } else if (op == 30) {
      // A real number: nibbles up to the one that ends it.
      ++i;
      for (bool done = false; !done; ++i) {
        if (i >= end) return std::nullopt;
        const unsigned byte = b.read(i, 1);
        done = (byte >> 4) == 0xF || (byte & 0xF) == 0xF;
      }
      if (!push(0)) return std::nullopt;
    } else if (op >= 32 && op <= 246) {
      if (!push(static_cast<long>(op) - 139)) return std::nullopt;
      ++i;
    } else if (op >= 247 && op <= 254) {
      if (i + 1 >= end) return std::nullopt;
      const long w = static_cast<long>(b.read(i + 1, 1));
      const long v = op <= 250 ? (static_cast<long>(op) - 247) * 256 + w + 108 : -(static_cast<long>(op) - 251) * 256 - w - 108;
      if (!push(v)) return std::nullopt;
      i += 2;
    } else {
      return std::nullopt;  // reserved
    }
  }
  return out;
}

// The charset of OpenType CFF data: where it and its table are, its
// format, how many bytes it takes and whether every CID is its glyph id.
struct CharsetPlace {
  std::size_t record = 0;  // the CFF table's record in the table directory
  std::size_t table = 0, table_length = 0;
  bool cid_keyed = false;
  std::size_t at = 0;  // the charset, from the start of the data
  std::size_t length = 0;
  unsigned format = 0;
  std::uint32_t glyphs = 0;
  bool glyph_ids = true;
};

// The table directory's record of the table, tag 4 bytes.
std::optional<std::size_t> table_record(std::span<const std::uint8_t> font, const char* tag) {
  const Bytes b(font);
  if (!b.fits(0, 12)) return std::nullopt;
  const std::size_t tables = b.read(4, 2);
  for (std::size_t k = 0; k < tables; ++k) {
    const std::size_t record = 12 + 16 * k;
    if (!b.fits(record, 16)) return std::nullopt;
    if (std::memcmp(font.data() + record, tag, 4) == 0) return record;
  }
  return std::nullopt;
}

std::optional<CharsetPlace> find_charset(std::span<const std::uint8_t> font) {
  const Bytes b(font);
  if (!b.fits(0, 4) || std::memcmp(font.data(), "OTTO", 4) != 0) return std::nullopt;
  CharsetPlace out;
  const std::optional<std::size_t> record = table_record(font, "CFF ");
  if (!record) return std::nullopt;
  out.record = *record;
  out.table = b.read(*record + 8, 4);
  out.table_length = b.read(*record + 12, 4);
  if (!b.fits(out.table, out.table_length)) return std::nullopt;
  // The CFF table alone: every offset in it counts from its start.
  const Bytes cff(font.subspan(out.table, out.table_length));
  if (!cff.fits(0, 4)) return std::nullopt;
  const std::optional<Index> names = read_index(cff, cff.read(2, 1));
  if (!names) return std::nullopt;
  const std::optional<Index> tops = read_index(cff, names->end);
  if (!tops || tops->count == 0) return std::nullopt;
  const std::optional<TopDict> top = read_top_dict(cff, tops->first_begin, tops->first_end);
  if (!top || top->charstrings < 0) return std::nullopt;
  const std::optional<Index> charstrings = read_index(cff, static_cast<std::size_t>(top->charstrings));
  if (!charstrings) return std::nullopt;
  out.cid_keyed = top->cid_keyed;
  out.glyphs = static_cast<std::uint32_t>(charstrings->count);
  if (!out.cid_keyed || out.glyphs <= 1) return out;
  if (top->charset < kFirstCharsetOffset || !cff.fits(static_cast<std::size_t>(top->charset), 1)) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(top->charset);
  out.at = out.table + at;
  out.format = cff.read(at, 1);
  const std::uint32_t needed = out.glyphs - 1;  // .notdef has no entry
  if (out.format == 0) {
    out.length = 1 + 2 * static_cast<std::size_t>(needed);
    if (!cff.fits(at, out.length)) return std::nullopt;
    for (std::uint32_t g = 1; g <= needed && out.glyph_ids; ++g) out.glyph_ids = cff.read(at + 2 * g - 1, 2) == g;
    return out;
  }
  if (out.format != 1 && out.format != 2) return std::nullopt;
  // Ranges of consecutive CIDs, each covering at least one glyph.
  const std::size_t left_bytes = out.format == 1 ? 1 : 2;
  std::size_t p = at + 1;
  for (std::uint32_t covered = 0; covered < needed;) {
    if (!cff.fits(p, 2 + left_bytes)) return std::nullopt;
    const std::uint32_t first = cff.read(p, 2);
    out.glyph_ids = out.glyph_ids && first == covered + 1;
    covered += cff.read(p + 2, left_bytes) + 1;
    p += 2 + left_bytes;
  }
  out.length = p - at;
  return out;
}

void write16(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<std::uint8_t>(v >> 8);
  d[at + 1] = static_cast<std::uint8_t>(v);
}

void write32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  write16(d, at, v >> 16);
  write16(d, at + 2, v & 0xFFFF);
}

// The OpenType checksum: the sum of the big-endian 32-bit words, the last
// padded with zeros.
std::uint32_t checksum(std::span<const std::uint8_t> d) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < d.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < d.size() ? d[i + k] : 0);
    sum += word;
  }
  return sum;
}

}  // namespace

CidCharset ReadCidCharset(std::span<const std::uint8_t> font) {
  const std::optional<CharsetPlace> place = find_charset(font);
  if (!place) return CidCharset::kUnreadable;
  if (!place->cid_keyed) return CidCharset::kNotCidKeyed;
  return place->glyph_ids ? CidCharset::kGlyphIds : CidCharset::kOther;
}

bool SetCidsToGlyphIds(std::vector<std::uint8_t>& font) {
  const std::optional<CharsetPlace> place = find_charset(font);
  if (!place) return false;
  if (!place->cid_keyed || place->glyph_ids) return true;
  const std::uint32_t needed = place->glyphs - 1;
  std::size_t p = place->at + 1;
  if (place->format == 0) {
    for (std::uint32_t g = 1; g <= needed; ++g, p += 2) write16(font, p, g);
  } else if (place->format == 1) {
    // At most 256 glyphs a range, as in the charset read: no more ranges.
    for (std::uint32_t first = 1; first <= needed; p += 3) {
      const std::uint32_t take = std::min<std::uint32_t>(needed - first + 1, 256);
      write16(font, p, first);
      font[p + 2] = static_cast<std::uint8_t>(take - 1);
      first += take;
    }
  } else {
    write16(font, p, 1);
    write16(font, p + 2, needed - 1);
  }
  write32(font, place->record + 4, checksum(std::span(font).subspan(place->table, place->table_length)));
  // The whole file's checksum adjustment in 'head' (offset 8 of the table).
  const Bytes b(font);
  if (const std::optional<std::size_t> head = table_record(font, "head")) {
    const std::size_t at = b.read(*head + 8, 4);
    if (b.fits(at, 12)) {
      write32(font, at + 8, 0);
      write32(font, at + 8, 0xB1B0AFBAu - checksum(font));
    }
  }
  return true;
}

}  // namespace Tolvane
