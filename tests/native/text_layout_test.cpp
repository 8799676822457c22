#include "insert_text/text_layout.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"
#include "insertion_fonts.h"

using namespace Tolvane;
using tolvane_test::FontFolder;

namespace {

using CodePoints = std::vector<std::uint32_t>;

// A pool loaded from the given fonts, held for the test with both locks.
class LayoutTest : public ::testing::Test {
 protected:
  void load(std::initializer_list<std::pair<const char*, const char*>> fonts) {
    for (const auto& [font, file] : fonts)
      if (!folder_.add(font, file)) FAIL() << "system font missing (tools/setup.sh installs it): " << font;
    ASSERT_TRUE(LoadFontPool(folder_.text()));
  }

  std::vector<LayoutLine> layout(const std::string& text, float max_width = 1e9f, float size = 10) {
    shaped_ = ShapeText(text, PlainFontResolver{task_});
    return BreakLines(shaped_, size, max_width);
  }

  // The code points of the text each glyph of the last layout stands for, in
  // line order.
  std::vector<CodePoints> glyph_texts(const LayoutLine& line) const {
    std::vector<CodePoints> out;
    for (const LineGlyph& g : line.glyphs)
      out.emplace_back(shaped_.code_points.begin() + g.text_begin, shaped_.code_points.begin() + g.text_end);
    return out;
  }

  static std::uint32_t glyph_of(FontSlot& slot, std::uint32_t c) { return FT_Get_Char_Index(slot.face, c); }

  std::lock_guard<std::mutex> insert_lock_{InsertTextMutex};
  std::lock_guard<std::mutex> shaping_lock_{ShapingMutex};
  FontFolder folder_;
  TolInsertTextTask task_;
  ShapedText shaped_;
};

TEST(TextDecoding, ControlsAndRunsOfMarks) {
  EXPECT_EQ(PrepareTaskText("a\tb\x01\x1F\r\nc\x7F"), "a b\nc\x7F");
  // 30 marks pass; the 31st starts after a U+034F, and so on.
  const std::string acute = "\xCC\x81";
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += acute;
  std::vector<std::size_t> cuts;
  EXPECT_EQ(CapNonStarterRuns("a" + thirty, &cuts), "a" + thirty);
  EXPECT_TRUE(cuts.empty());
  const std::string capped = CapNonStarterRuns("a" + thirty + thirty + acute + "b" + thirty, &cuts);
  EXPECT_EQ(capped, "a" + thirty + "\xCD\x8F" + thirty + "\xCD\x8F" + acute + "b" + thirty);
  EXPECT_EQ(cuts, (std::vector<std::size_t>{61 + 2, 61 + 2 + 60 + 2}));
  // Bytes that are no UTF-8, and a sequence cut by the end, pass as they are.
  EXPECT_EQ(CapNonStarterRuns("\xFF" + thirty + acute + "\xE2\x82"), "\xFF" + thirty + "\xCD\x8F" + acute + "\xE2\x82");
}

TEST(TextDecoding, Utf8AndTypography) {
  const struct {
    std::string text;
    CodePoints want;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"\x80" "a\xBF\xF8\xFF" "b", {'a', 'b'}},  // stray continuation and invalid lead bytes skipped
      {"a\xC3(", {'a', 0xE8}},                    // continuation bytes are not checked
      {"a\xE2\x82", {'a'}},                       // cut by the end: decoding stops
      {"\xC0\x80\xED\xA0\x80", {0, 0xD800}},      // overlong and surrogate forms pass through
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.want) << c.text;

  CodePoints text = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0xFF08, 0xFF09, 0xFF10, 0xFF11, 0xFF19,
                     0xFF1A, 0xFF1B, 'x'};
  NormalizeTypography(text);
  EXPECT_EQ(text, (CodePoints{'-', '-', '\'', '\'', '"', '"', '.', '.', '.', '(', ')', '0', '1', '9', ':', 0xFF1B, 'x'}));
}

TEST_F(LayoutTest, LineFeedsAndOneLine) {
  load({{"DejaVuSans", "a.ttf"}});
  EXPECT_TRUE(layout("").empty());
  auto lines = layout("a\nb");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].glyphs.size(), 1u);
  EXPECT_EQ(lines[1].glyphs.size(), 1u);
  lines = layout("a\n\nb");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].glyphs.empty());
  EXPECT_EQ(lines[1].width, 0.0f);
  lines = layout("the quick brown fox jumps over the lazy dog");
  ASSERT_EQ(lines.size(), 1u);
  float sum = 0;
  for (const LineGlyph& g : lines[0].glyphs) sum += g.x_advance;
  EXPECT_FLOAT_EQ(lines[0].width, sum);
  EXPECT_EQ(*lines[0].glyphs[0].resource_name, GetFontPool().pools[0][0][0].resource_name);
}

