// The text extractor over recorded call streams: character geometry, where a
// character lands (same line, synthetic space, new line, new block), fake
// bold, repeats, ligatures and presentation forms, hyphen marks and
// unusable numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "extract/cell_lists.h"
#include "extract/extract.h"
#include "extractor_replay.h"

namespace {

using tolvane_test::json;
using tolvane_test::page_json;
using tolvane_test::page_layout;
using tolvane_test::replay_page;
using TolExtract::TextChar;
using TolExtract::TolPage;
using TolExtract::TolTextExtractor;

std::string layout(const char* calls) { return page_layout(replay_page(calls)); }

// The blocks as the extractor holds them before finish_page.
std::vector<TolExtract::TextBlock> built(const std::string& calls) {
  TolTextExtractor extractor;
  tolvane_test::replay(json::parse(calls), extractor);
  return extractor.blocks();
}

// Origin and the four corners ul, ur, ll, lr, as x, y pairs.
std::vector<float> corners(const TextChar& ch) {
  const TolExtract::TextQuad& q = ch.quad;
  return {ch.origin.x, ch.origin.y, q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y};
}

void expect_floats(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "at " << i;
}

TEST(TextExtractor, GeometryOfACharacter) {
  const TolPage page = replay_page(R"([{"op":"char","c":"a","x":100,"y":700,"advance":0.5}])");
  ASSERT_EQ(page.blocks.size(), 1u);
  const TextChar& ch = page.blocks[0].lines[0].chars[0];
  EXPECT_EQ(ch.c, 'a');
  EXPECT_FLOAT_EQ(ch.size, 12);
  expect_floats(corners(ch), {100, 700, 100, 709.6f, 106, 709.6f, 100, 697.6f, 106, 697.6f});
  EXPECT_EQ(ch.synthetic, 0);
  const TolExtract::TextLine& line = page.blocks[0].lines[0];
  expect_floats({line.dir.x, line.dir.y}, {1, 0});
  expect_floats({line.bbox.x0, line.bbox.y0, line.bbox.x1, line.bbox.y1}, {100, 697.6f, 106, 709.6f});
}

TEST(TextExtractor, VerticalGeometry) {
  // Vertical writing: the advance (w1y) is negative; the glyph runs down the
  // page from one em above the matrix origin to it; its top is the matrix's
  // first column.
  const TolPage page =
      replay_page(R"([{"op":"char","c":"a","matrix":[12,0,0,12,100,700],"advance":-1,"wmode":1}])");
  expect_floats(corners(page.blocks[0].lines[0].chars[0]), {100, 712, 112, 712, 112, 700, 100, 712, 100, 700});
  EXPECT_EQ(page.blocks[0].lines[0].wmode, 1);
  EXPECT_FLOAT_EQ(page.blocks[0].lines[0].dir.y, -1);
}

TEST(TextExtractor, VerticalColumnsAreLines) {
  // Each glyph one em below the one before: one line; the next column, two
  // ems to the left, a new line of the block.
  json calls = json::array();
  for (int i = 0; i < 3; ++i)
    calls.push_back({{"op", "char"}, {"c", std::string(1, static_cast<char>('a' + i))},
                     {"matrix", {12, 0, 0, 12, 300, 700 - 12 * i}}, {"advance", -1}, {"wmode", 1}});
  for (int i = 0; i < 2; ++i)
    calls.push_back({{"op", "char"}, {"c", std::string(1, static_cast<char>('x' + i))},
                     {"matrix", {12, 0, 0, 12, 282, 700 - 12 * i}}, {"advance", -1}, {"wmode", 1}});
  EXPECT_EQ(page_layout(replay_page(calls)), "abc | xy");
}

TEST(TextExtractor, DegenerateMatrixTakesTheFontSizeThenOne) {
  struct Case {
    const char* calls;
    float size;
  } cases[] = {
      {R"([{"op":"char","c":"a","matrix":[0,0,0,0,100,700],"size":9}])", 9},
      {R"([{"op":"char","c":"a","matrix":[0,0,0,0,100,700],"size":0}])", 1},
      {R"([{"op":"char","c":"a","matrix":[null,0,0,12,100,700],"size":10}])", 10},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(replay_page(c.calls).blocks[0].lines[0].chars[0].size, c.size) << c.calls;
  // A zero advance column gives no direction: every such character stands
  // in a block of its own.
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","matrix":[0,0,0,12,100,700]},
                       {"op":"char","c":"b","matrix":[0,0,0,12,100,700]}])"),
            "a || b");
}

