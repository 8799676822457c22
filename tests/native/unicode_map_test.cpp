// Code-to-Unicode maps of single fonts: ToUnicode streams and names, the
// cleaning of their values, collection CMaps, simple encodings, the Type3
// fallback and the symbolic fonts' maps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "font_fixtures.h"
#include "page_fixtures.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using tolvane_test::stream_object;

namespace {

// Wraps the given entries in the begincmap/endcmap boilerplate and hands the text to
// stream_object, so each case writes only its bfchar, cidrange or usecmap lines.
std::string cmap(std::string_view entries) {
  return stream_object("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + std::string(entries) +
                       "\nendcmap end end");
}

// Builds a descendant CIDFontType2 dictionary whose CIDSystemInfo has Registry Adobe, the given
// Ordering and Supplement 0. Its collection name is therefore "Adobe-" plus the ordering, for
// example Adobe-Japan1 for "Japan1".
std::string cid_font(std::string_view base_font, std::string_view ordering) {
  return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + std::string(base_font) +
         " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + std::string(ordering) + ") /Supplement 0 >> >>";
}

// The Unicode map of font object 10, named F1 on a one-page document.
TolUnicodeMapPtr unicode_map_of(const std::map<int, std::string>& objects) {
  // Builds one page whose resources name F1 as object 10. The caller's objects supply object 10
  // and every object it references, such as 11 for a ToUnicode stream or 12 for a descendant.
  auto doc = tolvane_test::pages_document({{"", "/Resources << /Font << /F1 10 0 R >> >>"}}, objects);
  const auto maps = get_page_font_unicode_map(*doc, 0);
  // Only F1 is looked up, so only object 10's map is returned. Any other fonts a case defines
  // matter only through what object 10 references.
  return maps.at("F1");
}

// One expected lookup. nullopt requires the map to have no key for code. An empty vector requires
// the key to be present but map to no text, as the .notdef and Helvetica cases use.
struct Expect {
  int code;
  std::optional<std::vector<int>> points;  // nullopt: no entry
};

// One font setup with its expected lookups. The what text labels failures through SCOPED_TRACE.
struct Case {
  const char* what;
  std::map<int, std::string> objects;
  std::vector<Expect> expect;
  // When set, the map's total entry count is checked exactly; the two 256 cases pin a simple font
  // to one-byte codes 0..255, and 0 requires an empty map.
  std::optional<std::size_t> size = std::nullopt;
};

