// Content-stream operands: every kind, the content white-space set, nested
// and unterminated arrays and dictionaries.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "interpreter/interpreter.h"

using namespace TolExtract;

namespace {

// Views a string's bytes as the unsigned span that next_content_token reads, without copying them.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Nesting depth of an operand: 0 for a scalar, 1 for a flat array.
int depth_of(const ContentOperand& o) {
  // Recurses into every element, so a string holding arrays counts no depth, but each array level
  // adds one.
  int deepest = 0;
  for (const auto& e : o.elements) deepest = std::max(deepest, depth_of(e));
  return o.kind == ContentOperand::kArray ? deepest + 1 : 0;
}

// Each case reads one operand from the start and checks its kind, value and the position after it.
// A number stops where the sign, digits and dots stop: "1e5" gives 1 at position 1, and "1.2.3"
// gives 1.2 but consumes all five characters. A lone "+" reads as 0.
TEST(ContentTokenizer, ScalarOperands) {
  struct Case {
    std::string_view text;
    int kind;
    double number;
    std::string text_value;  // name or string bytes
    std::size_t end;         // position after the call
  };
  // The first case skips the comment up to its newline: 2 spaces, 8 comment characters and the
  // newline end at 11, and "12.5" ends at 15.
  const Case cases[] = {
      {"  %comment\n12.5 Tj", ContentOperand::kNumber, 12.5, "", 15},
      {"-.5", ContentOperand::kNumber, -0.5, "", 3},
      {"+ x", ContentOperand::kNumber, 0.0, "", 1},
      {"1.2.3 ", ContentOperand::kNumber, 1.2, "", 5},
      {"1e5", ContentOperand::kNumber, 1.0, "", 1},
      {"/Name#20X Tf", ContentOperand::kName, 0, "Name X", 9},  // escapes decoded
      {"/ x", ContentOperand::kName, 0, "", 1},
      {"/A/B", ContentOperand::kName, 0, "A", 2},
      {"/A\vB ", ContentOperand::kName, 0, "A\vB", 4},
      {"(a\\)b(c)) Tj", ContentOperand::kString, 0, "a)b(c)", 9},
      {"<4142>", ContentOperand::kString, 0, "AB", 6},
      {"<414>", ContentOperand::kString, 0, "A@", 5},
      {"<41 4\n2>", ContentOperand::kString, 0, "AB", 8},
      {std::string_view("\0\t\r\n\f 7", 7), ContentOperand::kNumber, 7, "", 7},
  };
  // SCOPED_TRACE adds the case text to any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::size_t pos = 0;
    ContentOperand o;
    ASSERT_TRUE(next_content_token(span_of(c.text), pos, o));
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(pos, c.end);
    if (c.kind == ContentOperand::kNumber) EXPECT_DOUBLE_EQ(o.number, c.number);
    if (c.kind == ContentOperand::kName) EXPECT_EQ(o.name, c.text_value);
    if (c.kind == ContentOperand::kString) EXPECT_EQ(as_string(o.bytes), c.text_value);
  }
}

// When no operand starts at the position, the call returns false. The position is left after any
// white space and comments, on the byte that stopped it. A comment running to the end leaves it at
// the end.
TEST(ContentTokenizer, NoOperandLeavesPositionOnTheByte) {
  struct Case {
    std::string_view text;
    std::size_t end;
  };
  // Vertical tab (VT) is not white space in content, so "\v5" stops at position 0 instead of
  // reading 5.
  const Case cases[] = {
      {") Tj", 0}, {"  Tj", 2}, {"]", 0}, {">", 0}, {"{", 0}, {"}", 0},
      {"\v5", 0},  // VT is no white space here
      {"e5", 0},   {"", 0},     {"   % only a comment", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::size_t pos = 0;
    ContentOperand o;
    EXPECT_FALSE(next_content_token(span_of(c.text), pos, o));
    EXPECT_EQ(pos, c.end);
  }
}

// Reads continue from where the last one ended. After "1e5" gives 1, the leftover "e5" starts no
// operand and stays unread.
TEST(ContentTokenizer, SecondTokenFollowsTheFirst) {
  const std::string_view text = "/A/B 1e5";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.name, "B");
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.number, 1.0);
  EXPECT_FALSE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(text.substr(pos), "e5");
}