// "a" at (100, 700), size 12, advance 0.5 (it ends at x 106), then "b" at
// the given place.
TEST(TextExtractor, WhereTheNextCharacterLands) {
  struct Case {
    float x, y;
    const char* layout;
  } cases[] = {
      {106, 700, "ab"},          // touching
      {107.7f, 700, "ab"},       // along 0.14: touching
      {107.9f, 700, "a_b"},      // along 0.16: a word gap
      {109, 700, "a_b"},         // along 0.25
      {115.5f, 700, "a_b"},      // along 0.79
      {116, 700, "a | b"},       // along 0.83: too far for one line
      {101, 700, "ab"},          // along -0.42: a small step back
      {96, 700, "a | b"},        // along -0.83
      {106, 690.52f, "ab"},      // across 0.79: still the line
      {106, 690.35f, "a | b"},   // across 0.8: a line step
      {100, 685, "a | b"},       // across 1.25
      {100, 682, "a | b"},       // across 1.5
      {100, 681.9f, "a || b"},   // across 1.51: a new block
      {100, 680, "a || b"},      // across 1.67
  };
  for (const Case& c : cases) {
    json calls = json::parse(R"([{"op":"char","c":"a","x":100,"y":700}])");
    calls.push_back({{"op", "char"}, {"c", "b"}, {"x", c.x}, {"y", c.y}});
    EXPECT_EQ(page_layout(replay_page(calls)), c.layout) << c.x << " " << c.y;
  }
}

TEST(TextExtractor, SyntheticSpaceSpansTheGap) {
  const TolPage page = replay_page(R"([{"op":"char","c":"a","x":100,"y":700},
                                       {"op":"char","c":"b","x":109,"y":700,"color":255}])");
  const auto& chars = page.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 3u);
  const TextChar& gap = chars[1];
  EXPECT_EQ(gap.c, 32);
  EXPECT_EQ(gap.synthetic, 1);
  EXPECT_FLOAT_EQ(gap.origin.x, 106);
  EXPECT_FLOAT_EQ(gap.quad.ul.x, 106);
  EXPECT_FLOAT_EQ(gap.quad.ur.x, 109);
  EXPECT_FLOAT_EQ(gap.quad.ll.y, 697.6f);
  EXPECT_EQ(gap.color, 255u);  // takes the next character's style
}

TEST(TextExtractor, WordGaps) {
  struct Case {
    const char* first;
    float gap_em;
    const char* second;
    const char* layout;
  } cases[] = {
      {"ab", 0.2f, "cd", "ab_cd"},
      {"ab", 0.5f, "cd", "ab_cd"},
      {"ab", 0.1f, "cd", "abcd"},
      {"中文", 0.5f, "字", "中文字"},       // no spaces between Chinese or Japanese characters
      {"かな", 0.5f, "字", "かな字"},
      {"한국", 0.5f, "어", "한국_어"},      // Hangul words are spaced
      {"한국", 0.1f, "어", "한국어"},
      {"ab ", 0.5f, "cd", "ab cd"},         // a real space already
      {"αβ", 0.5f, "γ", "αβ_γ"},            // Greek is spaced
      {"ab—", 0.5f, "cd", "ab—_cd"},        // general punctuation is spaced
  };
  for (const Case& c : cases) {
    const float end = 100 + 6 * tolvane_test::code_points(c.first).size();
    json calls = json::array();
    calls.push_back({{"op", "text"}, {"text", c.first}, {"x", 100}, {"y", 700}});
    calls.push_back({{"op", "text"}, {"text", c.second}, {"x", end + 12 * c.gap_em}, {"y", 700}});
    EXPECT_EQ(page_layout(replay_page(calls)), c.layout) << c.first << " " << c.gap_em;
  }
}

