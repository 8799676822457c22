// Text of an insertion task into lines of positioned glyphs: UTF-8 decoded,
// cut into bidirectional fragments, runs of one script and one font, shaped
// with HarfBuzz, broken into lines no wider than a maximum and put into
// visual order. Shaping does not depend on the size, so a text is shaped
// once and broken into lines at any size; every glyph records the text it
// stands for, the source of the embedded font's codes and ToUnicode map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "insert_text/font_codes.h"
#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"

namespace Tolvane {

// One shaped glyph in logical order; advances and offsets in em.
struct ShapedGlyph {
  std::uint32_t glyph_id = 0;
  float x_advance = 0, y_advance = 0;
  float x_offset = 0, y_offset = 0;
  std::uint32_t level = 0;    // bidi embedding level; odd is right to left
  std::uint32_t cluster = 0;  // index in the whole text of the cluster's first code point
  // The code points this glyph stands for, [text_begin, text_end) of the
  // whole text: its cluster's text for the cluster's first glyph in logical
  // order, nothing for the cluster's further glyphs (a mark shaped apart
  // from its base, the second part of a conjunct).
  std::uint32_t text_begin = 0, text_end = 0;
  // The glyph's ink above and below its origin, in em (top up, bottom
  // negative when below the baseline).
  float ink_top = 0, ink_bottom = 0;
  FontSlot* font = nullptr;  // never null once shaped
  ShownCode code;            // set once the call's fonts are embedded
};

struct ShapedText {
  std::vector<std::uint32_t> code_points;
  std::vector<ShapedGlyph> glyphs;  // fragments in the order they were reported
};

// One glyph of a finished line; advances and offsets in points.
struct LineGlyph {
  std::uint32_t glyph_id = 0;
  float x_advance = 0, y_advance = 0;
  float x_offset = 0, y_offset = 0;
  const std::string* resource_name = nullptr;
  FontSlot* font = nullptr;
  std::uint32_t cluster = 0;
  std::uint32_t text_begin = 0, text_end = 0;
  bool right_to_left = false;  // from a right-to-left run
  ShownCode code;
  float ink_top = 0, ink_bottom = 0;  // points
};

struct LayoutLine {
  std::vector<LineGlyph> glyphs;  // visual order, left to right
  float width = 0;                // points, as the line breaker counted it
};

// Lenient: stray continuation bytes and 0xF8..0xFF are skipped, following
// bytes are not checked, a sequence cut by the end stops the decoding.
std::vector<std::uint32_t> DecodeUtf8(std::string_view text);

// Dashes, curly quotes, the ellipsis and full-width digits, parentheses and
// colon become their ASCII forms.
void NormalizeTypography(std::vector<std::uint32_t>& code_points);

// UTF-8 of the code points; values above U+10FFFF are dropped.
std::string EncodeUtf8(const std::vector<std::uint32_t>& code_points);

// The stream-safe text format of UAX #15: U+034F after every 30 consecutive
// non-starters (code points of a non-zero combining class), so no run of
// combining marks is longer. Bytes that are no UTF-8 are copied as they are.
// cuts, when given, receives the offset after each U+034F put in: the
// shaper takes the text in pieces there, as its cost grows with the square
// of a run of marks.
std::string CapNonStarterRuns(std::string_view utf8, std::vector<std::size_t>* cuts = nullptr);

// A task's text as the insertion lays it out: decoded, typography
// normalised, tabs as spaces, other C0 controls but the line feed dropped,
// runs of non-starters capped, encoded again.
std::string PrepareTaskText(std::string_view text);

// The caller holds ShapingMutex. The fonts the resolver chooses are loaded
// on the way (FontSlot::Load); a font that cannot be loaded shapes nothing.
ShapedText ShapeText(std::string_view text, const FontResolver& resolver);

// Lines at the given size: a line feed ends a line; with max_width below
// 1e9, lines break at the last space that keeps them narrower, or between
// clusters when a word is wider. A cluster is never split.
std::vector<LayoutLine> BreakLines(const ShapedText& text, float size, float max_width);

// ShapeText and BreakLines. The caller holds ShapingMutex. max_width 1e9
// sets the text on one line (line feeds still end lines).
std::vector<LayoutLine> LayoutText(std::string_view text, const FontResolver& resolver, float size, float max_width);

// The glyphs in visual order (rule L2 of the bidirectional algorithm),
// scaled from em to points.
LayoutLine MakeLayoutLine(std::vector<ShapedGlyph>::const_iterator first,
                          std::vector<ShapedGlyph>::const_iterator last, float size, float width);

}  // namespace Tolvane
