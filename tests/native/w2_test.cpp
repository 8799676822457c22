/*
 * Checks how /W2 vertical-metric arrays of CID fonts are parsed into per-CID triples, and how a
 * page's fonts get their W2 maps. parse_cid_w2_array reads both the list form (a CID, then a
 * bracketed run of triples) and the range form (first, last, one triple) into a TolW2Map. It
 * divides each number by 1000 and adds to whatever the map already holds. One budget of codes and
 * tokens is shared by the whole array. get_page_font_w2_map then gives each font name on a page a
 * cached map pointer, and leaves out simple fonts and fonts without a usable /W2.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "document/safety_limits.h"
#include "font_fixtures.h"
#include "fonts/font_metrics.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using tolvane_test::font_document;

namespace {

// One expected CID entry; w1y, vx and vy are the array's numbers over 1000, so -1000 500 880 reads
// as -1.0, 0.5 and 0.88.
struct Metric {
  int cid;
  float w1y, vx, vy;
};

// A Type0 font with Identity-V whose descendant is object 11, so each getter case only has to vary
// that object.
const std::string kType0 = "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [11 0 R] >>";

}  // namespace

TEST(W2Array, Forms) {
  // size is the exact number of CIDs the map must hold, and a range counts every CID it spans: 10
  // to 20 gives 11.
  struct Case {
    std::string name;
    std::string text;
    std::vector<Metric> expected;
    std::size_t size;
  };
  // A range takes the next three tokens whatever they are, so in [1 2 3 4] the closing bracket
  // becomes vy 0. A range is capped at 65536 CIDs from its start, and CIDs below 0 are dropped, so
  // -3 to 1 keeps only 0 and 1.
  const Case cases[] = {
      {"list", "[120 [-1000 500 880]]", {{120, -1.0f, 0.5f, 0.88f}}, 1},
      {"list of two", "[1 [-1000 500 880 -900 400 800]]", {{1, -1.0f, 0.5f, 0.88f}, {2, -0.9f, 0.4f, 0.8f}}, 2},
      {"range", "[10 20 -1000 500 880]", {{10, -1.0f, 0.5f, 0.88f}, {20, -1.0f, 0.5f, 0.88f}}, 11},
      {"range backwards", "[20 10 -1000 500 880]", {}, 0},
      {"list then range", "[10 [-1000 500 880] 30 31 -1000 250 880]",
       {{10, -1.0f, 0.5f, 0.88f}, {30, -1.0f, 0.25f, 0.88f}, {31, -1.0f, 0.25f, 0.88f}}, 3},
      {"short triple reads the bracket as 0", "[5 [-1000 500]]", {{5, -1.0f, 0.5f, 0.0f}}, 1},
      {"too few tokens for a range", "[1 2 3]", {}, 0},
      {"range reads the closing bracket as 0", "[1 2 3 4]", {{1, 0.003f, 0.004f, 0.0f}, {2, 0.003f, 0.004f, 0.0f}}, 2},
      {"empty", "", {}, 0},
      {"names skipped", "[7 [/a -1000 /b 500 880]]", {{7, -1.0f, 0.5f, 0.88f}}, 1},
      // Bounds: negative CIDs left out, ranges cut, no overflow past the int range.
      {"huge range", "[0 2147483647 -1000 500 880]", {{0, -1.0f, 0.5f, 0.88f}, {65535, -1.0f, 0.5f, 0.88f}}, 65536},
      {"negative start", "[-3 1 -1000 500 880]", {{0, -1.0f, 0.5f, 0.88f}, {1, -1.0f, 0.5f, 0.88f}}, 2},
      {"list past the int limit", "[2147483647 [1 2 3 4 5 6]]", {{2147483647, 0.001f, 0.002f, 0.003f}}, 1},
      {"absurd value", "[1 [" + std::string(400, '9') + " 500 880]]", {{1, 0.0f, 0.5f, 0.88f}}, 1},
  };
  for (const Case& c : cases) {
    TolW2Map map;
    parse_cid_w2_array(c.text, map);
    EXPECT_EQ(map.size(), c.size) << c.name;
    for (const Metric& m : c.expected) {
      // A missing CID is reported and skipped, so the rest of the case is still checked.
      const auto it = map.find(m.cid);
      if (it == map.end()) {
        ADD_FAILURE() << c.name << ": no CID " << m.cid;
        continue;
      }
      EXPECT_FLOAT_EQ(it->second.w1y, m.w1y) << c.name;
      EXPECT_FLOAT_EQ(it->second.vx, m.vx) << c.name;
      EXPECT_FLOAT_EQ(it->second.vy, m.vy) << c.name;
    }
  }
}

// Each range covers 65536 CIDs, and together they reach past kMaxWidthArrayCodes, so exactly that
// many CIDs are stored and the CID equal to the limit is not.
TEST(W2Array, OneBudgetPerArray) {
  const std::int64_t codes = limits::kMaxWidthArrayCodes;
  std::string ranges;
  for (std::int64_t first = 0; first <= codes; first += 65536)
    ranges += std::to_string(first) + " " + std::to_string(first + 65535) + " -1000 500 880 ";
  TolW2Map map;
  parse_cid_w2_array("[" + ranges + "]", map);
  EXPECT_EQ(map.size(), static_cast<std::size_t>(codes));
  EXPECT_FALSE(map.contains(static_cast<int>(codes)));

  std::string list;
  // codes + 10 triples from CID 0 overrun the budget; the range 1 1 4 5 6 after them is then not
  // read, so CID 1 keeps the list's 0.001.
  for (std::int64_t k = 0; k < codes + 10; ++k) list += "1 2 3 ";
  map.clear();
  parse_cid_w2_array("[0 [" + list + "] 1 1 4 5 6]", map);
  EXPECT_EQ(map.size(), static_cast<std::size_t>(codes));
  EXPECT_FLOAT_EQ(map.at(1).w1y, 0.001f) << "the range after the spent budget is not read";

  map.clear();
  // kMaxWidthArrayElements opening brackets use up the token budget before 1 [1 2 3] is reached,
  // so nothing is stored.
  parse_cid_w2_array("[" + std::string(limits::kMaxWidthArrayElements, '[') + " 1 [1 2 3]]", map);
  EXPECT_TRUE(map.empty());
}

TEST(W2Array, LaterEntriesReplaceAndOthersStay) {
  // CID 99 is already present, so parsing adds to the map without clearing it. CID 1 is set to 0.1
  // by the list and replaced with 0.4 by the range, which leaves two entries.
  TolW2Map map{{99, {1, 2, 3}}};
  parse_cid_w2_array("[1 [100 200 300] 1 1 400 500 600]", map);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_FLOAT_EQ(map.at(1).w1y, 0.4f);
  EXPECT_FLOAT_EQ(map.at(99).vy, 3.0f);
}

TEST(W2Map, Getter) {
  // V1 and V2 name the same font object. H's descendant has only /W, S is a simple font carrying
  // /W2, and R reaches its /W2 array through the reference to object 42.
  auto doc = font_document(
      {{"V1", 10}, {"V2", 10}, {"H", 20}, {"S", 30}, {"R", 40}},
      {{10, kType0},
       {11, "<< /Subtype /CIDFontType0 /W2 [120 [-1000 500 880]] >>"},
       {20, "<< /Subtype /Type0 /DescendantFonts [21 0 R] >>"},
       {21, "<< /Subtype /CIDFontType0 /W [1 [500]] >>"},
       {30, "<< /Subtype /Type1 /BaseFont /Helvetica /W2 [1 [-1000 500 880]] >>"},
       {40, "<< /Subtype /Type0 /DescendantFonts [41 0 R] >>"},
       {41, "<< /W2 42 0 R >>"},
       {42, "[3 3 -1000 0 880]"}});
  // Asked before any width map: the width getter fills the cache first.
  EXPECT_TRUE(font_caches(*doc).font_w2_cache.empty());
  const PageFontW2Map map = get_page_font_w2_map(*doc, 0);
  EXPECT_EQ(map.size(), 3u);
  ASSERT_TRUE(map.contains("V1"));
  // Names of one font object share one map pointer.
  EXPECT_EQ(map.at("V1"), map.at("V2"));
  EXPECT_FLOAT_EQ(map.at("V1")->at(120).vy, 0.88f);
  EXPECT_FLOAT_EQ(map.at("R")->at(3).w1y, -1.0f);
  EXPECT_FALSE(map.contains("H")) << "no /W2";
  EXPECT_FALSE(map.contains("S")) << "simple font";
  // A second call returns the same cached pointer.
  EXPECT_EQ(get_page_font_w2_map(*doc, 0).at("V1"), map.at("V1"));
  EXPECT_TRUE(get_page_font_w2_map(*doc, -1).empty());
  EXPECT_TRUE(get_page_font_w2_map(*doc, 1).empty());
}

TEST(W2Map, EmptyArrayGivesNoEntry) {
  // /W2 [1 2 3] has too few tokens for a range, so the parsed map is empty; F1 gets no page entry
  // and nothing is cached for the font.
  auto doc = font_document({{"F1", 10}}, {{10, kType0}, {11, "<< /W2 [1 2 3] >>"}});
  EXPECT_TRUE(get_page_font_w2_map(*doc, 0).empty());
  EXPECT_TRUE(font_caches(*doc).font_w2_cache.empty());
}