TEST(TextExtractor, IndentedTextObjectStartsABlock) {
  struct Case {
    const char* first;
    bool hint;
    float x;
    const char* layout;
  } cases[] = {
      {"ab", false, 110, "ab | cd"},       // one text object
      {"ab", true, 110, "ab || cd"},       // BT, 10 units to the right
      {"ab", true, 100.4f, "ab | cd"},     // BT, not indented
      {"•ab", true, 110, "•ab | cd"},      // a list item continues
      {"*ab", true, 110, "*ab | cd"},
  };
  for (const Case& c : cases) {
    json calls = json::array();
    calls.push_back({{"op", "hint"}});
    calls.push_back({{"op", "text"}, {"text", c.first}, {"x", 100}, {"y", 700}});
    if (c.hint) calls.push_back({{"op", "hint"}});
    calls.push_back({{"op", "text"}, {"text", "cd"}, {"x", c.x}, {"y", 700 - 14.4}});  // 1.2 em down
    EXPECT_EQ(page_layout(replay_page(calls)), c.layout) << c.first << " " << c.x;
  }
}

TEST(TextExtractor, DirectionAndWritingModeChangesStartABlock) {
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700},
                       {"op":"char","c":"b","matrix":[12,0,0,12,106,700],"wmode":1}])"),
            "a || b");
  // Rotated a quarter turn.
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700},
                       {"op":"char","c":"b","matrix":[0,12,-12,0,106,700]}])"),
            "a || b");
  // A slight rotation (cosine above 0.999) stays on the line.
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700},
                       {"op":"char","c":"b","matrix":[11.995,0.36,-0.36,11.995,106,700]}])"),
            "ab");
}

TEST(TextExtractor, FakeBoldIsMerged) {
  const TolPage page = replay_page(R"([{"op":"text","text":"ab","x":100,"y":700},
                                       {"op":"text","text":"ab","x":100.5,"y":700.5,"color":16711680}])");
  EXPECT_EQ(page_layout(page), "ab");
  for (const TextChar& ch : page.blocks[0].lines[0].chars) {
    EXPECT_EQ(ch.bold, 1);
    EXPECT_EQ(ch.color, 0xFF0000u);
  }
  // Another font is another drawing, unless it repeats the last glyph.
  EXPECT_EQ(layout(R"([{"op":"text","text":"ab","x":100,"y":700},
                       {"op":"char","c":"a","x":100,"y":700,"font":"G"}])"),
            "ab | a");
  const TolPage repeat = replay_page(R"([{"op":"char","c":"a","x":100,"y":700},
                                         {"op":"char","c":"a","x":100.5,"y":700,"font":"G"}])");
  EXPECT_EQ(page_layout(repeat), "a");
  EXPECT_EQ(repeat.blocks[0].lines[0].chars[0].bold, 0);
  // 0.1 size apart on one axis is another glyph.
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"a","x":100,"y":701.2}])"), "aa");
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"a","x":100,"y":701.19}])"), "a");
}

TEST(TextExtractor, FontNamesAreHeldOncePerPage) {
  const TolPage page = replay_page(R"([{"op":"char","c":"a","x":100,"y":700,"font":"Alpha-Regular"},
                                       {"op":"char","c":"b","x":106,"y":700,"font":"Beta-Bold"},
                                       {"op":"char","c":"c","x":112,"y":700,"font":"Alpha-Regular"}])");
  const auto& chars = page.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].font, "Alpha-Regular");
  EXPECT_EQ(chars[1].font, "Beta-Bold");
  EXPECT_EQ(chars[2].font, "Alpha-Regular");
  EXPECT_EQ(&chars[0].font.str(), &chars[2].font.str());
}

