/*
 * Builds the page view transform from a page's media box, crop box and /Rotate. The visible box is
 * the part of both boxes that overlaps, it gets a quarter-turn rotation with y flipped, and a
 * translation puts the smallest mapped corner at (0, 0). map_point is the one formula that
 * map_box, map_direction and extent_of build on. The tolvane functions give the same six
 * coefficients as an array and invert them, to map view points back to user space.
 */
#include "document/page_transform.h"

#include <algorithm>
#include <cmath>

namespace TolExtract {

namespace {

struct Corners {
  float x[4];
  float y[4];
};

Corners corners_of(const Rect& box) { return {{box.x0, box.x1, box.x0, box.x1}, {box.y0, box.y0, box.y1, box.y1}}; }

}  // namespace

int NormalizedPageRotation(int rotate) {
  // The remainder first, so that no stored value overflows.
  int r = rotate % 360;
  if (r < 0) r += 360;
  // Rounds to the nearest quarter turn: 44 gives 0, 45 gives 90, and 315 gives quarter 4, which
  // wraps to 0; -90 leaves remainder 270 and stays 270.
  const int quarter = (r + 45) / 90;
  return quarter < 4 ? quarter * 90 : 0;
}

PageViewTransform PageViewTransform::for_geometry(const Rect& media_box, const Rect& crop_box, int rotate,
                                                  VisibleBoxRule rule) {
  // For boxes that do not overlap, an upper side can end up below its lower one; the rule below
  // deals with that.
  Rect v{std::max(media_box.x0, crop_box.x0), std::max(media_box.y0, crop_box.y0),
         std::min(media_box.x1, crop_box.x1), std::min(media_box.y1, crop_box.y1)};
  if (rule == VisibleBoxRule::kUnitBoxWhenSmall) {
    const float w = v.x1 - v.x0;
    const float h = v.y1 - v.y0;
    // Also an empty box (upper below lower), and one with an infinite or
    // undefined side: its corners would make the translation meaningless.
    if (!(w >= 1.0f && h >= 1.0f && std::isfinite(w) && std::isfinite(h))) v = Rect{0, 0, 1, 1};
  } else {
    if (v.x1 < v.x0) v.x1 = v.x0;
    if (v.y1 < v.y0) v.y1 = v.y0;
  }

  // The sine and cosine of a quarter turn, exactly.
  float s = 0, co = 1;
  switch (NormalizedPageRotation(rotate)) {
    case 90: s = -1, co = 0; break;
    case 180: s = 0, co = -1; break;
    case 270: s = 1, co = 0; break;
    default: break;
  }
  PageViewTransform t;
  // At rotation 0 this is x' = x, y' = -y, so a 612 by 792 box maps to y from -792 to 0.
  t.a = co;
  t.b = -s;
  t.c = -s;
  t.d = -co;
  t.e = 0;
  t.f = 0;

  const Corners k = corners_of(v);
  float min_x = 0, min_y = 0;
  // The smallest mapped x and y over the four corners give the translation: for that box min_y is
  // -792, so f = 792 and the corner (0, 792) lands on (0, 0).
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
  // Subtracting the mapped origin removes e and f, so only the linear part acts on v.
  const TextPoint o = map_point({0, 0});
  return {p.x - o.x, p.y - o.y};
}

ViewSize PageViewTransform::extent_of(const Rect& box) const {
  const Rect r = map_box(box);
  const float w = r.x1 - r.x0;
  const float h = r.y1 - r.y0;
  // An extent that is not a number also fails the test and reports 0.
  return {w > 0 ? w : 0.0f, h > 0 ? h : 0.0f};
}

}  // namespace TolExtract

namespace tolvane {

PageMatrix PageMatrixFromGeometry(const TolExtract::PageGeometry& geometry, VisibleBoxRule rule) {
  const TolExtract::PageViewTransform t = TolExtract::PageViewTransform::for_geometry(geometry, rule);
  return {t.a, t.b, t.c, t.d, t.e, t.f};
}

PageMatrix InvertPageMatrix(const PageMatrix& m) {
  const auto [a, b, c, d, e, f] = m;
  const float det = a * d - b * c;
  if (det == 0.0f) return {1, 0, 0, 1, 0, 0};
  // The linear part is the adjugate divided by det, and the translation is the inverted linear
  // part applied to (e, f), negated.
  return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

}  // namespace tolvane