// One operand object is reused across reads, and each read must clear what the last kind left
// behind: elements, bytes, name and raw text. raw holds the name as written only when the name has
// an escape.
TEST(ContentTokenizer, ReusedOperandKeepsNothingOfTheLast) {
  const std::string_view text = "[1 [2] (s)] (t) /A#20B /C <41> 5 [(u)]";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  ASSERT_EQ(o.elements.size(), 3u);
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.kind, ContentOperand::kString);
  EXPECT_TRUE(o.elements.empty());
  EXPECT_EQ(as_string(o.bytes), "t");
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.name, "A B");
  EXPECT_EQ(o.raw, "A#20B");
  EXPECT_TRUE(o.bytes.empty());
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.name, "C");
  EXPECT_TRUE(o.raw.empty());
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(as_string(o.bytes), "A");
  EXPECT_TRUE(o.name.empty());
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.kind, ContentOperand::kNumber);
  EXPECT_TRUE(o.bytes.empty());
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  ASSERT_EQ(o.elements.size(), 1u);
  // The array's own number field reads 0, not the 5 of the previous operand.
  EXPECT_EQ(o.number, 0.0);
  EXPECT_EQ(as_string(o.elements[0].bytes), "u");
}

// Arrays hold numbers, literal and hex strings, names, nested arrays and dictionaries. A
// dictionary inside an array is kept as its raw text, and the ">>" inside its string does not
// close it.
TEST(ContentTokenizer, ArrayOfEveryKind) {
  const std::string_view text = "[1 (lit) <4142> /N [2] << /K (>>) /D << /E 1 >> >>] TJ";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  ASSERT_EQ(o.kind, ContentOperand::kArray);
  ASSERT_EQ(o.elements.size(), 6u);
  EXPECT_EQ(o.elements[0].number, 1.0);
  EXPECT_EQ(as_string(o.elements[1].bytes), "lit");
  EXPECT_EQ(as_string(o.elements[2].bytes), "AB");
  EXPECT_EQ(o.elements[3].name, "N");
  ASSERT_EQ(o.elements[4].kind, ContentOperand::kArray);
  ASSERT_EQ(o.elements[4].elements.size(), 1u);
  EXPECT_EQ(o.elements[4].elements[0].number, 2.0);
  EXPECT_EQ(o.elements[5].kind, ContentOperand::kDictionary);
  EXPECT_EQ(o.elements[5].raw, "<< /K (>>) /D << /E 1 >> >>");
  EXPECT_EQ(text.substr(pos), " TJ");
}

// Words such as R, true and null start no operand, so inside an array they are passed over. "1 0
// R" leaves just the numbers 1 and 0.
TEST(ContentTokenizer, WordsInsideArraysLeaveNoElement) {
  const std::string_view text = "[1 0 R true null]";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  ASSERT_EQ(o.elements.size(), 2u);
  EXPECT_EQ(o.elements[0].number, 1.0);
  EXPECT_EQ(o.elements[1].number, 0.0);
  EXPECT_EQ(pos, text.size());
}

// A dictionary operand is kept as raw text from "<<" up to its matching ">>". Closers inside
// nested dictionaries, literal strings, hex strings and comments do not count.
TEST(ContentTokenizer, DictionaryKeepsRawText) {
  const std::string_view text = "<</A <</B (x>>y)>> /C <3E3E> %>>\n>> BDC";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.kind, ContentOperand::kDictionary);
  EXPECT_EQ(o.raw, "<</A <</B (x>>y)>> /C <3E3E> %>>\n>>");
  EXPECT_EQ(text.substr(pos), " BDC");
}

// Failed tokens never leave the position past the end, and a caller that
// steps on after a failure stays inside the data.
TEST(ContentTokenizer, UnterminatedInputStaysInBounds) {
  // Every text ends before an open array, dictionary, string or hex string is closed.
  const std::string_view cases[] = {"<<", "<< /A (x", "[<<", "[<< /A [", "[(abc", "[<41", "<", "(", "[",
                                    "[[[", "<< <<>>", "[ <<%", "/A [1 <<"};
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    // A copy on the heap, so that a read past its end is caught by the sanitizers.
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    std::size_t pos = 0;
    ContentOperand o;
    // Steps one byte past each failure, as a caller scanning for operators would; 64 tries is more
    // than any case needs to reach the end.
    for (int guard = 0; guard < 64 && pos < data.size(); ++guard)
      if (!next_content_token(data, pos, o) && pos < data.size()) ++pos;
    // Whatever the tokenizer does with the broken input, the position ends exactly at the end of
    // the data, never beyond it.
    EXPECT_EQ(pos, data.size());
    EXPECT_FALSE(next_content_token(data, pos, o));
    EXPECT_EQ(pos, data.size());
  }
}

