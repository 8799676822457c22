// The fonts of a form XObject's own resources, loaded in one pass into the
// form's six font maps.
//
// A font's Unicode map, codespace ranges, bytes per code and font matrix are
// the page getters' values: taken from the document's caches, or computed by
// the same functions and cached for the page getters. Strings therefore decode
// the same in a form and on a page, whichever met the font first. Widths and
// vertical metrics are read from the font dictionary alone (no font program;
// the name and style flags as the page getters derive them); they differ from
// what the page getters compute, so they go into the form's maps only, and a
// value the page getters cached wins.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "fonts/font_metrics.h"
#include "fonts/fonts.h"
#include "fonts/font_caches.h"

namespace TolExtract {

namespace {

constexpr int kDefaultWidthKey = -1;

// One font of the form: its object, read on first need, and the working
// values the widths and metrics share.
class FormFont {
 public:
  FormFont(TolPdfDocument& doc, int id) : doc_(doc), id_(id) {}

  const TolPdfObject& object() {
    if (!object_) object_ = font_object(doc_, id_);
    return *object_;
  }
  const std::string& dict() { return object().dict; }

  // Working values of the width and metrics rules.
  void read_kind() {
    const std::string subtype = name_after_key(dict(), "/Subtype");
    type0 = subtype == "Type0";
    type3 = is_type3_font_subtype(subtype);
    matrix_read = font_matrix_of(doc_, object(), matrix);
  }

  bool type0 = false;
  bool type3 = false;
  TolFontMatrix matrix{1, 0, 0, 1, 0, 0};
  bool matrix_read = false;

