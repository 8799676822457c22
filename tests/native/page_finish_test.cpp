// Page finishing and plain text: boxes, right-to-left lines in reading order
// (marks and ligature parts kept with their letter, numbers in their digit
// order) and the text of a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extract.h"
#include "extractor_replay.h"

namespace {

using tolvane_test::json;
using tolvane_test::page_json;
using tolvane_test::page_layout;
using tolvane_test::replay_page;
using TolExtract::TextBlock;
using TolExtract::TextChar;
using TolExtract::TextLine;
using TolExtract::TolPage;
using TolExtract::TolTextExtractor;

std::string text_of(const char* calls) { return TolTextExtractor::get_text(replay_page(calls)); }

std::vector<int> levels(const TextLine& line) {
  std::vector<int> out;
  for (const TextChar& ch : line.chars) out.push_back(ch.bidi);
  return out;
}

TEST(PageFinish, EmptyPageAndImageOnlyPage) {
  const TolPage empty = replay_page("[]");
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_EQ(TolTextExtractor::get_text(empty), "");
  const TolPage image = replay_page(R"([{"op":"image","bbox":[10,20,30,40],"data":"00ff","width":2,"height":1}])");
  ASSERT_EQ(image.blocks.size(), 1u);
  EXPECT_EQ(image.blocks[0].type, 1);
  EXPECT_FLOAT_EQ(image.blocks[0].bbox.x1, 30);
  EXPECT_EQ(TolTextExtractor::get_text(image), "");
}

TEST(PageFinish, LineAndBlockBoxes) {
  const TolPage page = replay_page(R"([{"op":"text","text":"abc","x":100,"y":700},
                                       {"op":"text","text":"de","x":90,"y":686,"ascender":1,"descender":-0.5}])");
  ASSERT_EQ(page_layout(page), "abc | de");
  const TolExtract::Rect first = page.blocks[0].lines[0].bbox;
  EXPECT_FLOAT_EQ(first.x0, 100);
  EXPECT_FLOAT_EQ(first.y0, 697.6f);
  EXPECT_FLOAT_EQ(first.x1, 118);
  EXPECT_FLOAT_EQ(first.y1, 709.6f);
  const TolExtract::Rect second = page.blocks[0].lines[1].bbox;
  EXPECT_FLOAT_EQ(second.x0, 90);
  EXPECT_FLOAT_EQ(second.y0, 680);
  EXPECT_FLOAT_EQ(second.x1, 102);
  EXPECT_FLOAT_EQ(second.y1, 698);
  const TolExtract::Rect block = page.blocks[0].bbox;
  EXPECT_FLOAT_EQ(block.x0, 90);
  EXPECT_FLOAT_EQ(block.y0, 680);
  EXPECT_FLOAT_EQ(block.x1, 118);
  EXPECT_FLOAT_EQ(block.y1, 709.6f);
}

