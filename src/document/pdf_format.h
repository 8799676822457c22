// Numbers written into PDF content and objects: the one formatter of the
// writers, independent of the host process's locale.
#pragma once

#include <string>
#include <string_view>

namespace TolExtract {

// printf-style formatting into a string as long as the values need, so no
// magnitude overflows a buffer; every comma becomes a point, so a numeric
// locale set by the host process cannot change the decimal separator.
std::string FormatPdfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A value that PDF can hold: NaN becomes 0 and the infinities the largest
// finite float of their sign.
double PdfWritableNumber(double value);

// The name as a PDF name token: "/" and the name's bytes, with "#" and two
// hexadecimal digits for every byte that a name cannot hold as it is (white
// space, delimiters, "#", bytes outside 0x21..0x7E). Every name the
// insertion writers put into a dictionary or a content stream goes through
// here, so a page's resource key and the content that uses it agree.
std::string PdfName(std::string_view name);

}  // namespace TolExtract

namespace Tolvane {
using TolExtract::FormatPdfText;
using TolExtract::PdfName;
using TolExtract::PdfWritableNumber;
}  // namespace Tolvane