// An unclosed dictionary is not returned as an operand: the call fails, moves the position to the
// end and leaves raw empty.
TEST(ContentTokenizer, UnterminatedDictionaryMovesToTheEnd) {
  const std::string_view text = "<< /A << /B 1 >> (>>";
  std::size_t pos = 0;
  ContentOperand o;
  EXPECT_FALSE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(pos, text.size());
  EXPECT_TRUE(o.raw.empty());
}

// An unclosed array is still returned, with the elements read before the end, the unclosed string
// "x" among them.
TEST(ContentTokenizer, UnterminatedArrayKeepsItsElements) {
  const std::string_view text = "[1 2 (x";
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(o.elements.size(), 3u);
  EXPECT_EQ(pos, text.size());
}

// Arrays nest to at most 256 levels. Deeper levels are skipped, yet the position still ends after
// the last matching bracket. The string "(]])" and the hex <5D> in the innermost array do not
// count as closers.
TEST(ContentTokenizer, DeepArraysAreSkippedBelowTheLimit) {
  for (int levels : {10, 255, 256, 257, 5000, 200000}) {
    SCOPED_TRACE(levels);
    // The innermost array holds a string with brackets that must not count.
    const std::string text = std::string(levels, '[') + "(]]) <5D>" + std::string(levels, ']') + " TJ 7";
    std::size_t pos = 0;
    ContentOperand o;
    ASSERT_TRUE(next_content_token(span_of(text), pos, o));
    EXPECT_LE(depth_of(o), 256);
    // 255 and 256 levels are kept whole; 257 and more are cut to 256.
    EXPECT_EQ(depth_of(o), std::min(levels, 256));
    EXPECT_EQ(std::string_view(text).substr(pos), " TJ 7");
  }
}

// Elements of an operand at every depth, the arrays themselves included.
std::size_t element_count(const ContentOperand& o) {
  // Counts elements at every depth: "[1 [2 3]]" has four, namely 1, the inner array, 2 and 3.
  std::size_t n = o.elements.size();
  for (const auto& e : o.elements) n += element_count(e);
  return n;
}

// kMaxContentArrayElements caps the elements of one operand across all depths. Once the cap is
// reached, the rest of the array is skipped to its closing bracket, so the position still ends
// before " TJ".
TEST(ContentTokenizer, ElementBudgetSkipsTheRestOfTheArray) {
  const std::size_t budget = limits::kMaxContentArrayElements;
  struct Case {
    std::string name;
    std::string text;
    std::size_t elements;  // at every depth
  };
  // The cap plus 10 entries of "1 ", two characters each, so substr(20) drops exactly 10 entries
  // and leaves the cap.
  const std::string many = [] {
    std::string s;
    for (std::size_t k = 0; k < limits::kMaxContentArrayElements + 10; ++k) s += "1 ";
    return s;
  }();
  const Case cases[] = {
      {"flat, exactly the budget", "[" + many.substr(20) + "]", budget},
      {"flat, past the budget", "[" + many + "(]]) <5D> %]\n]", budget},
      {"inner array spends it", "[[" + many + "] 2 3 [4]]", budget},
      {"outer elements after it", "[0 [" + many + "] (x]) 5]", budget},
      {"empty arrays", "[" + [] {
         // Twice the cap in empty arrays: each one counts as an element, so only the first half is
         // kept.
         std::string s;
         for (std::size_t k = 0; k < limits::kMaxContentArrayElements * 2; ++k) s += "[]";
         return s;
       }() + "]",
       budget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text + " TJ";
    std::size_t pos = 0;
    ContentOperand o;
    ASSERT_TRUE(next_content_token(span_of(text), pos, o));
    EXPECT_EQ(element_count(o), c.elements);
    EXPECT_EQ(std::string_view(text).substr(pos), " TJ");
  }
}

// An array that is never closed still returns true, and the position ends at the end of the data.
TEST(ContentTokenizer, UnbalancedDeepArrayEndsAtTheEnd) {
  const std::string text(100000, '[');
  std::size_t pos = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o));
  EXPECT_EQ(pos, text.size());
}

