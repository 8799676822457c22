/*
 * Checks MeasureTextWidth against a width computed straight from the font file with HarfBuzz,
 * across two fonts, several scripts and sizes from a quarter point to 20000 points, and pins down
 * its result on empty, missing, unreadable and non-finite input. independent_width shapes the text
 * at the face's own units per em and scales the summed advances, so its result carries no grid
 * rounding. The first test compares the two within a tolerance that grows with the glyph count.
 * The second test takes one 12-point width as its reference and derives the other expectations
 * from it.
 */
#include "insert_text/text_width.h"

#include <gtest/gtest.h>
#include <hb.h>

#include <cmath>
#include <string>

#include "insertion_fonts.h"

using Tolvane::MeasureTextWidth;

namespace {

// Result of the reference measurement: the total advance in points, and the glyph count that the
// comparison tolerance is scaled by.
struct Measure {
  double width = 0;
  unsigned glyphs = 0;
};

// HarfBuzz's own OpenType functions over the file, at the font's units per
// em, scaled to the size: no FreeType and no 26.6 rounding on the way.
Measure independent_width(const std::string& path, const std::string& text, double size) {
  hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const unsigned upem = hb_face_get_upem(face);
  // A scale equal to units per em makes x_advance come back in font units, which the size and upem
  // then turn into points. Example: an advance of 1024 units in a 2048-upem face at 12 points is
  // 1024 * 12 / 2048 = 6.
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  hb_buffer_t* buffer = hb_buffer_create();
  // Length -1 reads up to the terminating NUL; direction and script are then guessed from the
  // content, so the Hebrew and Arabic cases are shaped right to left.
  hb_buffer_add_utf8(buffer, text.c_str(), -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  Measure m;
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &m.glyphs);
  // Advances add up the same in either direction; glyph offsets are left out because only the sum
  // of advances is compared.
  for (unsigned i = 0; i < m.glyphs; ++i) m.width += pos[i].x_advance;
  m.width = m.width * size / upem;
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return m;
}

TEST(TextWidth, AgreesWithAnIndependentMeasurement) {
  const struct {
    const char* font;
    const char* text;
  } cases[] = {
      {"DejaVuSans", "Hello, world"},
      {"DejaVuSans", "stuff fi AVAVA To."},
      {"DejaVuSans", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},                      // Hebrew
      {"DejaVuSans", "\xD8\xA7\xD9\x84\xD8\xB9\xD9\x8E\xD8\xB1\xD9\x8E\xD8\xA8"},  // Arabic with marks
      {"NimbusSans-Regular", "Hello, CFF world: fi ffl"},
  };
  for (const auto& c : cases) {
    const auto path = tolvane_test::insertion_font_files().at(c.font);
    if (!std::filesystem::exists(path)) FAIL() << path << " is missing (tools/setup.sh installs it)";
    // Small sizes test the rounding near zero, and the large sizes test the relative error term of
    // the tolerance.
    for (const double size : {0.25, 1.0, 7.5, 12.0, 100.0, 20000.0}) {
      SCOPED_TRACE(std::string(c.font) + " " + c.text + " at " + std::to_string(size));
      const Measure want = independent_width(path, c.text, size);
      // Without glyphs both widths could be zero, and the comparison would then pass whatever
      // MeasureTextWidth does.
      ASSERT_GT(want.glyphs, 0u);
      // The size passes through float on this side only; the relative part of the tolerance covers
      // that difference.
      const double got = MeasureTextWidth(c.text, path, static_cast<float>(size), false, false);
      // 1/64 point per glyph, and float rounding of the sum.
      EXPECT_NEAR(got, want.width, want.glyphs / 64.0 + want.width * 1e-6);
    }
  }
}

TEST(TextWidth, EdgeCases) {
  const std::string path = tolvane_test::insertion_font_files().at("DejaVuSans");
  if (!std::filesystem::exists(path)) FAIL() << path << " is missing (tools/setup.sh installs it)";
  // Reference width at 12 points; the checks below derive from it.
  const float w12 = MeasureTextWidth("Hello", path, 12, false, false);
  EXPECT_GT(w12, 0.0f);
  EXPECT_EQ(MeasureTextWidth("", path, 12, false, false), 0.0f);
  EXPECT_EQ(MeasureTextWidth("Hello", "", 12, false, false), 0.0f);
  EXPECT_EQ(MeasureTextWidth("Hello", "/no/such/font.ttf", 12, false, false), 0.0f);
  // An existing file that is not a font also measures zero.
  EXPECT_EQ(MeasureTextWidth("Hello", TOLVANE_SOURCE_DIR "/CMakeLists.txt", 12, false, false), 0.0f);
  for (const float size : {0.0f, -3.0f, NAN, INFINITY, -INFINITY})
    EXPECT_EQ(MeasureTextWidth("Hello", path, size, false, false), 0.0f) << size;
  // Turning both flags on leaves the width of this text in this font exactly unchanged.
  EXPECT_EQ(MeasureTextWidth("Hello", path, 12, true, true), w12);
  // Doubling the size doubles the width, within 5/64 point: one 1/64 step for each of the five
  // glyphs of "Hello".
  EXPECT_NEAR(MeasureTextWidth("Hello", path, 24, false, false), 2 * w12, 5 / 64.0);
  // Sizes below 1 point are not raised to 1 point.
  EXPECT_NEAR(MeasureTextWidth("Hello", path, 0.5f, false, false), w12 / 24, 0.01);
  // The explicit length keeps the NUL and the bytes after it, yet the result equals the width of
  // the part before the NUL.
  EXPECT_EQ(MeasureTextWidth(std::string("Hel\0xyz", 7), path, 12, false, false),
            MeasureTextWidth("Hel", path, 12, false, false));
}

}  // namespace
