// Text of an insertion task into lines of positioned glyphs: UTF-8 decoded,
// cut into bidirectional fragments, runs of one script and one font, shaped
// with HarfBuzz, broken into lines no wider than a maximum and put into
// visual order. Shaping records the text each glyph stands for in its font's
// glyph_text, the source of the embedded font's ToUnicode map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"

namespace Tolvane {

// One shaped glyph in logical order; advances and offsets in points.
struct PlacedGlyph {
  std::uint32_t glyph_id = 0;
  float x_advance = 0, y_advance = 0;
  float x_offset = 0, y_offset = 0;
  std::uint32_t level = 0;    // bidi embedding level; odd is right to left
  std::uint32_t cluster = 0;  // index in the whole text of the cluster's first code point
  const std::string* resource_name = nullptr;  // the shaping slot's; never null once placed
  FontSlot* font = nullptr;
};

struct LineGlyph {
  std::uint32_t glyph_id = 0;
  float x_advance = 0, y_advance = 0;
  float x_offset = 0, y_offset = 0;
  const std::string* resource_name = nullptr;
  FontSlot* font = nullptr;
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

// A task's text as the insertion lays it out: decoded, typography
// normalised, encoded again, carriage returns removed.
std::string PrepareTaskText(std::string_view text);

// The caller holds ShapingMutex. max_width 1e9 sets the text on one line
// (line feeds still end lines).
std::vector<LayoutLine> LayoutText(std::string_view text, const FontResolver& resolver, float size, float max_width);

// What the fragment callback works on.
struct LayoutContext {
  const std::vector<std::uint32_t>& code_points;
  std::vector<PlacedGlyph>& glyphs;
  FontResolver resolver;
  float size;
};

// Callback of the bidirectional algorithm: the fragment's runs of one script
// and one font shaped, their glyphs appended in logical order.
void ShapeBidiFragment(const std::uint32_t* fragment, std::size_t length, int level, int script, void* context);

// The glyphs in visual order (rule L2 of the bidirectional algorithm).
LayoutLine MakeLayoutLine(std::vector<PlacedGlyph>::const_iterator first,
                          std::vector<PlacedGlyph>::const_iterator last, float width);

}  // namespace Tolvane