TEST(TextExtractor, SpaceDrawnTwiceIsBoldOnlyBesideBoldText) {
  const TolPage plain = replay_page(R"([{"op":"text","text":"a b","x":100,"y":700},
                                        {"op":"char","c":" ","x":106,"y":700,"color":255}])");
  EXPECT_EQ(plain.blocks[0].lines[0].chars[1].bold, 0);
  EXPECT_EQ(plain.blocks[0].lines[0].chars[1].color, 255u);
  const TolPage beside = replay_page(R"([{"op":"text","text":"a b","x":100,"y":700},
                                         {"op":"char","c":"a","x":100,"y":700},
                                         {"op":"char","c":" ","x":106,"y":700}])");
  EXPECT_EQ(beside.blocks[0].lines[0].chars[1].bold, 1);
}

TEST(TextExtractor, MergedGlyphDropsItsFurtherCodePoints) {
  // "ffi" drawn twice as one glyph of three code points: the second
  // drawing's "f" and "i" go with it; a later glyph's continuation attaches
  // as usual.
  const TolPage page = replay_page(R"([{"op":"text","glyphs":["ffi"],"x":100,"y":700},
                                       {"op":"text","glyphs":["ffi"],"x":100,"y":700},
                                       {"op":"char","c":"x","x":106,"y":700},
                                       {"op":"char","c":"y","x":112,"y":700,"first":false}])");
  EXPECT_EQ(page_layout(page), "ffixy");
  EXPECT_EQ(page.blocks[0].lines[0].chars[4].attached, 2);
}

TEST(TextExtractor, ContinuationFirstOnAPageIsDropped) {
  EXPECT_EQ(layout(R"([{"op":"char","c":"a","x":100,"y":700,"first":false},
                       {"op":"char","c":"b","x":100,"y":700}])"),
            "b");
}

TEST(TextExtractor, LigaturesAndPresentationForms) {
  struct Case {
    const char* text;
    const char* layout;
  } cases[] = {
      {"\uFB00", "ff"}, {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"},
      {"\uFB05", "st"}, {"\uFB06", "st"},
      {"\uFE8E", "\u0627"},             // alef, final form
      {"\uFEFB", "\u0644\u0627"},       // lam-alef ligature
      {"\uFD3E", "\uFD3E"},             // no mapping: as it is
      {"\uFE70", " \u064B"},            // its space is not folded away
  };
  for (const Case& c : cases) {
    json calls = json::array({{{"op", "text"}, {"text", c.text}, {"x", 100}, {"y", 700}}});
    EXPECT_EQ(page_layout(replay_page(calls)), c.layout) << c.text;
  }
  // The first letter takes the glyph's advance, the others sit at its end.
  const auto chars = replay_page(R"([{"op":"char","c":64257,"x":100,"y":700}])").blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_FLOAT_EQ(chars[0].quad.ur.x, 106);
  EXPECT_FLOAT_EQ(chars[1].origin.x, 106);
  EXPECT_FLOAT_EQ(chars[1].quad.ur.x, 106);
  EXPECT_EQ(chars[1].attached, 2);
}

TEST(TextExtractor, WhiteSpaceVariantsAndLineBreaks) {
  EXPECT_EQ(layout(R"([{"op":"text","text":"a\tb\u00A0c\u3000d","x":100,"y":700}])"), "a b c d");
  EXPECT_EQ(layout(R"([{"op":"text","text":"a\r\nb","advances":[0.5,0,0,0.5],"x":100,"y":700}])"), "ab");
}

TEST(TextExtractor, MarksAttachToTheCharacterBefore) {
  // A combining acute drawn with its own advance sits at the end of "e".
  const TolPage page = replay_page(R"([{"op":"text","text":"e\u0301x","advances":[0.5,0.5,0.5],
                                        "x":100,"y":700}])");
  const auto& chars = page.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 4u);
  EXPECT_EQ(chars[1].attached, 1);
  EXPECT_FLOAT_EQ(chars[1].origin.x, 106);
  EXPECT_FLOAT_EQ(chars[1].quad.ur.x, 106);
  // The pen did not move: "x" at 112 is a word gap from "e".
  EXPECT_EQ(page_layout(page), "e\u0301_x");
}