TEST(PageFinish, BidiLevelsAfterReordering) {
  // Hebrew drawn right to left in logical order.
  const TolPage hebrew = replay_page(R"([{"op":"text","text":"שלום","draw":"rtl","x":200,"y":700}])");
  EXPECT_EQ(TolTextExtractor::get_text(hebrew), "שלום");
  EXPECT_EQ(levels(hebrew.blocks[0].lines[0]), (std::vector<int>{1, 1, 1, 1}));
  // A Latin word, a space and a Hebrew word drawn in visual order.
  const TolPage mixed = replay_page(R"([{"op":"text","text":"abc םולש","x":100,"y":700}])");
  EXPECT_EQ(TolTextExtractor::get_text(mixed), "abc שלום");
  EXPECT_EQ(levels(mixed.blocks[0].lines[0]), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Digits inside Hebrew take level 2.
  const TolPage number = replay_page(R"([{"op":"text","text":"2024 תנש","x":100,"y":700}])");
  EXPECT_EQ(TolTextExtractor::get_text(number), "שנת 2024");
  EXPECT_EQ(levels(number.blocks[0].lines[0]), (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(PageFinish, RunsDrawnLeftToRightWithoutRightToLeftLetters) {
  // Neutrals after right-to-left text keep its flag: the first is mode 1,
  // the rest mode 3, and only the mode-3 run turns round.
  const TolPage page = replay_page(R"([{"op":"text","text":"!?.","rtl":1,"x":100,"y":700}])");
  EXPECT_EQ(page_layout(page), "!.?");
  EXPECT_EQ(levels(page.blocks[0].lines[0]), (std::vector<int>{1, 3, 3}));
}

// Right-to-left text as producers draw it: in logical order from right to
// left, or in visual order from left to right with each mark drawn before or
// after its letter at the letter's place, with harakat, niqqud, lam-alef and
// numbers. get_text gives the text in logical order.
TEST(PageFinish, RightToLeftFixtures) {
  struct Case {
    const char* name;
    const char* calls;
    const char* text;
  } cases[] = {
      {"Hebrew with niqqud, logical", R"([{"op":"text","text":"שָׁלוֹם","draw":"rtl","x":200,"y":700}])",
       "שָׁלוֹם"},
      {"Hebrew with niqqud, visual",
       R"([{"op":"char","c":"ם","x":100,"y":700},{"op":"char","c":"ו","x":106,"y":700},
           {"op":"char","c":"\u05B9","x":106,"y":700,"advance":0},{"op":"char","c":"ל","x":112,"y":700},
           {"op":"char","c":"\u05B8","x":118,"y":700,"advance":0},{"op":"char","c":"\u05C1","x":118,"y":700,"advance":0},
           {"op":"char","c":"ש","x":118,"y":700}])",
       "שָׁלוֹם"},
      {"Hebrew with niqqud, two words",
       R"([{"op":"text","text":"בְּרֵאשִׁית בָּרָא","draw":"rtl","x":300,"y":700}])", "בְּרֵאשִׁית בָּרָא"},
      {"Arabic with harakat, logical", R"([{"op":"text","text":"كَتَبَ","draw":"rtl","x":200,"y":700}])",
       "كَتَبَ"},
      {"Arabic with harakat, visual",
       R"([{"op":"char","c":"\u064E","x":100,"y":700,"advance":0},{"op":"char","c":"ب","x":100,"y":700},
           {"op":"char","c":"ت","x":106,"y":700},{"op":"char","c":"\u064E","x":106,"y":700,"advance":0},
           {"op":"char","c":"ك","x":112,"y":700},{"op":"char","c":"\u064E","x":112,"y":700,"advance":0}])",
       "كَتَبَ"},
      {"Arabic with shadda and fatha", R"([{"op":"text","text":"مُحَمَّد","draw":"rtl","x":200,"y":700}])",
       "مُحَمَّد"},
      // Presentation forms in visual order: meem, lam-alef, initial seen.
      {"lam-alef ligature", R"([{"op":"text","text":"\uFEE1\uFEFB\uFEB3","x":100,"y":700}])", "سلام"},
      // One glyph whose code maps to lam and alef.
      {"lam-alef glyph of two code points", R"([{"op":"text","glyphs":["م","لا","س"],"x":100,"y":700}])",
       "سلام"},
      {"lam-alef, logical", R"([{"op":"text","glyphs":["س","لا","م"],"draw":"rtl","x":200,"y":700}])", "سلام"},
      // One glyph whose code maps to vav and holam: the mark stays with its
      // glyph, not with the letter drawn next to it.
      {"vav-holam glyph of two code points, visual", R"([{"op":"text","glyphs":["ם","וֹ","ל","ש"],"x":100,"y":700}])",
       "שלוֹם"},
      {"vav-holam glyph of two code points, logical",
       R"([{"op":"text","glyphs":["ש","ל","וֹ","ם"],"draw":"rtl","x":200,"y":700}])", "שלוֹם"},
      {"Arabic-Indic number", R"([{"op":"text","text":"١٢٣","x":100,"y":700}])", "١٢٣"},
      {"Arabic-Indic decimal", R"([{"op":"text","text":"١٢٫٥","x":100,"y":700}])", "١٢٫٥"},
      {"Arabic word and number", R"([{"op":"text","text":"١٢ ةحفص","x":100,"y":700}])", "صفحة ١٢"},
      {"Latin and Arabic-Indic number", R"([{"op":"text","text":"Page ٤٥","x":100,"y":700}])", "Page ٤٥"},
  };
  for (const Case& c : cases) {
    const TolPage page = replay_page(c.calls);
    EXPECT_EQ(TolTextExtractor::get_text(page), c.text) << c.name << "\n" << page_json(page).dump();
  }
}

