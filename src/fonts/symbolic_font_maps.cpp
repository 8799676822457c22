// Code maps of the TeX math fonts, Symbol and ZapfDingbats, built from their
// tables on first use.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/fonts.h"

namespace TolExtract {

namespace {

// One table row: a code or code range and the code points it gives, in order; build() throws when
// the two counts differ.
struct SymbolicCodeRow {
  const char* codes;        // "0x41" or "0x41-0x5A"
  const char* code_points;  // "U+0041 U+0042 ..." or "U+0041 to U+005A"
};

#include "fonts/symbolic_font_maps_data.inc"
#include "fonts/generated/symbol_encodings_data.inc"

// Throws when the prefix is missing, so a malformed table fails on first use; strtol reads hex
// digits up to the first other character and gives 0 when none follow.
long hex_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) throw std::logic_error("bad symbolic code table");
  return std::strtol(std::string(text.substr(prefix.size())).c_str(), nullptr, 16);
}

// Splits on single spaces; leading, trailing or repeated spaces give no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space != 0) out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// Expands each row code by code: codes "0x41-0x43" with "U+0391 to U+0393" give 0x41→0x391,
// 0x42→0x392, 0x43→0x393. A later row overwrites an earlier row's entry for the same code.
template <std::size_t N>
std::unordered_map<int, int> build(const SymbolicCodeRow (&rows)[N]) {
  std::unordered_map<int, int> map;
  for (const SymbolicCodeRow& row : rows) {
    const std::string_view codes = row.codes;
    const std::size_t dash = codes.find('-');
    const long first = hex_after(codes.substr(0, dash), "0x");
    const long last = dash == std::string_view::npos ? first : hex_after(codes.substr(dash + 1), "0x");
    const std::vector<std::string_view> points = words(row.code_points);
    std::vector<long> values;
    // Exactly three words with "to" in the middle name an inclusive range; any other list gives
    // one code point per word.
    if (points.size() == 3 && points[1] == "to") {
      for (long v = hex_after(points[0], "U+"); v <= hex_after(points[2], "U+"); ++v) values.push_back(v);
    } else {
      for (std::string_view p : points) values.push_back(hex_after(p, "U+"));
    }
    // A range of codes needs one value per code, else indexing values below would run past its
    // end.
    if (static_cast<long>(values.size()) != last - first + 1) throw std::logic_error("bad symbolic code table");
    for (long code = first; code <= last; ++code)
      map[static_cast<int>(code)] = static_cast<int>(values[static_cast<std::size_t>(code - first)]);
  }
  return map;
}

// The codes of a built-in encoding that give a glyph.
std::unordered_map<int, int> build(const std::uint32_t (&code_points)[256]) {
  std::unordered_map<int, int> map;
  for (int code = 0; code < 256; ++code)
    if (code_points[code] != 0) map[code] = static_cast<int>(code_points[code]);
  return map;
}

}  // namespace

// Each map is built once, on the first call; the static's initialization runs once even under
// concurrent first calls, and a table error throws from that call.
const std::unordered_map<int, int>& get_oml_mapping() {
  static const std::unordered_map<int, int> map = build(kOmlRows);
  return map;
}

const std::unordered_map<int, int>& get_oms_mapping() {
  static const std::unordered_map<int, int> map = build(kOmsRows);
  return map;
}

const std::unordered_map<int, int>& get_symbol_mapping() {
  static const std::unordered_map<int, int> map = build(kSymbolEncodingCodePoints);
  return map;
}

const std::unordered_map<int, int>& get_zapf_dingbats_mapping() {
  static const std::unordered_map<int, int> map = build(kDingbatsEncodingCodePoints);
  return map;
}

}  // namespace TolExtract
