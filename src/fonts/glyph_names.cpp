// Glyph names to code points: the glyph list (with the TeX glyph list) and the
// naming conventions for ligatures, components, TeX's sized variants and
// uniXXXX / uXXXX[XX] / aNN / gNN names.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "fonts/fonts.h"

namespace TolExtract {
namespace {

struct GlyphListEntry {
  const char* name;
  int code_point;
};

#include "fonts/generated/glyph_list_data.inc"

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// One to six hexadecimal digits; anything else gives 0.
int read_hex(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return 0;
  int value = 0;
  for (char c : digits) {
    if (!is_hex_digit(c)) return 0;
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + d;
  }
  return value;
}

bool all_decimal(std::string_view text) {
  for (char c : text)
    if (!is_decimal_digit(c)) return false;
  return true;
}

// Decimal digits as an int; false when the number does not fit.
bool read_decimal(std::string_view digits, int& value) {
  std::int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
  }
  value = static_cast<int>(v);
  return true;
}

// The list's code point for a name, or 0: a binary search of the table,
// which is in byte order of the names, so that nothing is built first.
int listed_code_point(std::string_view name) {
  const auto* end = std::end(kGlyphList);
  const auto* it = std::lower_bound(std::begin(kGlyphList), end, name,
                                    [](const GlyphListEntry& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it->code_point : 0;
}

}  // namespace

const std::unordered_map<std::string, int>& get_adobe_glyph_map() {
  static const std::unordered_map<std::string, int> glyph_map = [] {
    std::unordered_map<std::string, int> map;
    map.reserve(std::size(kGlyphList));
    for (const auto& entry : kGlyphList) map.emplace(entry.name, entry.code_point);
    return map;
  }();
  return glyph_map;
}

int glyph_name_to_unicode(std::string name) {
  if (name.empty()) return 0;
  // Suffixes such as ".sc" or ".alt" name variants of the same character.
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);

  if (name == "fi" || name == "f_i") return 0xFB01;
  if (name == "fl" || name == "f_l") return 0xFB02;
  if (name == "f_f_i" || name == "ffi") return 0xFB03;
  if (name == "f_f_l" || name == "ffl") return 0xFB04;

  // Ligature components: the first one stands for the glyph, except for the
  // f-ligatures, which keep their underscores.
  if (auto underscore = name.find('_'); underscore != std::string::npos && name[0] != 'f')
    name.resize(underscore);

  if (const int listed = listed_code_point(name)) return listed;
  // The sized variants of TeX's math extension fonts (parenleftbig,
  // summationdisplay) stand for the glyph they enlarge.
  for (std::string_view size : {"bigg", "Bigg", "big", "Big", "display", "text"}) {
    if (name.size() <= size.size() || !std::string_view(name).ends_with(size)) continue;
    if (const int listed = listed_code_point(std::string_view(name).substr(0, name.size() - size.size())))
      return listed;
  }

  const std::string_view n = name;
  if (n.size() >= 7 && n.starts_with("uni")) {
    if (int v = read_hex(n.substr(3, 4)); v > 0) return v;
  }
  if (n.size() >= 5 && n[0] == 'u') {
    bool hex = true;
    for (char c : n.substr(1)) hex = hex && is_hex_digit(c);
    if (hex) {
      if (int v = read_hex(n.substr(1)); v > 0) return v;
    }
  }
  if (n.size() >= 2 && n[0] == 'a' && all_decimal(n.substr(1))) {
    int v = 0;
    if (read_decimal(n.substr(1), v)) return v;
  }
  std::string_view digits = n;
  if (n.size() >= 2 && n[0] == 'g' && is_decimal_digit(n[1])) digits.remove_prefix(1);
  if (digits.empty() || !all_decimal(digits)) return 0;
  int v = 0;
  return read_decimal(digits, v) ? v : 0;
}

}  // namespace TolExtract
