// What every structured output of a page shares: the page view (origin at
// the top-left corner of the visible, rotated page, y downwards), the block
// order when a caller asks for reading order, and the runs of equally styled
// characters within a line.
#pragma once

#include <cstdint>
#include <vector>

#include "document/page_transform.h"
#include "document/pdf_document.h"
#include "extract/page_analysis.h"
#include "extract/text_page.h"

namespace TolExtract {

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
