// The width map of every font of a page: /Widths of simple fonts, /DW and /W of
// CID fonts, /MissingWidth, advances from the embedded font program, and the
// standard 14 approximations. The same pass stores the /W2 metrics of CID
// fonts in the document's vertical CID metrics cache.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "fonts/font_metrics.h"
#include "fonts/font_programs.h"
#include "fonts/fonts.h"
#include "fonts/page_font_getter.h"
#include "document/pdf_chars.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

constexpr int kDefaultWidthKey = -1;
constexpr int kItalicKey = -2;

// First element of /FontMatrix when it is a finite number, else 1.
float type3_x_scale(TolPdfDocument& doc, std::string_view dict) {
  std::string array;
  if (!array_after_key(doc, dict, "/FontMatrix", array)) return 1.0f;
  const std::size_t open = array.find('[');
  const std::size_t close = array.rfind(']');
  if (open == std::string::npos || close == std::string::npos || open >= close) return 1.0f;
  const std::size_t pos = skip_white_space(array, open + 1);
  if (pos >= close) return 1.0f;
  std::size_t end = 0;
  const double value = parse_pdf_number(std::string_view(array).substr(pos, close - pos), &end);
  if (end == 0 || !std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
    return 1.0f;
  return static_cast<float>(value);
}

// What the descriptor (the font's, else a Type0 font's first descendant's)
// says of the widths: /MissingWidth in em (0 when there is none) and the
// /Flags and /FontWeight that choose a standard face.
struct DescriptorWidths {
  float missing = 0.0f;
  int flags = 0;
  float weight = 400.0f;
};

DescriptorWidths descriptor_widths(TolPdfDocument& doc, const TolPdfObject& font) {
  std::string descriptor;
  resolve_metrics_font_descriptor(doc, font, descriptor);
  DescriptorWidths out;
  const double m = number_after_key(descriptor, "/MissingWidth", 0.0) / 1000.0;
  if (std::isfinite(m)) out.missing = finite_to_float(m);
  TolFontVerticalMetrics style;
  set_descriptor_style(descriptor, style);
  out.flags = style.flags;
  out.weight = style.weight;
  return out;
}

// A map by CID as the codes of a predefined CMap index it; negative keys
// (markers) stay.
template <class Map>
Map by_code(const Map& by_cid, const CidCMap& cmap) {
  Map out = codes_through_cids(cmap, by_cid);
  for (const auto& [key, value] : by_cid)
    if (key < 0) out.emplace(key, value);
  return out;
}

// /W and /DW (ISO 32000-1, 9.7.4.3): a CID that /W leaves out takes /DW, 1000
// when absent, as every viewer places it; the font program is not asked.
// font_id: the number the page names, under which /W2 is cached. /W and /W2
// go by CID; under a CID CMap (predefined other than Identity, or embedded)
// the codes are not the CIDs, so the maps are turned to go by code.
void cid_font_widths(TolPdfDocument& doc, int font_id, const TolPdfObject& font, float missing,
                     TolWidthMap& widths) {
  const std::shared_ptr<const CidCMap> cmap = font_cid_cmap(doc, font.dict);
  if (const int descendant_id = type0_descendant_number(doc, font.dict); descendant_id != 0) {
    const TolCidWidths& descendant = descendant_widths(doc, descendant_id);
    widths = cmap ? by_code(*descendant.widths, *cmap) : *descendant.widths;
    if (descendant.w2) {
      TolW2MapPtr w2 = cmap ? std::make_shared<const TolW2Map>(by_code(*descendant.w2, *cmap)) : descendant.w2;
      FontCaches& caches = font_caches(doc);
      std::lock_guard lock(caches.lock);
      caches.font_w2_cache[font_id] = std::move(w2);
    }
  }
  if (!widths.contains(kDefaultWidthKey) && missing > 0) widths[kDefaultWidthKey] = missing;
}

// The codes a simple font's /Widths gives (ISO 32000-1, 9.6.2.1), read as
// PDFium and poppler read them: from /FirstChar (0 when absent; none when it
// is no code) up to /LastChar when that is given and not 0, and never past
// the array's end or code 255.
void read_simple_widths(std::string_view dict, std::string_view array, bool type3, float x_scale,
                        TolWidthMap& widths) {
  const int first = find_key(dict, "/FirstChar") == std::string_view::npos ? 0 : char_code_after_key(dict, "/FirstChar");
  if (first < 0 || first > 255) return;
  const int last_char = char_code_after_key(dict, "/LastChar");
  const int last = last_char <= 0 ? 255 : std::min(last_char, 255);
  read_widths_array(array, first, last, {type3, x_scale}, widths);
}

void simple_font_widths(TolPdfDocument& doc, const TolPdfObject& font, bool type3, const DescriptorWidths& descriptor,
                        const std::string& base_name, const TolUnicodeMap* unicode, TolWidthMap& widths) {
  std::string array;
  const bool has_widths = array_after_key(doc, font.dict, "/Widths", array);
  if (has_widths) read_simple_widths(font.dict, array, type3, type3 ? type3_x_scale(doc, font.dict) : 1.0f, widths);
  if (type3) {
    widths[kDefaultWidthKey] = 0.0f;
    return;
  }
  if (!base_name.empty()) {
    const std::string lower = to_lower_ascii(base_name);
    if (lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos)
      widths[kItalicKey] = 1.0f;
  }
  if (has_widths) {
    // A code the array leaves out takes /MissingWidth, 0 when there is none,
    // whatever the program or a standard face would give (as PDFium, MuPDF
    // and poppler place it).
    widths[kDefaultWidthKey] = descriptor.missing;
    return;
  }
  if (descriptor.missing > 0) widths[kDefaultWidthKey] = descriptor.missing;
  widths_from_font_program(doc, font, unicode, widths);
  const int first_char = char_code_after_key(font.dict, "/FirstChar");
  const int last_char = char_code_after_key(font.dict, "/LastChar");
  const int lo = std::max(first_char, 0);
  const int hi = last_char < lo ? 255 : std::min(last_char, 255);
  fill_standard_widths(doc, font.dict, standard14_face(base_name, descriptor.flags, descriptor.weight), lo, hi,
                       widths);
}

TolWidthMapPtr compute_width_map(TolPdfDocument& doc, int font_id, const TolPdfObject& font,
                                 const TolUnicodeMapPtr& unicode);

// The encoding a Type0 font's codes go through: its name, or "N R" for a
// CMap stream.
std::string encoding_key(std::string_view dict) {
  std::string name = name_after_key(dict, "/Encoding");
  if (!name.empty()) return "/" + name;
  return std::to_string(TolPdfDocument::parse_ref_id_after_key(dict, "/Encoding")) + " R";
}

// The descendant whose widths and descriptor make the whole width map of a
// Type0 font: the font is /Subtype /Type0 and has no descriptor of its own.
// Null otherwise.
TolCidWidths* sole_source_descendant(TolPdfDocument& doc, const TolPdfObject& font) {
  if (name_after_key(font.dict, "/Subtype") != "Type0") return nullptr;
  std::string own_descriptor;
  if (resolve_font_descriptor(doc, font.dict, own_descriptor)) return nullptr;
  const int descendant_id = type0_descendant_number(doc, font.dict);
  if (descendant_id == 0) return nullptr;
  return &descendant_widths(doc, descendant_id);
}

// Fonts that share a descendant and an encoding share one width map and one
// /W2 map.
TolWidthMapPtr shared_width_map(TolPdfDocument& doc, int font_id, const TolPdfObject& font,
                                const TolUnicodeMapPtr& unicode) {
  TolCidWidths* descendant = sole_source_descendant(doc, font);
  if (descendant == nullptr) return compute_width_map(doc, font_id, font, unicode);
  const std::string key = encoding_key(font.dict);
  FontCaches& caches = font_caches(doc);
  {
    std::lock_guard lock(caches.lock);
    if (const auto it = descendant->finished.find(key); it != descendant->finished.end()) {
      if (it->second.w2) caches.font_w2_cache[font_id] = it->second.w2;
      return it->second.widths;
    }
  }
  TolWidthMapPtr widths = compute_width_map(doc, font_id, font, unicode);
  std::lock_guard lock(caches.lock);
  const auto w2 = caches.font_w2_cache.find(font_id);
  // Another thread's maps, when it finished first.
  const auto& kept =
      descendant->finished
          .emplace(key, TolCidWidths::Finished{widths, w2 != caches.font_w2_cache.end() ? w2->second : nullptr})
          .first->second;
  if (kept.w2) caches.font_w2_cache[font_id] = kept.w2;
  return kept.widths;
}

TolWidthMapPtr compute_width_map(TolPdfDocument& doc, int font_id, const TolPdfObject& font,
                                 const TolUnicodeMapPtr& unicode) {
  const std::string subtype = name_after_key(font.dict, "/Subtype");
  const bool type3 = is_type3_font_subtype(subtype);
  const std::string base_name = strip_subset_prefix(name_after_key(font.dict, "/BaseFont"));
  const DescriptorWidths descriptor = descriptor_widths(doc, font);

  auto widths = std::make_shared<TolWidthMap>();
  if (is_type0_font_dict(font.dict))
    cid_font_widths(doc, font_id, font, descriptor.missing, *widths);
  else
    simple_font_widths(doc, font, type3, descriptor, base_name, unicode.get(), *widths);
  return widths;
}

}  // namespace