 private:
  TolPdfDocument& doc_;
  int id_;
  std::optional<TolPdfObject> object_;
};

// Widths from the font dictionary: /Widths of simple fonts (every value kept,
// codes 0..255 at most), /DW and /W of Type0 fonts, and the standard 14
// faces' widths for the rest; key -1 always set for simple fonts.
TolWidthMapPtr form_font_widths(TolPdfDocument& doc, FormFont& font) {
  const std::string& dict = font.dict();
  std::string descriptor;
  resolve_font_descriptor(doc, dict, descriptor);
  const double missing = number_after_key(descriptor, "/MissingWidth", -1.0) / 1000.0;
  TolFontVerticalMetrics style;
  set_descriptor_style(descriptor, style);
  const int face =
      standard14_face(strip_subset_prefix(name_after_key(dict, "/BaseFont")), style.flags, style.weight);
  const float default_width =
      std::isfinite(missing) && missing > 0 ? finite_to_float(missing) : standard14_glyph_width(face, "n");

  auto widths = std::make_shared<TolWidthMap>();
  std::string array;
  if (font.type0) {
    const std::vector<int> descendants = doc.parse_ref_array_after_key(dict, "/DescendantFonts");
    if (!descendants.empty()) *widths = *descendant_widths(doc, descendants.front()).widths;
    widths->try_emplace(kDefaultWidthKey, default_width);
  } else if (font.type3) {
    int first = truncated_int_after_key(dict, "/FirstChar", -1);
    int last = truncated_int_after_key(dict, "/LastChar", -1);
    if (first < 0 || last >= 256 || first > last) first = last = 0;
    const float x_scale = font.matrix_read ? font.matrix[0] : 1.0f;
    if (array_after_key(doc, dict, "/Widths", array))
      read_widths_array(array, first, last, {true, x_scale, true}, *widths);
    (*widths)[kDefaultWidthKey] = 0.0f;
  } else {
    const int first = std::max(truncated_int_after_key(dict, "/FirstChar", 0), 0);
    int last = truncated_int_after_key(dict, "/LastChar", 255);
    if (last > 255 || last < first) last = 255;
    if (array_after_key(doc, dict, "/Widths", array))
      read_widths_array(array, first, last, {false, 1.0f, true}, *widths);
    (*widths)[kDefaultWidthKey] = default_width;
    fill_standard_widths(doc, dict, face, first, last, *widths);
  }
  return widths;
}

// Ascent and descent from the descriptor, else a Type3 font's /FontBBox, else
// the family defaults; the writing mode of the encoding; the name and
// style flags as the page getter gives them.
TolFontVerticalMetrics form_font_metrics(TolPdfDocument& doc, FormFont& font) {
  const std::string& dict = font.dict();
  TolFontVerticalMetrics m = default_font_vertical_metrics(name_after_key(dict, "/BaseFont"));
  m.font_name = metrics_font_name(dict);
  m.wmode = font_writing_mode(doc, dict);
  std::string descriptor;
  bool found = false;
  if (resolve_metrics_font_descriptor(doc, font.object(), descriptor)) {
    found = descriptor_ascent_descent(descriptor, m);
    set_descriptor_style(descriptor, m);
  }
  if (!found && font.type3) type3_box_metrics(doc, dict, font.matrix_read ? &font.matrix : nullptr, m);
  clamp_vertical_metrics(m);
  set_style_flags(m);
  return m;
}

const TolCodeSpaceListPtr& empty_codespace() {
  static const TolCodeSpaceListPtr empty = std::make_shared<const TolCodeSpaceList>();
  return empty;
}


}  // namespace

void load_resource_fonts(TolPdfDocument& doc, std::string_view resources, PageFontUnicodeMap& unicode,
                         PageFontWidthMap& widths, PageFontCodeBytesMap& code_bytes,
                         PageFontCodeSpaceMap& codespace, PageFontMatrixMap& matrices,
                         PageFontVerticalMetricsMap& metrics) {
  if (resources.empty()) return;
  // The caches' lock is held around each lookup and store, not while a value
  // is computed: a computation may wait for a font program another thread
  // is decoding, which needs the lock to store it.
  FontCaches& caches = font_caches(doc);
  for (const auto& entry : resources_font_entries(doc, resources)) {
    // Plain locals: clang 14 cannot capture structured bindings in lambdas.
    const std::string& name = entry.first;
    const int id = entry.second;
    FormFont font(doc, id);

    unicode[name] =
        cached_or_made(caches, caches.font_unicode_cache, id, [&] { return font_unicode_map(doc, font.object()); });

    std::optional<TolCodeSpaceListPtr> ranges;
    bool without_ranges = false;
    {
      std::lock_guard lock(caches.lock);
      if (const auto it = caches.font_codespace_cache.find(id); it != caches.font_codespace_cache.end())
        ranges = it->second;
      else
        without_ranges = caches.fonts_without_codespace.contains(id);
    }
    if (!ranges && !without_ranges) {
      ranges = font_codespace(doc, font.object());
      std::lock_guard lock(caches.lock);
      if (ranges)
        ranges = caches.font_codespace_cache.emplace(id, *ranges).first->second;
      else
        caches.fonts_without_codespace.insert(id);
    }
    // Not Type0: the page getter gives no entry, but the form's entry must
    // still replace one inherited under the same name.
    codespace[name] = ranges ? *ranges : empty_codespace();

    code_bytes[name] = cached_or_made(caches, caches.font_code_bytes_cache, id,
                                      [&] { return font_code_bytes(font.object(), ranges ? ranges->get() : nullptr); });

    matrices[name] = cached_or_made(caches, caches.font_matrix_cache, id, [&] {
      TolFontMatrix m;
      font_matrix_of(doc, font.object(), m);
      return m;
    });

    std::optional<TolWidthMapPtr> page_widths;
    std::optional<TolFontVerticalMetrics> page_metrics;
    {
      std::lock_guard lock(caches.lock);
      if (const auto it = caches.font_width_cache.find(id); it != caches.font_width_cache.end())
        page_widths = it->second;
      if (const auto it = caches.font_vertical_metrics_cache.find(id); it != caches.font_vertical_metrics_cache.end())
        page_metrics = it->second;
    }
    bool kind_read = false;
    const auto read_kind = [&] {
      if (!std::exchange(kind_read, true)) font.read_kind();
    };
    widths[name] = page_widths ? *page_widths : cached_or_made(caches, caches.form_font_width_cache, id, [&] {
      read_kind();
      return form_font_widths(doc, font);
    });
    metrics[name] = page_metrics ? *page_metrics : cached_or_made(caches, caches.form_font_metrics_cache, id, [&] {
      read_kind();
      return form_font_metrics(doc, font);
    });
  }
}

}  // namespace TolExtract
