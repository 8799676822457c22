/*
 * Derives what the structured outputs share from an analysed page: a reading-order key for each
 * block from its box mapped into the page view, the block order built from those keys, and runs of
 * equally styled characters. OrderPageBlocks works out each key once and sorts entries that carry
 * their page index, through which the comparison finds the keys again. GroupLineSpans walks a
 * line's characters in order and starts a new run whenever any compared field differs from the
 * current run's.
 */
#include "extract/page_view.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace TolExtract {

namespace {

// A key that is not a number comes after every number.
bool key_less(float a, float b) {
  // Because a is checked first, a NaN is never less than anything, not even another NaN, so two
  // NaNs count as equal and the order stays strict.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

bool key_equal(float a, float b) { return !key_less(a, b) && !key_less(b, a); }

}  // namespace

ReadingOrderLess::Key ReadingOrderLess::key(const TextBlock& block) const {
  const Rect r = view_.map_box(block.bbox);
  // The bottom is rounded into a band. A y1 of 99.2 gives round(49.6) = 50, so band 100. A y1 of
  // 100.8 gives round(50.4) = 50, also band 100, so the left edge decides.
  return {2.0f * std::round(r.y1 * 0.5f), r.x0};
}

bool ReadingOrderLess::less(const Key& a, const Key& b) {
  if (!key_equal(a.bottom, b.bottom)) return key_less(a.bottom, b.bottom);
  return key_less(a.left, b.left);
}

bool ReadingOrderLess::operator()(const TextBlock* a, const TextBlock* b) const { return less(key(*a), key(*b)); }

std::vector<BlockOrderEntry> OrderPageBlocks(const AnalyzedPage& page, const PageViewTransform& view, bool sort) {
  const std::vector<TextBlock>& blocks = page.page.blocks;
  std::vector<BlockOrderEntry> order(blocks.size());
  // The index survives the sort and locates the block's precomputed key.
  for (std::size_t i = 0; i < blocks.size(); ++i) order[i] = {&blocks[i], static_cast<std::int64_t>(i)};
  if (!sort) return order;

  // Keys once per block; the entry's index finds them.
  const ReadingOrderLess less(view);
  std::vector<ReadingOrderLess::Key> keys(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) keys[i] = less.key(blocks[i]);
  std::stable_sort(order.begin(), order.end(), [&](const BlockOrderEntry& x, const BlockOrderEntry& y) {
    return ReadingOrderLess::less(keys[static_cast<std::size_t>(x.index)], keys[static_cast<std::size_t>(y.index)]);
  });
  return order;
}

Rect QuadBox(const TextChar& ch) { return QuadBounds(ch.quad); }

int TextSpan::flags() const {
  // Italic and bold together give 2 | 16 = 18.
  return (italic ? 2 : 0) | (serif ? 4 : 0) | (monospace ? 8 : 0) | (bold ? 16 : 0);
}

std::vector<TextSpan> GroupLineSpans(const TextLine& line) {
  std::vector<TextSpan> spans;
  spans.reserve(line.chars.size());
  for (const TextChar& ch : line.chars) {
    TextSpan* span = spans.empty() ? nullptr : &spans.back();
    // The size is compared with the run's first character, so every character stays within 0.01 of
    // that one rather than of its neighbour.
    const bool matches = span != nullptr && ch.font == span->font && std::fabs(span->size - ch.size) <= 0.01f &&
                         ch.color == span->color && ch.bold == span->bold && ch.italic == span->italic &&
                         ch.serif == span->serif && ch.monospace == span->monospace && ch.bidi == span->bidi &&
                         ch.synthetic == span->synthetic;
    const Rect q = QuadBox(ch);
    if (!matches) {
      TextSpan next;
      next.font = ch.font;
      next.size = ch.size;
      next.ascender = ch.ascender;
      next.descender = ch.descender;
      next.color = ch.color;
      next.bold = ch.bold;
      next.italic = ch.italic;
      next.serif = ch.serif;
      next.bidi = ch.bidi;
      next.monospace = ch.monospace;
      next.synthetic = ch.synthetic;
      next.wmode = line.wmode;
      next.bbox = q;
      spans.push_back(std::move(next));
      span = &spans.back();
    } else {
      if (q.x0 < span->bbox.x0) span->bbox.x0 = q.x0;
      if (q.y0 < span->bbox.y0) span->bbox.y0 = q.y0;
      if (q.x1 > span->bbox.x1) span->bbox.x1 = q.x1;
      if (q.y1 > span->bbox.y1) span->bbox.y1 = q.y1;
    }
    // This pointer into line.chars is valid only as long as the line is.
    span->chars.push_back(&ch);
  }
  return spans;
}

}  // namespace TolExtract
