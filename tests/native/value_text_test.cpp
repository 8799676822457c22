// Values in dictionary and array text: skipping whole values, array elements
// and dictionary entries.

#include <gtest/gtest.h>

#include <string>

#include "interpreter/interpreter.h"

namespace {

using namespace TolExtract;

// Each case starts at position 0, and on success the position must stop just past one whole value.
// For example, "  (a(b)c) x" stops at 9 because the leading spaces are skipped and the nested
// parentheses balance. "5 0 obj" stops at 1 because only "5 0 R" is taken together as a reference.
// The last three cases check that 100000 nested brackets are skipped and that one missing bracket
// makes the skip fail.
TEST(ValueText, SkipValue) {
  struct Case {
    std::string text;
    bool ok;
    std::size_t end;  // where the position stops on success
  };
  const Case cases[] = {
      {"  (a(b)c) x", true, 9},
      {"(a\\)b) x", true, 6},
      {"(open", false, 0},
      {"/Name/Next", true, 5},
      {"/ x", false, 0},
      {"<41 42> x", true, 7},
      {"<41", false, 0},
      {"<< /A [1 (>>) 2] /B << /C 3 >> >> x", true, 33},
      {"<< %>>\n /A 1 >>", true, 15},
      {"[1 [2 [3]] <</K 4>>] x", true, 20},
      {"[1 2", false, 0},
      {"<< /A 1", false, 0},
      {"<< /A ] >>", false, 0},
      {"[ >> ]", false, 0},
      {"5 0 R x", true, 5},
      {"5 0 obj", true, 1},
      {"5 /G", true, 1},
      {"-12.5 x", true, 5},
      {"true]", true, 4},
      {")", false, 0},
      {"{", false, 0},
      {"", false, 0},
      {"   % only a comment", false, 0},
      {std::string(100000, '[') + std::string(100000, ']'), true, 200000},
      {std::string(100000, '[') + std::string(99999, ']'), false, 0},
      {std::string(200000, '<') + std::string(200000, '>'), true, 400000},
  };
  // The position is reset for every case, so each case reads from the start of its own text.
  for (const Case& c : cases) {
    std::size_t pos = 0;
    // Only the first 40 characters are printed on failure, which keeps the 100000-character cases
    // readable.
    const std::string shown = c.text.substr(0, 40);
    EXPECT_EQ(skip_value_token(c.text, pos), c.ok) << shown;
    // The stop position is checked only on success; after a failure the test makes no claim about
    // it.
    if (c.ok) EXPECT_EQ(pos, c.end) << shown;
  }
}

// read_name_token skips whitespace and the comment before the name, returns the name without its
// slash and leaves "#20" undecoded. It stops at 10, on the "(" that ends the name.
TEST(ValueText, Tokens) {
  std::size_t pos = 0;
  std::string_view token;
  ASSERT_TRUE(read_name_token(" %c\n/A#20B(", pos, token));
  EXPECT_EQ(token, "A#20B");
  EXPECT_EQ(pos, 10u);
  pos = 0;
  EXPECT_FALSE(read_name_token("A", pos, token));
  pos = 0;
  // A vertical tab counts as whitespace here, and "]" ends the bare token without becoming part of
  // it.
  ASSERT_TRUE(read_bare_token("\v R]", pos, token));
  EXPECT_EQ(token, "R");
  pos = 0;
  EXPECT_FALSE(read_bare_token(" [", pos, token));

  // An optional sign and leading zeros are accepted; a bare sign, a fraction, an exponent and
  // surrounding spaces are rejected.
  for (const char* yes : {"0", "+1", "-42", "007"}) EXPECT_TRUE(is_integer_text(yes)) << yes;
  for (const char* no : {"", "+", "1.0", "1e3", " 1", "x1"}) EXPECT_FALSE(is_integer_text(no)) << no;

  EXPECT_EQ(value_as_name(" /DeviceRGB "), "DeviceRGB");
  EXPECT_EQ(value_as_name("[/DeviceRGB]"), "");
  // A text that is not a reference gives 0, so the result 0 cannot tell "0 0 R" apart from a
  // failure.
  EXPECT_EQ(value_as_object_ref(" 12 0 R "), 12);
  EXPECT_EQ(value_as_object_ref("0 0 R"), 0);
  EXPECT_EQ(value_as_object_ref("12 0"), 0);
}

// Nested values come back as their full text, and comments are dropped. An array with no closing
// bracket keeps the elements read so far, a stray ")" ends the list, and text that does not start
// with "[" gives no elements.
TEST(ValueText, ArrayElements) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[/Indexed /DeviceRGB 255 7 0 R]", {"/Indexed", "/DeviceRGB", "255", "7 0 R"}},
      {" [ [1 [2]] <</A [3]>> (x)y <ff> ] tail", {"[1 [2]]", "<</A [3]>>", "(x)", "y", "<ff>"}},
      {"[1 % comment ]\n 2]", {"1", "2"}},
      {"[1 2", {"1", "2"}},
      {"[1 ) 2]", {"1"}},
      {"[]", {}},
      {"/A [1]", {}},
  };
  for (const auto& [text, elements] : cases) EXPECT_EQ(split_array_elements(text), elements) << text;
}

// A repeated key keeps its last value, and text before "<<" is skipped. A key with no value gets
// an empty string. Tokens that are not names where a key is expected are skipped, and an entry
// whose value is an unterminated string is dropped.
TEST(ValueText, DictEntries) {
  const std::pair<std::string, DictEntries> cases[] = {
      {"<< /A 1 /B [2 3] /C << /D 4 >> /E /F >>",
       {{"A", "1"}, {"B", "[2 3]"}, {"C", "<< /D 4 >>"}, {"E", "/F"}}},
      {"obj << /A 1 /A 2 >>", {{"A", "2"}}},
      {"<< /A 1 /Last >>", {{"A", "1"}, {"Last", ""}}},
      {"<< 5 /A 1 (s) /B 2 >>", {{"A", "1"}, {"B", "2"}}},
      {"<< /A 1 /B (open >>", {{"A", "1"}}},
      {"<< /A % note\n 1 >>", {{"A", "1"}}},
      {"<< /R 7 0 R /S 8 >>", {{"R", "7 0 R"}, {"S", "8"}}},
      {"/A 1", {}},
  };
  for (const auto& [text, entries] : cases) EXPECT_EQ(parse_dict_entries(text), entries) << text;
}

}  // namespace
