// Numbers written into PDF content and objects: the one formatter of the
// writers, independent of the host process's locale.
#pragma once

#include <string>

namespace TolExtract {

// printf-style formatting into a string as long as the values need, so no
// magnitude overflows a buffer; every comma becomes a point, so a numeric
// locale set by the host process cannot change the decimal separator.
std::string FormatPdfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A value that PDF can hold: NaN becomes 0 and the infinities the largest
// finite float of their sign.
double PdfWritableNumber(double value);

}  // namespace TolExtract

namespace Tolvane {
using TolExtract::FormatPdfText;
using TolExtract::PdfWritableNumber;
}  // namespace Tolvane