TEST(UnicodeMap, FontsAndTheirMaps) {
  // Has a ToUnicode in object 11 and no /Encoding. Several cases reuse it with a different object
  // 11, so only the CMap varies between them.
  const std::string truetype_with_tounicode =
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /ToUnicode 11 0 R >>";
  // Left without its closing ">>", so a case can append further keys such as /ToUnicode before
  // closing the dictionary.
  const std::string identity_h_japan1 =
      "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H /DescendantFonts [12 0 R] ";
  // Worked traces. In the embedded four-byte cidrange case, code 0x10000 gives CID 1 and U+0020,
  // and 0x10000+33 gives CID 34 and U+0041; 0x41 lies outside the range and has no entry. In the
  // cleaned-away Type0 case, 0x22 maps to control 0x0001 in the ToUnicode, which is removed. The
  // Adobe-Japan1 map then fills it through CID 34 with 0x41, matching CID 34 above.
  const std::vector<Case> cases = {
      {"0x80-0x9F values become Windows-1252 characters except the undefined ones",
       {{10, truetype_with_tounicode}, {11, cmap("2 beginbfchar <41> <0093> <42> <0081> endbfchar")}},
       {{0x41, {{0x201C}}}, {0x42, {{0x81}}}}},
      {"a control value is removed and the encoding fills the code",
       {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /ToUnicode 11 0 R >>"},
        {11, cmap("1 beginbfchar <41> <0008> endbfchar")}},
       {{0x41, {{0x41}}}}},
      {"tab, line feed and carriage return are kept",
       {{10, truetype_with_tounicode},
        {11, cmap("3 beginbfchar <41> <00090041> <42> <000A> <43> <000D> endbfchar")}},
       {{0x41, {{0x09, 0x41}}}, {0x42, {{0x0A}}}, {0x43, {{0x0D}}}}},
      {"a Type0 font whose ToUnicode is cleaned away takes the collection map",
       {{10, identity_h_japan1 + "/ToUnicode 11 0 R >>"},
        {11, cmap("1 beginbfchar <0022> <0001> endbfchar")},
        {12, cid_font("KozMin", "Japan1")}},
       {{0x22, {{0x41}}}, {0x01, {{0x20}}}}},
      {"no ToUnicode and no encoding: the face's own; codes it leaves empty give no text, line controls apart",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
       {{0x00, std::vector<int>{}}, {0x09, {{0x09}}}, {0x1F, std::vector<int>{}}, {0x41, {{0x41}}},
        {0x93, std::vector<int>{}}, {0xFF, std::vector<int>{}}},
       256},
      {"a font with a program of its own keeps its codes",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
             "/FontDescriptor 11 0 R >>"},
        {11, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontFile 12 0 R >>"}},
       {{0x41, {{0x41}}}, {0x00, std::nullopt}}},
      {"a /Differences .notdef names no glyph",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
             "/Differences [65 /.notdef /foo] >> >>"}},
       {{0x41, std::vector<int>{}}, {0x42, {{0x42}}}, {0x00, std::vector<int>{}}, {0x81, {{0x2022}}}}},
      // Predefined CMaps: codes to CIDs of the CMap's collection, then to Unicode.
      {"UCS2 encodings map codes through their CIDs",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /UniGB-UCS2-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("STSong", "GB1")}},
       {{0x4E2D, {{0x4E2D}}}, {0x41, {{0x41}}}, {0xD800, std::nullopt}}},
      {"UTF16 encodings map codes through their CIDs",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UTF16-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("KozMin", "Japan1")}},
       {{0x3042, {{0x3042}}}, {0x20, {{0x20}}}}},
      {"GBK: one-byte ASCII and two-byte Chinese codes",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /GBK-EUC-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("SimSun", "GB1")}},
       {{0x48, {{0x48}}}, {0x20, {{0x2002}}}, {0xD6D0, {{0x4E2D}}}, {0xCEC4, {{0x6587}}}}},
      {"Shift-JIS: half-width katakana and kanji; the collection comes from the CMap",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("MSGothic", "GB1")}},
       {{0x41, {{0x41}}}, {0xB1, {{0xFF71}}}, {0x93FA, {{0x65E5}}}, {0x967B, {{0x672C}}}}},
      {"a vertical CMap takes its base's codes",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /90ms-RKSJ-V /DescendantFonts [12 0 R] >>"},
        {12, cid_font("MSGothic", "Japan1")}},
       {{0x93FA, {{0x65E5}}}, {0x8141, {{0x3001}}}}},
      {"an embedded CMap's four-byte range over two billion codes, through its collection",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding 13 0 R /DescendantFonts [12 0 R] >>"},
        {12, cid_font("KozMin", "Japan1")},
        {13, stream_object("1 begincidrange <00010000> <7FFFFFFF> 1 endcidrange",
                           "/Type /CMap /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>")}},
       {{0x10000, {{0x20}}}, {0x10000 + 33, {{0x41}}}, {0x7FFFFFFF, std::nullopt}, {0x41, std::nullopt}}},
      {"an unknown CMap name gives no text, never the collection on raw codes",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Nonesuch-EUC-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("SimSun", "GB1")}},
       {},
       0},
      {"Adobe-Identity has no collection map",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("Noto", "Identity")}},
       {},
       0},
      {"a ToUnicode name is a built-in CMap, cleaned like a stream",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H "
             "/DescendantFonts [12 0 R] >>"},
        {12, cid_font("Noto", "Identity")}},
       {{0x41, {{0x41}}}, {0x93, {{0x201C}}}, {0x05, std::nullopt}, {0x4E2D, {{0x4E2D}}}}},
      {"a referenced encoding with a base encoding and differences",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding 13 0 R >>"},
        {13, "<< /Type /Encoding /BaseEncoding /MacRomanEncoding /Differences [39 /quotesingle] >>"}},
       // A code the encoding names no glyph for gives no text.
       {{0xA5, {{0x2022}}}, {39, {{0x27}}}, {0x41, {{0x41}}}, {0x00, std::vector<int>{}}}},
      {"an inline encoding without a base encoding applies differences to the identity",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /B] >> >>"}},
       {{65, {{0x42}}}, {66, {{0x42}}}, {0x03, {{0x03}}}}},
      {"the encoding never replaces a ToUnicode entry",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding /WinAnsiEncoding /ToUnicode 11 0 R >>"},
        {11, cmap("1 beginbfchar <41> <0416> endbfchar")}},
       {{0x41, {{0x416}}}, {0x42, {{0x42}}}}},
      // A font without an encoding name shows its built-in encoding: for
      // these fonts their code map, and nothing for a code it lacks.
      {"a TeX math italic font without ToUnicode or encoding reads through its code map",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI10 >>"}},
       {{0x0B, {{0x03B1}}}, {0x3B, {{0x2C}}}, {0x3D, {{0x2F}}}, {0x00, {{0x0393}}}, {0x7F, std::vector<int>{}}},
       256},
      {"Symbol without an encoding: Greek, and no text for a code without a glyph",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"}},
       {{0x61, {{0x03B1}}}, {0x41, {{0x0391}}}, {0x80, std::vector<int>{}}, {0x20, {{0x20}}}}},
      {"a difference still names its glyph over the code map",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding << /Differences [97 /a] >> >>"}},
       {{0x61, {{0x61}}}, {0x62, {{0x03B2}}}, {0x80, std::vector<int>{}}}},
      {"a named base encoding is taken as it is",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /Encoding /WinAnsiEncoding >>"}},
       {{0x61, {{0x61}}}, {0x80, {{0x20AC}}}}},
      {"a subset TeX math symbol font takes the OMS map",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMSY10 >>"}},
       {{0x00, {{0x2212}}}, {0x0F, {{0x2022}}}}},
      {"cmmi wins over symbol in one name",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /CMMISymbol >>"}},
       {{0x00, {{0x0393}}}}},
      {"a U+FFFD entry of ZapfDingbats takes the dingbat, a printable one stays",
       {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /ToUnicode 11 0 R >>"},
        {11, cmap("2 beginbfchar <21> <FFFD> <22> <0078> endbfchar")}},
       {{0x21, {{0x2701}}}, {0x22, {{0x78}}}}},
      {"a Type0 font without /BaseFont is named by its descendant",
       {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [12 0 R] >>"},
        {12, cid_font("CMMI10", "Identity")}},
       {{0x0B, {{0x03B1}}}, {0x100, std::nullopt}}},
      {"the Type3 fallback turns printable U+FFFD entries into ASCII",
       {{10, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
             "/ToUnicode 11 0 R >>"},
        {11, cmap("2 beginbfchar <41> <FFFD> <05> <FFFD> endbfchar")}},
       {{0x41, {{0x41}}}, {0x05, {{0xFFFD}}}}},
      {"an unreadable ToUnicode leaves the encoding",
       {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /ToUnicode 99 0 R >>"}},
       {{0x41, {{0x41}}}},
       256},
  };
  // Every case builds its own document, so no font or object carries over from one case to the
  // next.
  for (const Case& c : cases) {
    // Labels any failure below with the case's description.
    SCOPED_TRACE(c.what);
    const TolUnicodeMapPtr map = unicode_map_of(c.objects);
    // ASSERT returns from the whole TEST body. A null map therefore skips the remaining cases
    // instead of dereferencing null.
    ASSERT_TRUE(map);
    if (c.size) EXPECT_EQ(map->size(), *c.size);
    for (const Expect& e : c.expect) {
      // Adds the code being checked to the failure trace, alongside the case description.
      SCOPED_TRACE(e.code);
      const auto it = map->find(e.code);
      // Distinguishes a missing key from a key whose value is empty, which the next branch
      // compares as an empty vector.
      if (!e.points) {
        EXPECT_EQ(it, map->end());
      } else {
        // Asserted before it->second is read, so a missing key stops the test rather than
        // dereferencing end().
        ASSERT_NE(it, map->end());
        EXPECT_EQ(it->second, *e.points);
      }
    }
  }
}

