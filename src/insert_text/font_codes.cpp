#include "insert_text/font_codes.h"

namespace Tolvane {

namespace {

// Two-byte codes, as Identity-H shows them.
constexpr std::uint32_t kCodeCount = 0x10000;

bool fits_entry(std::u32string_view text) {
  std::size_t units = 0;
  for (const char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units <= kMaxToUnicodeUnits;
}

}  // namespace

void FontCodes::Reset(bool any_code, std::uint32_t glyph_count) {
  any_code_ = any_code;
  // Codes beyond the glyph ids are free for glyphs that need a second one.
  next_free_ = glyph_count;
  identity_ = true;
  codes_.clear();
  by_pair_.clear();
}

ShownCode FontCodes::Assign(std::uint32_t glyph, std::u32string_view text) {
  if (glyph >= kCodeCount) return {0, false};
  const auto key = std::pair<std::uint32_t, std::u32string>(glyph, text);
  if (const auto known = by_pair_.find(key); known != by_pair_.end()) return {known->second, fits_entry(text)};
  std::uint32_t code = glyph;
  if (codes_.count(glyph) != 0) {
    if (!any_code_ || next_free_ >= kCodeCount) return {glyph, false};
    code = next_free_++;
    identity_ = false;
  }
  codes_.emplace(code, Entry{glyph, std::u32string(text)});
  by_pair_.emplace(key, code);
  return {code, fits_entry(text)};
}

}  // namespace Tolvane
