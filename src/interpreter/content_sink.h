// What the content interpreter reports, and to whom: a ContentSink receives
// every BT, every code point shown inside the clip as one ShownGlyph record,
// every replacement text (/ActualText) shown on its own, and every image
// XObject drawn. The text extractor implements it, and so does the tests'
// recorder; the interpreter knows nothing of either.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "document/pdf_document.h"
#include "interpreter/graphics_state.h"
#include "interpreter/xobject_types.h"

namespace TolExtract {

// One code point of a shown glyph, with everything the run knows of it.
// Left and right end of a glyph's ink, em along the advance from its origin;
// NaN when not known. Given for zero-width marks of fonts with a program.
struct GlyphInk {
  float from = NAN;
  float to = NAN;
};

struct ShownGlyph {
  int c = 0;            // code point (U+FFFD for a code without one)
  float advance = 0;    // em units along the first column (a, b) of matrix; 0 for further code points
  float spacing = 0;    // em: the part of a horizontal advance that is character and word spacing,
                        // after the glyph's own width, where its box ends
  AffineMatrix matrix{};  // text rendering matrix
  std::string_view font;  // display name; valid for the length of the call
  float size = 0;         // font size, used only when the matrix is degenerate
  std::uint32_t color = 0;  // 0xRRGGBB
  bool bold = false;
  bool italic = false;
  bool serif = false;
  bool monospace = false;
  int wmode = 0;  // 0 horizontal, 1 vertical
  float ascender = 0.8f;
  float descender = -0.2f;
  int rtl = 0;  // 1 for a right-to-left character
  bool first_of_glyph = true;  // false for a glyph's further code points
  GlyphInk ink;
  // em along the first column of matrix: the advance of the codes without
  // text shown just before this glyph in its string, which moved the pen.
  float skipped = 0;
};

// An image XObject drawn over bbox (user space), with its record.
struct ShownImage {
  Rect bbox;
  const TolImageXObject& image;
};

// What a sink uses, so that a run does no work nobody asked for.
struct SinkNeeds {
  // The images drawn at all.
  bool images = true;
  // The pictures of those images: a sink without it places image blocks but
  // decodes and encodes no samples.
  bool image_pixels = true;
};

class ContentSink {
 public:
  virtual ~ContentSink() = default;

  virtual SinkNeeds needs() const { return {}; }
  // A BT operator.
  virtual void begin_text_object() {}
  virtual void show_glyph(const ShownGlyph& glyph) = 0;
  // A replacement text shown on its own, not matched against glyphs: one
  // record per code point, in order. By default each is a shown glyph.
  virtual void show_replacement_text(std::span<const ShownGlyph> glyphs) {
    for (const ShownGlyph& g : glyphs) show_glyph(g);
  }
  virtual void draw_image(const ShownImage& /*image*/) {}
};

}  // namespace TolExtract
