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

// Classes of content-stream bytes, one table lookup each.
namespace content_class {
inline constexpr std::uint8_t kSpace = 1;         // NUL, HT, LF, FF, CR, space
inline constexpr std::uint8_t kDelimiter = 2;     // % ( ) / < > [ ] { }
inline constexpr std::uint8_t kOperandStart = 4;  // + - . 0-9 ( / < [
inline constexpr std::uint8_t kStringStop = 8;    // ( ) and the backslash
inline constexpr std::uint8_t kNumberStart = 16;  // + - . 0-9

struct Table {
  std::uint8_t of[256] = {};
};

constexpr Table make_table() {
  Table t;
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    std::uint8_t k = 0;
    if (is_pdf_hex_white_space(c)) k |= kSpace;
    if (is_pdf_delimiter(c)) k |= kDelimiter;
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '(' || c == '/' || c == '<' || c == '[')
      k |= kOperandStart;
    if (c == '(' || c == ')' || c == '\\') k |= kStringStop;
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) k |= kNumberStart;
    t.of[i] = k;
  }
  return t;
}

inline constexpr Table kTable = make_table();
}  // namespace content_class

inline std::uint8_t content_byte_class(std::uint8_t c) { return content_class::kTable.of[c]; }

// NUL, HT, LF, FF, CR and space; VT is not white space in content streams.
inline bool IsContentWhiteSpace(std::uint8_t c) { return content_byte_class(c) & content_class::kSpace; }
// % ( ) / < > [ ] { }
inline bool IsContentDelimiter(std::uint8_t c) { return content_byte_class(c) & content_class::kDelimiter; }
// White space or a delimiter: a byte that ends an operator word or a name.
inline bool IsContentSeparator(std::uint8_t c) {
  return content_byte_class(c) & (content_class::kSpace | content_class::kDelimiter);
}

// Position past the comment whose "%" is at pos: on its LF or CR, or at the end.
std::size_t skip_content_comment(std::span<const std::uint8_t> content, std::size_t pos);

// Position of the first byte at or after pos that is neither white space nor
// part of a comment ("%" up to the next LF or CR); content.size() at the end.
inline std::size_t skip_content_space(std::span<const std::uint8_t> content, std::size_t pos) {
  while (pos < content.size()) {
    const std::uint8_t c = content[pos];
    if (IsContentWhiteSpace(c))
      ++pos;
    else if (c == '%')
      pos = skip_content_comment(content, pos);
    else
      break;
  }
  return pos;
}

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

// The number whose first byte ("+", "-", "." or a digit) is at pos, as
// next_content_token reads it; moves pos past it.
double read_content_number(std::span<const std::uint8_t> content, std::size_t& pos);

// Reads the operand at pos (after white space and comments) and moves pos past
// it. False at the end of the data, or when the next byte starts no operand
// (an operator word, a stray delimiter): pos is then left on that byte. An
// unterminated dictionary also gives false, with pos at the end. pos never
// moves past the end of the data.
bool next_content_token(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out);
// The same, also giving the elements the operand holds at every depth, plus
// one for the operand itself. Arrays take their new elements from spares and
// leave there those they drop, up to a bounded number that keep little
// storage each, so that reading arrays of changing lengths reuses the storage
// of their strings.
bool next_content_token(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out,
                        std::size_t& weight, std::vector<ContentOperand>& spares);

}  // namespace TolExtract
