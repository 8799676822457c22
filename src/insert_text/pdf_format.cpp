/*
 * Formats text for PDF content streams with a point as decimal separator, and holds numbers to
 * values a PDF reader can take.
 */
#include "insert_text/pdf_format.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace Tolvane {

std::string FormatPdfText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  // This sizing pass uses up args, so the copy made above feeds the real write.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  // Any comma, including a locale's decimal comma, becomes a point.
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

double PdfWritableNumber(double value) {
  // NaN is written as 0; infinities become ±FLT_MAX.
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
}

}  // namespace Tolvane