// The expected name joins Registry and Ordering with a hyphen. Literal, hex and name forms are all
// accepted, and surrounding spaces and a trailing newline are trimmed. A missing Ordering, an
// empty Registry or empty text gives an empty name.
TEST(UnicodeMap, CollectionNameOfSystemInfo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>", "Adobe-Japan1"},
      {"<< /Registry <41646F6265> /Ordering <474231> >>", "Adobe-GB1"},
      {"<< /Registry /Adobe /Ordering /Korea1 >>", "Adobe-Korea1"},
      {"<< /Registry ( Adobe ) /Ordering (CNS1\n) >>", "Adobe-CNS1"},
      {"<< /Registry (Adobe) >>", ""},
      {"<< /Registry () /Ordering (Japan1) >>", ""},
      {"", ""},
  };
  // Streams the input text into the failure message so a failing row can be identified.
  for (const auto& [text, name] : cases) EXPECT_EQ(cid_collection_name(text), name) << text;
}

TEST(UnicodeMap, SymbolicFontMaps) {
  // Only the entry counts are pinned here; the particular codes each map holds are checked by the
  // table below and the exclusion loops at the end.
  EXPECT_EQ(get_oml_mapping().size(), 0x7Fu);
  EXPECT_EQ(get_oms_mapping().size(), 0x80u);
  // The fonts' built-in encodings, read through the glyph lists.
  EXPECT_EQ(get_symbol_mapping().size(), 189u);
  EXPECT_EQ(get_zapf_dingbats_mapping().size(), 202u);
  // Each row holds a map, a code and the expected code point. Taking each getter's address
  // requires it to return an lvalue, which lets rows for the same map share one pointer.
  const std::tuple<const std::unordered_map<int, int>*, int, int> values[] = {
      {&get_oml_mapping(), 0x0A, 0x03A9},          {&get_oml_mapping(), 0x7E, 0x20D7},
      {&get_oml_mapping(), 0x40, 0x2202},          {&get_oms_mapping(), 0x41, 0x1D49C},
      {&get_oms_mapping(), 0x42, 0x212C},          {&get_oms_mapping(), 0x43, 0x1D49E},
      {&get_oms_mapping(), 0x52, 0x211B},          {&get_oms_mapping(), 0x5A, 0x1D4B5},
      {&get_oms_mapping(), 0x7F, 0x2660},          {&get_symbol_mapping(), 0x44, 0x2206},
      {&get_symbol_mapping(), 0x57, 0x2126},       {&get_symbol_mapping(), 0x60, 0xF8E5},
      {&get_symbol_mapping(), 0xE2, 0xF8E8},       {&get_symbol_mapping(), 0xFE, 0xF8FE},
      {&get_symbol_mapping(), 0x20, 0x20},         {&get_symbol_mapping(), 0xA0, 0x20AC},
      {&get_zapf_dingbats_mapping(), 0x20, 0x20},  {&get_zapf_dingbats_mapping(), 0x48, 0x2605},
      {&get_zapf_dingbats_mapping(), 0x2B, 0x261E}, {&get_zapf_dingbats_mapping(), 0x7E, 0x275E},
      {&get_zapf_dingbats_mapping(), 0x80, 0x2768}, {&get_zapf_dingbats_mapping(), 0xFE, 0x27BE},
  };
  for (const auto& [map, code, point] : values) {
    // contains is asserted first because std::unordered_map::at throws std::out_of_range on a
    // missing key.
    ASSERT_TRUE(map->contains(code)) << std::hex << code;
    EXPECT_EQ(map->at(code), point) << std::hex << code;
  }
  // Codes the Symbol map must leave out, including 0x80 to 0x9F. The FontsAndTheirMaps case with
  // code 0x80 relies on this gap for Symbol.
  for (int code : {0x1F, 0x7F, 0x80, 0x9F, 0xF0, 0xFF}) EXPECT_FALSE(get_symbol_mapping().contains(code)) << code;
  // Codes the ZapfDingbats map must leave out. 0xA0 is among them even though the table above maps
  // both 0x80 and 0xFE.
  for (int code : {0x1F, 0x7F, 0x8E, 0xA0, 0xF0, 0xFF}) EXPECT_FALSE(get_zapf_dingbats_mapping().contains(code)) << code;
}

}  // namespace

