// Tokens of CMap text, read on demand with a few tokens of lookahead.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

namespace TolExtract {

class CMapTokenizer {
 public:
  // With literal_strings, "(" starts a literal token and ")" is a token of
  // its own (ToUnicode CMaps); without, parentheses are ordinary bytes.
  CMapTokenizer(std::string_view text, bool literal_strings);

  // The token i places after the current one; empty past the last token
  // (tokens are never empty).
  std::string_view peek(std::size_t i = 0);
  // The token before the current one; empty at the start.
  std::string_view previous() const { return previous_; }
  void advance(std::size_t n = 1);

 private:
  bool scan(std::string_view& token);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool literal_strings_;
  bool stopped_ = false;
  std::deque<std::string_view> ahead_;
  std::string_view previous_;
};

// "<...>": two or more bytes from "<" to ">" (the empty "<>" included).
bool is_cmap_hex_token(std::string_view token);
// A token that holds only an optionally signed decimal number in the int range.
bool parse_cmap_decimal_token(std::string_view token, int& value);

}  // namespace TolExtract