TEST(TextExtractor, DirectionModesWhileBuilding) {
  // Logical order drawn right to left: mode 1 throughout.
  const auto logical = built(R"([{"op":"text","text":"שלום","draw":"rtl","x":200,"y":700}])")[0].lines[0].chars;
  ASSERT_EQ(logical.size(), 4u);
  for (const TolExtract::TextChar& ch : logical) EXPECT_EQ(ch.bidi, 1);
  // Visual order drawn left to right: mode 3 after the first letter.
  const auto visual = built(R"([{"op":"text","text":"םולש","x":100,"y":700}])")[0].lines[0].chars;
  ASSERT_EQ(visual.size(), 4u);
  EXPECT_EQ(visual[0].bidi, 1);
  for (std::size_t i = 1; i < visual.size(); ++i) EXPECT_EQ(visual[i].bidi, 3);
}

TEST(TextExtractor, RightToLeftWordGaps) {
  // Two Hebrew words drawn right to left, 0.5 em apart: a synthetic space
  // between them, in mode 1.
  const auto chars = built(R"([{"op":"text","text":"אב","draw":"rtl","x":200,"y":700},
                               {"op":"text","text":"גד","draw":"rtl","x":182,"y":700}])")[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 5u);
  EXPECT_EQ(chars[2].synthetic, 1);
  EXPECT_EQ(chars[2].bidi, 1);
}

TEST(TextExtractor, HyphenMarksOnlyJoinedLines) {
  struct Case {
    const char* calls;
    const char* text;  // get_text of the finished page
  } cases[] = {
      // The next line of the block continues the word.
      {R"([{"op":"text","text":"ex-","x":100,"y":700},{"op":"text","text":"ample","x":100,"y":685.6}])",
       "example"},
      {R"([{"op":"text","text":"ex\u00AD","x":100,"y":700},{"op":"text","text":"ample","x":100,"y":685.6}])",
       "example"},
      // Dashes, and hyphens before anything but a lower-case letter, stay
      // with their line break.
      {R"([{"op":"text","text":"ex\u2010","x":100,"y":700},{"op":"text","text":"ample","x":100,"y":685.6}])",
       "ex\u2010\nample"},
      {R"([{"op":"text","text":"is\u2014","x":100,"y":700},{"op":"text","text":"line 31","x":100,"y":685.6}])",
       "is\u2014\nline 31"},
      {R"([{"op":"text","text":"ex\u2013","x":100,"y":700},{"op":"text","text":"ample","x":100,"y":685.6}])",
       "ex\u2013\nample"},
      {R"([{"op":"text","text":"Object-","x":100,"y":700},{"op":"text","text":"Oriented","x":100,"y":685.6}])",
       "Object-\nOriented"},
      {R"([{"op":"text","text":"-2-","x":100,"y":700},{"op":"text","text":"Instructions","x":100,"y":685.6}])",
       "-2-\nInstructions"},
      {R"([{"op":"text","text":"page-","x":100,"y":700},{"op":"text","text":"2","x":100,"y":685.6}])",
       "page-\n2"},
      // A dash that ends its block or the page stays.
      {R"([{"op":"text","text":"- 5 -","x":100,"y":700}])", "- 5 -"},
      {R"([{"op":"text","text":"ex-","x":100,"y":700},{"op":"text","text":"ample","x":100,"y":600}])",
       "ex-\nample"},
      {R"([{"op":"text","text":"ex-","x":100,"y":700},{"op":"image","data":"00","width":1,"height":1},
           {"op":"text","text":"ample","x":100,"y":685.6}])",
       "ex-\n\nample"},
      // A dash inside a line is text.
      {R"([{"op":"text","text":"a-b","x":100,"y":700},{"op":"text","text":"c","x":100,"y":685.6}])", "a-b\nc"},
  };
  for (const Case& c : cases) {
    const TolPage page = replay_page(c.calls);
    EXPECT_EQ(TolTextExtractor::get_text(page), c.text) << c.calls << "\n" << page_json(page).dump();
  }
  // The mark is set when the next line starts, not at the end of the page.
  EXPECT_EQ(built(R"([{"op":"text","text":"ex-","x":100,"y":700},
                      {"op":"text","text":"ample","x":100,"y":685.6}])")[0]
                .lines[0]
                .hyphen_end,
            1);
  EXPECT_EQ(replay_page(R"([{"op":"text","text":"end-","x":100,"y":700}])").blocks[0].lines[0].hyphen_end, 0);
}

