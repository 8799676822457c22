// Advance widths of the standard 14 fonts, for simple fonts that give no width
// of their own: the face is chosen by the font's name (with the usual aliases)
// or, for other names, by its descriptor, and a code's width is the face's
// width of the glyph the font's encoding names.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "document/pdf_chars.h"
#include "document/pdf_document.h"
#include "fonts/font_metrics.h"
#include "fonts/fonts.h"

namespace TolExtract {

namespace {

#include "fonts/generated/standard14_widths_data.inc"

constexpr int kFaceCount = static_cast<int>(std::size(kStandard14FaceNames));

// Table rows: four styles (regular, bold, italic, bold italic) per family.
enum Family { kCourier = 0, kHelvetica = 4, kTimes = 8, kSymbol = 12, kZapfDingbats = 13 };

constexpr int kFixedPitchFlag = 1 << 0;
constexpr int kSerifFlag = 1 << 1;
constexpr int kItalicFlag = 1 << 6;
constexpr int kForceBoldFlag = 1 << 18;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// The family a lower-case name names, or -1.
int family_of(std::string_view lower) {
  if (contains_any(lower, {"zapfdingbats", "dingbats"})) return kZapfDingbats;
  if (contains_any(lower, {"symbol"})) return kSymbol;
  if (contains_any(lower, {"courier", "nimbusmono"})) return kCourier;
  if (contains_any(lower, {"helvetica", "arial", "nimbussans"})) return kHelvetica;
  if (contains_any(lower, {"times", "nimbusroman"})) return kTimes;
  return -1;
}

int glyph_name_index(std::string_view name) {
  const auto* begin = std::begin(kStandard14GlyphNames);
  const auto* end = std::end(kStandard14GlyphNames);
  const auto* it = std::lower_bound(begin, end, name, [](const char* a, std::string_view b) { return a < b; });
  return it != end && name == *it ? static_cast<int>(it - begin) : -1;
}

}  // namespace

int standard14_face(std::string_view font_name, int flags, float weight) {
  const std::string lower = to_lower_ascii(strip_subset_prefix(font_name));
  int family = family_of(lower);
  if (family == kSymbol || family == kZapfDingbats) return family;
  if (family < 0) family = (flags & kFixedPitchFlag) ? kCourier : (flags & kSerifFlag) ? kTimes : kHelvetica;
  const bool bold = contains_any(lower, {"bold", "black", "heavy"}) || (flags & kForceBoldFlag) || weight >= 700;
  const bool italic = contains_any(lower, {"italic", "oblique"}) || (flags & kItalicFlag);
  return family + (bold ? 1 : 0) + (italic ? 2 : 0);
}

bool names_standard14_family(std::string_view font_name) {
  return family_of(to_lower_ascii(strip_subset_prefix(font_name))) >= 0;
}

bool standard14_face_box(int face, float& bottom, float& top) {
  if (face < 0 || face >= kFaceCount) return false;
  bottom = kStandard14BoxBottomTop[face][0] / 1000.0f;
  top = kStandard14BoxBottomTop[face][1] / 1000.0f;
  return true;
}

std::string_view standard14_face_name(int face) {
  return face >= 0 && face < kFaceCount ? kStandard14FaceNames[face] : std::string_view();
}

float standard14_glyph_width(int face, std::string_view glyph_name) {
  if (face < 0 || face >= kFaceCount) return -1.0f;
  const int index = glyph_name_index(glyph_name);
  if (index < 0) return -1.0f;
  const std::int16_t width = kStandard14Widths[face][index];
  return width < 0 ? -1.0f : width / 1000.0f;
}

const char* const* standard14_builtin_encoding(int face) {
  static const auto tables = [] {
    std::array<std::array<const char*, 256>, kFaceCount> out{};
    for (int f = 0; f < kFaceCount; ++f)
      for (int code = 0; code < 256; ++code) {
        const std::int16_t index = kStandard14BuiltinEncoding[f][code];
        out[f][code] = index >= 0 ? kStandard14GlyphNames[index] : nullptr;
      }
    return out;
  }();
  return face >= 0 && face < kFaceCount ? tables[static_cast<std::size_t>(face)].data() : nullptr;
}

}  // namespace TolExtract
