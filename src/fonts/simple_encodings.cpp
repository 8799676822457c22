// Code maps of simple fonts: the four base encodings of ISO 32000-1 Annex D,
// the identity fallback and /Differences arrays.
#include <cstdint>

#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

#include "fonts/generated/simple_encodings_data.inc"

TolCodeMap glyph_table_to_unicode(const char* const (&table)[256]) {
  TolCodeMap map;
  for (int code = 0; code < 256; ++code) {
    const char* name = table[code];
    if (name == nullptr || *name == '\0') continue;
    int cp = glyph_name_to_unicode(name);
    if (cp >= 1 && cp <= 0x10FFFF) map[code] = cp;
  }
  return map;
}

TolCodeMap base_encoding_to_unicode(std::string_view name) {
  if (name == "StandardEncoding") return glyph_table_to_unicode(tv_glyph_name_from_adobe_standard);
  if (name == "MacRomanEncoding") return glyph_table_to_unicode(tv_glyph_name_from_mac_roman);
  if (name == "MacExpertEncoding") return glyph_table_to_unicode(tv_glyph_name_from_mac_expert);
  if (name == "WinAnsiEncoding") return glyph_table_to_unicode(tv_glyph_name_from_win_ansi);
  return {};
}

TolCodeMap identity_encoding_map() {
  TolCodeMap map;
  for (int code = 0; code < 256; ++code) map.emplace_hint(map.end(), code, code);
  return map;
}

void parse_encoding_differences(std::string_view text, TolCodeMap& code_map) {
  std::size_t pos = text.find("/Differences");
  if (pos == std::string_view::npos) return;
  pos = text.find('[', pos);
  if (pos == std::string_view::npos) return;
  ++pos;

  // Codes are kept in 64 bits and a number beyond the int range is parked far
  // outside 0..255, so that the names after it never land on a valid code.
  constexpr std::int64_t kOutOfRange = std::int64_t{1} << 40;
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
      if (code >= 0 && code <= 255) {
        int cp = glyph_name_to_unicode(std::string(text.substr(pos, end - pos)));
        if (cp > 0) code_map[static_cast<int>(code)] = cp;
      }
      ++code;
      pos = end;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      const bool negative = c == '-';
      if (c == '-' || c == '+') ++pos;
      std::int64_t value = 0;
      while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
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

}  // namespace TolExtract
