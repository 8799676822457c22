// Approximate widths of the standard 14 fonts, for simple fonts that give no
// width of their own: Courier is fixed, Times follows a few rules, Symbol and
// ZapfDingbats are flat, and everything else takes the Helvetica table.
#include <array>

#include "document/pdf_document.h"
#include "fonts/font_metrics.h"
#include "document/pdf_chars.h"

namespace TolExtract {

namespace {

// Helvetica widths in thousandths: codes 0..31 and 127 are 278, 128..255 are 0.
constexpr std::array<short, 95> kHelveticaPrintable = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    730, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    222, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // 112-126
};

float helvetica_width(int code) {
  if (code >= 32 && code <= 126) return kHelveticaPrintable[static_cast<std::size_t>(code - 32)] / 1000.0f;
  if (code < 32 || code == 127) return 0.278f;
  return 0.0f;
}

float times_width(int code) {
  switch (code) {
    case 32: case 39: case 44: case 46: case 58: case 59: return 0.25f;
    case 33: case 73: return 0.333f;
    case 87: return 0.944f;
    case 77: return 0.889f;
    case 105: case 108: return 0.278f;
    case 109: return 0.778f;
    case 119: return 0.722f;
    default: break;
  }
  if (code >= 48 && code <= 57) return 0.5f;
  if (code >= 65 && code <= 90) return 0.667f;
  if (code >= 97 && code <= 122) return 0.444f;
  return 0.5f;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

float standard14_widths(std::string_view font_name, int code) {
  const std::string lower = to_lower_ascii(strip_subset_prefix(font_name));
  if (contains(lower, "courier")) return 0.6f;
  const bool times = contains(lower, "times");
  const bool flat = contains(lower, "symbol") || contains(lower, "zapfdingbats");
  // Codes below 0 count as codes from 256 up.
  if (code >= 0 && code <= 255) {
    if (times) return times_width(code);
    if (flat) return 0.5f;
    return helvetica_width(code);
  }
  return (times || flat) ? 0.5f : 0.55f;
}

}  // namespace TolExtract
