// CMap text read tolerantly without running PostScript: the usecmap, bfchar,
// bfrange, cidchar and cidrange blocks of ToUnicode CMaps, and the cidchar,
// cidrange, notdefchar and notdefrange blocks of encoding CMaps.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/cmap_tokenizer.h"
#include "fonts/fonts.h"

namespace TolExtract {
namespace {

constexpr std::size_t kMaxStringToken = 4096;
constexpr std::int64_t kMaxRangeCode = 0xFFFF;

// Still-compressed or binary streams: many control or high bytes at the start.
bool looks_binary(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 64);
  int binary = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 1 && c <= 8) || c >= 0x80) ++binary;
  }
  return binary > 16;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// "<>", white space inside allowed.
bool is_empty_hex_token(std::string_view token) {
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return false;
  for (std::size_t i = 1; i + 1 < token.size(); ++i)
    if (!is_white_space(static_cast<unsigned char>(token[i]))) return false;
  return true;
}

void decode_literal(std::string_view inner, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\' || i + 1 == inner.size()) {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    const char e = inner[++i];
    switch (e) {
      case 'b': out.push_back(0x08); break;
      case 'f': out.push_back(0x0C); break;
      case 'n': out.push_back(0x0A); break;
      case 'r': out.push_back(0x0D); break;
      case 't': out.push_back(0x09); break;
      default:
        if (is_octal(e)) {
          int value = e - '0';
          for (int k = 0; k < 2 && i + 1 < inner.size() && is_octal(inner[i + 1]); ++k)
            value = value * 8 + (inner[++i] - '0');
          out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        } else {
          out.push_back(static_cast<std::uint8_t>(e));  // ( ) \ and any other byte
        }
    }
  }
}

// Stores entries into the result under the caps of safety_limits.h.
class MapWriter {
 public:
  explicit MapWriter(TolUnicodeMap& map) : map_(map) {}

  // False once the write budget is spent; a full map drops new codes.
  bool put(std::int64_t code, TolCodePoints values) {
    const std::size_t cost = std::max<std::size_t>(values.size(), 1);
    if (cost > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= cost;
    const int key = static_cast<int>(code);
    if (map_.size() >= limits::kMaxCMapCodes && !map_.contains(key)) return true;
    map_[key] = std::move(values);
    return true;
  }
  // A cidrange (rising) or notdefrange: every code one by one. A destination
  // that would run past the int range stores nothing there.
  void put_cid_range(std::int64_t low, std::int64_t high, int cid, bool rising) {
    for (std::int64_t c = low; c <= high; ++c) {
      const std::int64_t value = std::int64_t{cid} + (rising ? c - low : 0);
      if (value > INT32_MAX) break;
      if (!put(c, {static_cast<int>(value)})) break;
    }
  }

 private:
  TolUnicodeMap& map_;
  std::size_t budget_ = limits::kMaxCMapWrittenValues;
};

// Stores the CID entries of an encoding CMap as runs: a range costs one
// entry, whatever the codes it spans. A CMap of more runs than a code map
// may hold codes drops the entries past that.
class RunWriter {
 public:
  explicit RunWriter(CidRuns& runs) : runs_(runs) {}

  bool put(std::int64_t code, const TolCodePoints& values) {
    if (!values.empty()) put_cid_range(code, code, values[0], true);
    return true;
  }
  void put_cid_range(std::int64_t low, std::int64_t high, int cid, bool rising) {
    if (runs_.size() >= limits::kMaxCMapCodes) return;
    // Codes whose CID would run past the int range store nothing.
    if (rising) high = std::min<std::int64_t>(high, low + (std::int64_t{INT32_MAX} - cid));
    if (high >= low)
      runs_.assign(static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high), cid, rising);
  }

 private:
  CidRuns& runs_;
};

enum class BlockKind { BfChar, CidChar, BfRange, CidRange, NotdefRange };

struct BlockKeyword {
  std::string_view begin;
  std::string_view end;
  BlockKind kind;
};

constexpr BlockKeyword kToUnicodeBlocks[] = {
    {"beginbfchar", "endbfchar", BlockKind::BfChar},
    {"begincidchar", "endcidchar", BlockKind::CidChar},
    {"beginbfrange", "endbfrange", BlockKind::BfRange},
    {"begincidrange", "endcidrange", BlockKind::CidRange},
};

// Blocks of an encoding CMap; notdef entries read like CID entries, except
// that a range gives all its codes the one CID.
constexpr BlockKeyword kCidBlocks[] = {
    {"begincidchar", "endcidchar", BlockKind::CidChar},
    {"begincidrange", "endcidrange", BlockKind::CidRange},
    {"beginnotdefchar", "endnotdefchar", BlockKind::CidChar},
    {"beginnotdefrange", "endnotdefrange", BlockKind::NotdefRange},
};

template <class Writer>
class BlockReader {
 public:
  // max_range_code: the largest code a range may name.
  BlockReader(CMapTokenizer& tokens, Writer& writer, const BlockKeyword& keyword, std::int64_t max_range_code)
      : t_(tokens), writer_(writer), end_(keyword.end), kind_(keyword.kind), max_range_code_(max_range_code) {}