TolCidWidths& descendant_widths(TolPdfDocument& doc, int descendant_id) {
  FontCaches& caches = font_caches(doc);
  {
    std::lock_guard lock(caches.lock);
    if (const auto it = caches.cid_widths_cache.find(descendant_id); it != caches.cid_widths_cache.end())
      return *it->second;
  }
  auto entry = std::make_shared<TolCidWidths>();
  const std::string descendant = font_object(doc, descendant_id).dict;
  auto widths = std::make_shared<TolWidthMap>();
  const double dw = number_after_key(descendant, "/DW", 1000.0) / 1000.0;
  (*widths)[kDefaultWidthKey] = std::isfinite(dw) ? finite_to_float(dw) : 1.0f;
  std::string array;
  if (array_after_key(doc, descendant, "/W", array)) apply_cid_w_array(array, *widths);
  array.clear();
  if (array_after_key(doc, descendant, "/W2", array)) {
    auto w2 = std::make_shared<TolW2Map>();
    parse_cid_w2_array(array, *w2);
    if (!w2->empty()) entry->w2 = std::move(w2);
  }
  entry->widths = std::move(widths);
  std::lock_guard lock(caches.lock);
  return *caches.cid_widths_cache.emplace(descendant_id, std::move(entry)).first->second;
}

