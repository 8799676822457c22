// Helpers shared by every font-map builder for Type3 fonts.
#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {

bool is_type3_font_subtype(const std::string& subtype) {
  std::string_view s = subtype;
  while (!s.empty() && is_white_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_white_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.starts_with('/')) s.remove_prefix(1);
  return s == "Type3" || s == "type3";
}

void apply_type3_ascii_fallback(TolUnicodeMap& map) {
  if (map.empty()) return;
  // Only maps that cover every single-byte code are touched.
  for (int code = 0; code < 256; ++code)
    if (!map.contains(code)) return;
  for (int code = 32; code <= 126; ++code) {
    auto& values = map[code];
    if (values.size() == 1 && values[0] == 0xFFFD) values[0] = code;
  }
}

}  // namespace TolExtract
