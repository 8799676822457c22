#include "insert_text/text_width.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "insert_text/font_files.h"
#include "insert_text/font_pool.h"
#include "insert_text/text_layout.h"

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
  // Only a regular file is read: a FIFO would never end the read.
  std::vector<std::uint8_t> bytes;
  if (!ReadFontFile(font_path, bytes)) return 0.0f;
  // The text ends at its first zero byte; long runs of marks are cut before
  // shaping, whose cost grows with the square of their length.
  std::vector<std::size_t> cuts;
  const std::string shaped = CapNonStarterRuns(std::string_view(text).substr(0, text.find('\0')), &cuts);
  cuts.push_back(shaped.size());
  std::lock_guard lock(ShapingMutex);

  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0.0f;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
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
    // One piece per run of marks that CapNonStarterRuns cut, the whole text
    // as context.
    std::size_t begin = 0;
    for (const std::size_t end : cuts) {
      hb_buffer_t* buffer = hb_buffer_create();
      hb_buffer_add_utf8(buffer, shaped.data(), static_cast<int>(shaped.size()), static_cast<unsigned>(begin),
                         static_cast<int>(end - begin));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned int count = 0;
      const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
      for (unsigned int i = 0; i < count; ++i) width += static_cast<float>(positions[i].x_advance);
      hb_buffer_destroy(buffer);
      begin = end;
    }
    width *= 0.015625f;
    hb_font_destroy(font);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return width * scale;
}

}  // namespace Tolvane
