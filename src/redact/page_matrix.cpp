/*
 * Builds the page matrix from a page's geometry and inverts it. The media box is cut by the crop
 * box, /Rotate is snapped to a quarter turn, and the box is rotated with y flipped. It is then
 * shifted so that its lowest turned corner lands on (0, 0).
 */
#include "redact/page_matrix.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

PageMatrix PageMatrixFromGeometry(const TolExtract::PageGeometry& geometry, VisibleBoxRule rule) {
  const TolExtract::Rect& m = geometry.media_box;
  const TolExtract::Rect& k = geometry.crop_box;
  TolExtract::Rect v{std::max(m.x0, k.x0), std::max(m.y0, k.y0), std::min(m.x1, k.x1), std::min(m.y1, k.y1)};
  if (rule == VisibleBoxRule::kUnitBoxWhenSmall) {
    // Written as a negated comparison so that a NaN width or height also takes the unit box.
    if (!(v.x1 - v.x0 >= 1.0f) || !(v.y1 - v.y0 >= 1.0f)) v = TolExtract::Rect{0, 0, 1, 1};
  } else {
    if (v.x1 < v.x0) v.x1 = v.x0;
    if (v.y1 < v.y0) v.y1 = v.y0;
  }

  // Reduced to 0..359 without negating the stored value (INT_MIN stays in
  // range); 315..359 round up to 360, which is 0.
  const int r = (geometry.rotate % 360 + 360) % 360;
  const int quarter = (r + 45) / 90;
  const int angle = quarter < 4 ? quarter * 90 : 0;
  const float phi = static_cast<float>(angle) * (-3.1415927f) / 180.0f;
  const float a = std::cos(phi);
  const float b = -std::sin(phi);
  const float c = -std::sin(phi);
  const float d = -std::cos(phi);

  const float xs[4] = {v.x0, v.x1, v.x0, v.x1};
  const float ys[4] = {v.y0, v.y0, v.y1, v.y1};
  float min_x = a * xs[0] + c * ys[0];
  float min_y = b * xs[0] + d * ys[0];
  for (int i = 1; i < 4; ++i) {
    min_x = std::min(min_x, a * xs[i] + c * ys[i]);
    min_y = std::min(min_y, b * xs[i] + d * ys[i]);
  }
  // With rotation 0 the matrix is (1, 0, 0, -1, ...), and a box 0..612 by 0..792 gives min_x 0 and
  // min_y -792, so e = 0 and f = 792: the corner (0, 792) maps to (0, 0).
  return {a, b, c, d, -min_x, -min_y};
}

PageMatrix InvertPageMatrix(const PageMatrix& m) {
  const auto [a, b, c, d, e, f] = m;
  const float det = a * d - b * c;
  if (det == 0.0f) return {1, 0, 0, 1, 0, 0};
  return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

}  // namespace tolvane
