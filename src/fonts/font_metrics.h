// Readers behind the width, vertical CID metrics and vertical-metrics maps:
// numbers after dictionary keys, /W and /W2 arrays, the built-in widths of the
// standard 14 fonts, and family ascent and descent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_types.h"

namespace TolExtract {

class TolPdfDocument;
struct TolPdfObject;

// --- Numbers after keys --------------------------------------------------------

// The number after the first whole-name occurrence of key (white space
// skipped), or default_value when the key is absent or no number follows.
// May be infinite or NaN for absurd digit strings; callers check.
double number_after_key(std::string_view text, std::string_view key, double default_value);
// The leading integer after key (optional sign and digits, 0 when there are
// none), saturated to the int range; -1 when the key is absent or only white
// space follows it.
int char_code_after_key(std::string_view text, std::string_view key);

// A finite double as a float, its magnitude capped at the largest float.
float finite_to_float(double value);

// --- Widths ----------------------------------------------------------------------

// width * x_scale: a Type3 glyph-space width in text space.
float scale_type3_width(float width, float x_scale);
// Built-in approximate width of a code in a standard 14 font (em fraction).
float standard14_widths(std::string_view font_name, int code);

// One token of a /W or /W2 array: "[", "]", or a number (an optional sign and
// the longest run of digits and "." after it; a lone sign is a token too).
struct WidthArrayToken {
  enum class Kind { Open, Close, Number } kind;
  std::string_view text;
};
// Every other byte is skipped on its own.
std::vector<WidthArrayToken> tokenize_width_array(std::string_view text);

// Applies a /W array (with its brackets): list form "c [w1 w2 ...]" and range
// form "c1 c2 w", widths / 1000, later entries replacing earlier ones. CIDs
// below 0 are left out (negative keys are markers) and a range covers at most
// limits::kMaxWidthRangeCodes CIDs from its lower end.
void apply_cid_w_array(std::string_view text, TolWidthMap& widths);

// --- Vertical CID metrics ------------------------------------------------------

// Applies a /W2 array: list form "c [w1y vx vy ...]" and range form
// "c1 c2 w1y vx vy", values / 1000, with the same CID bounds as /W.
void parse_cid_w2_array(std::string_view text, TolW2Map& out);

// --- Vertical metrics ------------------------------------------------------------

// A default record with the ascent and descent of the name's family.
TolFontVerticalMetrics default_font_vertical_metrics(std::string_view font_name);
// Descriptor dictionary text of a font, or of a Type0 font's first descendant.
bool resolve_metrics_font_descriptor(TolPdfDocument& doc, const TolPdfObject& font, std::string& out);
// 0.01 < ascent <= 3 and -3 <= descent < -0.01; other values become the
// defaults 0.8 and -0.2 or the bounds.
void clamp_vertical_metrics(TolFontVerticalMetrics& metrics);

}  // namespace TolExtract