TEST(PageFinish, UndefinedPositionsSortLast) {
  // A letter whose bottom is undefined (its matrix has a NaN column) sorts
  // after the others; nothing is lost.
  const TolPage page = replay_page(R"([{"op":"text","text":"אב","draw":"rtl","x":200,"y":700},
                                       {"op":"char","c":"ג","matrix":[12,0,null,12,188,700]}])");
  std::string text = TolTextExtractor::get_text(page);
  EXPECT_EQ(tolvane_test::code_points(text).size(), 3u) << text;
}

TEST(PageFinish, PlainText) {
  struct Case {
    const char* name;
    const char* calls;
    const char* text;
  } cases[] = {
      {"two lines", R"([{"op":"text","text":"ab","x":100,"y":700},{"op":"text","text":"cd","x":100,"y":685.6}])",
       "ab\ncd"},
      {"blocks around an image",
       R"([{"op":"text","text":"A","x":100,"y":700},{"op":"image","data":"00","width":1,"height":1},
           {"op":"text","text":"B","x":100,"y":685.6}])",
       "A\n\nB"},
      {"paragraph and line separators", R"([{"op":"text","text":"a\u2029b\u2028c","x":100,"y":700}])",
       "a\nb\nc"},
      {"beyond Unicode", R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":1114112,"x":106,"y":700}])",
       "a"},
      {"nul", R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":0,"x":106,"y":700}])", "a"},
      {"a joined hyphen", R"([{"op":"text","text":"co-","x":100,"y":700},
                              {"op":"text","text":"op","x":100,"y":685.6}])",
       "coop"},
      {"a dash at a line end", R"([{"op":"text","text":"co\u2010","x":100,"y":700},
                                   {"op":"text","text":"op","x":100,"y":685.6}])",
       "co\u2010\nop"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.calls), c.text) << c.name;
}

TEST(PageFinish, DashOfALastLineStaysWhateverItsMark) {
  // A page whose later lines were removed after finishing: the marked line
  // is now the last of its block and joins nothing.
  TolPage page;
  TextBlock block;
  TextLine line;
  line.hyphen_end = 1;
  for (int c : {'a', 'b', '-'}) {
    TextChar ch;
    ch.c = c;
    line.chars.push_back(ch);
  }
  block.lines.push_back(line);
  page.blocks.push_back(block);
  EXPECT_EQ(TolTextExtractor::get_text(page), "ab-");
}

TEST(PageFinish, RecordedCallsReplayToTheSamePage) {
  tolvane_test::RecordingExtractor recorder;
  tolvane_test::replay(json::parse(R"([{"op":"begin","width":612,"height":792},{"op":"hint"},
                                       {"op":"text","text":"ab\uFB01 שלום","x":100,"y":700},
                                       {"op":"image","bbox":[1,2,3,4],"data":"00ff00","smask":"80",
                                        "width":1,"height":1,"decode":[0,1]},
                                       {"op":"char","c":"z","matrix":[12,0,0,12,null,700]}])"),
                       recorder);
  const TolPage first = recorder.finish_page();
  const TolPage again = replay_page(recorder.calls());
  EXPECT_EQ(page_json(again).dump(), page_json(first).dump());
  EXPECT_EQ(page_layout(first), "abfi םולש || [image 1x1*] || z");
  EXPECT_FLOAT_EQ(again.width, 612);
}

}  // namespace