// Fonts whose Unicode map is a built-in CMap, or one made from built-in maps
// alone, point at one process-wide map; only a font that adds entries of its
// own gets a copy.
TEST(UnicodeMap, BuiltInMapsAreSharedAcrossFonts) {
  // One font setup that is repeated across many fonts. shared is nullptr where the test cannot
  // name the expected map, and then only agreement among the fonts is checked.
  struct Row {
    const char* what;
    std::string font;                  // the dictionary of each of the fonts
    std::map<int, std::string> extra;  // what they reference
    std::function<TolUnicodeMapPtr()> shared;  // the map they all share, when known
  };
  const std::string japan1 = cid_font("KozMin", "Japan1");
  const Row rows[] = {
      {"ToUnicode named Identity-H",
       "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H /DescendantFonts [12 0 R] >>",
       {{12, japan1}}, nullptr},
      {"the collection of an Identity-H font",
       "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [12 0 R] >>", {{12, japan1}},
       [] { return collection_unicode_cmap("Adobe-Japan1"); }},
      {"a predefined CMap",
       "<< /Type /Font /Subtype /Type0 /Encoding /GBK-EUC-H /DescendantFonts [12 0 R] >>",
       {{12, cid_font("SimSun", "GB1")}}, [] { return predefined_cmap_unicode(*predefined_cmap("GBK-EUC-H")); }},
      {"a ToUnicode stream that only uses a built-in CMap",
       "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 13 0 R /DescendantFonts [12 0 R] >>",
       {{12, japan1}, {13, cmap("/Identity-H usecmap")}}, nullptr},
      {"a simple font with a base encoding", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
       "/Encoding /WinAnsiEncoding >>", {}, nullptr},
  };
  // A large count, so per-font copies would be many distinct pointers; the loop at 276 requires
  // all of them to be one.
  constexpr int kFonts = 2000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto doc = tolvane_test::many_fonts_document(kFonts, row.font, row.extra);
    const PageFontUnicodeMap maps = get_page_font_unicode_map(*doc, 0);
    ASSERT_EQ(maps.size(), static_cast<std::size_t>(kFonts));
    const TolUnicodeMapPtr first = maps.at("F0");
    // Guards against the fonts trivially sharing an empty map.
    ASSERT_FALSE(first->empty());
    // Compares TolUnicodeMapPtr values, that is identity of the shared map, not equal contents.
    for (const auto& [name, map] : maps) ASSERT_EQ(map, first) << name;
    // Also checks the shared map is the very one the built-in lookup returns for this collection
    // or CMap.
    if (row.shared) EXPECT_EQ(first, row.shared());
    // A second document gets the same process-wide map.
    auto again = tolvane_test::many_fonts_document(1, row.font, row.extra);
    EXPECT_EQ(get_page_font_unicode_map(*again, 0).at("F0"), first);
  }
}

