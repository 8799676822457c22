// The font matrix of every font of a page: /FontMatrix of the font, else of a
// Type0 font's first descendant, else the identity.
#include <cmath>
#include <mutex>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "fonts/font_metrics.h"
#include "fonts/fonts.h"
#include "fonts/page_font_getter.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Finds the array after key through font_matrix_text and parses it; out keeps its old value when
// either step fails.
bool read_font_matrix(TolPdfDocument& doc, std::string_view dict, TolFontMatrix& out) {
  std::string array;
  return font_matrix_text(doc, dict, "/FontMatrix", array) && parse_font_matrix(array, out);
}

}  // namespace

// m starts as the identity and a failed read never overwrites it, so a false return leaves the
// identity; only a /Subtype named Type0 sends the lookup on to the descendant.
bool font_matrix_of(TolPdfDocument& doc, const TolPdfObject& font, TolFontMatrix& m) {
  m = {1, 0, 0, 1, 0, 0};
  if (read_font_matrix(doc, font.dict, m)) return true;
  if (name_after_key(font.dict, "/Subtype") != "Type0") return false;
  const TolPdfObject descendant = type0_descendant(doc, font.dict);
  return !descendant.dict.empty() && read_font_matrix(doc, descendant.dict, m);
}

bool font_matrix_text(TolPdfDocument& doc, std::string_view dict_text, std::string_view key, std::string& out) {
  return array_after_key(doc, dict_text, key, out);
}

// Reads one number per matrix entry, starting just after the first '[' and stopping at the last
// ']'; extra numbers are ignored, and "[1 0 0 1]" fails because the fifth entry meets the ']'.
bool parse_font_matrix(std::string_view text, TolFontMatrix& out) {
  const std::size_t close = text.rfind(']');
  const std::size_t open = text.find('[');
  if (close == npos || open == npos || open >= close) return false;
  TolFontMatrix m{};
  std::size_t pos = open + 1;
  for (float& value : m) {
    pos = skip_white_space(text, pos);
    if (pos >= close) return false;
    std::size_t end = 0;
    const double number = parse_pdf_number(text.substr(pos), &end);
    // An infinite or undefined number (1e999, 0e999) makes the matrix unusable.
    if (end == 0 || !std::isfinite(number)) return false;
    value = finite_to_float(number);
    pos += end;
  }
  // Written only after every entry parses, so a short or bad array leaves out untouched.
  out = m;
  return true;
}

TolFontMatrix page_font_matrix(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  // Keyed by font id; a font with no usable matrix caches the identity that font_matrix_of leaves
  // in m.
  return cached_or_made(caches, caches.font_matrix_cache, font.id(), [&] {
    TolFontMatrix m;
    font_matrix_of(doc, font.object(), m);
    return m;
  });
}

PageFontMatrixMap get_page_font_matrix_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolFontMatrix>(doc, page_index, page_font_matrix);
}

}  // namespace TolExtract