  // Reads entries from the token after the keyword; stops at the end keyword,
  // after `limit` entries, or at the end of the tokens.
  void read(int limit) {
    for (int entries = 0;; ++entries) {
      if (t_.peek().empty() || t_.peek() == end_ || entries >= limit) return;
      while (!t_.peek().empty() && t_.peek() != end_ && !is_cmap_hex_token(t_.peek())) t_.advance();
      if (t_.peek().empty() || t_.peek() == end_ || t_.peek(1).empty()) return;
      const bool ok = (kind_ == BlockKind::BfChar || kind_ == BlockKind::CidChar) ? read_char() : read_range();
      if (!ok) {
        abandon();
        return;
      }
    }
  }

 private:
  void abandon() {
    while (!t_.peek().empty() && t_.peek() != end_) t_.advance();
  }

  bool read_char() {
    int code = 0;
    if (!parse_cmap_hex_code(t_.peek(0), code)) return false;
    const std::string_view dest = t_.peek(1);
    if (kind_ == BlockKind::BfChar) {
      TolCodePoints cps;
      // An empty hex destination ("<>") says that the code gives no text.
      if (is_cmap_string_token(dest) && (decode_cmap_unicode_string(dest, cps) || is_empty_hex_token(dest)))
        writer_.put(code, std::move(cps));
    } else if (int cid = 0; parse_cmap_decimal_token(dest, cid)) {
      writer_.put(code, {cid});
    }
    t_.advance(2);
    return true;
  }

  bool read_range() {
    int low = 0, high = 0;
    if (!parse_cmap_hex_code(t_.peek(0), low) || !parse_cmap_hex_code(t_.peek(1), high)) return false;
    if (low > max_range_code_ || high > max_range_code_ || high < low) return false;
    const std::string_view dest = t_.peek(2);
    if (dest.empty()) {
      t_.advance(2);
      return true;
    }
    if (kind_ == BlockKind::CidRange || kind_ == BlockKind::NotdefRange) {
      int cid = 0;
      if (!parse_cmap_decimal_token(dest, cid)) return false;
      writer_.put_cid_range(low, high, cid, kind_ == BlockKind::CidRange);
      t_.advance(3);
      return true;
    }
    if (dest == "[") {
      t_.advance(3);
      read_range_array(low, high);
      return true;
    }
    if (!is_cmap_string_token(dest)) return false;
    TolCodePoints cps;
    if (decode_cmap_unicode_string(dest, cps)) {
      // A single code point stops below U+110000; a sequence has no bound.
      std::int64_t last = high;
      if (cps.size() == 1) last = std::min<std::int64_t>(high, low + (0x10FFFF - std::int64_t{cps[0]}));
      for (std::int64_t c = low; c <= last; ++c) {
        TolCodePoints values = cps;
        values.back() += static_cast<int>(c - low);
        if (!writer_.put(c, std::move(values))) break;
      }
    }
    t_.advance(3);
    return true;
  }

  // "[" dest1 dest2 ... "]": one destination string per code from low on.
  void read_range_array(std::int64_t low, std::int64_t high) {
    std::int64_t code = low;
    for (std::string_view tok = t_.peek(); !tok.empty() && tok != end_; tok = t_.peek()) {
      t_.advance();
      if (tok == "]") return;
      if (!is_cmap_string_token(tok)) continue;
      TolCodePoints cps;
      if (code <= high && decode_cmap_unicode_string(tok, cps)) writer_.put(code, std::move(cps));
      ++code;
    }
  }

  CMapTokenizer& t_;
  Writer& writer_;
  std::string_view end_;
  BlockKind kind_;
  std::int64_t max_range_code_;
};

// The built-in map named by the last "usecmap" that names a non-empty one.
TolUnicodeMapPtr find_usecmap_base(std::string_view text) {
  TolUnicodeMapPtr base;
  CMapTokenizer t(text, true);
  for (; !t.peek().empty(); t.advance()) {
    if (t.peek() != "usecmap" || t.previous().empty()) continue;
    std::string_view name = t.previous();
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) continue;
    TolUnicodeMapPtr map = builtin_unicode_cmap(std::string(name));
    if (!map->empty()) base = std::move(map);
  }
  return base;
}

}  // namespace

bool is_cmap_string_token(std::string_view token) {
  if (token.size() < 2) return false;
  if (token.front() == '<') return token.back() == '>' && token != "<<" && token != ">>";
  return token.front() == '(' && token.back() == ')';
}

bool decode_cmap_string_bytes(std::string_view token, std::vector<std::uint8_t>& out) {
  out.clear();
  if (token.size() > kMaxStringToken || token.size() < 2) return false;
  if (token.front() == '<') return decode_cmap_hex_bytes(token, out);
  if (token.front() != '(' || token.back() != ')') return false;
  decode_literal(token.substr(1, token.size() - 2), out);
  return !out.empty();
}

