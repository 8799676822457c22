/*
 * Exercises the ToUnicode CMap parser through parse, which turns test text into bytes and returns
 * a map from character code to a list of code points. A table of small CMap texts pins how each
 * block kind (bfchar, bfrange, cidchar, cidrange) reads its entries, and which malformed token
 * drops one entry, ends a block or ends the text. Further tests cover per-block entry counts,
 * usecmap bases, the guard against binary or compressed input, int overflow in CID ranges and the
 * limits that keep hostile input bounded. The last four tests call the token helpers directly: hex
 * codes, string detection, string bytes and UTF-16 decoding.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "pdf_builder.h"

using namespace TolExtract;
using tolvane_test::to_bytes;

namespace {

TolUnicodeMap parse(std::string_view text) { return parse_tounicode_cmap(to_bytes(text)); }

// Concatenates n copies of s; the limit tests build large inputs with it.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ToUnicodeCMap, Blocks) {
  struct Case {
    std::string name;
    std::string text;
    TolUnicodeMap expected;
  };
  // Worked examples: <D835DC00> is a surrogate pair, 0x10000 + ((0xD835 - 0xD800) << 10) + (0xDC00
  // - 0xDC00) = 0x1D400. A literal (AB) gives the bytes 0x41 0x42, read as the one unit 0x4142. An
  // odd <414243> is read with a zero byte in front, as units 0x0041 and 0x4243. A bfrange
  // destination <00660069> advances only its last code point, so codes 0x10 to 0x12 end in 0x69,
  // 0x6A and 0x6B. <DBFFDFFE> is 0x10FFFE, so the range reaches 0x10FFFF at code 1 and stores
  // nothing for code 2.
  const Case cases[] = {
      {"bfchar", "1 beginbfchar <01> <0041> endbfchar", {{1, {0x41}}}},
      {"bfchar surrogate pair", "1 beginbfchar <0003> <D835DC00> endbfchar", {{3, {0x1D400}}}},
      {"bfchar lone low surrogate", "1 beginbfchar <0003> <DC00> endbfchar", {}},
      {"bfchar embedded zero unit", "1 beginbfchar <0003> <00000041> endbfchar", {}},
      {"bfchar zero alone", "1 beginbfchar <0003> <0000> endbfchar", {{3, {0}}}},
      {"bfchar ligature", "1 beginbfchar <05> <00660066> endbfchar", {{5, {0x66, 0x66}}}},
      {"bfchar bad destination loses its entry only",
       "3 beginbfchar <01> <zz> <02> /name <03> <0043> endbfchar",
       {{3, {0x43}}}},
      {"bfchar bad code ends the block",
       "2 beginbfchar <01> <0041> <zz> <0042> <03> <0043> endbfchar 1 beginbfchar <04> <0044> endbfchar",
       {{1, {0x41}}, {4, {0x44}}}},
      {"bfchar literal destination", "1 beginbfchar <01> (AB) endbfchar", {{1, {0x4142}}}},
      {"bfchar octal escape", "1 beginbfchar <01> (\\101) endbfchar", {{1, {0x41}}}},
      {"bfchar one-byte destination", "1 beginbfchar <01> <41> endbfchar", {{1, {0x41}}}},
      {"bfchar odd byte count", "1 beginbfchar <01> <414243> endbfchar", {{1, {0x41, 0x4243}}}},
      {"bfchar four-byte code", "1 beginbfchar <7FFFFFFF> <0041> endbfchar", {{0x7FFFFFFF, {0x41}}}},
      {"bfchar code above int range", "1 beginbfchar <80000000> <0041> endbfchar", {}},
      {"bfchar five bytes with leading zero", "1 beginbfchar <0000000041> <0042> endbfchar", {{0x41, {0x42}}}},
      {"later entry replaces earlier",
       "2 beginbfchar <01> <0041> <01> <0042> endbfchar",
       {{1, {0x42}}}},
      {"bfrange", "1 beginbfrange <0010> <0012> <0041> endbfrange",
       {{0x10, {0x41}}, {0x11, {0x42}}, {0x12, {0x43}}}},
      {"bfrange sequence increments its last code point",
       "1 beginbfrange <0010> <0012> <00660069> endbfrange",
       {{0x10, {0x66, 0x69}}, {0x11, {0x66, 0x6A}}, {0x12, {0x66, 0x6B}}}},
      {"bfrange stops below U+110000",
       "1 beginbfrange <0000> <0002> <DBFFDFFE> endbfrange",
       {{0, {0x10FFFE}}, {1, {0x10FFFF}}}},
      {"bfrange array", "1 beginbfrange <0000> <0002> [<0041> <0042> <0043> <0044>] endbfrange",
       {{0, {0x41}}, {1, {0x42}}, {2, {0x43}}}},
      {"bfrange array skips names and numbers",
       "1 beginbfrange <0000> <0002> [<0041> /x 5 <0042> <0043>] endbfrange",
       {{0, {0x41}}, {1, {0x42}}, {2, {0x43}}}},
      {"bfrange array bad string still takes a code",
       "1 beginbfrange <0000> <0002> [<0041> <DC00> <0043>] endbfrange",
       {{0, {0x41}}, {2, {0x43}}}},
      {"bfrange array cut by the end keyword",
       "1 beginbfrange <0000> <0002> [<0041> endbfrange 1 beginbfchar <09> <0039> endbfchar",
       {{0, {0x41}}, {9, {0x39}}}},
      {"bfrange high below low abandons the block only",
       "2 beginbfrange <0005> <0004> <0041> <0010> <0010> <0042> endbfrange "
       "1 beginbfrange <0020> <0020> <0043> endbfrange",
       {{0x20, {0x43}}}},
      {"bfrange bound above 0xFFFF",
       "2 beginbfrange <0000> <00010000> <0041> <0010> <0010> <0042> endbfrange",
       {}},
      {"bfrange name destination ends the block",
       "2 beginbfrange <0000> <0001> /A <0010> <0010> <0042> endbfrange",
       {}},
      {"bfrange bad destination string stores nothing",
       "2 beginbfrange <0000> <0001> <zz> <0010> <0010> <0042> endbfrange",
       {{0x10, {0x42}}}},
      {"cidchar", "1 begincidchar <0001> 500 endcidchar", {{1, {500}}}},
      {"cidchar bad number skipped",
       "2 begincidchar <0001> 5x <0002> 7 endcidchar",
       {{2, {7}}}},
      {"cidrange", "1 begincidrange <0010> <0012> 100 endcidrange",
       {{0x10, {100}}, {0x11, {101}}, {0x12, {102}}}},
      {"cidrange bad destination ends the block",
       "2 begincidrange <0010> <0012> x <0020> <0020> 5 endcidrange",
       {}},
      {"codespace block skipped",
       "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <01> <0041> endbfchar",
       {{1, {0x41}}}},
      {"comments and no white space",
       "%comment <01> <0041>\n1 beginbfchar<01><0041>endbfchar",
       {{1, {0x41}}}},
      {"unclosed hex string ends the text",
       "1 beginbfchar <01> <0041> endbfchar 1 beginbfchar <02> <0042",
       {{1, {0x41}}}},
      {"no blocks", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap endcmap", {}},
      {"empty", "", {}},
  };
  // Comparing whole maps checks that no extra entries were stored. The cases show three levels of
  // failure: a bad destination loses only its own entry; a bad code, a reversed range or a name
  // destination in a bfrange ends the block; an unclosed hex string ends the text.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

TEST(ToUnicodeCMap, EntryLimitsPerBlock) {
  std::string entries;
  // Twelve one-byte codes 0x00 to 0x0B, mapped to 0x41 to 0x4C, so every cap below is visible in
  // the stored count.
  for (int i = 0; i < 12; ++i) {
    char buf[32];
    snprintf(buf, sizeof buf, "<%02X> <%04X> ", i, 0x41 + i);
    entries += buf;
  }
  // A count of 2 reads at most eight entries.
  EXPECT_EQ(parse("2 beginbfchar " + entries + "endbfchar").size(), 8u);
  // Without a count, or with one out of range, the block reads up to 65536 entries.
  EXPECT_EQ(parse("beginbfchar " + entries + "endbfchar").size(), 12u);
  // A count of zero is handled like a missing one.
  EXPECT_EQ(parse("0 beginbfchar " + entries + "endbfchar").size(), 12u);
  // 70000 is above 65536, so this count also falls back to the default cap.
  EXPECT_EQ(parse("70000 beginbfchar " + entries + "endbfchar").size(), 12u);

  // 70000 distinct four-byte codes in one block, more than the 65536-entry cap, so the stored
  // count shows the cap itself.
  std::string many;
  for (int i = 0; i < 70000; ++i) {
    char buf[32];
    snprintf(buf, sizeof buf, "<%08X> <0041>\n", i);
    many += buf;
  }
  EXPECT_EQ(parse("beginbfchar\n" + many + "endbfchar").size(), 65536u);
}

TEST(ToUnicodeCMap, UsecmapBase) {
  // The base supplies 65535 entries; the bfchar changes code 0x41 to 0x42 without adding to that
  // count, and code 0x42 keeps its base value, which is 0x42 itself.
  const auto map = parse("/Identity-H usecmap 1 beginbfchar <0041> <0042> endbfchar");
  EXPECT_EQ(map.size(), 65535u);
  EXPECT_EQ(map.at(0x41), std::vector<int>{0x42});
  EXPECT_EQ(map.at(0x42), std::vector<int>{0x42});

  // The last usecmap with a non-empty built-in map wins; unknown names change nothing.
  EXPECT_EQ(parse("/Identity-H usecmap /UniJIS-UCS2-HW-H usecmap /NoSuch usecmap").size(), 96u);
  // A usecmap with no name before it, a built-in name whose map is empty here, and a bare slash
  // all leave the map empty.
  EXPECT_TRUE(parse("usecmap /Identity-V usecmap / usecmap").empty());
}

TEST(ToUnicodeCMap, TextGuard) {
  const std::string block = "1 beginbfchar <01> <0041> endbfchar";
  // Puts the bytes 0x80, 0x81 and so on at the start of 64 spaces, so the block always follows a
  // 64-byte prefix holding n high bytes.
  auto with_high_bytes = [&](int n) {
    std::string s(64, ' ');
    for (int i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 + i);
    return s + block;
  };
  // Sixteen high bytes are accepted and seventeen make the parser reject the whole text.
  EXPECT_EQ(parse(with_high_bytes(16)).size(), 1u);
  EXPECT_TRUE(parse(with_high_bytes(17)).empty());
  // A stream that is still compressed yields nothing.
  EXPECT_TRUE(parse(tolvane_test::deflate_bytes(repeat(block + "\n", 20))).empty());
}

TEST(ToUnicodeCMap, RangeDestinationsNeverOverflow) {
  // Codes whose CID would pass the int range store nothing.
  const auto map = parse("1 begincidrange <0000> <FFFF> 2147483600 endcidrange");
  // CID 2147483600 plus code c reaches 2147483647 at c = 47, so codes 0 to 47 give 48 entries, and
  // code 48 would pass the int range.
  EXPECT_EQ(map.size(), 48u);
  EXPECT_EQ(map.at(47), std::vector<int>{2147483647});
  EXPECT_FALSE(map.contains(48));
  // Numbers that do not fit in an int are not decimal tokens.
  EXPECT_TRUE(parse("1 begincidrange <0000> <0001> 99999999999999999999 endcidrange").empty());
  EXPECT_TRUE(parse("1 begincidchar <0000> 18446744073709551617 endcidchar").empty());
  // A negative decimal is stored as given.
  EXPECT_EQ(parse("1 begincidchar <0000> -5 endcidchar").at(0), std::vector<int>{-5});
}

TEST(ToUnicodeCMap, HostileInputsStayBounded) {
  // Overlapping full ranges: the write budget ends the work.
  const auto full_ranges = parse(repeat("1 beginbfrange <0000> <FFFF> <0041> endbfrange\n", 5000));
  // 5000 identical full ranges would mean more than 327 million writes; the budget stops them, yet
  // the first range alone has already filled all 65536 codes.
  EXPECT_EQ(full_ranges.size(), 65536u);

  // Full ranges whose values leave Unicode after the first code.
  const auto past_unicode =
      parse(repeat("65535 beginbfrange " + repeat("<0000> <FFFF> <DBFFDFFF>\n", 65536) + "endbfrange\n", 4));
  // <DBFFDFFF> decodes to 0x10FFFF, so only code 0 stays in Unicode, and the map holds just that
  // entry.
  EXPECT_EQ(past_unicode, (TolUnicodeMap{{0, {0x10FFFF}}}));

  // Long destination sequences copied over full ranges.
  const std::string long_dest = "<" + repeat("0041", 1000) + ">";
  // Each destination has 1000 code points, so one full range alone would copy over 65 million
  // values; the total stays within the written-values limit.
  const auto sequences = parse(repeat("1 beginbfrange <0000> <FFFF> " + long_dest + " endbfrange\n", 200));
  std::size_t values = 0;
  for (const auto& [code, cps] : sequences) values += cps.size();
  EXPECT_LE(values, limits::kMaxCMapWrittenValues);

  // Distinct four-byte codes beyond the code cap are dropped.
  std::string codes = "beginbfchar\n";
  // 300000 codes from 0x01000000 upward, split into blocks of 60000 so that the per-block cap of
  // 65536 never applies and only the total code cap does.
  for (int i = 0; i < 300000; ++i) {
    char buf[32];
    snprintf(buf, sizeof buf, "<%08X><41>", 0x01000000 + i);
    codes += buf;
    if (i % 60000 == 59999) codes += "\nendbfchar beginbfchar\n";
  }
  EXPECT_EQ(parse(codes + "endbfchar").size(), limits::kMaxCMapCodes);

  // Binary garbage after a clean start.
  std::mt19937 rng(7);
  // A fixed seed makes the garbage the same on every run.
  for (int round = 0; round < 20; ++round) {
    // The two clean ranges store codes 0x00 to 0xFF before any garbage, which gives the lower
    // bound of 256.
    std::string text = repeat("1 beginbfrange <0000> <00FF> <0041> endbfrange\n", 2);
    for (int i = 0; i < 200000; ++i) text += static_cast<char>(rng() & 0xFF);
    const auto map = parse(text);
    EXPECT_LE(map.size(), limits::kMaxCMapCodes);
    EXPECT_GE(map.size(), 256u);
  }
}

TEST(CMapTokenHelpers, ParseHexCode) {
  struct Case {
    std::string token;
    bool ok;
    int code;
  };
  // Digits beyond four bytes are accepted only as leading zeros: <0000000041> is 0x41, but
  // <FFFFFFFFFF> fails, and so does 0x80000000, which is past the int range. White space inside is
  // skipped, and an odd last digit counts as the high nibble, so <4> is 0x40.
  const Case cases[] = {
      {"<41>", true, 0x41},       {"<0041>", true, 0x41},         {"<7FFFFFFF>", true, 0x7FFFFFFF},
      {"<0000000041>", true, 0x41}, {"<80000000>", false, 0},     {"<FFFFFFFFFF>", false, 0},
      {"<4 1>", true, 0x41},      {"<4>", true, 0x40},            {"<>", false, 0},
      {"<<", false, 0},           {"(A)", false, 0},              {"41", false, 0},
      {"<4G>", false, 0},         {"<", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that a success which leaves code unset shows up in the comparison.
    int code = -1;
    EXPECT_EQ(parse_cmap_hex_code(c.token, code), c.ok) << c.token;
    if (c.ok) EXPECT_EQ(code, c.code) << c.token;
  }
}

TEST(CMapTokenHelpers, StringTokens) {
  struct Case {
    std::string token;
    bool is_string;
  };
  // A string token must be complete: dictionary delimiters and unclosed openers are not strings,
  // while empty <> and () are.
  const Case cases[] = {
      {"<41>", true}, {"<>", true}, {"()", true}, {"(a)", true}, {"<<", false}, {">>", false},
      {"<", false},   {"(", false}, {"(a", false}, {"/A", false}, {"[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cmap_string_token(c.token), c.is_string) << c.token;
}

TEST(CMapTokenHelpers, StringBytes) {
  struct Case {
    std::string token;
    bool ok;
    std::string bytes;
  };
  // Octal escapes take up to three digits, so \0101 reads 010 and then a literal 1, and 0501 is
  // taken modulo 256. An unknown escape keeps its character. Empty strings, a NUL inside hex and a
  // literal body of 4095 bytes fail, while 4094 bytes pass.
  const Case cases[] = {
      {"<4142>", true, "AB"},
      {"<41 42\n>", true, "AB"},
      {"<414>", true, "A@"},
      {"<41\x00" "42>", false, ""},
      {"<>", false, ""},
      {"< >", false, ""},
      {"(AB)", true, "AB"},
      {"()", false, ""},
      {"(a(b)c)", true, "a(b)c"},
      {"(\\n\\r\\t\\b\\f)", true, "\n\r\t\b\f"},
      {"(\\(\\)\\\\)", true, "()\\"},
      {"(\\101\\7\\0101)", true, std::string("A\x07\x08" "1", 4)},
      {"(\\501)", true, "A"},  // 0501 octal is 321, taken modulo 256
      {"(\\q)", true, "q"},
      {"(\\\n)", true, "\n"},
      {"(a\\)", true, "a\\"},
      {"(" + std::string(4094, 'x') + ")", true, std::string(4094, 'x')},
      {"(" + std::string(4095, 'x') + ")", false, ""},
      {"/A", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(decode_cmap_string_bytes(c.token, out), c.ok) << c.token;
    if (c.ok) EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.token;
  }
}

TEST(CMapTokenHelpers, UnicodeStrings) {
  struct Case {
    std::string token;
    bool ok;
    std::vector<int> cps;
  };
  // An odd hex string gets a zero byte in front, so <004142> reads as units 0x0000 and 0x4142. A
  // zero unit is accepted only when it stands alone, so that string fails. A high surrogate must
  // be followed by a low one.
  const Case cases[] = {
      {"<41>", true, {0x41}},
      {"<0041>", true, {0x41}},
      {"<414243>", true, {0x41, 0x4243}},  // odd: a zero byte goes in front
      {"<004142>", false, {}},
      {"<D835DC00>", true, {0x1D400}},
      {"<D835DC000041>", true, {0x1D400, 0x41}},
      {"<D835>", false, {}},
      {"<D8350041>", false, {}},
      {"<DC00>", false, {}},
      {"<0000>", true, {0}},
      {"<00000041>", false, {}},
      {"<00410000>", false, {}},
      {"(AB)", true, {0x4142}},
      {"(A)", true, {0x41}},
      {"<>", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> out;
    EXPECT_EQ(decode_cmap_unicode_string(c.token, out), c.ok) << c.token;
    if (c.ok) EXPECT_EQ(out, c.cps) << c.token;
  }
}