// The delimiter set is the ten characters listed. White space is exactly NUL, tab, line feed, form
// feed, carriage return and space; vertical tab (11) is not included.
TEST(ContentTokenizer, DelimiterAndWhiteSpaceClasses) {
  const std::string delimiters = "%()/<>[]{}";
  for (int c = 0; c < 256; ++c) {
    const bool delimiter = delimiters.find(static_cast<char>(c)) != std::string::npos && c != 0;
    EXPECT_EQ(IsContentDelimiter(static_cast<std::uint8_t>(c)), delimiter) << c;
    const bool space = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    EXPECT_EQ(IsContentWhiteSpace(static_cast<std::uint8_t>(c)), space) << c;
  }
}

// Whether what follows the content is read as operators of its own.
TEST(ContentTokenizer, EndsCleanlyOutsideEveryOpenObject) {
  // content_ends_cleanly is true when the content leaves no array, dictionary, string, hex string
  // or inline image open at its end. Stray closers and trailing comments do not matter.
  const struct {
    std::string content;
    bool clean;
  } cases[] = {
      {"", true},
      {"BT /F1 12 Tf (a) Tj ET", true},
      {"q 1 0 0 1 0 0 cm Q % a comment at the end", true},
      {"[(a) 10 (b)] TJ", true},
      {"/P << /MCID 0 >> BDC EMC", true},
      {"(a (nested) string \\) with \\( escapes) Tj", true},
      {"<41 42> Tj", true},
      {"BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI Q", true},
      {"] >> ) } stray closers", true},
      {"[ /oops", false},
      {"[[1] [2]", false},
      {"(not closed", false},
      {"(closed \\)", false},
      {"<4142", false},
      {"/P << /MCID 0", false},
      {"BI /W 1 /H 1 ID \x00\x01", false},
      {"BI /W 1 /H 1", false},
  };
  // Each case's bytes are checked in place, with no copy.
  for (const auto& c : cases) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                              c.content.size());
    EXPECT_EQ(content_ends_cleanly(bytes), c.clean) << c.content;
  }
}

// Numbers come out bit for bit as parse_pdf_number gives them, the sign of
// zero and the digit runs too long for an exact integer sum included.
TEST(ContentTokenizer, NumbersMatchTheDocumentParser) {
  // Includes runs longer than a double holds exactly, a lone sign or dot, repeated dots and
  // leading zeros. bit_cast compares the bits, so -0 and +0 must match too.
  for (const std::string_view text :
       {"0", "-0", "+0", "-", "+", ".", "-.", "-.5", "+.25", "12", "-12.", "3.14159", "0.1", "1.2.3", "007.070",
        "999999999999999", "1234567890123456", "0.123456789012345", "0.1234567890123456",
        "123456789012345.123456789012345", "98765432109876543210.5", "-0.000000000000001", "7", "-7", "+7", "-00",
        "1.", "1..", "..5", "0000000000000001", "-9999999999999999", "4294967296", "18446744073709551616"}) {
    std::size_t pos = 0;
    ContentOperand o;
    ASSERT_TRUE(next_content_token(span_of(text), pos, o)) << text;
    EXPECT_EQ(o.kind, ContentOperand::kNumber) << text;
    EXPECT_EQ(pos, text.size()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(o.number), std::bit_cast<std::uint64_t>(parse_pdf_number(text))) << text;
  }
}