TEST(TextExtractor, SurrogatesBecomeReplacementCharacters) {
  const TolPage page = replay_page(R"([{"op":"char","c":55296,"x":100,"y":700},
                                       {"op":"char","c":57343,"x":106,"y":700}])");
  EXPECT_EQ(page.blocks[0].lines[0].chars[0].c, 0xFFFD);
  EXPECT_EQ(page.blocks[0].lines[0].chars[1].c, 0xFFFD);
  EXPECT_EQ(TolTextExtractor::get_text(page), "\uFFFD\uFFFD");
}

TEST(TextExtractor, UndefinedNumbersStartABlock) {
  // null stands for NaN in a matrix.
  struct Case {
    const char* calls;
    const char* layout;
  } cases[] = {
      {R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"b","matrix":[12,0,0,12,null,700]},
           {"op":"char","c":"c","x":106,"y":700}])",
       "a || b || c"},
      {R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"b","matrix":[12,0,0,12,106,null]}])",
       "a || b"},
      {R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"b","matrix":[12,null,0,12,106,700]}])",
       "a || b"},
      {R"([{"op":"char","c":"a","x":100,"y":700},{"op":"char","c":"b","x":106,"y":700,"advance":null}])",
       "ab"},
      {R"([{"op":"char","c":"a","x":100,"y":700,"advance":null},{"op":"char","c":"b","x":106,"y":700}])",
       "a || b"},
      {R"([{"op":"char","c":"a","matrix":["inf",0,0,"inf",100,700]},{"op":"char","c":"b","x":106,"y":700}])",
       "a || b"},
      // Right to left: the gap to the previous character is undefined.
      {R"([{"op":"char","c":"א","x":200,"y":700},{"op":"char","c":"ב","x":194,"y":700,"advance":null}])",
       "א || ב"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(c.calls), c.layout) << c.calls;
}

TEST(TextExtractor, BeginPageStartsOver) {
  TolTextExtractor extractor;
  tolvane_test::replay(json::parse(R"([{"op":"text","text":"ab","x":100,"y":700}])"), extractor);
  extractor.begin_page(100, 200);
  tolvane_test::replay(json::parse(R"([{"op":"begin","width":100,"height":200},
                                       {"op":"char","c":"a","x":100,"y":700}])"),
                       extractor);
  const TolPage page = extractor.finish_page();
  EXPECT_EQ(page_layout(page), "a");
  EXPECT_EQ(page.blocks[0].lines[0].chars[0].bold, 0);  // the first page's "a" is gone
  EXPECT_FLOAT_EQ(page.width, 100);
  EXPECT_FLOAT_EQ(page.height, 200);
}

// A taken page's lines hold no room to grow, whatever the lengths of the
// lines before them: lines finished by the next, the one an image ended and
// the page's last. Font names stay readable in a character kept from the
// page once the page and its extractor are gone, or once the page's names
// are dropped.
TEST(TextExtractor, TakenPageHoldsNoSpareRoom) {
  TolPage page;
  {
    TolTextExtractor extractor;
    tolvane_test::replay(json::parse(R"([
        {"op":"text","text":"a line of some thirty-two letters","x":100,"y":700,"font":"Long"},
        {"op":"text","text":"ab","x":100,"y":686},
        {"op":"text","text":"a line of some thirty-two letters","x":100,"y":672,"font":"Long"},
        {"op":"text","text":"abc","x":100,"y":658},
        {"op":"image","bbox":[100,600,120,620],"data":"00","width":1,"height":1},
        {"op":"text","text":"abcde","x":100,"y":560}])"),
                         extractor);
    page = extractor.take_page();
  }
  EXPECT_EQ(page_layout(page),
            "a line of some thirty-two letters | ab | a line of some thirty-two letters | abc || [image 1x1*] || abcde");
  for (const auto& block : page.blocks)
    for (const auto& line : block.lines) EXPECT_EQ(line.chars.capacity(), line.chars.size());
  TextChar first = page.blocks[0].lines[0].chars[0];
  TextChar last = page.blocks.back().lines[0].chars[0];
  TolExtract::DropFontNames(page);
  EXPECT_TRUE(page.blocks[0].lines[1].chars[0].font.empty());
  page = {};
  EXPECT_EQ(first.font, "Long");
  EXPECT_EQ(last.font, "F");
}