TEST_F(LayoutTest, BreaksAfterSpacesAndInsideLongWords) {
  load({{"DejaVuSans", "a.ttf"}});
  const float o = layout("o")[0].width;
  const float space = layout(" ")[0].width;
  ASSERT_GT(o, 0);

  // No space: broken between glyphs; a glyph wider than the line still
  // starts one.
  auto lines = layout("ooooo", 2.5f * o);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].glyphs.size(), 2u);
  EXPECT_EQ(lines[2].glyphs.size(), 1u);
  lines = layout("oo", o / 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].glyphs.size(), 1u);
}

// A line breaks at the spaces between words and drops them from both lines:
// no line starts or ends with a break space, and no width counts one, also
// when the break falls exactly at a word's end. Spaces that begin a text or
// a line after a line feed stay.
TEST_F(LayoutTest, BreaksDropTheSpaces) {
  load({{"DejaVuSans", "a.ttf"}});
  FontSlot& font = GetFontPool().pools[0][0][0];
  const float o = layout("o")[0].width;
  const float space = layout(" ")[0].width;
  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // four letters
  const std::string olam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";    // four letters
  const float hebrew = layout(shalom)[0].width;
  const float second = layout(olam)[0].width;
  ASSERT_GT(o, 0);
  ASSERT_GT(space, 0);
  const struct {
    const char* what;
    std::string text;
    float max_width;
    std::vector<std::size_t> glyphs;  // per line
    std::vector<float> widths;
  } cases[] = {
      {"overflow after a space", "oo oo", 3.5f * o, {2, 2}, {2 * o, 2 * o}},
      {"a word ends exactly at the edge", "oo oo", 2 * o, {2, 2}, {2 * o, 2 * o}},
      {"the space itself overflows", "oo o", 2 * o + space / 2, {2, 1}, {2 * o, o}},
      {"two spaces between the words", "oo  oo", 2 * o, {2, 2}, {2 * o, 2 * o}},
      {"three words, breaks at each", "oo oo oo", 2 * o + space / 2, {2, 2, 2}, {2 * o, 2 * o, 2 * o}},
      {"two words a line", "o o o o", 3 * o + space, {3, 3}, {2 * o + space, 2 * o + space}},
      {"leading spaces stay", "  oo", 1e9f, {4}, {2 * space + 2 * o}},
      {"after a line feed too", "o\n oo oo", 3 * o + space, {1, 3, 2}, {o, space + 2 * o, 2 * o}},
      {"right to left, exactly at the word's end", shalom + " " + olam, hebrew, {4, 4}, {hebrew, second}},
      {"right to left, overflow after the space", shalom + " " + olam, hebrew + space / 2, {4, 4}, {hebrew, second}},
  };
  const std::uint32_t space_glyph = glyph_of(font, ' ');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LayoutLine> lines = layout(c.text, c.max_width);
    ASSERT_EQ(lines.size(), c.glyphs.size());
    const bool wrapped_only = lines.size() > 1 && c.text.find('\n') == std::string::npos;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].glyphs.size(), c.glyphs[k]) << k;
      EXPECT_NEAR(lines[k].width, c.widths[k], 1e-4) << k;
      if (!wrapped_only) continue;
      EXPECT_NE(lines[k].glyphs.front().glyph_id, space_glyph) << k;
      EXPECT_NE(lines[k].glyphs.back().glyph_id, space_glyph) << k;
    }
  }
}

TEST_F(LayoutTest, RightToLeftInVisualOrder) {
  load({{"DejaVuSans", "a.ttf"}});
  FontSlot& font = GetFontPool().pools[0][0][0];
  const CodePoints hebrew = {0x05E9, 0x05DC, 0x05D5, 0x05DD};  // shin lamed vav final-mem
  std::string word = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  auto lines = layout(word);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].glyphs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[0].glyphs[i].glyph_id, glyph_of(font, hebrew[3 - i])) << i;

  lines = layout("abc " + word + " def");
  ASSERT_EQ(lines.size(), 1u);
  const auto& g = lines[0].glyphs;
  ASSERT_EQ(g.size(), 12u);
  EXPECT_EQ(g[0].glyph_id, glyph_of(font, 'a'));
  EXPECT_EQ(g[3].glyph_id, glyph_of(font, ' '));
  EXPECT_EQ(g[4].glyph_id, glyph_of(font, hebrew[3]));
  EXPECT_EQ(g[7].glyph_id, glyph_of(font, hebrew[0]));  // first letter rightmost
  EXPECT_EQ(g[8].glyph_id, glyph_of(font, ' '));
  EXPECT_EQ(g[11].glyph_id, glyph_of(font, 'f'));
}