namespace {

template <class Out>
bool decode_unicode_string(std::string_view token, Out& out) {
  out.clear();
  std::vector<std::uint8_t> bytes;
  if (!decode_cmap_string_bytes(token, bytes)) return false;
  if (bytes.size() == 1) {
    out.push_back(bytes[0]);
    return true;
  }
  if (bytes.size() % 2 != 0) bytes.insert(bytes.begin(), 0);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const int unit = (bytes[i] << 8) | bytes[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const int low = (bytes[i + 2] << 8) | bytes[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else if (unit == 0 && bytes.size() != 2) {
      return false;
    } else {
      out.push_back(unit);
    }
  }
  return !out.empty();
}

}  // namespace

bool decode_cmap_unicode_string(std::string_view token, std::vector<int>& out) {
  return decode_unicode_string(token, out);
}

bool decode_cmap_unicode_string(std::string_view token, TolCodePoints& out) {
  return decode_unicode_string(token, out);
}

bool parse_cmap_hex_code(std::string_view token, int& code) {
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return false;
  std::vector<std::uint8_t> bytes;
  if (!decode_cmap_string_bytes(token, bytes)) return false;
  std::int64_t value = 0;
  for (std::uint8_t b : bytes) {
    if (value * 256 > 0x7FFFFFFF) return false;
    value = value * 256 + b;
  }
  code = static_cast<int>(value);
  return true;
}

TolUnicodeMap parse_tounicode_cmap(std::span<const std::uint8_t> data) {
  ToUnicodeLayers layers = parse_tounicode_layers(data);
  if (!layers.base) return std::move(layers.own);
  TolUnicodeMap map = *layers.base;
  for (auto& [code, values] : layers.own) map[code] = std::move(values);
  return map;
}

namespace {

// Reads the blocks of CMap text: entries of the kinds in keywords go to map,
// those of the notdef kinds to notdef (when given; else they are skipped like
// any other token). Codespace blocks are passed over.
template <class Writer, class Map, std::size_t N>
void read_cmap_blocks(std::string_view text, const BlockKeyword (&keywords)[N], std::int64_t max_range_code,
                      Map& map, Map* notdef) {
  Writer writer(map);
  std::optional<Writer> notdef_writer;
  if (notdef != nullptr) notdef_writer.emplace(*notdef);
  CMapTokenizer t(text, true);
  while (!t.peek().empty()) {
    const std::string_view tok = t.peek();
    if (tok == "begincodespacerange") {
      while (!t.peek().empty() && t.peek() != "endcodespacerange") t.advance();
      t.advance();
      continue;
    }
    const BlockKeyword* keyword = nullptr;
    for (const auto& k : keywords)
      if (tok == k.begin) keyword = &k;
    const bool is_notdef = keyword != nullptr && keyword->begin.starts_with("beginnotdef");
    if (keyword == nullptr || (is_notdef && !notdef_writer)) {
      t.advance();
      continue;
    }
    int count = 0;
    const bool counted = parse_cmap_decimal_token(t.previous(), count) && count >= 1 && count <= 65535;
    const int limit = counted ? 4 * count : limits::kMaxCMapBlockEntries;
    t.advance();
    BlockReader<Writer>(t, is_notdef ? *notdef_writer : writer, *keyword, max_range_code).read(limit);
  }
}

// The /WMode the CMap text sets ("/WMode 1 def"), or -1.
int cmap_text_wmode(std::string_view text) {
  CMapTokenizer t(text, true);
  for (; !t.peek().empty(); t.advance()) {
    if (t.peek() != "/WMode") continue;
    int value = 0;
    if (parse_cmap_decimal_token(t.peek(1), value)) return value == 1 ? 1 : 0;
  }
  return -1;
}

}  // namespace

ToUnicodeLayers parse_tounicode_layers(std::span<const std::uint8_t> data) {
  ToUnicodeLayers layers;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.empty() || looks_binary(text)) return layers;
  layers.base = find_usecmap_base(text);
  read_cmap_blocks<MapWriter>(text, kToUnicodeBlocks, kMaxRangeCode, layers.own, static_cast<TolUnicodeMap*>(nullptr));
  return layers;
}

EncodingCMapText parse_encoding_cmap(std::span<const std::uint8_t> data) {
  EncodingCMapText out;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.empty() || looks_binary(text)) return out;
  CMapTokenizer t(text, true);
  for (; !t.peek().empty(); t.advance()) {
    if (t.peek() != "usecmap" || t.previous().empty()) continue;
    std::string_view name = t.previous();
    if (name.starts_with('/')) name.remove_prefix(1);
    out.usecmap = std::string(name);
  }
  read_cmap_blocks<RunWriter>(text, kCidBlocks, std::numeric_limits<int>::max(), out.cids, &out.notdef);
  out.codespace = parse_cmap_codespace_ranges(data);
  out.wmode = cmap_text_wmode(text);
  return out;
}

}  // namespace TolExtract
