#include <gtest/gtest.h>

#include "fonts/fonts.h"

using TolExtract::get_adobe_glyph_map;
using TolExtract::glyph_name_to_unicode;

TEST(GlyphNameToUnicode, NamingRules) {
  struct Case {
    std::string name;
    int expected;
  };
  const Case cases[] = {
      // empty names and suffixes
      {"", 0},
      {".notdef", 0},
      {"a.sc", 0x61},
      {"fi.alt", 0xFB01},
      // ligatures
      {"fi", 0xFB01},
      {"f_i", 0xFB01},
      {"fl", 0xFB02},
      {"f_l", 0xFB02},
      {"ffi", 0xFB03},
      {"f_f_i", 0xFB03},
      {"ffl", 0xFB04},
      {"f_f_l", 0xFB04},
      {"ff", 0xFB00},
      {"f_f", 0},
      {"f_t", 0},
      // components: the first one stands for the glyph
      {"uni0041_uni0042", 0x41},
      {"A_B", 0x41},
      {"_A", 0},
      // glyph list
      {"Euro", 0x20AC},
      {"controlSTX", 0x01},
      {"Asmall", 0xF761},
      {"dalethatafpatah", 0x05D3},
      // uniXXXX
      {"uni0041", 0x41},
      {"uni00410042", 0x41},
      {"uni0000", 0},
      {"uniXYZW", 0},
      {"uni004", 0},
      // uXXXX to uXXXXXX, without a range check
      {"u1F600", 0x1F600},
      {"u0041", 0x41},
      {"uFFFFFF", 0xFFFFFF},
      {"u1234567", 0},
      {"u12G4", 0},
      // TeX's sized variants stand for the glyph they enlarge
      {"parenleftbig", 0x28},
      {"bracketrightBigg", 0x5D},
      {"summationdisplay", 0x2211},
      {"integraltext", 0x222B},
      {"angbracketleftBig", 0x27E8},
      {"Bigg", 0},
      {"nosuchglyphbig", 0},
      // aNN
      {"a65", 65},
      {"a0", 0},
      {"a", 0x61},
      {"a12345678901", 0},
      // gNN and bare digits
      {"g7", 7},
      {"123", 123},
      {"65", 65},
      {"g", 0x67},
      {"gA", 0},
      {"g12x", 0},
      {"99999999999", 0},
      {"nosuchglyph", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.expected) << c.name;
}

TEST(GlyphList, HoldsTheWholeListWithFirstCodePoints) {
  const auto& glyphs = get_adobe_glyph_map();
  // The glyph list's 4281 names and 251 of the TeX glyph list.
  EXPECT_EQ(glyphs.size(), 4532u);
  EXPECT_EQ(&glyphs, &get_adobe_glyph_map());
  EXPECT_EQ(glyphs.at("lamedholamdagesh"), 0x05DC);
  EXPECT_EQ(glyphs.at("Delta"), 0x2206);          // the glyph list's first value
  EXPECT_EQ(glyphs.at("square"), 0x25A1);         // TeX
  EXPECT_EQ(glyphs.at("angbracketleft"), 0x27E8);  // TeX, first of two
  EXPECT_EQ(glyphs.at("Digamma"), 0x1D7CB);
  for (const auto& [name, cp] : glyphs) {
    EXPECT_GE(cp, 0x0001) << name;
    EXPECT_LE(cp, 0x10FFFF) << name;
    EXPECT_FALSE(cp >= 0xD800 && cp <= 0xDFFF) << name;
  }
}