TEST_F(LayoutTest, GlyphTextOfLigaturesAndMarks) {
  load({{"DejaVuSans", "a.ttf"}});
  // A ligature at the end of the text keeps all of its cluster.
  auto lines = layout("stuff");
  ASSERT_EQ(lines.size(), 1u);
  auto texts = glyph_texts(lines[0]);
  ASSERT_EQ(texts.size(), 4u) << "the font has no ff ligature";
  EXPECT_EQ(texts.back(), (CodePoints{'f', 'f'}));
  EXPECT_EQ(texts[0], CodePoints{'s'});

  lines = layout("fi");
  texts = glyph_texts(lines[0]);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], (CodePoints{'f', 'i'}));

  // A mark shaped apart from its base: the base carries the cluster, the
  // mark nothing.
  lines = layout("a\xCC\x8A\xCC\xA3");  // a, ring above, dot below
  texts = glyph_texts(lines[0]);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], (CodePoints{'a', 0x030A, 0x0323}));
  for (std::size_t k = 1; k < texts.size(); ++k) EXPECT_TRUE(texts[k].empty()) << k;

  // Arabic with marks: lam alef is one glyph for two code points; a mark
  // shaped apart from its base gives the cluster's text to one glyph only.
  const std::string arabic = "\xD8\xA8\xD9\x8E\xD9\x84\xD8\xA7 \xD9\x83\xD9\x90\xD8\xAA\xD8\xA7\xD8\xA8\xD9\x8C";
  const CodePoints code_points = DecodeUtf8(arabic);
  lines = layout(arabic);
  ASSERT_EQ(lines.size(), 1u);
  CodePoints all;
  for (const CodePoints& t : glyph_texts(lines[0])) all.insert(all.end(), t.begin(), t.end());
  for (const std::uint32_t c : code_points)
    EXPECT_EQ(std::count(all.begin(), all.end(), c), std::count(code_points.begin(), code_points.end(), c))
        << std::hex << c;
  bool lam_alef = false;
  for (const CodePoints& t : glyph_texts(lines[0])) lam_alef |= t == CodePoints{0x0644, 0x0627};
  EXPECT_TRUE(lam_alef);
}

TEST_F(LayoutTest, ClustersStayOnOneLine) {
  load({{"DejaVuSans", "a.ttf"}});
  const float o = layout("o")[0].width;
  // A base and its marks are one cluster: never split, even when it is
  // wider than the line.
  const auto lines = layout("o\xCC\x81\xCC\xA3o\xCC\x81", o / 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const LayoutLine& line : lines) {
    ASSERT_FALSE(line.glyphs.empty());
    for (const LineGlyph& g : line.glyphs) EXPECT_EQ(g.cluster, line.glyphs[0].cluster);
  }
}

// A mark the font lacks stays in its base's font run when the two compose
// into a letter the font has: the shaper draws that letter.
TEST_F(LayoutTest, DecomposedTextKeepsItsMarksWithTheirBase) {
  load({{"NimbusSans-Regular", "a.otf"}, {"DejaVuSans", "b.ttf"}});
  FontSlot& nimbus = GetFontPool().pools[0][0][0];
  ASSERT_FALSE(nimbus.Covers(0x0301));
  task_.font_family = "Nimbus Sans";
  const auto lines = layout("e\xCC\x81l\xC3\xA8");  // e + acute, l, e grave
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::uint32_t> glyphs;
  for (const LineGlyph& g : lines[0].glyphs) {
    EXPECT_EQ(g.font, &nimbus);
    glyphs.push_back(g.glyph_id);
  }
  EXPECT_EQ(glyphs, (std::vector<std::uint32_t>{glyph_of(nimbus, 0xE9), glyph_of(nimbus, 'l'), glyph_of(nimbus, 0xE8)}));
  EXPECT_EQ(glyph_texts(lines[0])[0], (CodePoints{'e', 0x0301}));
}

TEST_F(LayoutTest, FontRunsFollowCoverageAndRecordingResolverMarksFonts) {
  load({{"NimbusSans-Regular", "a.otf"}, {"DejaVuSans", "b.ttf"}});
  FontSlot& nimbus = GetFontPool().pools[0][0][0];
  FontSlot& dejavu = GetFontPool().pools[0][0][1];
  ASSERT_EQ(nimbus.name_key, "nimbussans");
  task_.font_family = "Nimbus Sans";
  const auto lines = LayoutText("ab \xD7\x90\xD7\x91 cd", RecordingFontResolver{task_}, 10, 1e9f);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<const FontSlot*> fonts;
  for (const LineGlyph& g : lines[0].glyphs) fonts.push_back(g.font);
  EXPECT_EQ(fonts, (std::vector<const FontSlot*>{&nimbus, &nimbus, &nimbus, &dejavu, &dejavu, &nimbus, &nimbus,
                                                 &nimbus}));
  EXPECT_TRUE(nimbus.used);
  EXPECT_TRUE(dejavu.used);
}

}  // namespace
