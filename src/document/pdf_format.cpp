/*
 * Formatting helpers for PDF output. FormatPdfText prints into a 128-byte stack buffer with
 * vsnprintf. When the text needs more room, it prints again into a string sized from the first
 * pass's length. It then turns every comma into a point. A zero or negative length from vsnprintf
 * gives an empty string. PdfWritableNumber keeps values within float range, and PdfName turns each
 * byte a name token cannot hold into "#" and two uppercase hex digits.
 */
#include "document/pdf_format.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "document/pdf_chars.h"

namespace TolExtract {

std::string FormatPdfText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up args, so the second pass reads from this copy, which is made
  // before anything is consumed.
  va_copy(again, args);
  // Most texts fit the buffer: one pass; a longer one is written again.
  char buffer[128];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string out;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    out.assign(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

double PdfWritableNumber(double value) {
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
}

std::string PdfName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  out.reserve(name.size() + 1);
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x21 && c <= 0x7E && c != '#' && !is_pdf_delimiter(c)) {
      out.push_back(ch);
    } else {
      out.push_back('#');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace TolExtract