void read_widths_array(std::string_view array, int first, int last, const WidthsReading& how, TolWidthMap& widths) {
  const std::size_t open = array.find('[');
  const std::size_t close = array.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return;
  const std::string_view body = array.substr(0, close);
  std::size_t pos = open + 1;
  if (first > last) return;
  for (int code = first;; ++code) {
    pos = skip_white_space(body, pos);
    if (pos >= body.size()) return;
    std::size_t end = 0;
    const double number = parse_pdf_number(body.substr(pos), &end);
    if (end == 0) return;
    pos += end;
    // A number beyond the float range is no width; the code stays absent.
    const bool usable = std::isfinite(number) && std::fabs(number) <= std::numeric_limits<float>::max();
    if (usable && how.type3) {
      const float w = scale_type3_width(static_cast<float>(number), how.x_scale);
      if (std::isfinite(w)) widths[code] = w;
    } else if (usable) {
      // Kept whatever its sign, as MuPDF and poppler keep it: a zero width is
      // a zero advance (marks drawn over the glyph before).
      widths[code] = static_cast<float>(number / 1000.0);
    }
    if (code == last) return;
  }
}

void fill_standard_widths(TolPdfDocument& doc, std::string_view font_dict, int face, int first, int last,
                          TolWidthMap& widths) {
  first = std::max(first, 0);
  last = std::min(last, 255);
  if (first > last) return;
  const SimpleGlyphNames names =
      simple_font_glyph_names(font_simple_encoding(doc, font_dict), standard14_builtin_encoding(face));
  // A code that names no glyph of the face advances as the face's space.
  const float no_glyph = std::max(standard14_glyph_width(face, "space"), 0.0f);
  for (int code = first; code <= last; ++code) {
    if (widths.contains(code)) continue;
    const std::string& name = names[static_cast<std::size_t>(code)];
    const float width = name.empty() ? -1.0f : standard14_glyph_width(face, name);
    widths[code] = width >= 0 ? width : no_glyph;
  }
}

TolWidthMapPtr page_font_widths(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  return cached_or_made(caches, caches.font_width_cache, font.id(), [&] {
    const TolUnicodeMapPtr unicode = page_font_unicode(doc, font);
    return shared_width_map(doc, font.id(), font.object(), unicode);
  });
}

TolW2MapPtr page_font_w2(TolPdfDocument& doc, PageFontRef& font) {
  page_font_widths(doc, font);
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto it = caches.font_w2_cache.find(font.id());
  return it != caches.font_w2_cache.end() ? it->second : nullptr;
}

PageFontWidthMap get_page_font_width_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolWidthMapPtr>(doc, page_index, page_font_widths);
}

}  // namespace TolExtract