// Cell numbers are the floor, clamped to +-2^60.
TEST(CellLists, CellNumberIsTheClampedFloor) {
  const double limit = 1152921504606846976.0;  // 2^60
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[] = {0.0,  -0.0,         0.5,           -0.5,        -1.0,         -1.0000001, 2.9999999,
                          1e15, -1e15 - 0.5,  limit - 256,   limit,       limit + 256,  -limit,     -limit - 256,
                          1e300, -1e300,      inf,           -inf,        4.9e-324,     -4.9e-324};
  for (const double v : cases) {
    const auto expected = static_cast<std::int64_t>(std::clamp(std::floor(v), -limit, limit));
    EXPECT_EQ(TolExtract::CellLists::cell_number(v), expected) << v;
  }
}

// The overprint index finds what a scan of every earlier character finds:
// with sizes far apart, and with sizes a grid level apart in random order,
// where a grid goes for the one above it and may have to come back.
TEST(OverprintIndex, FindsTheFirstMatchLikeAScan) {
  struct Point {
    int code, font;
    float x, y;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> size_sets = {{0.002f, 0.3f, 1, 12, 35, 1000, 4e7f, inf},
                                                     {1, 2.5f, 5, 10, 20, 40, 80}};
  for (const std::vector<float>& sizes : size_sets) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(0, 40);
    std::vector<Point> points;
    TolExtract::OverprintIndex index;
    int found = 0;
    for (int step = 0; step < 4000; ++step) {
      Point p{static_cast<int>(random() % 3), static_cast<int>(random() % 2), place(random), place(random)};
      if (step % 7 == 0 && !points.empty()) {  // near an earlier point
        const Point& q = points[random() % points.size()];
        p.x = q.x + (place(random) - 20) / 40;
        p.y = q.y + (place(random) - 20) / 40;
      }
      if (step % 101 == 0) p.x = step % 202 == 0 ? std::nanf("") : inf;
      const float size = sizes[random() % sizes.size()];
      int expected = -1;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& q = points[i];
        if (q.code == p.code && q.font == p.font && std::fabs(q.x - p.x) / size < 0.1f &&
            std::fabs(q.y - p.y) / size < 0.1f) {
          expected = static_cast<int>(i);
          break;
        }
      }
      const auto* where = index.find_first(p.code, p.font, p.x, p.y, size);
      const int got = where == nullptr ? -1 : static_cast<int>(where->index);
      ASSERT_EQ(got, expected) << "step " << step << " size " << size;
      if (got >= 0) ++found;
      index.add(p.code, p.font, p.x, p.y, {0, 0, static_cast<std::uint32_t>(points.size())});
      points.push_back(p);
    }
    EXPECT_GT(found, 100);
  }
}

// A found character's place is its own, wherever the characters added
// before it sit: in other lines and blocks, or past characters the index
// never saw (further code points of a glyph).
TEST(OverprintIndex, FindsWhereEachCharacterSits) {
  const TolExtract::OverprintIndex::Location places[] = {
      {0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 4}, {0, 1, 0}, {0, 1, 2}, {2, 0, 5}, {2, 0, 6}, {3, 7, 0}};
  TolExtract::OverprintIndex index;
  for (std::size_t i = 0; i < std::size(places); ++i)
    index.add(static_cast<int>('a' + i), 0, 10.0f * static_cast<float>(i), 50, places[i]);
  for (std::size_t i = 0; i < std::size(places); ++i) {
    const auto* where = index.find_first(static_cast<int>('a' + i), 0, 10.0f * static_cast<float>(i) + 0.05f, 50, 1);
    ASSERT_NE(where, nullptr) << i;
    EXPECT_EQ(where->block, places[i].block) << i;
    EXPECT_EQ(where->line, places[i].line) << i;
    EXPECT_EQ(where->index, places[i].index) << i;
  }
  EXPECT_EQ(index.find_first('a', 1, 0, 50, 1), nullptr);  // another font
}

