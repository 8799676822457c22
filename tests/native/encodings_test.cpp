/*
 * Checks the tables and helpers that turn simple-font codes into Unicode: the four glyph-name
 * encoding tables, lookup of a base encoding by its exact name, the identity map, the parsing of a
 * /Differences array and the Type3 helpers. Most tests are tables of cases run in a loop, with the
 * input echoed in each failure message. The Differences cases pin down how out-of-range, unknown,
 * unterminated and indirect entries are handled.
 */
#include <gtest/gtest.h>

#include "fonts/fonts.h"

using namespace TolExtract;

namespace {

// Counts the non-null entries; each comparison adds 0 or 1. Taking the array by reference keeps
// its length of 256 in the type.
int count_names(const char* const (&table)[256]) {
  int n = 0;
  for (const char* name : table) n += name != nullptr;
  return n;
}

}  // namespace

TEST(SimpleEncodings, TablesHoldTheirGlyphNames) {
  struct Case {
    // A reference to the array, not a pointer, so that count_names and the indexing below keep the
    // fixed size.
    const char* const (&table)[256];
    int names;
  };
  const Case cases[] = {
      {tv_glyph_name_from_adobe_standard, 149},
      {tv_glyph_name_from_mac_roman, 208},
      {tv_glyph_name_from_mac_expert, 165},
      {tv_glyph_name_from_win_ansi, 224},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_names(c.table), c.names);
    // No table names a code below 0x20.
    for (int code = 0; code < 0x20; ++code) EXPECT_EQ(c.table[code], nullptr);
    // Every name is in the glyph list, so every name maps.
    EXPECT_EQ(glyph_table_to_unicode(c.table).size(), static_cast<std::size_t>(c.names));
  }
  // WinAnsiEncoding names every code from 0x20 up.
  for (int code = 0x20; code < 256; ++code) EXPECT_NE(tv_glyph_name_from_win_ansi[code], nullptr) << code;
}

TEST(SimpleEncodings, BaseEncodingByName) {
  struct Case {
    std::string name;
    int code;
    int expected;  // 0: no entry
  };
  const Case cases[] = {
      {"WinAnsiEncoding", 0x80, 0x20AC},
      {"WinAnsiEncoding", 0xA0, 0x20},
      {"WinAnsiEncoding", 0xAD, 0x2D},
      {"WinAnsiEncoding", 0x7F, 0x2022},
      {"WinAnsiEncoding", 0x9D, 0x2022},
      {"WinAnsiEncoding", 0x27, 0x27},
      {"StandardEncoding", 0x27, 0x2019},
      {"StandardEncoding", 0x60, 0x2018},
      {"StandardEncoding", 0x7F, 0},
      {"MacRomanEncoding", 0xCA, 0x20},
      {"MacRomanEncoding", 0xDB, 0xA4},  // currency, not the euro sign
      {"MacRomanEncoding", 0xF0, 0},     // the Apple logo is not in the PDF encoding
      {"MacExpertEncoding", 0x61, 0xF761},
  };
  for (const auto& c : cases) {
    const TolCodeMap map = base_encoding_to_unicode(c.name);
    // A missing code reads as 0, so an expected value of 0 means the map has no entry for that
    // code.
    auto it = map.find(c.code);
    EXPECT_EQ(it == map.end() ? 0 : it->second, c.expected) << c.name << " " << c.code;
  }
  // Lookup is by exact name: a leading slash, other casing, a trailing space, an empty name or a
  // CMap name each give an empty map.
  for (const char* name : {"/WinAnsiEncoding", "winansiencoding", "", "Identity-H", "WinAnsiEncoding "})
    EXPECT_TRUE(base_encoding_to_unicode(name).empty()) << name;
}

TEST(SimpleEncodings, IdentityMapsEveryByteToItself) {
  const TolCodeMap map = identity_encoding_map();
  // ASSERT, because on an empty map the loop below would check nothing and pass.
  ASSERT_EQ(map.size(), 256u);
  for (const auto& [code, cp] : map) EXPECT_EQ(code, cp);
}

