// Byte classes of PDF syntax (ISO 32000-1, 7.2.2) and ASCII case folding: the
// one definition of white space and delimiters for every reader and writer.
#pragma once

#include <string>
#include <string_view>

namespace TolExtract {

// HT, LF, VT, FF, CR, space: white space of dictionary text and of CMap and
// font-program text. Bytes from 0x80 up are not white space.
constexpr bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// NUL, HT, LF, FF, CR, space: white space of content streams and inside
// hexadecimal strings; VT is not white space there.
constexpr bool is_pdf_hex_white_space(unsigned char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ( ) / < > [ ]: the bytes that end a name inside dictionary text.
constexpr bool is_name_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']';
}

// The ten delimiters: % ( ) / < > [ ] { }
constexpr bool is_pdf_delimiter(unsigned char c) {
  return is_name_delimiter(c) || c == '{' || c == '}' || c == '%';
}

// A copy with A-Z lowered; every other byte (0x80 and up included) unchanged.
std::string to_lower_ascii(std::string_view text);

}  // namespace TolExtract