// Cells crowded into one stretch of a row (a hundred thousand code points
// at one place, and at one column of many rows) are all found, each with
// its own items in order.
TEST(CellLists, CrowdedCellsAreAllFound) {
  using TolExtract::CellLists;
  for (const bool one_place : {true, false}) {
    std::vector<CellLists::Key> keys;
    for (int i = 0; i < 100000; ++i)
      keys.push_back(one_place ? CellLists::Key{i, 0, 0, 0} : CellLists::Key{i % 50, 3, 7, i / 50});
    CellLists cells;
    for (std::uint32_t item = 0; item < 2 * keys.size(); ++item) cells.add(keys[item / 2], item);
    for (std::uint32_t k = 0; k < keys.size(); k += 997) {
      const std::uint32_t first = cells.first(keys[k]);
      ASSERT_EQ(first, 2 * k) << k;
      EXPECT_EQ(cells.next(first), 2 * k + 1) << k;
      EXPECT_EQ(cells.next(2 * k + 1), CellLists::kNone) << k;
    }
    EXPECT_EQ(cells.first({-1, 0, 0, 0}), CellLists::kNone);
  }
}

// Lists stay whole and in order while a table grows past the size where
// its cells are regrouped by place, with far, negative and clamped places,
// several tags, and item numbers that skip.
TEST(CellLists, ListsMatchAMapAcrossGrowth) {
  using TolExtract::CellLists;
  using Place = std::tuple<std::int32_t, std::int32_t, std::int64_t, std::int64_t>;
  const std::int64_t far = std::int64_t{1} << 60;
  std::mt19937_64 random(11);
  auto key_at = [&](std::uint64_t r) {
    const std::int64_t corners[] = {0, -1, -5, 3, far, -far, far - 3, -far + 2};
    std::int64_t x = static_cast<std::int64_t>(r % 600) - 300, y = static_cast<std::int64_t>((r >> 10) % 400) - 200;
    if ((r >> 20) % 64 == 0) x = corners[(r >> 26) % std::size(corners)];
    if ((r >> 30) % 64 == 0) y = corners[(r >> 36) % std::size(corners)];
    return CellLists::Key{static_cast<std::int32_t>((r >> 42) % 40) - 3, static_cast<std::int32_t>((r >> 50) % 3), x, y};
  };
  CellLists cells;
  std::map<Place, std::vector<std::uint32_t>> expected;
  std::vector<CellLists::Key> added;
  std::uint32_t item = 0;
  auto check = [&](const CellLists::Key& key) {
    const auto it = expected.find({key.code, key.tag, key.x, key.y});
    std::vector<std::uint32_t> got;
    for (std::uint32_t k = cells.first(key); k != CellLists::kNone && got.size() <= added.size(); k = cells.next(k))
      got.push_back(k);
    EXPECT_EQ(got, it == expected.end() ? std::vector<std::uint32_t>{} : it->second)
        << key.code << " " << key.tag << " " << key.x << " " << key.y;
  };
  for (int step = 0; step < 200000; ++step) {
    const CellLists::Key key = step % 5 == 0 && !added.empty() ? added[random() % added.size()] : key_at(random());
    cells.add(key, item);
    expected[{key.code, key.tag, key.x, key.y}].push_back(item);
    added.push_back(key);
    item += 1 + static_cast<std::uint32_t>(random() % 3);
    if (step % 4999 == 0) {
      for (int q = 0; q < 200; ++q) check(added[random() % added.size()]);
      for (int q = 0; q < 200; ++q) check(key_at(random()));
    }
  }
  for (const auto& [place, items] : expected)
    check({std::get<0>(place), std::get<1>(place), std::get<2>(place), std::get<3>(place)});
  EXPECT_EQ(cells.next(item + 10), CellLists::kNone);
  cells.clear();
  EXPECT_EQ(cells.first(added.front()), CellLists::kNone);
  cells.add(added.front(), 0);
  EXPECT_EQ(cells.first(added.front()), 0u);
}

}  // namespace