TEST(EncodingDifferences, AppliesNamesFromTheLastNumber) {
  struct Case {
    std::string text;
    bool win_ansi_base;  // else an empty map
    TolCodeMap expected;
  };
  TolCodeMap win = base_encoding_to_unicode("WinAnsiEncoding");
  // Copies the WinAnsi map and overrides the given codes, so each expected map below states only
  // its changes.
  auto with = [&](std::initializer_list<std::pair<const int, int>> changes) {
    TolCodeMap m = win;
    for (const auto& [k, v] : changes) m[k] = v;
    return m;
  };
  // Read from the cases: names before any number, or after a negative one, start one below 0, so
  // in [/A /B] only B lands, at 0. A lone "-" counts as 0. Codes above 255 are dropped. An unknown
  // name leaves the base entry alone but still uses up its code. Names may run together without
  // spaces. With an indirect reference, the next bracketed array in the text is read. An unclosed
  // array still applies its entries, and numbers after the closing bracket are ignored.
  const Case cases[] = {
      {"<< /Differences [32 /space /A] >>", false, {{32, 0x20}, {33, 0x41}}},
      {"<< /Differences [/A /B] >>", false, {{0, 0x42}}},
      {"<< /Differences [-1 /A /B] >>", false, {{0, 0x42}}},
      {"<< /Differences [300 /A] >>", false, {}},
      {"<< /Differences [255 /A /B] >>", false, {{255, 0x41}}},
      {"<< /Differences [65 /nosuchname] >>", true, win},
      {"<< /Differences [65 /nosuchname /B] >>", true, with({{66, 0x42}})},
      {"<< /Differences [65/B/C 70/uni0041] >>", true, with({{65, 0x42}, {66, 0x43}, {70, 0x41}})},
      {"<< /Differences [+66 /A] >>", true, with({{66, 0x41}})},
      {"<< /Differences [- /A] >>", false, {{0, 0x41}}},
      {"<< /Differences [1 /u110000] >>", false, {{1, 0x110000}}},
      {"<< /Differences 7 0 R >> [65 /B]", false, {{65, 0x42}}},
      {"<< /Differences 7 0 R >>", false, {}},
      {"<< /Type /Encoding >>", false, {}},
      {"<< /Differences [65 /B", false, {{65, 0x42}}},
      {"<< /Differences [65 /B] 66 /C >>", false, {{65, 0x42}}},
      // Numbers beyond the int range name no code: the names after them are dropped.
      {"<< /Differences [99999999999 /A /B] >>", false, {}},
      {"<< /Differences [4294967361 /A] >>", false, {}},
      {"<< /Differences [-4294967296 /A 66 /B] >>", false, {{66, 0x42}}},
      {"<< /Differences [99999999999999999999999999 /A] >>", false, {}},
  };
  for (const auto& c : cases) {
    // Each case edits its own fresh copy, so no case sees the changes of another.
    TolCodeMap map = c.win_ansi_base ? win : TolCodeMap{};
    parse_encoding_differences(c.text, map);
    EXPECT_EQ(map, c.expected) << c.text;
  }
}

TEST(Type3Helpers, SubtypeTest) {
  struct Case {
    std::string subtype;
    bool type3;
  };
  // Surrounding whitespace and one leading slash are ignored, and only "Type3" and "type3" match.
  const Case cases[] = {
      {"Type3", true},   {" /Type3 ", true},  {"type3", true},   {"/type3\n", true},
      {"TYPE3", false},  {"//Type3", false},  {"Type 3", false}, {"Type1", false},
      {"", false},       {"Type3x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_type3_font_subtype(c.subtype), c.type3) << c.subtype;
}

TEST(Type3Helpers, AsciiFallbackOnlyForFullMaps) {
  TolUnicodeMap full;
  // Every code from 0 to 255 has an entry, which the fallback requires.
  for (int code = 0; code < 256; ++code) full[code] = {code};
  full[32] = {0xFFFD};
  full[65] = {0xFFFD};
  full[66] = {0xFFFD, 0x41};
  full[200] = {0xFFFD};
  full[1000] = {0xFFFD};

  TolUnicodeMap fixed = full;
  // Expected results: a lone U+FFFD at 32 or 65 becomes the code itself. Code 66 holds two code
  // points and is left alone. Codes 200 and 1000 lie above 127 and keep U+FFFD.
  apply_type3_ascii_fallback(fixed);
  EXPECT_EQ(fixed[32], std::vector<int>{0x20});
  EXPECT_EQ(fixed[65], std::vector<int>{0x41});
  EXPECT_EQ(fixed[66], (std::vector<int>{0xFFFD, 0x41}));
  EXPECT_EQ(fixed[200], std::vector<int>{0xFFFD});
  EXPECT_EQ(fixed[1000], std::vector<int>{0xFFFD});

  TolUnicodeMap missing_one = full;
  // With code 7 gone the map no longer covers every byte, so the fallback must change nothing.
  missing_one.erase(7);
  TolUnicodeMap unchanged = missing_one;
  apply_type3_ascii_fallback(missing_one);
  EXPECT_EQ(missing_one, unchanged);

  TolUnicodeMap empty;
  apply_type3_ascii_fallback(empty);
  EXPECT_TRUE(empty.empty());
}
