#include "document/page_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tolvane::InvertPageMatrix;
using tolvane::MapPagePoint;
using tolvane::PageMatrix;
using tolvane::PageMatrixFromGeometry;
using tolvane::VisibleBoxRule;
using TolExtract::PageGeometry;
using TolExtract::Rect;

namespace {

PageGeometry geometry(Rect media, int rotate = 0) { return PageGeometry{media, media, rotate}; }

void expect_matrix(const PageMatrix& got, const PageMatrix& want) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << "element " << i;
}

TEST(PageMatrix, RotationsOfOneBox) {
  const Rect box{0, 0, 612, 792};
  struct Case {
    int rotate;
    PageMatrix want;
  } cases[] = {
      {0, {1, 0, 0, -1, 0, 792}},     {90, {0, 1, 1, 0, 0, 0}},        {180, {-1, 0, 0, 1, 612, 0}},
      {270, {0, -1, -1, 0, 792, 612}}, {-90, {0, -1, -1, 0, 792, 612}}, {405, {0, 1, 1, 0, 0, 0}},
      {315, {1, 0, 0, -1, 0, 792}},   {44, {1, 0, 0, -1, 0, 792}},     {-360, {1, 0, 0, -1, 0, 792}},
      // -2147483648 is 232 modulo 360, which rounds to 270.
      {std::numeric_limits<int>::min(), {0, -1, -1, 0, 792, 612}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    expect_matrix(PageMatrixFromGeometry(geometry(box, c.rotate)), c.want);
  }
}

TEST(PageMatrix, TopDownZoneMapsBackToUserSpace) {
  const PageMatrix inverse = InvertPageMatrix(PageMatrixFromGeometry(geometry({0, 0, 612, 792})));
  const auto lower = MapPagePoint(inverse, 0, 10);
  const auto upper = MapPagePoint(inverse, 100, 0);
  EXPECT_NEAR(lower.x, 0, 1e-9);
  EXPECT_NEAR(lower.y, 782, 1e-9);
  EXPECT_NEAR(upper.x, 100, 1e-9);
  EXPECT_NEAR(upper.y, 792, 1e-9);

  // Rotated by 90: the top-down point (x, y) is the user-space point (y, x).
  const PageMatrix turned = InvertPageMatrix(PageMatrixFromGeometry(geometry({0, 0, 612, 792}, 90)));
  const auto p = MapPagePoint(turned, 30, 40);
  EXPECT_NEAR(p.x, 40, 1e-4);
  EXPECT_NEAR(p.y, 30, 1e-4);
}

TEST(PageMatrix, VisibleBoxFromMediaAndCrop) {
  // A crop box larger than the media box is cut to it.
  PageGeometry g{{0, 0, 612, 792}, {-100, -100, 1000, 1000}, 0};
  expect_matrix(PageMatrixFromGeometry(g), {1, 0, 0, -1, 0, 792});
  // A crop box inside moves the origin to its top-left corner.
  g.crop_box = {50, 60, 300, 400};
  expect_matrix(PageMatrixFromGeometry(g), {1, 0, 0, -1, -50, 400});

  // Disjoint boxes: the upper corner is raised to the lower one, or, for the
  // redaction front-ends, the 1-point box at the origin is used.
  g.crop_box = {700, 900, 800, 1000};
  expect_matrix(PageMatrixFromGeometry(g), {1, 0, 0, -1, -700, 900});
  expect_matrix(PageMatrixFromGeometry(g, VisibleBoxRule::kUnitBoxWhenSmall), {1, 0, 0, -1, 0, 1});
  g.crop_box = {0, 0, 0.5f, 792};
  expect_matrix(PageMatrixFromGeometry(g, VisibleBoxRule::kUnitBoxWhenSmall), {1, 0, 0, -1, 0, 1});
}

TEST(PageMatrix, InverseOfSingularAndNonFiniteMatrices) {
  expect_matrix(InvertPageMatrix({0, 0, 0, 0, 5, 6}), {1, 0, 0, 1, 0, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PageMatrix m = InvertPageMatrix({nan, 0, 0, 1, 0, 0});
  EXPECT_TRUE(std::isnan(m[0]));  // a determinant that is not a number counts as not zero
}

}  // namespace
