// The page transform: maps a page's default user space to the page as a
// reader sees it (origin at the top-left corner of the visible, rotated page,
// y downwards, in points). Structured text output maps every coordinate
// through it; redaction and the insertion writers map their top-down
// rectangles back to user space through its inverse.
#pragma once

#include <array>

#include "document/pdf_document.h"

namespace TolExtract {

// A point of a page, in single precision.
struct TextPoint {
  float x = 0;
  float y = 0;
};

// Width and height of a page as its reader sees it.
struct ViewSize {
  float width = 0;
  float height = 0;
};

// What becomes of a visible box (media box cut by crop box) that is empty.
enum class VisibleBoxRule {
  // An upper value below the lower one is raised to it, axis by axis.
  kClampEmptyAxes,
  // A box that is empty, not finite, or narrower or lower than 1 becomes the
  // box from (0, 0) to (1, 1).
  kUnitBoxWhenSmall,
};

// The rotation a /Rotate value shows: 0, 90, 180 or 270 (315 to 359 give 0).
int NormalizedPageRotation(int rotate);

// The affine map from user space to the page view, in single precision:
// x' = (a x + c y) + e, y' = (b x + d y) + f.
struct PageViewTransform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Visible box; /Rotate rounded to a multiple of 90; y flipped; the visible
  // box's top-left corner at (0, 0). A quarter turn is exact: its sine and
  // cosine are 0 and 1 or -1.
  static PageViewTransform for_geometry(const Rect& media_box, const Rect& crop_box, int rotate,
                                        VisibleBoxRule rule = VisibleBoxRule::kUnitBoxWhenSmall);
  static PageViewTransform for_geometry(const PageGeometry& geometry,
                                        VisibleBoxRule rule = VisibleBoxRule::kUnitBoxWhenSmall) {
    return for_geometry(geometry.media_box, geometry.crop_box, geometry.rotate, rule);
  }
  // Any record with a media box, a crop box and /Rotate as stored.
  template <class Page>
  static PageViewTransform for_page(const Page& page) {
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
  template <class Page>
  ViewSize view_size(const Page& page) const {
    return extent_of(page.crop_box);
  }
};

}  // namespace TolExtract

namespace tolvane {

// The page transform as six floats a, b, c, d, e, f in PDF order:
// (x, y) -> (a x + c y + e, b x + d y + f).
using PageMatrix = std::array<float, 6>;
using TolExtract::VisibleBoxRule;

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