TEST(UnicodeMap, FontsWithEntriesOfTheirOwnGetACopy) {
  // A ToUnicode stream on a built-in CMap with one entry of its own.
  const TolUnicodeMapPtr type0 = unicode_map_of(
      {{10, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 11 0 R /DescendantFonts [12 0 R] >>"},
       {11, cmap("/Identity-H usecmap 1 beginbfchar <0041> <0416> endbfchar")},
       {12, cid_font("Noto", "Identity")}});
  // The stream's own bfchar entry overrides the Identity-H value for code 0x41.
  EXPECT_EQ(type0->at(0x41), std::vector<int>{0x416});
  // Codes the stream does not list still come from the Identity-H CMap it uses.
  EXPECT_EQ(type0->at(0x4E2D), std::vector<int>{0x4E2D});
  // Control values other than tab, line feed and carriage return are cleaned away.
  EXPECT_EQ(type0->size(), load_system_unicode_cmap_by_name("Identity-H").size() - 28);
  // The copies one document makes are bounded: past the budget a font keeps
  // its own entries alone.
  {
    // Each of the 40 fonts gets its own ToUnicode object 1000+k. Identical content in separate
    // objects forces one copy per font instead of one shared map.
    constexpr int kFonts = 40;
    std::map<int, std::string> objects = {{12, cid_font("Noto", "Identity")}};
    for (int k = 0; k < kFonts; ++k)
      objects[1000 + k] = cmap("/Identity-H usecmap 1 beginbfchar <0041> <0416> endbfchar");
    // many_fonts_pdf calls the lambda for each font index k to build that font's dictionary. The
    // document is then opened from the serialized bytes.
    auto doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(tolvane_test::many_fonts_pdf(
        kFonts,
        [](int k) {
          return "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode " + std::to_string(1000 + k) +
                 " 0 R /DescendantFonts [12 0 R] >>";
        },
        objects)));
    const PageFontUnicodeMap maps = get_page_font_unicode_map(*doc, 0);
    int copies = 0;
    for (const auto& [name, map] : maps) {
      // Every font keeps its own 0x41 entry, whether or not it received a copy of the built-in
      // entries.
      EXPECT_EQ(map->at(0x41), std::vector<int>{0x416}) << name;
      // A font past the budget holds only its single own entry, so a size above one marks a full
      // copy.
      if (map->size() > 1) ++copies;
    }
    // Expects integer division of the budget by 65535, charging each copy 65535 entries; a budget
    // of 200000 would allow 3 copies.
    EXPECT_EQ(copies, static_cast<int>(limits::kMaxCopiedBuiltinCMapEntries / 65535));
    // The document's running count of copied built-in entries must stay within the budget.
    EXPECT_LE(font_caches(*doc).builtin_cmap_entries_copied, limits::kMaxCopiedBuiltinCMapEntries);
  }
  // A simple font shows one-byte codes: its copy keeps codes 0..255.
  const TolUnicodeMapPtr simple = unicode_map_of(
      {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /ToUnicode /Identity-H "
            "/Encoding << /Differences [1 /A] >> >>"}});
  // 256 entries: exactly codes 0 through 255, with no two-byte codes from Identity-H.
  EXPECT_EQ(simple->size(), 256u);
  // Identity-H maps code 1 to control U+0001, which is cleaned away. The Differences name /A then
  // fills the code with 0x41.
  EXPECT_EQ(simple->at(1), std::vector<int>{0x41});
  // A code with no difference keeps its Identity-H value, here 0xE9 unchanged.
  EXPECT_EQ(simple->at(0xE9), std::vector<int>{0xE9});
}
