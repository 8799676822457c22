#include "extract/page_view.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace TolExtract {

namespace {

struct Corners {
  float x[4];
  float y[4];
};

Corners corners_of(const Rect& box) { return {{box.x0, box.x1, box.x0, box.x1}, {box.y0, box.y0, box.y1, box.y1}}; }

// A key that is not a number comes after every number.
bool key_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

bool key_equal(float a, float b) { return !key_less(a, b) && !key_less(b, a); }

}  // namespace

int NormalizedPageRotation(int rotate) {
  // The remainder first, so that no stored value overflows.
  int r = rotate % 360;
  if (r < 0) r += 360;
  const int quarter = (r + 45) / 90;
  return quarter < 4 ? quarter * 90 : 0;
}

PageViewTransform PageViewTransform::for_geometry(const Rect& media_box, const Rect& crop_box, int rotate) {
  Rect v{std::max(media_box.x0, crop_box.x0), std::max(media_box.y0, crop_box.y0),
         std::min(media_box.x1, crop_box.x1), std::min(media_box.y1, crop_box.y1)};
  const float w = v.x1 - v.x0;
  const float h = v.y1 - v.y0;
  // Also an empty box (upper below lower), and one with an infinite or
  // undefined side: its corners would make the translation meaningless.
  if (!(w >= 1.0f && h >= 1.0f && std::isfinite(w) && std::isfinite(h))) v = Rect{0, 0, 1, 1};

  const float phi = static_cast<float>(NormalizedPageRotation(rotate)) * -3.1415927f / 180.0f;
  const float s = std::sin(phi);
  const float co = std::cos(phi);
  PageViewTransform t;
  t.a = co;
  t.b = -s;
  t.c = -s;
  t.d = -co;
  t.e = 0;
  t.f = 0;

  const Corners k = corners_of(v);
  float min_x = 0, min_y = 0;
  for (int i = 0; i < 4; ++i) {
    const TextPoint p = t.map_point({k.x[i], k.y[i]});
    if (i == 0 || p.x < min_x) min_x = p.x;
    if (i == 0 || p.y < min_y) min_y = p.y;
  }
  // Written so that the translation is never -0.
  t.e = 0.0f - (min_x + 0.0f);
  t.f = 0.0f - (min_y + 0.0f);
  return t;
}

TextPoint PageViewTransform::map_point(TextPoint p) const {
  const float ax = a * p.x;
  const float cy = c * p.y;
  const float bx = b * p.x;
  const float dy = d * p.y;
  return {(ax + cy) + e, (bx + dy) + f};
}

Rect PageViewTransform::map_box(const Rect& box) const {
  const Corners k = corners_of(box);
  Rect out;
  for (int i = 0; i < 4; ++i) {
    const TextPoint p = map_point({k.x[i], k.y[i]});
    if (i == 0) {
      out = {p.x, p.y, p.x, p.y};
      continue;
    }
    if (p.x < out.x0) out.x0 = p.x;
    if (p.y < out.y0) out.y0 = p.y;
    if (p.x > out.x1) out.x1 = p.x;
    if (p.y > out.y1) out.y1 = p.y;
  }
  return out;
}

TextPoint PageViewTransform::map_direction(TextPoint v) const {
  const TextPoint p = map_point(v);
  const TextPoint o = map_point({0, 0});
  return {p.x - o.x, p.y - o.y};
}

ViewSize PageViewTransform::extent_of(const Rect& box) const {
  const Rect r = map_box(box);
  const float w = r.x1 - r.x0;
  const float h = r.y1 - r.y0;
  return {w > 0 ? w : 0.0f, h > 0 ? h : 0.0f};
}

ReadingOrderLess::Key ReadingOrderLess::key(const TextBlock& block) const {
  const Rect r = view_.map_box(block.bbox);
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

Rect QuadBox(const TextChar& ch) {
  const TextPoint p[4] = {ch.quad.ul, ch.quad.ur, ch.quad.ll, ch.quad.lr};
  Rect r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 4; ++i) {
    if (p[i].x < r.x0) r.x0 = p[i].x;
    if (p[i].y < r.y0) r.y0 = p[i].y;
    if (p[i].x > r.x1) r.x1 = p[i].x;
    if (p[i].y > r.y1) r.y1 = p[i].y;
  }
  return r;
}

int TextSpan::flags() const {
  return (italic ? 2 : 0) | (serif ? 4 : 0) | (monospace ? 8 : 0) | (bold ? 16 : 0);
}

std::vector<TextSpan> GroupLineSpans(const TextLine& line) {
  std::vector<TextSpan> spans;
  spans.reserve(line.chars.size());
  for (const TextChar& ch : line.chars) {
    TextSpan* span = spans.empty() ? nullptr : &spans.back();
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
    span->chars.push_back(&ch);
  }
  return spans;
}

}  // namespace TolExtract
