// The content interpreter's graphics state: what q saves and Q restores, and
// the matrix product the interpreter and the redaction rewriter share.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "document/pdf_document.h"
#include "fonts/font_types.h"
#include "interpreter/resource_types.h"

namespace TolExtract {

// a, b, c, d, e, f with row vectors: (x, y) -> (a x + c y + e, b x + d y + f).
using AffineMatrix = std::array<float, 6>;

inline constexpr AffineMatrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// m x n in single precision, m applied first.
AffineMatrix ConcatMatrix(const AffineMatrix& m, const AffineMatrix& n);

// The box with x0 <= x1 and y0 <= y1 that has the same corners.
Rect normalized_rect(const Rect& r);

struct GraphicsState {
  AffineMatrix ctm = kIdentityMatrix;
  bool has_clip = false;
  Rect clip;  // device space, x0 <= x1 and y0 <= y1; zero when has_clip is false
  AffineMatrix tm = kIdentityMatrix;
  AffineMatrix tlm = kIdentityMatrix;
  float font_size = 12.0f;
  std::string font_name = "Unknown";
  float char_spacing = 0.0f;        // Tc
  float word_spacing = 0.0f;        // Tw
  float horizontal_scaling = 100.0f;  // Tz, percent
  float leading = 0.0f;             // TL
  float rise = 0.0f;                // Ts
  int wmode = 0;                    // 0 horizontal, 1 vertical
  // The current font's tables, pointing into the maps the caller of the run
  // keeps alive; null when the font has none.
  const TolUnicodeMap* unicode = nullptr;
  const TolWidthMap* widths = nullptr;
  const TolW2Map* w2 = nullptr;
  const TolCodeSpaceList* codespace = nullptr;
  int bytes_per_code = 1;  // 1 to 4
  float default_width = 0.55f;  // em fraction
  bool italic = false;
  bool bold = false;
  float ascent = 0.8f;
  float descent = -0.2f;
  // Where the font's zero-width glyphs draw; null when it has no program.
  const GlyphInkSource* ink = nullptr;
  // Text space units per em of a (Type 3) font whose glyph space is far from
  // thousandths of an em (its widths tell), else 1: the matrices reported
  // carry it, so that characters are sized by their glyphs.
  float em_scale = 1.0f;
  int bidi = 0;  // 1 after a right-to-left code point, 0 after a left-to-right one
  std::uint32_t fill_color = 0;    // 0xRRGGBB
  std::uint32_t stroke_color = 0;
  // Shared read-only records: saving the state copies two references.
  TolColorSpacePtr fill_space;
  TolColorSpacePtr stroke_space;
  int render_mode = 0;  // 0 to 7
};

}  // namespace TolExtract
