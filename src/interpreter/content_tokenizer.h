// Operands of content streams: numbers, names, strings, arrays and
// dictionaries (kept as raw text), one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "document/pdf_chars.h"

namespace TolExtract {

struct ContentOperand {
  enum Kind : int { kNumber = 0, kName = 1, kString = 2, kArray = 3, kDictionary = 4 };

  int kind = kName;
  double number = 0.0;
  std::string name;                   // without the slash, "#" escapes decoded
  std::vector<std::uint8_t> bytes;    // decoded literal or hexadecimal string
  std::vector<ContentOperand> elements;
  // Dictionary text from "<<" through ">>"; for a name written with "#"
  // escapes, the name as written.
  std::string raw;
};

// NUL, HT, LF, FF, CR and space; VT is not white space in content streams.
inline bool IsContentWhiteSpace(std::uint8_t c) { return is_pdf_hex_white_space(c); }
// % ( ) / < > [ ] { }
inline bool IsContentDelimiter(std::uint8_t c) { return is_pdf_delimiter(c); }
// Position of the first byte at or after pos that is neither white space nor
// part of a comment ("%" up to the next LF or CR); content.size() at the end.
std::size_t skip_content_space(std::span<const std::uint8_t> content, std::size_t pos);

// When the keyword "ID" stands alone at pos, moves pos past it and the one
// white-space byte (CR LF counting as one) that starts an inline image's
// data, and gives true.
bool take_inline_image_data_start(std::span<const std::uint8_t> content, std::size_t& pos);

// Past the "]" closing the array whose "[" is at pos (strings, comments and
// nested arrays stepped over), without reading its elements; the end of the
// data when it is unterminated.
std::size_t skip_content_array(std::span<const std::uint8_t> content, std::size_t pos);

// True when the content, read from its start, ends at a token boundary
// outside any string, array, dictionary or inline image, so that content
// appended after it is read as operators of its own.
bool content_ends_cleanly(std::span<const std::uint8_t> content);

// Reads the operand at pos (after white space and comments) and moves pos past
// it. False at the end of the data, or when the next byte starts no operand
// (an operator word, a stray delimiter): pos is then left on that byte. An
// unterminated dictionary also gives false, with pos at the end. pos never
// moves past the end of the data.
bool next_content_token(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out);

}  // namespace TolExtract
