// The page JSON of hand-built analysed pages: members in byte order, number
// forms, optional image members, characters on request, block order, and
// text that is not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/page_json.h"
#include "extract/page_view.h"

namespace {

using namespace TolExtract;
using namespace std::string_literals;

AnalyzedPage a4_page() {
  AnalyzedPage page;
  page.media_box = {0, 0, 595, 842};
  page.crop_box = {0, 0, 595, 842};
  return page;
}

TextChar glyph(int c, float x, float y, float size) {
  TextChar ch;
  ch.c = c;
  ch.origin = {x, y};
  ch.size = size;
  ch.quad = {{x, y + size}, {x + size / 2, y + size}, {x, y}, {x + size / 2, y}};
  ch.font = FontName("F1");
  return ch;
}

TextBlock text_block(std::vector<TextChar> chars, Rect bbox) {
  TextLine line;
  line.bbox = bbox;
  line.dir = {1, 0};
  line.chars = std::move(chars);
  TextBlock block;
  block.bbox = bbox;
  block.lines.push_back(std::move(line));
  return block;
}

TextBlock image_block(Rect bbox, std::string color_space = {}, std::vector<float> decode = {}) {
  TextBlock block;
  block.type = 1;
  block.bbox = bbox;
  block.image = "data:image/png;base64,AAAA";
  block.ext = "png";
  block.width = 2;
  block.height = 3;
  block.color_space = std::move(color_space);
  block.decode = std::move(decode);
  return block;
}

TEST(PageJson, EmptyPageGivesItsSizeWithTrailingPointZero) {
  EXPECT_EQ(PageJsonText(a4_page(), 3, true, true), R"({"blocks":[],"height":842.0,"page_num":3,"width":595.0})");
}

// One red, bold italic "A" followed by U+2028: every member in byte order,
// floats widened from single precision, the colour unsigned, the line
// separator a line feed in the span text but itself in "c".
TEST(PageJson, TextPageMembersAndNumberForms) {
  AnalyzedPage page = a4_page();
  TextChar a = glyph('A', 10, 800, 12);
  TextChar sep = glyph(0x2028, 16, 800, 12);
  for (TextChar* ch : {&a, &sep}) {
    ch->color = 0xFF0000;
    ch->bold = 1;
    ch->italic = 1;
    ch->ascender = 0.1f;
  }
  page.page.blocks.push_back(text_block({a, sep}, {10, 800, 22, 812}));

  const std::string chars =
      R"([{"bbox":[10.0,30.0,16.0,42.0],"bidi":0,"c":"A","flags":18,"origin":[10.0,42.0],"u":65,"wmode":0},)"
      R"({"bbox":[16.0,30.0,22.0,42.0],"bidi":0,"c":"\u2028","flags":18,"origin":[16.0,42.0],"u":8232,"wmode":0}])";
  const std::string span_head = R"({"ascender":0.10000000149011612,"bbox":[10.0,30.0,22.0,42.0],)";
  const std::string span_tail =
      R"("color":16711680,"descender":-0.20000000298023224,"flags":18,"font":"F1","origin":[10.0,42.0],)"
      R"("size":12.0,"text":"A\n"})";
  const auto page_text = [&](const std::string& span) {
    return R"({"blocks":[{"bbox":[10.0,30.0,22.0,42.0],"lines":[{"bbox":[10.0,30.0,22.0,42.0],"dir":[1.0,0.0],)"
           R"("spans":[)" +
           span + R"(],"wmode":0}],"type":0}],"height":842.0,"page_num":0,"width":595.0})";
  };
  std::string with_chars = span_head + R"("chars":)" + chars + "," + span_tail;
  // The U+2028 of "c" is written as its three UTF-8 bytes, not escaped.
  with_chars.replace(with_chars.find("\\u2028"), 6, "\xE2\x80\xA8");
  EXPECT_EQ(PageJsonText(page, 0, true, false), page_text(with_chars));
  EXPECT_EQ(PageJsonText(page, 0, false, false), page_text(span_head + span_tail));
}

TEST(PageJson, CodePointsOutsideUnicodeAddNothing) {
  AnalyzedPage page = a4_page();
  page.page.blocks.push_back(text_block({glyph(0, 10, 800, 12), glyph(0x110000, 16, 800, 12)}, {10, 800, 22, 812}));
  const nlohmann::json value = nlohmann::json::parse(PageJsonText(page, 0, true, false));
  const nlohmann::json& span = value["blocks"][0]["lines"][0]["spans"][0];
  EXPECT_EQ(span["text"], "");
  EXPECT_EQ(span["chars"][0]["c"], "");
  EXPECT_EQ(span["chars"][1]["u"], 0x110000);
}

TEST(PageJson, ImageBlocksCarryOptionalMembersOnlyWhenSet) {
  AnalyzedPage page = a4_page();
  page.page.blocks.push_back(image_block({0, 0, 100, 842}));
  page.page.blocks.push_back(image_block({0, 0, 100, 842}, "DeviceGray", {1, 0.1f}));
  page.page.blocks.push_back(text_block({}, {0, 0, 1, 1}));
  page.page.blocks.back().lines.clear();
  const std::string text = PageJsonText(page, 1, false, false);
  EXPECT_EQ(text,
            R"({"blocks":[)"
            R"({"bbox":[0.0,0.0,100.0,842.0],"ext":"png","height":3,"image":"data:image/png;base64,AAAA","type":1,)"
            R"("width":2},)"
            R"({"bbox":[0.0,0.0,100.0,842.0],"color_space":"DeviceGray","decode_array":[1.0,0.10000000149011612],)"
            R"("ext":"png","height":3,"image":"data:image/png;base64,AAAA","type":1,"width":2},)"
            R"({"bbox":[0.0,841.0,1.0,842.0],"lines":[],"type":0}],"height":842.0,"page_num":1,"width":595.0})");

  // The image array holds the same object texts, in page order.
  const std::string images = PageImagesJsonText(page, 1);
  const std::string blocks = text.substr(11, text.find(R"(,{"bbox":[0.0,841.0)") - 11);
  EXPECT_EQ(images, "[" + blocks + "]");
  EXPECT_EQ(PageImagesJsonText(a4_page(), 0), "[]");
}

TEST(PageJson, NonFiniteValuesAreNull) {
  AnalyzedPage page = a4_page();
  TextBlock block = image_block({0, 0, 1, 1}, "", {std::numeric_limits<float>::infinity()});
  page.page.blocks.push_back(block);
  EXPECT_NE(PageJsonText(page, 0, false, false).find(R"("decode_array":[null])"), std::string::npos);
}

// Bottom edges 741.6 and 741.4 in the view fall into one band two units
// high: the left edge decides; with both keys equal, stored order stays.
TEST(PageJson, SortOrdersBlocksByBandThenLeftEdge) {
  AnalyzedPage page = a4_page();
  page.page.blocks.push_back(image_block({300, 100.4f, 400, 150}));  // told apart by width
  page.page.blocks.push_back(image_block({100, 100.6f, 200, 150}));
  page.page.blocks.push_back(image_block({100, 100.6f, 200, 150}));
  page.page.blocks.push_back(image_block({0, 500, 50, 600}));
  for (std::size_t i = 0; i < page.page.blocks.size(); ++i) page.page.blocks[i].width = static_cast<int>(i);
  const auto widths = [&](bool sort) {
    std::vector<int> out;
    const nlohmann::json value = nlohmann::json::parse(PageJsonText(page, 0, false, sort));
    for (const auto& b : value["blocks"]) out.push_back(b["width"]);
    return out;
  };
  EXPECT_EQ(widths(false), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(widths(true), (std::vector<int>{3, 1, 2, 0}));
  // The image array never sorts.
  std::vector<int> images;
  for (const auto& b : nlohmann::json::parse(PageImagesJsonText(page, 0))) images.push_back(b["width"]);
  EXPECT_EQ(images, (std::vector<int>{0, 1, 2, 3}));
}

// Invalid bytes become U+FFFD, one for each maximal ill-formed part, as
// Python's "replace" decoding does; the page is not lost.
TEST(PageJson, TextThatIsNotUtf8IsReplaced) {
  AnalyzedPage page = a4_page();
  TextChar ch = glyph('A', 10, 800, 12);
  ch.font = FontName("Bad\xFF\xE2\x82");
  page.page.blocks.push_back(text_block({ch}, {10, 800, 16, 812}));
  page.page.blocks.push_back(image_block({0, 0, 1, 1}, "[/Indexed /DeviceRGB 0 (\x80\0\xFF)]"s));
  const nlohmann::json value = nlohmann::json::parse(PageJsonText(page, 0, false, false));
  EXPECT_EQ(value["blocks"][0]["lines"][0]["spans"][0]["font"], "Bad\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(value["blocks"][1]["color_space"], "[/Indexed /DeviceRGB 0 (\xEF\xBF\xBD\0\xEF\xBF\xBD)]"s);
  EXPECT_EQ(nlohmann::json::parse(PageImagesJsonText(page, 0))[0]["color_space"], value["blocks"][1]["color_space"]);
}

// The text is what the library's dump would write: read back and dumped
// again it is the same, byte for byte, whatever the strings hold (quotes,
// reverse solidi, control bytes, DEL, valid and invalid UTF-8 at any place
// of an eight-byte run) and whatever the numbers are.
TEST(PageJson, TextIsTheLibrarysOwnDump) {
  const std::vector<std::string> names = {
      "",           "Plain-Font",          "Q\"uote",        "Back\\slash",   "tab\tnew\nline\r\b\f",
      "\x01\x1f",   "del\x7F",             "12345678\"",     "1234567\x1f",   "caf\xC3\xA9",
      "\xE4\xB8\xAD\xF0\x9F\x98\x80", "12345678\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "ab\xE2\x82"};
  // Long texts (a picture's size) go through the wide checks and, written as
  // they stand, are left out of the text as pieces.
  const std::string long_text(5000, 'A');
  std::vector<std::string> long_names = {long_text, long_text + "\"", long_text.substr(0, 4000) + "\x1f" + long_text,
                                         long_text + "caf\xC3\xA9", long_text + "\xFF"};
  for (const std::string& name : long_names) {
    AnalyzedPage page = a4_page();
    page.page.blocks.push_back(image_block({0, 0, 1, 1}, "", {}));
    page.page.blocks.back().image = name;
    const std::string text = PageJsonText(page, 7, false, false);
    EXPECT_EQ(DumpJson(nlohmann::json::parse(text)), text) << name.size();
    const JsonPieces pieces = PageJsonPieces(page, 7, false, false);
    EXPECT_EQ(pieces.join(), text);
    EXPECT_EQ(pieces.size(), text.size());
    EXPECT_EQ(pieces.inserts.size(), name == long_text ? 1u : 0u) << name.size();
    EXPECT_EQ(PageImagesJsonPieces(page, 7).join(), PageImagesJsonText(page, 7));
  }
  for (const std::string& name : names) {
    AnalyzedPage page = a4_page();
    page.rotate = 90;
    TextChar ch = glyph(name.empty() ? 0x2028 : 'A', 10.1f, 800, -0.0f);
    ch.font = FontName(name);
    page.page.blocks.push_back(text_block({ch, glyph(0x1F600, 1e-7f, 3e9f, 12)}, {10, 800, 16, 812}));
    page.page.blocks.push_back(image_block({0, 0, 1, 1}, name, {-0.0f, 1e30f, 0.1f}));
    page.page.blocks.back().image = "data:image/png;base64," + name;
    for (bool chars : {false, true}) {
      const std::string text = PageJsonText(page, 7, chars, true);
      EXPECT_EQ(DumpJson(nlohmann::json::parse(text)), text) << testing::PrintToString(name);
    }
    const std::string images = PageImagesJsonText(page, 7);
    EXPECT_EQ(DumpJson(nlohmann::json::parse(images)), images) << testing::PrintToString(name);
  }
}

// Every number is its own value, however many distinct and repeated values
// a page holds.
TEST(PageJson, EveryNumberIsItsValue) {
  AnalyzedPage page = a4_page();
  std::vector<TextChar> chars;
  std::uint32_t state = 3;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525 + 1013904223;
    const float x = static_cast<float>(state % 60000) / 97.0f, y = static_cast<float>(i % 37) * 20.5f;
    chars.push_back(glyph('a' + i % 26, x, y, 12));
  }
  page.page.blocks.push_back(text_block(chars, {0, 0, 595, 842}));
  const PageViewTransform view = PageViewTransform::for_page(page);
  const nlohmann::json value = nlohmann::json::parse(PageJsonText(page, 0, true, false));
  const nlohmann::json& out = value["blocks"][0]["lines"][0]["spans"][0]["chars"];
  ASSERT_EQ(out.size(), chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const TextPoint origin = view.map_point(chars[i].origin);
    const Rect box = view.map_box(QuadBox(chars[i]));
    ASSERT_EQ(out[i]["origin"], nlohmann::json::array({double{origin.x}, double{origin.y}})) << i;
    ASSERT_EQ(out[i]["bbox"], nlohmann::json::array({double{box.x0}, double{box.y0}, double{box.x1}, double{box.y1}}))
        << i;
  }
}

}  // namespace