// An operand read over and over keeps storage from its last use: each array
// still shows only its own elements, nested ones too, whether or not its
// elements come from and go to spares.
TEST(ContentTokenizer, ReusedArrayShowsOnlyItsOwnElements) {
  // Prints an operand back as content text so that leftovers from an earlier read would show up.
  // It recurses through self, because a lambda cannot name itself.
  const auto render = [](const auto& self, const ContentOperand& o) -> std::string {
    switch (o.kind) {
      case ContentOperand::kNumber: return std::to_string(static_cast<int>(o.number));
      case ContentOperand::kString: return "(" + as_string(o.bytes) + ")";
      case ContentOperand::kName: return "/" + o.name;
      case ContentOperand::kArray: {
        std::string out = "[";
        for (const ContentOperand& e : o.elements) out += (out.size() > 1 ? " " : "") + self(self, e);
        return out + "]";
      }
      default: return o.raw;
    }
  };
  // The stray word x inside the sixth array leaves no element, as the expected text without it
  // shows.
  const std::string_view text =
      "[(a) (bc) (d)] [(e)] [[1 2] 3 [4]] [5 [6]] /N [(f) x (g) (h) (i)] [] [[[7]] (j)] 8 [(k)]";
  const std::vector<std::string> expected = {"[(a) (bc) (d)]", "[(e)]",    "[[1 2] 3 [4]]", "[5 [6]]",
                                             "/N",             "[(f) (g) (h) (i)]", "[]", "[[[7]] (j)]",
                                             "8",              "[(k)]"};
  // Runs once with the plain call and once with a spares pool, and both must give the same
  // operands.
  for (const bool with_spares : {false, true}) {
    SCOPED_TRACE(with_spares);
    std::vector<ContentOperand> spares;
    std::size_t pos = 0;
    ContentOperand o;
    for (const std::string& want : expected) {
      std::size_t weight = 0;
      ASSERT_TRUE(with_spares ? next_content_token(span_of(text), pos, o, weight, spares)
                              : next_content_token(span_of(text), pos, o))
          << want;
      EXPECT_EQ(render(render, o), want);
      // weight counts the operand itself plus its elements at every depth.
      if (with_spares) EXPECT_EQ(weight, 1 + element_count(o)) << want;
    }
    EXPECT_FALSE(next_content_token(span_of(text), pos, o));
  }
}

// Spares are bounded in number, and none keeps a long string or elements of
// its own.
TEST(ContentTokenizer, SparesKeepLittle) {
  // A string one kKeptOperandBytes long, so it must not stay in a spare's byte storage.
  const std::string long_string = "(" + std::string(limits::kKeptOperandBytes, 'x') + ")";
  std::string many = "[";
  for (std::size_t k = 0; k < limits::kKeptOperandElements * 3; ++k) many += "(a) ";
  // The first array holds three times kKeptOperandElements short strings, then the long string, [1
  // [2 3]] and (b).
  const std::string text = many + long_string + " [1 [2 3]] (b)] [] [(c)]";
  std::vector<ContentOperand> spares;
  std::size_t pos = 0;
  std::size_t weight = 0;
  ContentOperand o;
  ASSERT_TRUE(next_content_token(span_of(text), pos, o, weight, spares));
  EXPECT_EQ(o.elements.size(), limits::kKeptOperandElements * 3 + 3);
  // 1 for the outer array, plus 3 × kKeptOperandElements strings, plus the long string, plus the
  // array, plus its four elements, plus (b), gives 3 × kKeptOperandElements + 8.
  EXPECT_EQ(weight, limits::kKeptOperandElements * 3 + 8);  // [1 [2 3]] holds four
  ASSERT_TRUE(next_content_token(span_of(text), pos, o, weight, spares));
  EXPECT_TRUE(o.elements.empty());
  EXPECT_EQ(weight, 1u);
  // Reading "[]" gives the last array's elements back as spares, but no more than
  // kKeptOperandElements of them are kept.
  EXPECT_EQ(spares.size(), limits::kKeptOperandElements);
  // No spare keeps storage for a long string or for elements of its own.
  for (const ContentOperand& spare : spares) {
    EXPECT_LT(spare.bytes.capacity(), long_string.size());
    EXPECT_EQ(spare.elements.capacity(), 0u);
  }
  ASSERT_TRUE(next_content_token(span_of(text), pos, o, weight, spares));
  ASSERT_EQ(o.elements.size(), 1u);
  EXPECT_EQ(as_string(o.elements[0].bytes), "c");
  // Reading "[(c)]" takes one spare for its element, leaving one fewer.
  EXPECT_EQ(spares.size(), limits::kKeptOperandElements - 1);
}

}  // namespace
