/*
 * Checks that to_lower_ascii lowers only ASCII letters, leaving digits, spaces, non-ASCII bytes
 * and embedded NUL bytes unchanged.
 */
#include <gtest/gtest.h>

#include "interpreter/interpreter.h"

using TolExtract::to_lower_ascii;

TEST(ToLowerAscii, LowersOnlyAsciiLetters) {
  struct Case { std::string in, out; };
  // The explicit lengths keep the embedded NUL and the non-ASCII bytes inside these std::string
  // cases.
  const Case cases[] = {
      {"", ""},
      {"Helvetica-BoldOblique", "helvetica-boldoblique"},
      {"ABC xyz 123", "abc xyz 123"},
      {std::string("\xC3\x84Italic", 8), std::string("\xC3\x84italic", 8)},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_ascii(c.in), c.out);
}
