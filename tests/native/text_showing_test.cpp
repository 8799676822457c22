// Text showing through a recording extractor: codes cut by codespace ranges,
// code points cleaned, widths and spacing, vertical writing, the bidi flag,
// /ActualText matching and decoding, and the clip test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pdf_builder.h"
#include "recording_extractor.h"

using namespace TolExtract;
using namespace tolvane_test;
using tolvane_test::PdfBuilder;

namespace {

TolUnicodeMapPtr unicode_map(TolUnicodeMap map) { return std::make_shared<const TolUnicodeMap>(std::move(map)); }

TolCodeSpaceListPtr ranges(TolCodeSpaceList list) { return std::make_shared<const TolCodeSpaceList>(std::move(list)); }

// A font F with the given tables, shown at size 10 from (100, 700).
Recording show(const std::string& string_operand, const ContentResources& res) {
  return run_page("BT /F 10 Tf 100 700 Td " + string_operand + " Tj ET", res);
}

std::vector<int> code_points(const Recording& r) {
  std::vector<int> out;
  for (const ReportedChar& ch : r.chars) out.push_back(ch.c);
  return out;
}

TEST(TextShowing, CodesSplitByCodespace) {
  struct Case {
    std::string label;
    int bytes_per_code;
    TolCodeSpaceList ranges;  // empty: none
    std::string string_operand;
    std::vector<int> codes;
  } cases[] = {
      {"two-byte range", 2, {{2, 0x0000, 0xFFFF}}, "<00410042>", {0x41, 0x42}},
      {"odd byte left", 2, {{2, 0x0000, 0xFFFF}}, "<004100>", {0x41, 0x00}},
      {"mixed widths", 2, {{2, 0x8140, 0x9FFC}, {1, 0x00, 0x80}}, "<418140>", {0x41, 0x8140}},
      {"no range holds the bytes", 2, {{2, 0x8140, 0x9FFC}}, "<4142>", {0x41, 0x42}},
      {"overlapping ranges", 2, {{2, 0x0000, 0x10FF}, {2, 0x0800, 0x30FF}}, "<2000>", {0x2000}},
      {"no ranges", 2, {}, "<304230>", {0x3042, 0x30}},
      // Four bytes at most, in unsigned arithmetic.
      {"bytes per code past four", 9, {}, "<00004E2D41>", {0x4E2D, 0x41}},
      {"four-byte codes", 4, {{4, 0x00000000, 0xFFFFFFFF}}, "<0001F600>", {0x1F600}},
      {"ranges of five bytes", 4, {{5, 0, 0xFFFFFFFF}, {1, 0, 0xFF}}, "<4142>", {0x41, 0x42}},
  };
  for (const Case& c : cases) {
    ContentResources res;
    res.code_bytes["F"] = c.bytes_per_code;
    if (!c.ranges.empty()) res.codespace["F"] = ranges(c.ranges);
    const Recording r = show(c.string_operand, res);
    // Unmapped codes show their own value; code 0 is no character.
    std::vector<int> expected;
    for (int code : c.codes) expected.push_back(code == 0 ? 0xFFFD : code);
    EXPECT_EQ(code_points(r), expected) << c.label;
  }
}

TEST(TextShowing, CodePointsCleaned) {
  struct Case {
    std::string label;
    std::vector<int> entry;  // ToUnicode entry of code 0x01; empty: none
    std::vector<int> reported;
  } cases[] = {
      {"tab", {0x09}, {0x20}},
      {"line feed", {0x0A}, {0x20}},
      // An unusable entry leaves the code's own value; a control there reads
      // U+FFFD.
      {"control", {0x01}, {0xFFFD}},
      {"control among letters", {0x41, 0x1F}, {0xFFFD}},
      {"C1 control", {0x93}, {0x201C}},
      {"undefined C1 control", {0x81}, {0xFFFD}},
      {"delete", {0x7F}, {0xFFFD}},
      {"surrogate", {0xD800}, {0xFFFD}},
      {"surrogate among letters", {0x41, 0xDC00, 0x42}, {0x41, 0x42}},
      {"beyond Unicode", {0x110000}, {0xFFFD}},
      {"ligature", {0x66, 0x69}, {0x66, 0x69}},
      {"empty entry: no text", {}, {}},
  };
  for (const Case& c : cases) {
    ContentResources res;
    res.unicode["F"] = unicode_map({{1, c.entry}});
    EXPECT_EQ(code_points(show("<01>", res)), c.reported) << c.label;
    // Shown again, the code reads the same from what was kept of it.
    std::vector<int> twice = c.reported;
    twice.insert(twice.end(), c.reported.begin(), c.reported.end());
    EXPECT_EQ(code_points(show("<0101>", res)), twice) << c.label;
  }
  // What is kept of a code goes with its font's map.
  ContentResources fonts;
  fonts.unicode["F"] = unicode_map({{1, {0x41}}});
  fonts.unicode["G"] = unicode_map({{1, {0x66, 0x69}}});
  EXPECT_EQ(code_points(run_page("BT /F 10 Tf <01> Tj /G 10 Tf <01> Tj /F 10 Tf <0101> Tj ET", fonts)),
            (std::vector<int>{0x41, 0x66, 0x69, 0x41, 0x41}));
  // Unmapped codes that are no character come out as U+FFFD.
  ContentResources two_bytes;
  two_bytes.code_bytes["F"] = 2;
  EXPECT_EQ(code_points(show("<D800DFFF0000FFFE>", two_bytes)), (std::vector<int>{0xFFFD, 0xFFFD, 0xFFFD, 0xFFFE}));
  ContentResources four_bytes;
  four_bytes.code_bytes["F"] = 4;
  EXPECT_EQ(code_points(show("<00110000FFFFFFFF>", four_bytes)), (std::vector<int>{0xFFFD, 0xFFFD}));
}

// A multi-byte font whose Unicode map is empty and which has no codespace
// ranges names an encoding CMap that no table describes: its codes show as
// U+FFFD, never as characters of their own value.
TEST(TextShowing, CodesOfAnUnknownEncodingCMap) {
  const TolUnicodeMapPtr empty = unicode_map({});
  struct Case {
    std::string label;
    bool empty_map;
    int bytes_per_code;
    TolCodeSpaceList ranges;
    std::vector<int> reported;
  } cases[] = {
      {"unknown CMap", true, 2, {}, {0xFFFD, 0xFFFD, 0xFFFD}},
      // The Identity ranges make the codes CIDs: their own values, as for a
      // font with no map.
      {"empty map under Identity ranges", true, 2, {{2, 0, 0xFFFF}}, {0x4865, 0x6C6C, 0x6F}},
      {"no map", false, 2, {}, {0x4865, 0x6C6C, 0x6F}},
      {"empty map of a simple font", true, 1, {}, {0x48, 0x65, 0x6C, 0x6C, 0x6F}},
  };
  for (const Case& c : cases) {
    ContentResources res;
    if (c.empty_map) res.unicode["F"] = empty;
    res.code_bytes["F"] = c.bytes_per_code;
    if (!c.ranges.empty()) res.codespace["F"] = ranges(c.ranges);
    EXPECT_EQ(code_points(show("(Hello)", res)), c.reported) << c.label;
  }
  // A replacement text takes the place of the unknown glyphs.
  ContentResources res;
  res.unicode["F"] = empty;
  res.code_bytes["F"] = 2;
  EXPECT_EQ(run_page("BT /F 10 Tf 100 700 Td /Span << /ActualText (Hi) >> BDC <48656C6C> Tj EMC ET", res).text(),
            U"Hi");
}

// The same from a document: a Type0 font whose /Encoding names no known CMap.
TEST(TextShowing, DocumentFontOnAnUnknownCMap) {
  for (const std::string encoding : {"/Unknown-CMap-H", "/GBK-EUC-H"}) {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    b.add(4, stream_object("BT /F1 12 Tf 72 700 Td (Hello World) Tj ET"));
    b.add(5, "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding " + encoding +
                 " /DescendantFonts [6 0 R] >>");
    b.add(6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /SimSun "
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /DW 1000 >>");
    const auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
    const std::u32string text = interpret_page(*doc, 0).text();
    if (encoding == "/GBK-EUC-H")
      EXPECT_EQ(text.substr(0, 5), U"Hello");  // the space is CID 1 of the collection
    else
      EXPECT_EQ(text, std::u32string(6, U'\uFFFD'));  // two bytes a code
  }
}

TEST(TextShowing, FurtherCodePointsOfAGlyph) {
  ContentResources res;
  res.unicode["F"] = unicode_map({{1, {0x66, 0x69}}});
  const Recording r = show("<0101>", res);
  ASSERT_EQ(r.chars.size(), 4u);
  EXPECT_TRUE(r.chars[0].first_of_glyph);
  EXPECT_FALSE(r.chars[1].first_of_glyph);
  EXPECT_FLOAT_EQ(r.chars[1].advance, 0.0f);
  EXPECT_EQ(r.chars[1].matrix, r.chars[0].matrix);
  EXPECT_FLOAT_EQ(r.chars[2].matrix[4], 105.5f);
}

TEST(TextShowing, WidthsAndSpacing) {
  struct Case {
    std::string label;
    std::string state;  // operators after Tf
    int bytes_per_code;
    std::string string_operand;
    TolWidthMap widths;  // empty: no width map
    float advance;       // reported for the first glyph
    float next_x;        // where the second glyph starts
  } cases[] = {
      // No width map: 0.33 for a space; Tm moves by (0.33 * 10 + 1 + 2) * 0.5.
      {"space spacing", "1 Tc 2 Tw 50 Tz", 1, "( A)", {}, 0.63f, 103.15f},
      {"letter spacing", "1 Tc 2 Tw 50 Tz", 1, "(AA)", {}, 0.65f, 103.25f},
      // Word spacing goes to the one-byte code 32 only.
      {"two-byte space", "2 Tw", 2, "<00200041>", {}, 0.33f, 103.3f},
      {"three-byte space", "2 Tw", 3, "<000020000041>", {}, 0.33f, 103.3f},
      {"width map", "", 1, "(AB)", {{65, 0.6f}}, 0.6f, 106},
      {"default width", "", 1, "(BA)", {{65, 0.6f}, {-1, 0.4f}}, 0.4f, 104},
      {"space in a map without it", "", 1, "( A)", {{65, 0.6f}}, 0.33f, 103.3f},
      {"negative width", "", 1, "(AB)", {{65, -0.5f}}, -0.5f, 95},
      // Size 0: the plain width, and the text moves by Tc and Tw only.
      {"size zero", "/F 0 Tf 1 Tc 2 Tw", 1, "( A)", {}, 0.33f, 103},
      // A code beyond the int range is in no map: its key does not fall on
      // the default width or the italic mark.
      {"code beyond int", "", 4, "<FFFFFFFE00000041>", {{-1, 0.5f}, {-2, 1.0f}}, 0.5f, 105},
  };
  for (const Case& c : cases) {
    ContentResources res;
    res.code_bytes["F"] = c.bytes_per_code;
    if (!c.widths.empty()) res.widths["F"] = std::make_shared<const TolWidthMap>(c.widths);
    const Recording r = run_page("BT /F 10 Tf " + c.state + " 100 700 Td " + c.string_operand + " Tj ET", res);
    ASSERT_EQ(r.chars.size(), 2u) << c.label;
    EXPECT_NEAR(r.chars[0].advance, c.advance, 1e-5) << c.label;
    EXPECT_NEAR(r.chars[1].matrix[4], c.next_x, 1e-4) << c.label;
  }
}

TEST(TextShowing, VerticalWriting) {
  ContentResources res;
  TolFontVerticalMetrics metrics;
  metrics.wmode = 1;
  res.metrics["F"] = metrics;
  res.widths["F"] = std::make_shared<const TolWidthMap>(TolWidthMap{{-1, 1.0f}});
  const Recording r = run_page("BT /F 10 Tf 1 Tc 5 Tw 2 Ts 100 700 Td ( A) Tj ET", res);
  ASSERT_EQ(r.chars.size(), 2u);
  // Origin moved by -vx * size along x and by Ts - vy * size along y.
  EXPECT_NEAR(r.chars[0].matrix[4], 95, 1e-4);
  EXPECT_NEAR(r.chars[0].matrix[5], 700 + 2 - 8.8, 1e-4);
  EXPECT_EQ(r.chars[0].wmode, 1);
  // The text moves down by 10 - Tc, with no word spacing for the space.
  EXPECT_NEAR(r.chars[1].matrix[5], 700 - 9 + 2 - 8.8, 1e-4);
  EXPECT_NEAR(r.chars[0].advance, -0.9f, 1e-6);

  res.w2["F"] = std::make_shared<const TolW2Map>(TolW2Map{{65, {-0.5f, 0.25f, 0.5f}}, {-1, {-2.0f, 0, 0}}});
  const Recording w2 = run_page("BT /F 10 Tf 100 700 Td (AB) Tj ET", res);
  ASSERT_EQ(w2.chars.size(), 2u);
  EXPECT_NEAR(w2.chars[0].matrix[4], 97.5f, 1e-4);
  EXPECT_NEAR(w2.chars[0].matrix[5], 695, 1e-4);
  EXPECT_NEAR(w2.chars[1].matrix[5], 695, 1e-4);  // 700 - 5, at the entry under key -1
}

TEST(TextShowing, BidiFlag) {
  ContentResources res;
  res.unicode["F"] = unicode_map({{1, {0x05D0}}, {2, {0x20}}, {3, {0x41}}, {4, {0x0661}}, {5, {0x2C}}});
  const auto rtl = [&](const std::string& content) {
    std::vector<int> out;
    for (const ReportedChar& ch : run_page("BT /F 10 Tf 100 700 Td " + content + " ET", res).chars)
      out.push_back(ch.rtl);
    return out;
  };
  EXPECT_EQ(rtl("<0102030502> Tj"), (std::vector<int>{1, 1, 0, 0, 0}));
  EXPECT_EQ(rtl("<04> Tj <05> Tj"), (std::vector<int>{1, 1}));
  EXPECT_EQ(rtl("<01> Tj ET BT <02> Tj"), (std::vector<int>{1, 0}));
  EXPECT_EQ(rtl("<01> Tj q <03> Tj Q <02> Tj"), (std::vector<int>{1, 0, 1}));
}

TEST(TextShowing, ActualTextMatchedGlyphByGlyph) {
  ContentResources res;
  res.unicode["F"] = unicode_map({{1, {0x66}}, {2, {0xFB01}}, {3, {0x78}}});
  const Recording r =
      run_page("BT /F 10 Tf 100 700 Td /Span << /ActualText <FEFF0066006600690078> >> BDC <010203> Tj EMC ET", res);
  ASSERT_EQ(r.text(), U"ffix");
  EXPECT_TRUE(r.chars[0].first_of_glyph);
  EXPECT_TRUE(r.chars[1].first_of_glyph);
  EXPECT_FLOAT_EQ(r.chars[1].matrix[4], 105.5f);  // the ligature glyph's place
  EXPECT_FALSE(r.chars[2].first_of_glyph);
  EXPECT_FLOAT_EQ(r.chars[2].advance, 0.0f);
  EXPECT_FLOAT_EQ(r.chars[2].matrix[4], 111.0f);  // the end of that glyph
  EXPECT_TRUE(r.chars[3].first_of_glyph);
  EXPECT_FLOAT_EQ(r.chars[3].matrix[4], 111.0f);

  // Only glyph code points are matched: the second code point of a glyph is
  // not reported while a replacement is pending.
  res.unicode["F"] = unicode_map({{1, {0x66, 0x69}}});
  EXPECT_EQ(run_page("BT /F 10 Tf 100 700 Td /S << /ActualText (f) >> BDC <01> Tj EMC ET", res).text(), U"f");
  // Glyphs outside the clip take no replacement code point.
  res.unicode["F"] = unicode_map({});
  EXPECT_EQ(run_page("BT /F 10 Tf -10 700 Td /S << /ActualText (xyz) >> BDC (abcd) Tj EMC ET", res).text(), U"xyz");
  // Suffix matched with no middle glyph left: the rest at the place of the
  // glyph it comes before, not at the page's origin.
  const Recording suffix = run_page("BT /F 10 Tf 100 700 Td /S << /ActualText (xyb) >> BDC (b) Tj EMC ET", res);
  ASSERT_EQ(suffix.text(), U"xyb");
  EXPECT_TRUE(suffix.chars[0].first_of_glyph);
  EXPECT_FALSE(suffix.chars[1].first_of_glyph);
  EXPECT_EQ(suffix.chars[0].matrix, (std::array<float, 6>{10, 0, 0, 10, 100, 700}));
  EXPECT_TRUE(suffix.chars[2].first_of_glyph);
}

TEST(TextShowing, ActualTextSpansSeveralStrings) {
  // A producer's marked sequence over glyphs drawn one string each, in
  // visual order: a mark before its letter, a ligature of two letters. The
  // text comes in its own order, each code point at the glyph that holds it.
  ContentResources res;
  res.unicode["F"] = unicode_map({{1, {0x650}}, {2, {0x625}}, {3, {0x644, 0x627}}, {4, {0xFEFB}}});
  const Recording reordered = run_page(
      "BT /F 10 Tf 100 700 Td /S << /ActualText <FEFF06250650> >> BDC <01> Tj 5 0 Td <02> Tj EMC ET", res);
  ASSERT_EQ(reordered.text(), U"\u0625\u0650");
  EXPECT_FLOAT_EQ(reordered.chars[0].matrix[4], 105.0f);  // the letter at its glyph
  EXPECT_FLOAT_EQ(reordered.chars[1].matrix[4], 100.0f);  // the mark at its glyph
  // A ligature glyph whose own code point differs: its first letter takes
  // the glyph, the second follows as its further code point.
  const Recording ligature =
      run_page("BT /F 10 Tf 100 700 Td /S << /ActualText <FEFF06440627> >> BDC <04> Tj EMC ET", res);
  ASSERT_EQ(ligature.text(), U"\u0644\u0627");
  EXPECT_TRUE(ligature.chars[0].first_of_glyph);
  EXPECT_FALSE(ligature.chars[1].first_of_glyph);
  EXPECT_FLOAT_EQ(ligature.chars[1].advance, 0.0f);
}

TEST(TextShowing, DecodeActualText) {
  auto dict = [](const std::string& raw) {
    ContentOperand op;
    op.kind = ContentOperand::kDictionary;
    op.raw = raw;
    return op;
  };
  ContentOperand name;
  name.name = "Span";
  struct Case {
    std::string label;
    std::vector<ContentOperand> operands;
    std::vector<std::uint32_t> text;
  } cases[] = {
      {"lang first", {name, dict("<< /Lang (en) /ActualText <FEFFFB03> >>")}, {0xFB03}},
      {"surrogate pair", {name, dict("<</ActualText<FEFFD83DDE00>>>")}, {0x1F600}},
      {"little endian", {name, dict("<< /ActualText <FFFE4100420000> >>")}, {0x41, 0x42}},
      {"marker only", {name, dict("<< /ActualText <FEFF> >>")}, {}},
      {"three bytes", {name, dict("<< /ActualText <FEFF41> >>")}, {}},
      {"lone surrogates", {name, dict("<< /ActualText <FEFFD800 0041 DC00> >>")}, {0x41}},
      {"high surrogate at the end", {name, dict("<< /ActualText <FEFF0041D83D> >>")}, {0x41}},
      {"line separators", {name, dict("<< /ActualText <FEFF20282029> >>")}, {0x0A, 0x0A}},
      {"bytes through WinAnsi", {name, dict("<< /ActualText (a\\223\\000\\201) >>")}, {0x61, 0x201C, 0x2022}},
      {"nested values skipped", {name, dict("<< /A << /ActualText (no) >> /B [1 (x)] /C true /ActualText (y) >>")},
       {0x79}},
      {"not a string", {name, dict("<< /ActualText /Name >>")}, {}},
      {"topmost with text wins", {dict("<< /ActualText (a) >>"), dict("<< /ActualText () >>")}, {0x61}},
      {"no dictionary", {name}, {}},
      {"not a dictionary", {name, dict("[ /ActualText (a) ]")}, {}},
      {"cut short", {name, dict("<< /ActualText")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_actual_text(c.operands), c.text) << c.label;
}

TEST(TextShowing, GlyphOutsideClip) {
  const Rect clip{100, 100, 200, 200};
  struct Case {
    std::string label;
    AffineMatrix m;
    int wmode;
    float advance;
    bool outside;
  } cases[] = {
      {"inside", {10, 0, 0, 10, 150, 150}, 0, 0.5f, false},
      {"left", {10, 0, 0, 10, 80, 150}, 0, 0.5f, true},
      {"reaching in from the left", {10, 0, 0, 10, 80, 150}, 0, 2.5f, false},
      {"touching the left edge", {10, 0, 0, 10, 90, 150}, 0, 1.0f, true},
      {"right", {10, 0, 0, 10, 200, 150}, 0, 0.5f, true},
      {"above", {10, 0, 0, 10, 150, 202}, 0, 0.5f, true},
      {"descender reaches in from above", {10, 0, 0, 10, 150, 201}, 0, 0.5f, false},
      {"below", {10, 0, 0, 10, 150, 92}, 0, 0.5f, true},
      {"rotated", {0, 10, -10, 0, 205, 150}, 0, 0.5f, false},
      {"vertical", {10, 0, 0, 10, 150, 95}, 1, -1.0f, true},
      {"vertical reaching in", {10, 0, 0, 10, 150, 95}, 1, 1.0f, false},
      {"degenerate", {0, 0, 0, 0, 0, 0}, 0, 1.0f, false},
      {"not a number", {NAN, 0, 0, 10, 0, 0}, 0, 1.0f, false},
      {"corners past the float range", {1e30f, 0, 0, 1e30f, 150, 150}, 0, 0.5f, false},
      {"endless advance", {10, 0, 0, 10, 150, 150}, 0, INFINITY, false},
      {"endless advance from the left", {10, 0, 0, 10, 80, 150}, 0, INFINITY, false},
      {"origin not a number", {10, 0, 0, 10, NAN, 150}, 0, 0.5f, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glyph_outside_clip(c.m, c.wmode, clip, c.advance, 0.8f, -0.2f), c.outside) << c.label;
  // One test for glyph after glyph, as text showing keeps it, answers as a
  // new one does whatever came before: in order, and back again.
  GlyphClipTest kept;
  for (const Case& c : cases) EXPECT_EQ(kept.outside(c.m, c.wmode, clip, c.advance, 0.8f, -0.2f), c.outside) << c.label;
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
    EXPECT_EQ(kept.outside(it->m, it->wmode, clip, it->advance, 0.8f, -0.2f), it->outside) << it->label;
  // Ascent and descent that are not usable take 0.8 and 0.2.
  EXPECT_FALSE(glyph_outside_clip({10, 0, 0, 10, 150, 201}, 0, clip, 0.5f, NAN, 0.5f));
  EXPECT_TRUE(glyph_outside_clip({10, 0, 0, 10, 150, 201}, 0, clip, 0.5f, 0.8f, -0.05f));
}

TEST(TextShowing, ResolveColorSpaceName) {
  TolColorSpaceMap spaces;
  spaces["CS0"] = device_color_space(color_kind::kCmyk);
  spaces["DeviceGray"] = device_color_space(color_kind::kCmyk);
  const TolColorSpacePtr current = device_color_space(color_kind::kLab);
  EXPECT_EQ(resolve_color_space_name(spaces, "CS0", current)->kind, color_kind::kCmyk);
  EXPECT_EQ(resolve_color_space_name(spaces, "DeviceGray", current)->kind, color_kind::kGray);
  EXPECT_EQ(resolve_color_space_name(spaces, "Pattern", current)->kind, color_kind::kPattern);
  EXPECT_EQ(resolve_color_space_name(spaces, "Missing", current), current);
}

}  // namespace
