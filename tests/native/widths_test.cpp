/*
 * Checks the per-code advance widths derived for each font a page uses, and the standard-14
 * helpers behind them. A width map is keyed by code. Key -1 holds the default width for codes the
 * map leaves out, and key -2 holds 1.0 when a simple font's base name marks it italic or oblique.
 * Simple fonts take /Widths from /FirstChar, or fall back on standard-14 metrics through their
 * encoding or on an embedded program's advances; Type3 widths scale by /FontMatrix. CID fonts read
 * /W and /DW, keyed by code when a predefined or embedded CMap maps codes to CIDs, and hostile
 * arrays must leave finite values and bounded work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "font_fixtures.h"
#include "fonts/font_metrics.h"
#include "fonts/fonts.h"
#include "pdf_builder.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using tolvane_test::font_document;
using tolvane_test::FreeTypeReference;
using tolvane_test::one_font_document;
using tolvane_test::read_file;
using tolvane_test::stream_object;

namespace {

// Builds a one-font document from the extra objects and returns a copy of page 0's map for F1. If
// there is no such entry or its pointer is null, it returns an empty map, so a check never
// dereferences null.
TolWidthMap widths_of(const std::string& font, const std::map<int, std::string>& more = {}) {
  auto doc = one_font_document(font, more);
  const PageFontWidthMap maps = get_page_font_width_map(*doc, 0);
  const auto it = maps.find("F1");
  return it == maps.end() || !it->second ? TolWidthMap{} : *it->second;
}

// Object 11 is the descendant CIDFont that every kType0 case refers to; keys is spliced into its
// dictionary, so an empty string gives a descendant with no widths.
std::map<int, std::string> descendant(const std::string& keys) {
  return {{11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X " + keys + " >>"}};
}

const std::string kType0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>";

// One width-map expectation; values are compared with EXPECT_FLOAT_EQ, which allows a few ULPs, so
// 0.333f matches 333 over 1000.
struct Case {
  std::string name;
  std::string font;
  std::map<int, std::string> objects;
  std::map<int, float> expected;  // keys that must hold these values
  std::vector<int> absent;        // keys that must be missing
  int size = -1;                  // exact number of keys, when given
};

// Beyond the listed keys, every value must be finite and every key a code of 0 or more or one of
// the two markers. The hostile cases rely on this to catch overflow and negative CIDs.
void check(const Case& c) {
  const TolWidthMap map = widths_of(c.font, c.objects);
  for (const auto& [key, value] : c.expected) {
    const auto it = map.find(key);
    if (it == map.end()) {
      ADD_FAILURE() << c.name << ": no key " << key;
      continue;
    }
    EXPECT_FLOAT_EQ(it->second, value) << c.name << ": key " << key;
  }
  for (int key : c.absent) EXPECT_FALSE(map.contains(key)) << c.name << ": key " << key << " present";
  if (c.size >= 0) EXPECT_EQ(static_cast<int>(map.size()), c.size) << c.name;
  for (const auto& [key, value] : map) {
    EXPECT_TRUE(std::isfinite(value)) << c.name << ": key " << key;
    EXPECT_TRUE(key >= 0 || key == -1 || key == -2) << c.name << ": key " << key;
  }
}

}  // namespace

TEST(StandardWidths, FaceByNameAndDescriptor) {
  // Font descriptor flag bits as the PDF specification numbers them: FixedPitch, Serif, Italic and
  // ForceBold.
  constexpr int kFixed = 1, kSerif = 2, kItalic = 0x40, kForceBold = 0x40000;
  struct Row {
    const char* name;
    int flags;
    float weight;
    const char* face;
  };
  // A recognised name wins over flags and weight: Times-Roman stays Times-Roman with the
  // fixed-pitch flag, and SymbolMT stays Symbol with italic and weight 700. A subset prefix such
  // as ABCDEF+ is ignored. For an unknown name, fixed pitch beats serif (Consolas gives Courier),
  // serif gives Times, weight 700 or ForceBold gives the bold face, and an empty name gives
  // Helvetica.
  const Row rows[] = {
      {"Helvetica", 0, 400, "Helvetica"},
      {"ABCDEF+Helvetica-Bold", 0, 400, "Helvetica-Bold"},
      {"Arial,Bold", 0, 400, "Helvetica-Bold"},
      {"ArialMT", 0, 400, "Helvetica"},
      {"Arial-BoldItalicMT", 0, 400, "Helvetica-BoldOblique"},
      {"Helvetica-Oblique", 0, 400, "Helvetica-Oblique"},
      {"TimesNewRoman", 0, 400, "Times-Roman"},
      {"Times-Roman", kFixed, 400, "Times-Roman"},
      {"TimesNewRoman,Italic", 0, 400, "Times-Italic"},
      {"TimesNewRomanPS-BoldItalicMT", 0, 400, "Times-BoldItalic"},
      {"CourierNew,Bold", 0, 400, "Courier-Bold"},
      {"CourierNewPSMT", 0, 400, "Courier"},
      {"Courier-Oblique", 0, 400, "Courier-Oblique"},
      {"Symbol", 0, 400, "Symbol"},
      {"SymbolMT", kItalic, 700, "Symbol"},
      {"ZapfDingbats", 0, 400, "ZapfDingbats"},
      {"Garamond", kSerif, 400, "Times-Roman"},
      {"Garamond", kSerif | kItalic, 400, "Times-Italic"},
      {"Consolas", kFixed | kSerif, 400, "Courier"},
      {"Verdana", 0, 700, "Helvetica-Bold"},
      {"Verdana", kForceBold, 400, "Helvetica-Bold"},
      {"", 0, 400, "Helvetica"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(standard14_face_name(standard14_face(r.name, r.flags, r.weight)), r.face) << r.name;
  // Face indexes outside 0 to 13 have no name.
  EXPECT_EQ(standard14_face_name(-1), "");
  EXPECT_EQ(standard14_face_name(14), "");
}

TEST(StandardWidths, GlyphWidthsOfEachFace) {
  struct Row {
    const char* face;
    const char* glyph;
    float width;
  };
  // Widths are the face's metric over 1000. A glyph name the face lacks gives -1, and Symbol has
  // no glyph named A.
  const Row rows[] = {
      {"Times-Roman", "Q", 0.722f},     {"Times-Roman", "r", 0.333f},         {"Times-Italic", "r", 0.389f},
      {"Helvetica", "r", 0.333f},       {"Helvetica-Bold", "r", 0.389f},      {"Helvetica-Oblique", "r", 0.333f},
      {"Courier-Bold", "W", 0.6f},      {"Symbol", "alpha", 0.631f},          {"ZapfDingbats", "a1", 0.974f},
      {"Times-Roman", "fi", 0.556f},    {"Times-Roman", "nosuchglyph", -1.0f}, {"Symbol", "A", -1.0f},
  };
  for (const Row& r : rows) {
    int face = 0;
    while (face < 14 && standard14_face_name(face) != r.face) ++face;
    EXPECT_FLOAT_EQ(standard14_glyph_width(face, r.glyph), r.width) << r.face << " " << r.glyph;
  }
  EXPECT_LT(standard14_glyph_width(-1, "A"), 0.0f);
  // Built-in encodings: StandardEncoding for the text faces, their own for the
  // symbol faces.
  EXPECT_STREQ(standard14_builtin_encoding(standard14_face("Times-Roman", 0, 400))[0xAE], "fi");
  EXPECT_STREQ(standard14_builtin_encoding(standard14_face("Symbol", 0, 400))[0x61], "alpha");
  EXPECT_STREQ(standard14_builtin_encoding(standard14_face("ZapfDingbats", 0, 400))[0x21], "a1");
  // Helvetica's table has no glyph at code 1, so the entry is null.
  EXPECT_EQ(standard14_builtin_encoding(standard14_face("Helvetica", 0, 400))[0x01], nullptr);
}

TEST(NumbersAfterKeys, Readers) {
  // The key must match whole, so /DW2 before /DW is not read as /DW.
  EXPECT_DOUBLE_EQ(number_after_key("<< /DW2 [880 -1000] /DW 500 >>", "/DW", 1000), 500);
  // A key with nothing numeric after it, or at the very end of the text, gives the default passed
  // in.
  EXPECT_DOUBLE_EQ(number_after_key("<< /DW >>", "/DW", 1000), 1000);
  EXPECT_DOUBLE_EQ(number_after_key("<< /DW", "/DW", 7), 7);
  EXPECT_DOUBLE_EQ(number_after_key("<< /MissingWidth -.5e3 >>", "/MissingWidth", 0), -500);
  EXPECT_EQ(char_code_after_key("<< /FirstChar 32 >>", "/FirstChar"), 32);
  // char_code_after_key gives 0 for a non-number after the key and truncates a fraction. It gives
  // -1 when the key is absent or only whitespace follows it.
  EXPECT_EQ(char_code_after_key("<< /FirstChar x >>", "/FirstChar"), 0);
  EXPECT_EQ(char_code_after_key("<< /FirstChar 40.9 >>", "/FirstChar"), 40);
  EXPECT_EQ(char_code_after_key("<< /LastChar >>", "/FirstChar"), -1);
  EXPECT_EQ(char_code_after_key("<< /FirstChar   ", "/FirstChar"), -1);
  // Out-of-range values saturate instead of wrapping.
  EXPECT_EQ(char_code_after_key("/LastChar 4294967297", "/LastChar"), 2147483647);
  EXPECT_EQ(char_code_after_key("/LastChar 99999999999999999999999999", "/LastChar"), 2147483647);
  EXPECT_EQ(char_code_after_key("/FirstChar -99999999999999999999999", "/FirstChar"), -2147483647 - 1);
}

// Sizes count key -1 along with the codes: three /Widths entries plus the default make 4, and
// /LastChar 0 from 10 reads codes 10 to 12 plus -1. Without /Widths, codes come from the
// standard-14 face through the encoding: all 256 without a range, otherwise the range. A /LastChar
// below /FirstChar runs to 255, so 250 to 255 gives 6.
TEST(WidthMap, SimpleFonts) {
  const Case cases[] = {
      // With /Widths, a code it does not give takes the default width (key
      // -1): /MissingWidth, 0 without one, as PDFium, MuPDF and poppler
      // place it. A zero entry is a zero advance, a negative one is kept (as
      // MuPDF and poppler keep it); a number beyond the float range is no
      // width.
      {"zero width", "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 34 /Widths [250 0 500] >>",
       {}, {{32, 0.25f}, {33, 0.0f}, {34, 0.5f}, {-1, 0.0f}}, {31, 35, -2}, 4},
      {"negative width", "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [500 -300] >>",
       {}, {{65, 0.5f}, {66, -0.3f}, {-1, 0.0f}}, {}, 3},
      {"width beyond the float range",
       "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 34 /Widths [250 1e39 -4e38] >>", {},
       {{32, 0.25f}, {-1, 0.0f}}, {31, 33, 34, 35, -2}, 2},
      {"too few widths", "<< /Subtype /TrueType /BaseFont /Helvetica /FirstChar 65 /LastChar 67 /Widths [100] >>",
       {}, {{65, 0.1f}, {-1, 0.0f}}, {66, 67}, 2},
      {"extra widths ignored", "<< /Subtype /TrueType /FirstChar 65 /LastChar 65 /Widths [100 200 300] >>", {},
       {{65, 0.1f}, {-1, 0.0f}}, {66}, 2},
      {"widths by reference", "<< /Subtype /TrueType /FirstChar 65 /LastChar 66 /Widths 12 0 R >>",
       {{12, "[300 400]"}}, {{65, 0.3f}, {66, 0.4f}, {-1, 0.0f}}, {}, 3},
      {"codes outside the widths take /MissingWidth",
       "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [600] "
       "/FontDescriptor << /MissingWidth 250 >> >>",
       {}, {{65, 0.6f}, {-1, 0.25f}}, {64, 66}, 2},
      {"/Widths without /FirstChar starts at code 0", "<< /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600] >>",
       {}, {{0, 0.5f}, {1, 0.6f}, {-1, 0.0f}}, {2, 65}, 3},
      {"/LastChar 0 reads the whole array", "<< /Subtype /Type1 /FirstChar 10 /LastChar 0 /Widths [1 2 3] >>", {},
       {{10, 0.001f}, {12, 0.003f}}, {13}, 4},
      {"/LastChar below /FirstChar reads none", "<< /Subtype /Type1 /FirstChar 10 /LastChar 5 /Widths [1 2 3] >>",
       {}, {{-1, 0.0f}}, {10}, 1},
      {"/FirstChar beyond the codes reads none", "<< /Subtype /Type1 /FirstChar 256 /Widths [1 2 3] >>", {},
       {{-1, 0.0f}}, {0, 255, 256}, 1},
      // Through StandardEncoding: 0xC8 dieresis, code 0 no glyph.
      {"Times-Roman without widths or range", "<< /Subtype /Type1 /BaseFont /Times-Roman >>", {},
       // A code that names no glyph of the face advances as its space.
       {{65, 0.722f}, {97, 0.444f}, {200, 0.333f}, {0, 0.25f}}, {256, -1, -2}, 256},
      {"Times-Roman through its encoding",
       "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
       "/Differences [65 /fi /Q] >> >>",
       {}, {{65, 0.556f}, {66, 0.722f}, {200, 0.611f}, {0x80, 0.5f}}, {}, 256},
      {"Symbol through its built-in encoding", "<< /Subtype /Type1 /BaseFont /Symbol >>", {},
       {{0x61, 0.631f}, {0x41, 0.722f}, {0xA5, 0.713f}}, {}, 256},
      {"Courier with a range and no widths", "<< /Subtype /Type1 /BaseFont /Courier /FirstChar 40 /LastChar 41 >>",
       {}, {{40, 0.6f}, {41, 0.6f}}, {39, 42}, 2},
      {"last below first gives 255", "<< /Subtype /Type1 /BaseFont /Courier /FirstChar 250 /LastChar 3 >>", {},
       {{250, 0.6f}, {255, 0.6f}}, {249, 3}, 6},
      {"italic name", "<< /Subtype /Type1 /BaseFont /ABCDEF+Foo-BoldItalic /FirstChar 65 /LastChar 65 >>", {},
       {{-2, 1.0f}}, {}, 2},
      {"oblique name", "<< /Subtype /Type1 /BaseFont /Helvetica-OBLIQUE /FirstChar 65 /LastChar 65 >>", {},
       {{-2, 1.0f}}, {}, 2},
      {"bold name", "<< /Subtype /Type1 /BaseFont /Foo-Bold /FirstChar 65 /LastChar 65 >>", {}, {}, {-2}, 1},
      {"missing width", "<< /Subtype /Type1 /FirstChar 65 /LastChar 65 /FontDescriptor 12 0 R >>",
       {{12, "<< /Type /FontDescriptor /MissingWidth 333 >>"}}, {{-1, 0.333f}, {65, 0.667f}}, {}, 2},
      {"missing width 0", "<< /Subtype /Type1 /FirstChar 65 /LastChar 65 /FontDescriptor << /MissingWidth 0 >> >>",
       {}, {}, {-1}, 1},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidthMap, UnreadableFontGetsHelveticaWidths) {
  auto doc = font_document({{"F1", 40}}, {});
  // Object 40 is not supplied, so the font cannot be read, yet F1 still gets a map; at() would
  // throw if it had none.
  const TolWidthMap map = *get_page_font_width_map(*doc, 0).at("F1");
  EXPECT_EQ(map.size(), 256u);
  EXPECT_FLOAT_EQ(map.at(65), 0.667f);
  EXPECT_FLOAT_EQ(map.at(200), 0.333f);  // StandardEncoding dieresis
  EXPECT_FLOAT_EQ(map.at(1), 0.278f);  // no glyph: the space's width
}

// Type3 widths are multiplied by the first /FontMatrix entry instead of being divided by 1000. 600
// times 0.001 gives 0.6 and 500 times 0.002 gives 1.0, and a missing or unreadable matrix leaves
// the raw number. Each size counts key -1.
TEST(WidthMap, Type3Fonts) {
  const Case cases[] = {
      {"scaled by the matrix",
       "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 /LastChar 65 /Widths [600] >>", {},
       {{65, 0.6f}, {-1, 0.0f}}, {}, 2},
      {"no matrix", "<< /Subtype /Type3 /FirstChar 65 /LastChar 65 /Widths [600] >>", {}, {{65, 600.0f}, {-1, 0.0f}},
       {}, 2},
      // The range rules of every simple font.
      {"no first char: from code 0", "<< /Subtype /Type3 /Widths [100 200] >>", {}, {{0, 100.0f}, {1, 200.0f}},
       {2}, 3},
      {"last above 255", "<< /Subtype /Type3 /FirstChar 10 /LastChar 300 /Widths [7 8] >>", {},
       {{10, 7.0f}, {11, 8.0f}}, {0, 12}, 3},
      {"last below the array's end", "<< /Subtype /Type3 /FirstChar 65 /LastChar 65 /Widths [7 8] >>", {},
       {{65, 7.0f}}, {66}, 2},
      {"zero and negative kept", "<< /Subtype /Type3 /FirstChar 1 /LastChar 2 /Widths [0 -5] >>", {},
       {{1, 0.0f}, {2, -5.0f}}, {}, 3},
      {"matrix by reference", "<< /Subtype /Type3 /FontMatrix 12 0 R /FirstChar 65 /LastChar 65 /Widths [500] >>",
       {{12, "[0.002 0 0 0.002 0 0]"}}, {{65, 1.0f}}, {}, 2},
      {"unreadable matrix", "<< /Subtype /Type3 /FontMatrix [x] /FirstChar 65 /LastChar 65 /Widths [500] >>", {},
       {{65, 500.0f}}, {}, 2},
      {"no italic marker", "<< /Subtype /Type3 /BaseFont /Foo-Italic /FirstChar 65 /LastChar 65 /Widths [1] >>", {},
       {}, {-2}, 2},
  };
  for (const Case& c : cases) check(c);
}

// Every CID case here has key -1, which is /DW over 1000 or 1.0 without /DW, and sizes count it.
// [1 [500 600] 10 20 300] stores two list CIDs plus eleven range CIDs. In [1 5 100 3 [700]] the
// later list sets CID 3 to 0.7 over the range's 0.1.
TEST(WidthMap, CidFonts) {
  // In the GBK case the keys are codes, not CIDs: none of 814, 853 or 7716 is a key. The size
  // counts 95 one-byte codes and 94 two-byte codes that reach the listed CIDs.
  const Case cases[] = {
      {"no /DW", kType0, descendant(""), {{-1, 1.0f}}, {}, 1},
      // A CID that /W leaves out takes /DW whatever it is, as every viewer
      // places it.
      {"/DW 0", kType0, descendant("/DW 0"), {{-1, 0.0f}}, {}, 1},
      {"/DW 500", kType0, descendant("/DW 500"), {{-1, 0.5f}}, {}, 1},
      {"list and range", kType0, descendant("/W [1 [500 600] 10 20 300]"),
       {{1, 0.5f}, {2, 0.6f}, {10, 0.3f}, {20, 0.3f}}, {3, 9, 21}, 1 + 2 + 11},
      {"range written backwards", kType0, descendant("/W [20 10 300]"), {{10, 0.3f}, {20, 0.3f}}, {9, 21}, 1 + 11},
      {"negative width kept", kType0, descendant("/W [5 [-100]]"), {{5, -0.1f}}, {}, 2},
      {"later entry wins", kType0, descendant("/W [1 5 100 3 [700]]"), {{3, 0.7f}, {4, 0.1f}}, {}, 6},
      {"/W by reference", kType0, [] {
         // Adds object 12 so that /W can point to it by reference; the lambda runs at once to
         // build the case's objects.
         auto o = descendant("/W 12 0 R");
         o[12] = "[7 [250]]";
         return o;
       }(),
       {{7, 0.25f}}, {}, 2},
      {"/W2 before /W", kType0, descendant("/W2 [1 [-1000 500 880]] /W [1 [250]]"), {{1, 0.25f}}, {}, 2},
      {"/DW2 before /DW", kType0, descendant("/DW2 [880 -1000] /DW 500"), {{-1, 0.5f}}, {}, 1},
      {"references and names skipped", kType0, descendant("/W [1 [500 /x 600]]"), {{1, 0.5f}, {2, 0.6f}}, {}, 3},
      {"unterminated list", kType0, descendant("/W [1 [500 600"), {{-1, 1.0f}}, {}, 1},
      {"missing width without descendant",
       "<< /Subtype /Type0 /Encoding /Identity-H /FontDescriptor << /MissingWidth 400 >> >>", {}, {{-1, 0.4f}}, {},
       1},
      {"/DW 0 is not replaced by the missing width", "<< /Subtype /Type0 /DescendantFonts [11 0 R] >>",
       {{11, "<< /DW 0 /FontDescriptor << /MissingWidth 400 >> >>"}}, {{-1, 0.0f}}, {}, 1},
      // /DescendantFonts holding the CIDFont dictionary itself, or a
      // reference to it, or to an array of either.
      {"descendant written inline",
       "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype /CIDFontType2 /DW 500 "
       "/W [1 [250]] >>] >>",
       {}, {{-1, 0.5f}, {1, 0.25f}}, {}, 2},
      {"descendant as the value", "<< /Subtype /Type0 /DescendantFonts << /DW 500 /W [1 [250]] >> >>", {},
       {{-1, 0.5f}, {1, 0.25f}}, {}, 2},
      {"descendant by a single reference", "<< /Subtype /Type0 /DescendantFonts 11 0 R >>",
       descendant("/DW 500 /W [1 [250]]"), {{-1, 0.5f}, {1, 0.25f}}, {}, 2},
      {"array object holding the descendant inline", "<< /Subtype /Type0 /DescendantFonts 12 0 R >>",
       {{12, "[<< /DW 500 /W [1 [250]] >>]"}}, {{-1, 0.5f}, {1, 0.25f}}, {}, 2},
      {"array object holding a reference", "<< /Subtype /Type0 /DescendantFonts 12 0 R >>",
       [] {
         auto o = descendant("/DW 500 /W [1 [250]]");
         o[12] = "[11 0 R]";
         return o;
       }(),
       {{-1, 0.5f}, {1, 0.25f}}, {}, 2},
      {"Identity-H without /Subtype", "<< /Encoding /Identity-H /DescendantFonts [11 0 R] >>", descendant("/DW 250"),
       {{-1, 0.25f}}, {}, 1},
      {"no italic marker for CID fonts", "<< /Subtype /Type0 /BaseFont /Foo-Italic /DescendantFonts [11 0 R] >>",
       descendant(""), {}, {-2}, 1},
      // Under a predefined CMap the codes are not the CIDs: widths go by code.
      {"GBK codes through their CIDs", "<< /Subtype /Type0 /Encoding /GBK-EUC-H /DescendantFonts [11 0 R] >>",
       descendant("/DW 1000 /W [7716 [250] 814 907 500]"),
       {{0x20, 0.25f}, {0x48, 0.5f}, {0x7E, 0.5f}, {-1, 1.0f}}, {814, 853, 7716, 0xD6D0, 0xA3C8},
       1 + 95 + 94},  // one-byte ASCII, and 94 two-byte codes on the same CIDs
  };
  for (const Case& c : cases) check(c);
}

TEST(WidthMap, VerticalMetricsUnderAPredefinedCMapGoByCode) {
  auto doc = font_document({{"F1", 10}},
                           {{10, "<< /Subtype /Type0 /Encoding /90ms-RKSJ-V /DescendantFonts [11 0 R] >>"},
                            {11, "<< /Subtype /CIDFontType0 /W2 [3284 [-1000 500 880]] >>"}});
  // 90ms-RKSJ-V maps 0x93FA (the kanji for "day") to CID 3284.
  ASSERT_EQ(predefined_cmap("90ms-RKSJ-V")->cids->at(0x93FA), std::vector<int>{3284});
  // The W2 map is keyed by code under a predefined CMap too: 0x93FA holds CID 3284's metrics, and
  // 3284 itself is not a key.
  const PageFontW2Map w2 = get_page_font_w2_map(*doc, 0);
  ASSERT_TRUE(w2.contains("F1"));
  EXPECT_FLOAT_EQ(w2.at("F1")->at(0x93FA).w1y, -1.0f);
  EXPECT_FALSE(w2.at("F1")->contains(3284));
}

// Hostile ranges and numbers: bounded work, no negative keys, no overflow.
TEST(WidthMap, HostileValues) {
  // A range is capped at 65536 CIDs whichever way round it is written and however many digits its
  // end has. 2147483600 to 2147483647 stores all 48 CIDs up to the int maximum without wrapping.
  // Negative CIDs are dropped: -5 to 2 keeps 0 to 2, and the list from -2 gives its third width to
  // CID 0, leaving key -1 at the default. A list stops at the int maximum, so two of three widths
  // from 2147483646 are kept.
  const Case cases[] = {
      {"huge range", kType0, descendant("/W [0 2147483647 1]"), {{0, 0.001f}, {65535, 0.001f}}, {65536},
       1 + 65536},
      {"huge reversed range", kType0, descendant("/W [2147483647 0 1]"), {{65535, 0.001f}}, {65536}, 1 + 65536},
      {"range of absurd digits", kType0, descendant("/W [0 999999999999999999999999999999 1]"),
       {{65535, 0.001f}}, {65536}, 1 + 65536},
      {"range near the int limit", kType0, descendant("/W [2147483600 2147483647 1]"), {{2147483647, 0.001f}}, {},
       1 + 48},
      {"negative range start", kType0, descendant("/W [-5 2 1]"), {{-1, 1.0f}, {0, 0.001f}, {2, 0.001f}}, {-2},
       1 + 3},
      {"negative list start", kType0, descendant("/W [-2 [9000 8000 700]]"), {{-1, 1.0f}, {0, 0.7f}}, {-2}, 2},
      {"list past the int limit", kType0, descendant("/W [2147483646 [1000 2000 3000]]"),
       {{2147483646, 1.0f}, {2147483647, 2.0f}}, {}, 3},
      {"infinite and NaN widths", kType0,
       descendant("/W [1 [" + std::string(400, '9') + " 500] 3 4 0." + std::string(400, '9') + "] /DW 1e999"),
       {{-1, 1.0f}, {2, 0.5f}}, {1, 3, 4}, 2},
      {"absurd /FirstChar and /LastChar", "<< /Subtype /Type1 /FirstChar 0 /LastChar 99999999999 /Widths [500 600] >>",
       {}, {{0, 0.5f}, {1, 0.6f}, {-1, 0.0f}}, {2, 65, 256}, 3},
      {"/FirstChar below the int range",
       "<< /Subtype /Type1 /FirstChar -99999999999 /LastChar 5 /Widths [500] >>", {}, {{-1, 0.0f}}, {0}, 1},
      {"infinite /Widths entry", "<< /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /LastChar 66 /Widths [1e400 700] >>",
       {}, {{66, 0.7f}, {-1, 0.0f}}, {65}, 2},
      {"huge /MissingWidth", "<< /Subtype /Type1 /FirstChar 65 /LastChar 65 /FontDescriptor << /MissingWidth 1e300 >> >>",
       {}, {{65, 0.667f}}, {}, 2},
      {"Type3 width overflow", "<< /Subtype /Type3 /FontMatrix [1e30 0 0 1 0 0] /FirstChar 0 /LastChar 1 /Widths [1e30 2] >>",
       {}, {{1, 2e30f}}, {0}, 2},
  };
  // check's finiteness test is what would catch a stored infinite /W entry, infinite /DW, infinite
  // /Widths entry or a Type3 width that overflows through its matrix; 2 times 1e30 fits in a float
  // and is kept.
  for (const Case& c : cases) check(c);
}

// One budget for the whole /W array: codes stored across every range and
// list, and tokens read.
TEST(WidthMap, OneBudgetPerArray) {
  // ranges is blocks of 65536 codes from 0 until past kMaxWidthArrayCodes. list is codes + 10
  // widths from CID 0, ten more than fit. brackets is kMaxWidthArrayElements / 2 empty lists,
  // exactly the token budget.
  const std::int64_t codes = limits::kMaxWidthArrayCodes;
  std::string ranges;
  for (std::int64_t first = 0; first <= codes; first += 65536)
    ranges += std::to_string(first) + " " + std::to_string(first + 65535) + " 1 ";
  std::string list;
  for (std::int64_t k = 0; k < codes + 10; ++k) list += "2 ";
  std::string brackets;  // empty lists: two tokens each, no code
  for (std::size_t k = 0; k < limits::kMaxWidthArrayElements / 2; ++k) brackets += "[]";
  // Once the list has spent the code budget, the range 5 5 3 is not applied and CID 5 keeps the
  // list's 0.002. Dropping 20 characters removes ten empty lists, so 20 tokens, which leaves room
  // to read 7 [500].
  const Case cases[] = {
      {"ranges past the budget", kType0, descendant("/W [" + ranges + "]"),
       {{0, 0.001f}, {static_cast<int>(codes - 1), 0.001f}}, {static_cast<int>(codes)}, static_cast<int>(1 + codes)},
      {"a list past the budget", kType0, descendant("/W [0 [" + list + "]]"),
       {{static_cast<int>(codes - 1), 0.002f}}, {static_cast<int>(codes)}, static_cast<int>(1 + codes)},
      {"rewrites spend it too", kType0, descendant("/W [0 [" + list + "] 5 5 3]"), {{5, 0.002f}}, {}, -1},
      {"tokens past the budget", kType0, descendant("/W [" + brackets + " 7 [500]]"), {{-1, 1.0f}}, {7}, 1},
      {"tokens within the budget", kType0, descendant("/W [" + brackets.substr(20) + " 7 [500]]"), {{7, 0.5f}}, {},
       2},
  };
  for (const Case& c : cases) check(c);
}

TEST(WidthMap, SharedAcrossNamesAndPages) {
  // F1 and F2 name one font object, so both names share one map pointer. A second call returns
  // that pointer again, the cache holds one entry, and pages that do not exist give an empty map.
  auto doc = font_document({{"F1", 10}, {"F2", 10}}, {{10, "<< /Subtype /Type1 /BaseFont /Helvetica >>"}});
  const PageFontWidthMap first = get_page_font_width_map(*doc, 0);
  const PageFontWidthMap again = get_page_font_width_map(*doc, 0);
  ASSERT_TRUE(first.contains("F1"));
  EXPECT_EQ(first.at("F1"), first.at("F2"));
  EXPECT_EQ(first.at("F1"), again.at("F1"));
  EXPECT_EQ(font_caches(*doc).font_width_cache.size(), 1u);
  EXPECT_TRUE(get_page_font_width_map(*doc, -1).empty());
  EXPECT_TRUE(get_page_font_width_map(*doc, 1).empty());
}

// An embedded program gives the widths of a font without /Widths; with
// /Widths, a code outside it takes /MissingWidth, not the program's advance.
TEST(WidthMap, EmbeddedProgramGivesTheWidthsOfAFontWithoutWidths) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  // A missing font file fails the test rather than skipping it.
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  const std::map<int, std::string> objects = {{11, "<< /Type /FontDescriptor /FontFile2 12 0 R /MissingWidth 250 >>"},
                                              {12, stream_object(ttf, "", true)}};
  // Without /Widths, each code takes the embedded TrueType program's advance for its glyph. -1
  // takes /MissingWidth 250 and -2 comes from Oblique in the base name.
  const TolWidthMap program = widths_of(
      "<< /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans-Oblique /FontDescriptor 11 0 R >>", objects);
  FreeTypeReference ref(ttf);
  // The reference is FreeType: the glyph index FreeType finds for the code is passed to the
  // reference face's advance.
  auto advance = [&](int code) { return ref.advance(FT_Get_Char_Index(ref.face(), static_cast<FT_ULong>(code))); };
  EXPECT_FLOAT_EQ(program.at(65), advance(65));
  EXPECT_FLOAT_EQ(program.at(97), advance(97));
  EXPECT_FLOAT_EQ(program.at(32), advance(32));
  EXPECT_FLOAT_EQ(program.at(0xE9), advance(0xE9));
  EXPECT_FLOAT_EQ(program.at(-1), 0.25f);
  EXPECT_FLOAT_EQ(program.at(-2), 1.0f);

  const TolWidthMap widths = widths_of(
      "<< /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans-Oblique /FirstChar 65 /LastChar 67 /Widths [100 0 300] "
      "/FontDescriptor 11 0 R >>",
      objects);
  EXPECT_FLOAT_EQ(widths.at(65), 0.1f);
  EXPECT_FLOAT_EQ(widths.at(66), 0.0f) << "a zero /Widths entry is a zero advance";
  EXPECT_FLOAT_EQ(widths.at(67), 0.3f);
  // With /Widths the program is not consulted for widths, so codes outside 65 to 67 are absent and
  // fall back on -1.
  EXPECT_FALSE(widths.contains(97));
  EXPECT_FALSE(widths.contains(32));
  EXPECT_FLOAT_EQ(widths.at(-1), 0.25f);
  EXPECT_FLOAT_EQ(widths.at(-2), 1.0f);
}

// Under an embedded encoding CMap widths go by code through the CMap's CIDs:
// ranges of any width (four-byte codes over two billion codes), a later
// entry over an earlier one, notdef entries under CID entries (at CID 0's
// width), and a usecmap base under the CMap's own entries.
TEST(WidthMap, EmbeddedCMapCodesThroughTheirCids) {
  const std::string font = "<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>";
  // Builds one case's objects: the descendant with /DW 1000 and the given /W, and object 12 as the
  // encoding CMap stream.
  const auto with_cmap = [&](const std::string& cmap, const std::string& w) {
    std::map<int, std::string> objects = descendant("/DW 1000 /W " + w);
    objects[12] = stream_object(cmap, "/Type /CMap");
    return objects;
  };
  // In the wide-ranges case, 0x41 falls in the range from CID 0 and reaches CID 65 (0.5), and
  // 0xE000 starts a range at CID 55296 (0.3). The four-byte range starts 0x10000 on CID 63488, so
  // 0x10001 reaches 63489 (0.7) and 0x10000 + 2147000000 - 63488 reaches CID 2147000000 (0.9).
  // 0xD800 lies in no range, and 0xF801, which is 63489, reaches a CID with no width. The size is
  // four codes plus -1.
  const Case cases[] = {
      {"wide ranges",
       font,
       with_cmap("3 begincidrange <0000> <D7FF> 0 <E000> <FFFF> 55296 <00010000> <7FFFFFFF> 63488 endcidrange",
                 "[65 [500] 55296 [300] 63489 [700] 2147000000 [900]]"),
       {{0x41, 0.5f}, {0xE000, 0.3f}, {0x10001, 0.7f}, {0x10000 + 2147000000 - 63488, 0.9f}, {-1, 1.0f}},
       {0xD800, 0xF801, 63489},
       5},
      {"later entry over an earlier one",
       font,
       with_cmap("1 begincidrange <0010> <0020> 100 endcidrange 1 begincidchar <0015> 500 endcidchar",
                 "[104 [400] 105 [450] 500 [900] 107 [600]]"),
       {{0x14, 0.4f}, {0x15, 0.9f}, {0x17, 0.6f}},
       {0x16},
       4},
      {"notdef under CID entries",
       font,
       with_cmap("1 beginnotdefrange <0000> <00FF> 5 endnotdefrange 1 begincidchar <0041> 9 endcidchar",
                 "[0 [111] 5 [555] 9 [999]]"),
       {{0x41, 0.999f}, {0x42, 0.111f}, {0xFF, 0.111f}},
       {0x100},
       1 + 256},
      {"usecmap base under own entries",
       font,
       with_cmap("/UniJIS-UCS2-H usecmap 1 begincidchar <4E00> 7 endcidchar", "[7 [250] 1200 [800]]"),
       {{0x4E00, 0.25f}},
       {},
       -1},
  };
  // In the later-entry case begincidchar sends 0x15 to CID 500 (0.9) instead of range CID 105, and
  // 0x16's CID 106 has no width. In the notdef case all codes 0 to 255 are keyed, with 0x42 at CID
  // 0's 0.111 rather than CID 5's 0.555, and only 0x41 takes CID 9.
  for (const Case& c : cases) check(c);
}
