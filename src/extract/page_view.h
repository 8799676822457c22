// What every structured output of a page shares: the page view (origin at
// the top-left corner of the visible, rotated page, y downwards), the block
// order when a caller asks for reading order, and the runs of equally styled
// characters within a line.
#pragma once

#include <cstdint>
#include <vector>

#include "document/pdf_document.h"
#include "extract/page_analysis.h"
#include "extract/text_page.h"

namespace TolExtract {

// Width and height of a page as its reader sees it.
struct ViewSize {
  float width = 0;
  float height = 0;
};

// The affine map from user space to the page view, in single precision:
// x' = (a x + c y) + e, y' = (b x + d y) + f.
struct PageViewTransform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Visible box = media box cut by crop box (the box 0 0 1 1 when that is
  // empty, not finite, or narrower or lower than 1); /Rotate rounded to a
  // multiple of 90; y flipped; the visible box's top-left corner at (0, 0).
  // Sine and cosine are used as computed, not snapped to 0 or 1.
  static PageViewTransform for_geometry(const Rect& media_box, const Rect& crop_box, int rotate);
  static PageViewTransform for_geometry(const PageGeometry& geometry) {
    return for_geometry(geometry.media_box, geometry.crop_box, geometry.rotate);
  }
  static PageViewTransform for_page(const AnalyzedPage& page) {
    return for_geometry(page.media_box, page.crop_box, page.rotate);
  }

  TextPoint map_point(TextPoint p) const;
  // The smallest box around the four mapped corners.
  Rect map_box(const Rect& box) const;
  // The mapped point minus the mapped origin.
  TextPoint map_direction(TextPoint v) const;
  // Extents of a box in the view (each 0 when not above 0).
  ViewSize extent_of(const Rect& box) const;
  // The page size that outputs report: the extents of the rotated crop box.
  ViewSize view_size(const AnalyzedPage& page) const { return extent_of(page.crop_box); }
};

// The rotation a /Rotate value shows: 0, 90, 180 or 270 (315 to 359 give 0).
int NormalizedPageRotation(int rotate);

// Reading order of blocks: by bottom edge in the view, in bands two units
// high (2 * round(y / 2)), then by left edge. A key that is not a number
// sorts after every number, so the order stays strict and weak.
class ReadingOrderLess {
 public:
  explicit ReadingOrderLess(const PageViewTransform& view) : view_(view) {}
  bool operator()(const TextBlock* a, const TextBlock* b) const;

  struct Key {
    float bottom = 0;
    float left = 0;
  };
  Key key(const TextBlock& block) const;
  static bool less(const Key& a, const Key& b);

 private:
  const PageViewTransform& view_;
};

// A block of the page with its index in the page's list of blocks.
struct BlockOrderEntry {
  const TextBlock* block = nullptr;
  std::int64_t index = 0;
};

// Every block of the page, text and image blocks alike: in page order, or
// with sort in reading order (a stable sort, so equal keys keep page order).
std::vector<BlockOrderEntry> OrderPageBlocks(const AnalyzedPage& page, const PageViewTransform& view, bool sort);

// The box (in user space) around the four points of a character's quad.
Rect QuadBox(const TextChar& ch);

// A run of consecutive characters of one line with the same font name, size
// (within 0.01 of the run's first character), colour, style, bidi value and
// synthetic flag. Points into the line, which must outlive it.
struct TextSpan {
  FontName font;
  float size = 0;
  float ascender = 0.8f;
  float descender = -0.2f;
  std::uint32_t color = 0;
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t serif = 0;
  std::int32_t bidi = 0;
  std::uint8_t monospace = 0;
  std::uint8_t synthetic = 0;
  std::int32_t wmode = 0;
  Rect bbox;  // union of the characters' quad boxes, user space
  std::vector<const TextChar*> chars;

  // italic 2, serif 4, monospace 8, bold 16.
  int flags() const;
};

std::vector<TextSpan> GroupLineSpans(const TextLine& line);

}  // namespace TolExtract
