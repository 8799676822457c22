// The page matrix: maps a page's default user space to top-down page
// coordinates (origin at the top-left corner of the visible, rotated page, y
// downwards, in points). Redaction maps its zones back through it, and the
// insertion writers map their rectangles and glyph positions the same way.
#pragma once

#include <array>

#include "document/pdf_document.h"

namespace tolvane {

// a, b, c, d, e, f in PDF order: (x, y) -> (a x + c y + e, b x + d y + f).
using PageMatrix = std::array<float, 6>;

// What becomes of a visible box (media box cut by crop box) that is empty.
enum class VisibleBoxRule {
  // An upper value below the lower one is raised to it, axis by axis.
  kClampEmptyAxes,
  // A box empty on either axis, or under 1 point wide or high, becomes the
  // box from (0, 0) to (1, 1).
  kUnitBoxWhenSmall,
};

// Visible box, /Rotate rounded to a multiple of 90 (negative values count
// from 360), then rotated and flipped so that the box starts at (0, 0).
PageMatrix PageMatrixFromGeometry(const TolExtract::PageGeometry& geometry,
                                  VisibleBoxRule rule = VisibleBoxRule::kClampEmptyAxes);

// The inverse; the identity when the determinant is zero (a determinant that
// is not a number counts as not zero).
PageMatrix InvertPageMatrix(const PageMatrix& m);

struct PagePoint {
  double x = 0;
  double y = 0;
};

// The point through the matrix, in double precision so that no finite input
// overflows.
inline PagePoint MapPagePoint(const PageMatrix& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

}  // namespace tolvane
