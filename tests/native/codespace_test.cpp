/*
 * Checks how the codespace ranges in a CMap's text are parsed and how single hex-string tokens
 * become bytes. The ranges helper reduces each parsed range to a comparable Range. The
 * table-driven tests compare whole lists, so the order of the parsed ranges counts as much as
 * their values. Other cases pin how the parser treats the begincodespacerange count, unreadable
 * tokens and huge counts. The last test feeds tokens straight to decode_cmap_hex_bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "pdf_builder.h"

using namespace TolExtract;
using tolvane_test::to_bytes;

namespace {

// Holds the byte width and both ends of one parsed range; the defaulted equality lets whole
// vectors be compared with EXPECT_EQ.
struct Range {
  int bytes;
  std::uint32_t low, high;
  bool operator==(const Range&) const = default;
};

// Keeps the byte count and the two ends of each parsed range, in the order the parser returns
// them.
std::vector<Range> ranges(std::string_view text) {
  std::vector<Range> out;
  for (const auto& r : parse_cmap_codespace_ranges(to_bytes(text))) out.push_back({r.byte_count, r.low, r.high});
  return out;
}

}  // namespace

TEST(CodespaceRanges, Blocks) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Range> expected;
  };
  // Every expected list puts longer codes before shorter ones, then orders by low end, whatever
  // order the text gives. Both the one-block and the two-block texts must come out as exactly this
  // list.
  const std::vector<Range> sjis = {{2, 0x8140, 0x9FFC}, {1, 0x00, 0x80}, {1, 0xA0, 0xDF}};
  // Each text is parsed on its own. In the padding case, <F F F> loses its spaces and gains a
  // trailing 0, giving the two bytes FF F0. A pair with a non-hex end uses up one of the count but
  // adds no range, so only the next pair is kept.
  const Case cases[] = {
      {"one block", "3 begincodespacerange <00> <80> <8140> <9FFC> <A0> <DF> endcodespacerange", sjis},
      {"two blocks",
       "2 begincodespacerange <A0> <DF> <8140> <9FFC> endcodespacerange\n"
       "1 begincodespacerange <00> <80> endcodespacerange",
       sjis},
      {"count larger than the block takes what follows",
       "2 begincodespacerange <00> <FF> endcodespacerange <8140> <9FFC>",
       {{2, 0x8140, 0x9FFC}, {1, 0x00, 0xFF}}},
      {"count smaller than the block",
       "1 begincodespacerange <00> <7F> <8140> <9FFC> endcodespacerange",
       {{1, 0x00, 0x7F}}},
      {"ends of different lengths or over four bytes are dropped",
       "3 begincodespacerange <00> <FFFF> <0000000001> <0000000002> <0000> <FFFF> endcodespacerange",
       {{2, 0x0000, 0xFFFF}}},
      {"low above high kept", "1 begincodespacerange <FF> <00> endcodespacerange", {{1, 0xFF, 0x00}}},
      {"four bytes", "1 begincodespacerange <D800DC00> <DBFFDFFF> endcodespacerange",
       {{4, 0xD800DC00, 0xDBFFDFFF}}},
      {"duplicates stay",
       "2 begincodespacerange <0000> <FFFF> <0000> <FFFF> endcodespacerange",
       {{2, 0, 0xFFFF}, {2, 0, 0xFFFF}}},
      {"odd digits padded, white space skipped",
       "1 begincodespacerange <0 0 0> <F F F> endcodespacerange",
       {{2, 0x0000, 0xFFF0}}},
      {"names passed over between pairs",
       "2 begincodespacerange /x <00> <7F> foo <80> <FF> endcodespacerange",
       {{1, 0x00, 0x7F}, {1, 0x80, 0xFF}}},
      {"non-hex pair dropped but counted",
       "2 begincodespacerange <0G> <FF> <00> <7F> <80> <FF> endcodespacerange",
       {{1, 0x00, 0x7F}}},
      {"no count", "begincodespacerange <00> <FF> endcodespacerange", {}},
      {"count zero", "0 begincodespacerange <00> <FF> endcodespacerange", {}},
      {"negative count", "-1 begincodespacerange <00> <FF> endcodespacerange", {}},
      {"count not a number", "x1 begincodespacerange <00> <FF> endcodespacerange", {}},
      {"parentheses are ordinary bytes",
       "(1) 1 begincodespacerange <00> <FF> endcodespacerange",
       {{1, 0x00, 0xFF}}},
      {"unclosed hex string ends the text", "1 begincodespacerange <00> <FF", {}},
      {"comment", "1 begincodespacerange % <00> <01>\n<00> <FF> endcodespacerange", {{1, 0x00, 0xFF}}},
      {"no tokens after the low end", "1 begincodespacerange <00>", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges(c.text), c.expected) << c.name;
}

// The count claims 2147483647 ranges and 10000 pairs follow, but the result must stop at exactly
// limits::kMaxCodespaceRanges.
TEST(CodespaceRanges, HugeCountsStayBounded) {
  std::string text = "2147483647 begincodespacerange\n";
  for (int i = 0; i < 10000; ++i) text += "<00> <FF>\n";
  EXPECT_EQ(ranges(text).size(), limits::kMaxCodespaceRanges);
}

// Each token is whole, angle brackets included. White space inside is skipped, an odd digit count
// gains a trailing 0, and an empty, unclosed, doubled or non-hex token fails.
TEST(CodespaceRanges, HexBytes) {
  struct Case {
    std::string token;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"<00>", true, {0x00}},
      {"<8140>", true, {0x81, 0x40}},
      {"<abc>", true, {0xAB, 0xC0}},
      {"< 8 1\t4\n0 >", true, {0x81, 0x40}},
      {"<" + std::string(10000, '1') + ">", true, std::vector<std::uint8_t>(5000, 0x11)},
      {"<>", false, {}},
      {"<  >", false, {}},
      {"<0x>", false, {}},
      {"<<", false, {}},
      {">>", false, {}},
      {"00", false, {}},
      {"<00", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(decode_cmap_hex_bytes(c.token, out), c.ok) << c.token;
    // The output is only checked on success, so what a failing decode leaves in it is not fixed
    // here.
    if (c.ok) EXPECT_EQ(out, c.bytes) << c.token;
  }
}
