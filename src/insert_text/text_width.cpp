#include "insert_text/text_width.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "insert_text/font_pool.h"

namespace Tolvane {

namespace {

// FreeType raises character sizes below 1 point to 1 point, and its ppem
// field holds 16 bits; sizes outside these bounds are measured at the font's
// own units per em and scaled.
constexpr float kMinDirectSize = 1.0f;
constexpr float kMaxDirectSize = 16384.0f;

}  // namespace

float MeasureTextWidth(const std::string& text, const std::string& font_path, float font_size, bool, bool) {
  if (text.empty() || font_path.empty()) return 0.0f;
  if (!(font_size > 0.0f) || !std::isfinite(font_size)) return 0.0f;
  std::lock_guard lock(ShapingMutex);

  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0.0f;
  FT_Face face = nullptr;
  if (FT_New_Face(library, font_path.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(library);
    return 0.0f;
  }
  const bool direct = (font_size >= kMinDirectSize && font_size <= kMaxDirectSize) || face->units_per_EM == 0;
  float scale = 1.0f;
  if (direct) {
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::min(font_size, kMaxDirectSize) * 64.0f), 72, 72);
  } else {
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72);
    scale = font_size / static_cast<float>(face->units_per_EM);
  }

  float width = 0.0f;
  hb_font_t* font = hb_ft_font_create(face, nullptr);
  if (font != nullptr) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.c_str(), -1, 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned int count = 0;
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned int i = 0; i < count; ++i) width += static_cast<float>(positions[i].x_advance);
    width *= 0.015625f;
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return width * scale;
}

}  // namespace Tolvane
