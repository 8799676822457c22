/*
 * Returns a copy of the text with ASCII upper-case letters lowered, byte by byte.
 */
#include "document/pdf_chars.h"

namespace TolExtract {

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A-Z shift; bytes 0x80 and up fall outside this range.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace TolExtract
