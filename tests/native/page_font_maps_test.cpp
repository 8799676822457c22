// The per-page font getters: page index checks, resources inherited through
// /Parent, /Font entries, shared cached maps, the codespace, bytes-per-code and
// font-matrix kinds, the font-dictionary helpers, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "page_fixtures.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using tolvane_test::PageSpec;
using tolvane_test::PdfBuilder;
using tolvane_test::stream_object;
using tolvane_test::to_bytes;

namespace {

// A plain Type1 font. The codespace cases expect such a simple font to get no codespace entry and
// one byte per code.
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// A Type0 font on Identity-H whose descendant is object 101, so every document using it also adds
// kCidFont at 101; with no ToUnicode its codespace is the whole two-byte range 0000 to FFFF.
const std::string kIdentityType0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /Noto /Encoding /Identity-H /DescendantFonts [101 0 R] >>";
const std::string kCidFont =
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Noto "
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>";

// Wraps font entries in an inline /Resources dictionary, usable as page entries or as the pages
// node's extra entries; fonts("/F1 100 0 R") gives "/Resources << /Font << /F1 100 0 R >> >>".
std::string fonts(std::string_view entries) { return "/Resources << /Font << " + std::string(entries) + " >> >>"; }

// ExtGState name -> (font key, size), ordered.
std::map<std::string, std::pair<std::string, float>> gs_fonts_of(const PageExtGStateFontMap& fonts) {
  std::map<std::string, std::pair<std::string, float>> out;
  // Copying into a std::map makes the comparison ignore the source map's order; if a name comes
  // twice, emplace keeps the first.
  for (const auto& [name, font] : fonts) out.emplace(name, std::pair(font.font, font.size));
  return out;
}

// The maps built here, all empty.
void expect_no_font_maps(TolPdfDocument& doc, int page) {
  // All six getters are checked, so a page that should have no fonts cannot leave a stray entry in
  // any one of them.
  EXPECT_TRUE(page_extgstate_fonts(doc, page).empty());
  EXPECT_TRUE(get_page_font_name_to_id(doc, page).empty());
  EXPECT_TRUE(get_page_font_unicode_map(doc, page).empty());
  EXPECT_TRUE(get_page_font_codespace_map(doc, page).empty());
  EXPECT_TRUE(get_page_font_code_bytes_map(doc, page).empty());
  EXPECT_TRUE(get_page_font_matrix_map(doc, page).empty());
}

TEST(PageFontMaps, PageIndexOutOfRangeGivesEmptyMaps) {
  auto doc = tolvane_test::pages_document({{"", fonts("/F1 100 0 R")}}, {{100, kHelvetica}});
  // Page 0 really has a font, so the empty maps below come from the index check and not from a
  // document without fonts.
  ASSERT_EQ(get_page_font_name_to_id(*doc, 0).size(), 1u);
  for (int page : {-1, 1, 1000000}) {
    SCOPED_TRACE(page);
    expect_no_font_maps(*doc, page);
  }
}

TEST(PageFontMaps, FallbackPagesHaveNoFonts) {
  PdfBuilder b;
  // The catalog has no /Pages, so the document falls back to one page with no page object; the
  // /Font dictionary in object 3 belongs to no page and must not be picked up.
  b.add(1, "<< /Type /Catalog >>");
  b.add(2, stream_object("BT /F1 12 Tf (Hello) Tj ET"));
  b.add(3, "<< /Font << /F1 4 0 R >> >>");
  b.add(4, kHelvetica);
  auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  ASSERT_TRUE(doc->page_object_ids().empty());
  ASSERT_EQ(doc->count_pages(), 1u);
  expect_no_font_maps(*doc, 0);
}

TEST(PageFontMaps, ResourcesAreFoundThroughTheTree) {
  struct Case {
    const char* what;
    std::string page_entries;
    std::string pages_entries;
    std::map<std::string, int> expected;
  };
  // Each case gives the page's entries, the pages node's entries and the expected name-to-id map;
  // an inline font gets id -2, and ExtGState fonts are keyed by a NUL byte followed by their
  // reference text, eight bytes, so they cannot clash with a resource name, as the case after them
  // shows.
  const std::vector<Case> cases = {
      {"own inline resources", fonts("/F1 100 0 R"), "", {{"F1", 100}}},
      {"referenced resources", "/Resources 110 0 R", "", {{"F2", 101}}},
      {"referenced /Font dictionary", "/Resources << /Font 111 0 R >>", "", {{"F1", 100}, {"F3", 102}}},
      {"inherited from the parent", "", fonts("/F9 102 0 R"), {{"F9", 102}}},
      {"the nearest node wins", fonts("/F1 100 0 R"), fonts("/F9 102 0 R"), {{"F1", 100}}},
      {"an empty referenced dictionary moves on to the parent", "/Resources 112 0 R", fonts("/F9 102 0 R"),
       {{"F9", 102}}},
      {"resources without /Font stop the walk", "/Resources << /ProcSet [/PDF] >>", fonts("/F9 102 0 R"), {}},
      {"a later entry of the same name wins", fonts("/F1 100 0 R /F1 102 0 R"), "", {{"F1", 102}}},
      {"an inline font is a font of its own, its entries none", fonts("/F1 100 0 R /F2 << /Subtype /Type1 "
                                                                      "/FontDescriptor 103 0 R >>"),
       "", {{"F1", 100}, {"F2", -2}}},
      {"the fonts ExtGStates set, under their number",
       "/Resources << /Font << /F1 100 0 R >> /ExtGState << /G1 << /Font [101 0 R 9] >> /G2 113 0 R "
       "/G3 << /LW 2 >> >> >>",
       "",
       {{"F1", 100}, {std::string("\0" "101 0 R", 8), 101}, {std::string("\0" "102 0 R", 8), 102}}},
      {"a font named like an ExtGState font's key is a resource name",
       "/Resources << /Font << /101#200#20R 100 0 R >> /ExtGState << /G1 << /Font [101 0 R 9] >> >> >>", "",
       {{"101 0 R", 100}, {std::string("\0" "101 0 R", 8), 101}}},
      {"names keep their case, escapes decoded", fonts("/f#20a 100 0 R /F 101 0 R"), "", {{"F", 101}, {"f a", 100}}},
  };
  // Object 112 is null, so a referenced /Resources that resolves to nothing moves the walk on to
  // the parent; object 113 is an ExtGState reached by reference whose /Font array carries size
  // 12.5.
  const std::map<int, std::string> objects = {
      {100, kHelvetica},
      {101, kHelvetica},
      {102, kHelvetica},
      {103, "<< /Type /FontDescriptor >>"},
      {110, "<< /Font << /F2 101 0 R >> >>"},
      {111, "<< /F1 100 0 R /F3 102 0 R >>"},
      {112, "null"},
      {113, "<< /Type /ExtGState /Font [102 0 R 12.5] >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh one-page document, so nothing cached by one case leaks into the next.
    auto doc = tolvane_test::pages_document({{"", c.page_entries}}, objects, c.pages_entries);
    const PageFontNameToId entries = get_page_font_name_to_id(*doc, 0);
    EXPECT_EQ(entries, c.expected);
    // The Unicode map holds one entry per name, ExtGState and inline fonts included, so its size
    // matches the expected name map.
    EXPECT_EQ(get_page_font_unicode_map(*doc, 0).size(), c.expected.size());
    // The page's ExtGState fonts, kept with its font index, are those its
    // resources give.
    EXPECT_EQ(gs_fonts_of(page_extgstate_fonts(*doc, 0)),
              gs_fonts_of(resources_extgstate_fonts(*doc, doc->get_page_resources(0))));
  }
  {
    // A page with ExtGState fonts but no /Font entry; the sizes expected below are the second
    // elements of the /Font arrays, 9 inline and 12.5 through object 113.
    auto doc = tolvane_test::pages_document({{"", "/Resources << /ExtGState << /G1 << /Font [101 0 R 9] >> /G2 113 "
                                                  "0 R >> >>"}},
                                            objects);
    const std::map<std::string, std::pair<std::string, float>> expected = {
        {"G1", {std::string("\0" "101 0 R", 8), 9.0f}}, {"G2", {std::string("\0" "102 0 R", 8), 12.5f}}};
    EXPECT_EQ(gs_fonts_of(page_extgstate_fonts(*doc, 0)), expected);
  }
}

// Page 3 whose /Parent leads to node 4, whose /Parent leads back to page 3.
TEST(PageFontMaps, ParentLoopEnds) {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // Page 3's /Parent leads to 4 and 4's back to 3, so an unbounded walk would never end.
  b.add(3, "<< /Type /Page /Parent 4 0 R /Contents 5 0 R >>");
  b.add(4, "<< /Type /Pages /Parent 3 0 R >>");
  b.add(5, stream_object("BT /F1 12 Tf (\001\002) Tj ET"));
  auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  ASSERT_EQ(doc->count_pages(), 1u);
  expect_no_font_maps(*doc, 0);
  // With no font tables, decode_shown returns the shown bytes as the same characters, here
  // \001\002.
  EXPECT_EQ(tolvane_test::page_text(*doc, 0), "\001\002");
}

TEST(PageFontMaps, ParentChainIsBounded) {
  // A chain of nodes longer than the walk goes, with resources at its top only.
  const int length = limits::kMaxParentChain + 10;
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 10 0 R >>");
  // Node 10 + k points to 11 + k; page 3 enters at 10, and the chain never reuses objects 1 to 4.
  for (int k = 0; k < length; ++k)
    b.add(10 + k, "<< /Type /Pages /Parent " + std::to_string(11 + k) + " 0 R >>");
  b.add(10 + length, "<< /Type /Pages " + fonts("/F1 4 0 R") + " >>");
  b.add(4, kHelvetica);
  auto doc = TolPdfDocument::open_from_memory(to_bytes(b.build()));
  expect_no_font_maps(*doc, 0);
}

TEST(PageFontMaps, SharedFontIsComputedOnceAndShared) {
  // Two pages name fonts 100 and 102 under different names; equal pointers across the pages show
  // the maps are cached per document by object id, not by name.
  auto doc = tolvane_test::pages_document(
      {{"", fonts("/F1 100 0 R /F2 102 0 R")}, {"", fonts("/F7 100 0 R /F8 102 0 R")}},
      {{100, kIdentityType0}, {101, kCidFont}, {102, kHelvetica}});
  const auto unicode0 = get_page_font_unicode_map(*doc, 0);
  const auto unicode1 = get_page_font_unicode_map(*doc, 1);
  const auto codespace0 = get_page_font_codespace_map(*doc, 0);
  const auto codespace1 = get_page_font_codespace_map(*doc, 1);
  EXPECT_EQ(unicode0.at("F1").get(), unicode1.at("F7").get());
  EXPECT_EQ(unicode0.at("F2").get(), unicode1.at("F8").get());
  EXPECT_EQ(codespace0.at("F1").get(), codespace1.at("F7").get());
  EXPECT_EQ(font_caches(*doc).font_unicode_cache.size(), 2u);
  // Helvetica gets a Unicode map but no codespace, so only the Type0 font is in the codespace
  // cache.
  EXPECT_EQ(font_caches(*doc).font_codespace_cache.size(), 1u);  // Type0 only
  EXPECT_EQ(font_caches(*doc).font_unicode_cache.at(100).get(), unicode0.at("F1").get());

  // A font named twice on one page is one map too.
  auto twice = tolvane_test::pages_document({{"", fonts("/A 100 0 R /B 100 0 R")}},
                                            {{100, kIdentityType0}, {101, kCidFont}});
  // Names A and B both refer to object 100, so they must share one map pointer.
  const auto maps = get_page_font_unicode_map(*twice, 0);
  EXPECT_EQ(maps.at("A").get(), maps.at("B").get());
}

TEST(PageFontMaps, CodespaceAndBytesPerCode) {
  const std::string encoding_cmap_font =
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 110 0 R /DescendantFonts [101 0 R] >>";
  auto cmap = [](std::string_view body) { return stream_object(body, "/Type /CMap", true); };
  struct Case {
    const char* what;
    std::map<int, std::string> objects;
    // The ranges are compared in order, so the expected lists show the sorting: longer codes
    // first, then ascending low bound, as in {2, 8140-9FFC}, {1, 00-80}, {1, A0-DF}.
    std::optional<TolCodeSpaceList> codespace;  // nullopt: no entry
    int bytes;
  };
  using L = TolCodeSpaceList;
  // Bytes per code are the longest range's byte count, but at least two for a Type0 font; an <00>
  // to <FF> CMap still gives 2. A TrueType font or a missing object gives no codespace and 1.
  const std::vector<Case> cases = {
      {"ranges of one block, sorted",
       {{100, encoding_cmap_font},
        {110, cmap("3 begincodespacerange <00> <80> <8140> <9FFC> <A0> <DF> endcodespacerange")}},
       L{{2, 0x8140, 0x9FFC}, {1, 0x00, 0x80}, {1, 0xA0, 0xDF}},
       2},
      {"the same ranges in two blocks",
       {{100, encoding_cmap_font},
        {110, cmap("2 begincodespacerange <A0> <DF> <00> <80> endcodespacerange\n"
                   "1 begincodespacerange <8140> <9FFC> endcodespacerange")}},
       L{{2, 0x8140, 0x9FFC}, {1, 0x00, 0x80}, {1, 0xA0, 0xDF}},
       2},
      {"Identity-H without ToUnicode", {{100, kIdentityType0}}, L{{2, 0x0000, 0xFFFF}}, 2},
      {"Identity-V",
       {{100, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [101 0 R] >>"}},
       L{{2, 0x0000, 0xFFFF}},
       2},
      {"a predefined CMap gives its own ranges",
       {{100, "<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [101 0 R] >>"}},
       L{{2, 0x0000, 0xD7FF}, {2, 0xE000, 0xFFFF}},
       2},
      {"Shift-JIS ranges of one and two bytes, from the vertical CMap's base",
       {{100, "<< /Type /Font /Subtype /Type0 /Encoding /90ms-RKSJ-V /ToUnicode 110 0 R >>"},
        {110, cmap("1 begincodespacerange <0000> <FFFF> endcodespacerange")}},
       L{{2, 0x8140, 0x9FFC}, {2, 0xE040, 0xFCFC}, {1, 0x00, 0x80}, {1, 0xA0, 0xDF}},
       2},
      {"a CMap name that is not predefined takes the ToUnicode ranges",
       {{100, "<< /Type /Font /Subtype /Type0 /Encoding /Unknown-UCS2-H /ToUnicode 110 0 R >>"},
        {110, cmap("1 begincodespacerange <0000> <FFFF> endcodespacerange")}},
       L{{2, 0x0000, 0xFFFF}},
       2},
      {"only one-byte ranges still give two bytes",
       {{100, encoding_cmap_font}, {110, cmap("1 begincodespacerange <00> <FF> endcodespacerange")}},
       L{{1, 0x00, 0xFF}},
       2},
      {"a three-byte range gives three bytes",
       {{100, encoding_cmap_font},
        {110, cmap("2 begincodespacerange <00> <7F> <8EA1A1> <8EFEFE> endcodespacerange")}},
       L{{3, 0x8EA1A1, 0x8EFEFE}, {1, 0x00, 0x7F}},
       3},
      {"a TrueType font", {{100, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>"}}, std::nullopt, 1},
      {"an unreadable font", {}, std::nullopt, 1},
  };
  // Bytes per code also count fonts that only the text of their dictionary
  // marks as Type0.
  auto type0_by_text = tolvane_test::pages_document(
      {{"", fonts("/F1 100 0 R")}},
      {{100, "<< /Type /Font /DescendantFonts [<< /Subtype /CIDFontType2 >>] /Subtype /Type0 >>"}});
  // The dictionary's first /Subtype is the inline descendant's CIDFontType2, and the Type0 subtype
  // comes later, yet the font still counts as two bytes per code.
  EXPECT_EQ(get_page_font_code_bytes_map(*type0_by_text, 0).at("F1"), 2);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto objects = c.objects;
    // Every case gets the descendant at 101. emplace does not replace an object a case already
    // gives there.
    objects.emplace(101, kCidFont);
    auto doc = tolvane_test::pages_document({{"", fonts("/F1 100 0 R")}}, objects);
    const auto codespace = get_page_font_codespace_map(*doc, 0);
    const auto bytes = get_page_font_code_bytes_map(*doc, 0);
    if (!c.codespace) {
      EXPECT_FALSE(codespace.contains("F1"));
    } else {
      ASSERT_TRUE(codespace.contains("F1"));
      const TolCodeSpaceList& got = *codespace.at("F1");
      ASSERT_EQ(got.size(), c.codespace->size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].byte_count, (*c.codespace)[k].byte_count);
        EXPECT_EQ(got[k].low, (*c.codespace)[k].low);
        EXPECT_EQ(got[k].high, (*c.codespace)[k].high);
      }
    }
    // at() requires a bytes entry for F1 even when the font has no codespace or cannot be read.
    EXPECT_EQ(bytes.at("F1"), c.bytes);
  }
}

TEST(PageFontMaps, FontMatrix) {
  const std::string type3 = "<< /Type /Font /Subtype /Type3 /CharProcs << >> /FontMatrix ";
  struct Case {
    const char* what;
    std::map<int, std::string> objects;
    TolFontMatrix expected;
  };
  const TolFontMatrix identity{1, 0, 0, 1, 0, 0};
  const TolFontMatrix thousandth{0.001f, 0, 0, 0.001f, 0, 0};
  // Rejected arrays, those with five numbers, commas or non-finite values, give the identity
  // matrix. Seven numbers use the first six, and values beyond float range clamp to the largest
  // float, 3.4028235e38.
  const std::vector<Case> cases = {
      {"Type3", {{100, type3 + "[0.001 0 0 0.001 0 0] >>"}}, thousandth},
      {"no matrix", {{100, kHelvetica}}, identity},
      {"by reference", {{100, type3 + "110 0 R >>"}, {110, "[0.001 0 0 0.001 0 0]"}}, thousandth},
      {"five numbers", {{100, type3 + "[0.001 0 0 0.001 0] >>"}}, identity},
      {"commas", {{100, type3 + "[0.001, 0, 0, 0.001, 0, 0] >>"}}, identity},
      {"seven numbers", {{100, type3 + "[0.001 0 0 0.001 0 0 5] >>"}}, thousandth},
      {"signs, leading points and exponents", {{100, type3 + "[-0.001 .001 1e-3 +2 0 0] >>"}},
       {-0.001f, 0.001f, 0.001f, 2, 0, 0}},
      {"a Type0 font takes its descendant's",
       {{100, "<< /Subtype /Type0 /DescendantFonts [101 0 R] >>"},
        {101, "<< /Subtype /CIDFontType0 /FontMatrix [2 0 0 2 0 0] >>"}},
       {2, 0, 0, 2, 0, 0}},
      {"a Type0 font's own matrix wins",
       {{100, "<< /Subtype /Type0 /FontMatrix [3 0 0 3 0 0] /DescendantFonts [101 0 R] >>"},
        {101, "<< /Subtype /CIDFontType0 /FontMatrix [2 0 0 2 0 0] >>"}},
       {3, 0, 0, 3, 0, 0}},
      {"an unreadable font", {}, identity},
      {"an infinite number", {{100, type3 + "[1e999 0 0 0.001 0 0] >>"}}, identity},
      {"an undefined number", {{100, type3 + "[0.001 0 0 0e999 0 0] >>"}}, identity},
      {"a Type0 font's infinite matrix gives way to its descendant's",
       {{100, "<< /Subtype /Type0 /FontMatrix [1 0 0 -1e400 0 0] /DescendantFonts [101 0 R] >>"},
        {101, "<< /Subtype /CIDFontType0 /FontMatrix [2 0 0 2 0 0] >>"}},
       {2, 0, 0, 2, 0, 0}},
      {"numbers beyond float range are capped", {{100, type3 + "[1e300 0 0 -1e300 0 0] >>"}},
       {3.4028235e38f, 0, 0, -3.4028235e38f, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = tolvane_test::pages_document({{"", fonts("/F1 100 0 R")}}, c.objects);
    // at() requires a matrix entry even for a missing font object, which gets the identity.
    const TolFontMatrix got = get_page_font_matrix_map(*doc, 0).at("F1");
    // EXPECT_FLOAT_EQ allows a few units of rounding, and streaming k names the element that
    // fails.
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << k;
  }
}

TEST(PageFontMaps, ParseFontMatrixWritesOnlyOnSuccess) {
  // Text before '[' and after ']' is accepted, and extra numbers past six are ignored. A missing
  // or reversed bracket, a nested array, a name or a non-finite number fails.
  const std::pair<std::string_view, bool> cases[] = {
      {"[1 2 3 4 5 6]", true}, {"x [ 1 2 3 4 5 6 ] y", true}, {"[1 2 3 4 5 6 7]", true},
      {"[1 2 3 4 5]", false},  {"", false},                   {"1 2 3 4 5 6]", false},
      {"]1 2 3 4 5 6[", false}, {"[1 2 3 [4] 5 6]", false},   {"[1 2 3 4 5 /6]", false},
      {"[1 2 3 4 5 1e999]", false}, {"[0e999 2 3 4 5 6]", false},
  };
  for (const auto& [text, ok] : cases) {
    // Filling with 9s shows whether a failed parse left m untouched instead of writing part of it.
    TolFontMatrix m{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(parse_font_matrix(text, m), ok) << text;
    if (ok) EXPECT_EQ(m, (TolFontMatrix{1, 2, 3, 4, 5, 6})) << text;
    if (!ok) EXPECT_EQ(m, (TolFontMatrix{9, 9, 9, 9, 9, 9})) << text;
  }
}

TEST(FontDicts, StripSubsetPrefix) {
  // A leading slash is dropped once, and a short tag before '+' is removed. Per these cases an
  // empty or eight-character tag is kept, and a name ending in '+' leaves nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/ABCDEF+Helvetica-Bold", "Helvetica-Bold"}, {"+Helvetica", "+Helvetica"},
      {"ABCDEFGH+Helvetica", "ABCDEFGH+Helvetica"}, {"Arial+Bold", "Bold"},
      {"//Helvetica", "/Helvetica"},                {"A+", ""},
      {"", ""},                                     {"/Times-Roman", "Times-Roman"},
  };
  for (const auto& [name, stripped] : cases) EXPECT_EQ(strip_subset_prefix(name), stripped) << name;
}

TEST(FontDicts, IsType0FontDict) {
  // An Identity-H /Encoding alone counts as Type0, with or without the space after the name;
  // Identity-V on a CIDFontType0 dictionary does not.
  const std::pair<std::string_view, bool> cases[] = {
      {"<< /Subtype /Type0 >>", true},
      {"<</Subtype/Type0>>", true},
      {"<< /DescendantFonts [<< /Subtype /CIDFontType2 >>] /Subtype /Type0 >>", true},
      {"<< /Encoding /Identity-H >>", true},
      {"<< /Encoding/Identity-H >>", true},
      {"<< /Subtype /CIDFontType0 /Encoding /Identity-V >>", false},
      {"<< /Subtype /TrueType >>", false},
      {"", false},
  };
  for (const auto& [text, type0] : cases) EXPECT_EQ(is_type0_font_dict(text), type0) << text;
}

TEST(FontDicts, DescendantAndDescriptor) {
  // Object 100's /DescendantFonts is a bare reference rather than an array, 103 holds its
  // descriptor inline, and 104 has an empty descendant array.
  auto doc = tolvane_test::pages_document(
      {{"", ""}}, {{100, "<< /Subtype /Type0 /DescendantFonts 101 0 R >>"},
                   {101, "<< /Subtype /CIDFontType2 /FontDescriptor 102 0 R >>"},
                   {102, "<< /Type /FontDescriptor /FontName /X /Flags 4 >>"},
                   {103, "<< /Subtype /TrueType /FontDescriptor << /Type /FontDescriptor /Flags 32 >> >>"},
                   {104, "<< /Subtype /Type0 /DescendantFonts [] >>"}});
  TolPdfObject descendant;
  ASSERT_TRUE(resolve_type0_descendant_font(*doc, doc->read_obj(100), descendant));
  EXPECT_EQ(descendant.id, 101);
  std::string descriptor;
  // A Type0 font's descriptor is reached through its descendant, 100 to 101 to 102, and comes back
  // as the descriptor's dictionary text.
  EXPECT_TRUE(resolve_font_descriptor_dict(*doc, doc->read_obj(100), descriptor));
  EXPECT_EQ(descriptor, "<< /Type /FontDescriptor /FontName /X /Flags 4 >>");
  EXPECT_TRUE(resolve_font_descriptor_dict(*doc, doc->read_obj(103), descriptor));
  EXPECT_EQ(descriptor, "<< /Type /FontDescriptor /Flags 32 >>");

  // Setting a nonzero id first shows that a failed resolve resets the output to id 0.
  descendant.id = 7;
  EXPECT_FALSE(resolve_type0_descendant_font(*doc, doc->read_obj(103), descendant));
  EXPECT_EQ(descendant.id, 0);
  EXPECT_FALSE(resolve_type0_descendant_font(*doc, doc->read_obj(104), descendant));
  EXPECT_FALSE(resolve_font_descriptor_dict(*doc, doc->read_obj(104), descriptor));
  // A failed descriptor lookup clears the string left over from the previous call.
  EXPECT_TRUE(descriptor.empty());
}

// Several threads asking for different pages that share fonts get the maps a
// single thread gets, and one shared map per font.
TEST(PageFontMaps, ConcurrentGettersAgreeWithOneThread) {
  std::map<int, std::string> objects = {{101, kCidFont}};
  std::vector<PageSpec> pages;
  for (int k = 0; k < 40; ++k) {
    // Names cycle with k % 3 and fonts with k % 4, so one name points to different fonts on
    // different pages. Every page also names font 100 as G, giving four distinct fonts in all.
    const int font = 100 + 10 * (k % 4);
    pages.push_back({"", fonts("/F" + std::to_string(k % 3) + " " + std::to_string(font) + " 0 R /G 100 0 R")});
  }
  objects[100] = kIdentityType0;
  objects[110] = "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI10 >>";
  objects[120] = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> >>";
  objects[130] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";

  // Values are copied out of the shared pointers, so pages compare by content and not by identity.
  struct PageMaps {
    std::map<std::string, TolUnicodeMap> unicode;
    std::map<std::string, TolCodeSpaceList> codespace;
    std::map<std::string, int> bytes;
    std::map<std::string, TolFontMatrix> matrix;
  };
  auto read_page = [](TolPdfDocument& doc, int page) {
    PageMaps m;
    for (const auto& [name, map] : get_page_font_unicode_map(doc, page)) m.unicode[name] = *map;
    for (const auto& [name, list] : get_page_font_codespace_map(doc, page)) m.codespace[name] = *list;
    for (const auto& [name, n] : get_page_font_code_bytes_map(doc, page)) m.bytes[name] = n;
    for (const auto& [name, matrix] : get_page_font_matrix_map(doc, page)) m.matrix[name] = matrix;
    return m;
  };
  auto same = [](const PageMaps& a, const PageMaps& b) {
    // Codespace entries are compared field by field, so no equality operator on their type is
    // needed.
    auto same_lists = [](const TolCodeSpaceList& x, const TolCodeSpaceList& y) {
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k].byte_count != y[k].byte_count || x[k].low != y[k].low || x[k].high != y[k].high) return false;
      return true;
    };
    if (a.unicode != b.unicode || a.bytes != b.bytes || a.matrix != b.matrix) return false;
    if (a.codespace.size() != b.codespace.size()) return false;
    for (const auto& [name, list] : a.codespace)
      if (!b.codespace.contains(name) || !same_lists(list, b.codespace.at(name))) return false;
    return true;
  };

  // The baseline uses its own document, so its filled caches cannot hide a race in the shared one.
  auto single = tolvane_test::pages_document(pages, objects);
  std::vector<PageMaps> expected;
  for (int page = 0; page < static_cast<int>(pages.size()); ++page) expected.push_back(read_page(*single, page));

  auto shared = tolvane_test::pages_document(pages, objects);
  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int k = 0; k < static_cast<int>(pages.size()); ++k) {
          // 7 is coprime with 40, so each thread visits all 40 pages every round, starting where t
          // and round put it; for t = 1 and round 0, k = 0 gives page 5 and k = 1 gives page 12.
          const int page = (k * 7 + t * 5 + round) % static_cast<int>(pages.size());
          // The counter is atomic because all threads write it, and only the total is checked
          // after the joins.
          if (!same(read_page(*shared, page), expected[static_cast<std::size_t>(page)])) ++mismatches;
        }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The four fonts 100, 110, 120 and 130 each get one Unicode map, however many threads computed
  // them.
  EXPECT_EQ(font_caches(*shared).font_unicode_cache.size(), 4u);
  // G names font 100 on every page, so the first and last pages must hold the same cached map.
  EXPECT_EQ(get_page_font_unicode_map(*shared, 0).at("G").get(), get_page_font_unicode_map(*shared, 39).at("G").get());
}

}  // namespace
