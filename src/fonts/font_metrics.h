// Readers behind the width, vertical CID metrics and vertical-metrics maps:
// numbers after dictionary keys, /W and /W2 arrays, the built-in widths of the
// standard 14 fonts, and family ascent and descent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_caches.h"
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
// The standard 14 face (0 to 13) whose widths stand in for a simple font
// that gives none of its own: the family its name names (Times, Helvetica or
// Arial, Courier, Symbol, ZapfDingbats, and their metric-compatible URW
// names), else by flags (fixed pitch: Courier, serif: Times, other fonts:
// Helvetica); bold and italic from the name, the flags (force bold, italic)
// and the weight. flags and weight: the descriptor's /Flags and /FontWeight.
int standard14_face(std::string_view font_name, int flags, float weight);
// Whether the name names one of those families (not the flags).
bool names_standard14_family(std::string_view font_name);
// Bottom and top (em) of the face's font box; false for an index that is no
// face.
bool standard14_face_box(int face, float& bottom, float& top);
// "Times-Roman" and the like; empty for an index that is no face.
std::string_view standard14_face_name(int face);
// Advance width (em) of a glyph of the face by name; negative when the face
// has no such glyph.
float standard14_glyph_width(int face, std::string_view glyph_name);
// The face's built-in encoding: 256 glyph names by code, null where none.
const char* const* standard14_builtin_encoding(int face);
// Gives every code first..last (within 0..255) that widths lacks the face's
// width of the glyph the simple font's encoding names for it (its base
// encoding, else the face's built-in one, with /Differences); the face's
// space width for a code that names no glyph of the face.
void fill_standard_widths(TolPdfDocument& doc, std::string_view font_dict, int face, int first, int last,
                          TolWidthMap& widths);

// How /Widths numbers become widths: Type3 widths are scaled by x_scale,
// other widths divided by 1000; both are kept whatever their sign (0 is a
// zero advance). Numbers that are not finite or lie beyond the float range
// are left out.
struct WidthsReading {
  bool type3 = false;
  float x_scale = 1.0f;
};
// Reads a /Widths array (with its brackets) for codes first..last, stopping at
// the first text that is not a number; nothing when first > last.
void read_widths_array(std::string_view array, int first, int last, const WidthsReading& how, TolWidthMap& widths);

// Applies a /W array (with its brackets): list form "c [w1 w2 ...]" and range
// form "c1 c2 w", widths / 1000, later entries replacing earlier ones. CIDs
// below 0 are left out (negative keys are markers) and a range covers at most
// limits::kMaxWidthRangeCodes CIDs from its lower end. The whole array reads
// at most limits::kMaxWidthArrayElements tokens and stores at most
// limits::kMaxWidthArrayCodes codes; reading stops there.
void apply_cid_w_array(std::string_view text, TolWidthMap& widths);

// /DW (key -1, 1.0 without it) and /W of a descendant CIDFont as one width
// map, and its /W2; read once per document however many Type0 fonts name the
// descendant. The record lives as long as the document; its finished maps are
// under the font caches' lock.
TolCidWidths& descendant_widths(TolPdfDocument& doc, int descendant_id);

// --- Vertical CID metrics ------------------------------------------------------

// Applies a /W2 array: list form "c [w1y vx vy ...]" and range form
// "c1 c2 w1y vx vy", values / 1000, with the same bounds as /W.
void parse_cid_w2_array(std::string_view text, TolW2Map& out);

// --- Vertical metrics ------------------------------------------------------------

// A default record with the ascent and descent of the name's family.
TolFontVerticalMetrics default_font_vertical_metrics(std::string_view font_name);
// Sets ascent and descent from a descriptor's /Ascent and /Descent (magnitude
// / 1000, descent negative) where they are finite and above 0.001 in
// magnitude; returns whether either was set.
bool descriptor_ascent_descent(std::string_view descriptor, TolFontVerticalMetrics& metrics);
// Ascent and descent of a Type3 font from its /FontBBox mapped through b, d and
// f of matrix (0, 0.001 and 0 when matrix is null); false without a box of
// four numbers.
bool type3_box_metrics(TolPdfDocument& doc, std::string_view font_dict, const TolFontMatrix* matrix,
                       TolFontVerticalMetrics& metrics);
// Descriptor dictionary text of a font, or of a Type0 font's first descendant.
bool resolve_metrics_font_descriptor(TolPdfDocument& doc, const TolPdfObject& font, std::string& out);
// 0.01 < ascent <= 3 and -3 <= descent < -0.01; other values become the
// defaults 0.8 and -0.2 or the bounds.
void clamp_vertical_metrics(TolFontVerticalMetrics& metrics);
// The record's font name: /BaseFont with its "#xx" escapes decoded, then
// without subset prefix.
std::string metrics_font_name(std::string_view font_dict);
// flags and weight from a descriptor's /Flags and /FontWeight.
void set_descriptor_style(std::string_view descriptor, TolFontVerticalMetrics& metrics);
// bold, italic, serif and monospace from flags, weight and font_name.
void set_style_flags(TolFontVerticalMetrics& metrics);

}  // namespace TolExtract
