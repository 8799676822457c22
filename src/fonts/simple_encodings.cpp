// Code maps of simple fonts: the four base encodings of ISO 32000-1 Annex D,
// the identity fallback and /Differences arrays.
#include <cstdint>
#include <functional>

#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

#include "fonts/generated/simple_encodings_data.inc"

// Maps each of the 256 codes of a glyph-name table to a code point, leaving out null or empty
// names and any name whose glyph_name_to_unicode result falls outside 1..0x10FFFF, so the map can
// have gaps.
TolCodeMap glyph_table_to_unicode(const char* const* table) {
  TolCodeMap map;
  for (int code = 0; code < 256; ++code) {
    const char* name = table[code];
    if (name == nullptr || *name == '\0') continue;
    int cp = glyph_name_to_unicode(name);
    if (cp >= 1 && cp <= 0x10FFFF) map[code] = cp;
  }
  return map;
}

// Only an exact match on one of the four base encoding names gives a table; any other name gives
// null, and callers then fall back.
const char* const* base_encoding_glyph_names(std::string_view name) {
  if (name == "StandardEncoding") return tv_glyph_name_from_adobe_standard;
  if (name == "MacRomanEncoding") return tv_glyph_name_from_mac_roman;
  if (name == "MacExpertEncoding") return tv_glyph_name_from_mac_expert;
  if (name == "WinAnsiEncoding") return tv_glyph_name_from_win_ansi;
  return nullptr;
}

TolCodeMap base_encoding_to_unicode(std::string_view name) {
  const char* const* table = base_encoding_glyph_names(name);
  if (table == nullptr) return {};
  return glyph_table_to_unicode(table);
}

// A named base encoding fills the codes first, or built_in when the name is not one of the four;
// /Differences entries then overwrite single codes, so a difference wins over the base.
SimpleGlyphNames simple_font_glyph_names(const FontEncodingText& encoding, const char* const* built_in) {
  SimpleGlyphNames names;
  const char* const* base = base_encoding_glyph_names(encoding.name);
  if (base == nullptr) base = built_in;
  if (base != nullptr)
    for (int code = 0; code < 256; ++code)
      if (base[code] != nullptr) names[static_cast<std::size_t>(code)] = base[code];
  if (!encoding.dict.empty())
    for_each_encoding_difference(encoding.dict, [&](int code, std::string_view name) {
      names[static_cast<std::size_t>(code)] = name;
    });
  return names;
}

TolCodeMap identity_encoding_map() {
  TolCodeMap map;
  // Keys arrive in ascending order, so the hint at end makes each insert constant time.
  for (int code = 0; code < 256; ++code) map.emplace_hint(map.end(), code, code);
  return map;
}

// A number sets the current code and each name takes that code and advances it by one: [32 /space
// /a] gives 32 -> space and 33 -> a.
void for_each_encoding_difference(std::string_view text,
                                  const std::function<void(int code, std::string_view name)>& visit) {
  std::size_t pos = text.find("/Differences");
  if (pos == std::string_view::npos) return;
  pos = text.find('[', pos);
  if (pos == std::string_view::npos) return;
  ++pos;

  // Codes are kept in 64 bits and a number beyond the int range is parked far
  // outside 0..255, so that the names after it never land on a valid code.
  constexpr std::int64_t kOutOfRange = std::int64_t{1} << 40;
  // Names before the first number keep code -1 and are skipped.
  std::int64_t code = -1;
  const std::size_t n = text.size();
  while (pos < n) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (is_white_space(c)) {
      ++pos;
    } else if (c == ']') {
      return;
    } else if (c == '/') {
      std::size_t end = ++pos;
      while (end < n) {
        unsigned char e = static_cast<unsigned char>(text[end]);
        if (is_white_space(e) || e == '/' || e == '<' || e == '>' || e == '[' || e == ']') break;
        ++end;
      }
      // The code still advances past 255, so later names stay out of the table too.
      if (code >= 0 && code <= 255) visit(static_cast<int>(code), text.substr(pos, end - pos));
      ++code;
      pos = end;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      const bool negative = c == '-';
      if (c == '-' || c == '+') ++pos;
      std::int64_t value = 0;
      while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the cap are read but no longer added, so a long run cannot overflow 64 bits.
        if (value <= kOutOfRange) value = value * 10 + (text[pos] - '0');
        ++pos;
      }
      if (negative) value = -value;
      code = (value > INT32_MAX || value < INT32_MIN) ? kOutOfRange : value;
    } else {
      ++pos;
    }
  }
}

// Names that give no positive code point leave whatever code_map already held for that code.
void parse_encoding_differences(std::string_view text, TolCodeMap& code_map) {
  for_each_encoding_difference(text, [&](int code, std::string_view name) {
    const int cp = glyph_name_to_unicode(std::string(name));
    if (cp > 0) code_map[code] = cp;
  });
}

}  // namespace TolExtract
