// Ascent, descent, name, style flags and writing mode of every font of a page.
// Ascent and descent come from the first source that has them: the font
// descriptor, a Type3 font's /FontBBox through its matrix, the font program
// (embedded, else a standard font file on disk), then family defaults.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>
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

// Works out each page font's ascent, descent, name, style flags, weight, writing mode and ink
// source, and caches them per font id. compute_vertical_metrics starts from family defaults chosen
// by name. It then overrides ascent and descent from the first source that gives them: the font's
// own or Type0 descendant's descriptor, a Type3 /FontBBox mapped through the font matrix, or a
// font program's measured extent. clamp_vertical_metrics then bounds the values, and
// set_style_flags derives bold, italic, serif and monospace from the descriptor flags, weight and
// words in the name. Each program's extent is measured once, under its lock.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// A descriptor number cut toward zero into the int range; 0 when not finite.
int descriptor_int(double value) {
  // E.g. 1e12 gives INT_MAX, -7.9 gives -7 and NaN gives 0.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// Four numbers between the first "[" and the last "]", separated by white space.
bool parse_box(std::string_view text, double (&out)[4]) {
  // E.g. "[0 -200 1000 800]" fills 0, -200, 1000, 800; fewer than four numbers before the last "]"
  // return false.
  const std::size_t close = text.rfind(']');
  const std::size_t open = text.find('[');
  if (close == std::string_view::npos || open == std::string_view::npos || open >= close) return false;
  std::size_t pos = open + 1;
  for (double& value : out) {
    pos = skip_white_space(text, pos);
    if (pos >= close) return false;
    std::size_t end = 0;
    value = parse_pdf_number(text.substr(pos), &end);
    if (end == 0) return false;
    pos += end;
  }
  return pos <= close;
}

// Ascender and descender of the face, widened to the extremes of its glyphs.
void face_metrics(FT_Face face, float& ascent_out, float& descent_out) {
  // Glyphs are loaded unscaled and divided by units_per_EM, taken as 1000 when the face gives 0,
  // so results are fractions of the em.
  const double upem = face->units_per_EM != 0 ? face->units_per_EM : 1000.0;
  constexpr FT_Int32 kLoad = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
  bool loaded = false;
  double top = 0;
  double bottom = 0;
  for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
    if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), kLoad) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    double glyph_top = 0;
    double glyph_bottom = 0;
    // Outlines with contours give their control box; any other glyph uses its bearing and height.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours > 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      glyph_top = static_cast<double>(box.yMax);
      glyph_bottom = static_cast<double>(box.yMin);
    } else {
      glyph_top = static_cast<double>(slot->metrics.horiBearingY);
      glyph_bottom = glyph_top - static_cast<double>(slot->metrics.height);
    }
    // The first loaded glyph seeds top and bottom; later ones only widen them.
    top = loaded ? std::max(top, glyph_top / upem) : glyph_top / upem;
    bottom = loaded ? std::min(bottom, glyph_bottom / upem) : glyph_bottom / upem;
    loaded = true;
  }
  // The ascender and descender get forced signs and default to 0.8 and -0.2 when zero; e.g. upem
  // 1000, ascender 800 and a glyph reaching 950 give ascent 0.95.
  double ascent = face->ascender != 0 ? std::abs(face->ascender / upem) : 0.8;
  double descent = face->descender != 0 ? -std::abs(face->descender / upem) : -0.2;
  if (loaded) {
    ascent = std::max(ascent, top);
    descent = std::min(descent, bottom);
  }
  ascent_out = finite_to_float(ascent);
  descent_out = finite_to_float(descent);
}

// The program's face ascent and descent, measured once per program; false
// when no face opens.
bool program_metrics(FT_Library library, TolFontProgram& program, TolFontVerticalMetrics& m) {
  // One thread measures each program; a face that fails to open leaves m unchanged and the program
  // unmeasured, so a later call tries again.
  std::lock_guard lock(program.lock);
  if (!program.extent_measured) {
    const FontProgramFace opened = open_program_face(library, program);
    if (!opened) return false;
    face_metrics(opened.face.get(), program.ascent, program.descent);
    program.extent_measured = true;
  }
  m.ascent = program.ascent;
  m.descent = program.descent;
  return true;
}

}  // namespace

void set_style_flags(TolFontVerticalMetrics& m) {
  const std::string lower = to_lower_ascii(m.font_name);
  // Flag bit 0x40000 or a /FontWeight of 700 or more also mark bold; any name lacking a sans
  // family word counts as serif.
  m.bold = (m.flags & 0x40000) != 0 || m.weight >= 700 ||
           contains_any(lower, {"bold", "black", "heavy", "demi", "semibold", "extrabold"});
  m.italic = (m.flags & 0x40) != 0 || contains_any(lower, {"italic", "oblique"});
  m.serif = !contains_any(lower, {"sans", "arial", "helvetica", "calibri", "tahoma", "verdana", "futura", "optima",
                                  "segoe", "gill"});
  m.monospace = (m.flags & 0x1) != 0 || contains_any(lower, {"courier", "mono", "consolas", "lucida console"});
}

void set_descriptor_style(std::string_view descriptor, TolFontVerticalMetrics& m) {
  // A missing /Flags reads as 0, and a missing or not finite /FontWeight as 400.
  m.flags = descriptor_int(number_after_key(descriptor, "/Flags", 0.0));
  const double weight = number_after_key(descriptor, "/FontWeight", 400.0);
  m.weight = std::isfinite(weight) ? finite_to_float(weight) : 400.0f;
}

std::string metrics_font_name(std::string_view font_dict) {
  return strip_subset_prefix(decode_name_escapes(name_after_key(font_dict, "/BaseFont")));
}

namespace {

TolFontVerticalMetrics compute_vertical_metrics(TolPdfDocument& doc, const TolPdfObject& font,
                                                const TolFontMatrix* matrix) {
  const std::string name = metrics_font_name(font.dict);
  const bool type3 = is_type3_font_subtype(name_after_key(font.dict, "/Subtype"));
  TolFontVerticalMetrics m = default_font_vertical_metrics(name);
  m.font_name = name;

  std::string descriptor;
  bool has_metrics = false;
  // The descriptor sets flags and weight even when it has no ascent or descent.
  if (resolve_metrics_font_descriptor(doc, font, descriptor)) {
    has_metrics = descriptor_ascent_descent(descriptor, m);
    set_descriptor_style(descriptor, m);
  }

  if (!has_metrics && type3) has_metrics = type3_box_metrics(doc, font.dict, matrix, m);

  // A standard 14 font that is not embedded keeps its face's ascender and
  // descender (the family defaults), as viewers place it: the extremes of
  // every glyph of a file on disk reach far above and below the letters.
  if (!has_metrics) {
    if (const FT_Library library = thread_freetype_library()) {
      TolFontProgramPtr program = embedded_font_program(doc, descriptor);
      // With no program or one that does not open, a name outside the standard 14 families falls
      // back to the standard font file of that name.
      if ((!program || !program->opens) && !names_standard14_family(name)) program = standard_font_program(name);
      // A failed measurement leaves the defaults in m.
      if (program && program->opens) program_metrics(library, *program, m);
    }
  }

  // The clamp also replaces NaN left by type3_box_metrics.
  clamp_vertical_metrics(m);
  set_style_flags(m);
  m.wmode = font_writing_mode(doc, font.dict);
  // Type3 fonts get no ink source.
  if (!type3) m.ink = GlyphInkSource::of_font(doc, font);
  return m;
}

}  // namespace

bool descriptor_ascent_descent(std::string_view descriptor, TolFontVerticalMetrics& m) {
  bool found = false;
  // Values are divided by 1000 with forced signs, so /Ascent 905 and /Descent 212 or -212 give
  // 0.905 and -0.212; a value within 0.001 of zero counts as missing.
  const double a = number_after_key(descriptor, "/Ascent", NAN);
  if (std::isfinite(a) && std::abs(a) > 0.001) {
    m.ascent = finite_to_float(std::abs(a) / 1000.0);
    found = true;
  }
  const double d = number_after_key(descriptor, "/Descent", NAN);
  if (std::isfinite(d) && std::abs(d) > 0.001) {
    m.descent = finite_to_float(-std::abs(d) / 1000.0);
    found = true;
  }
  return found;
}

bool type3_box_metrics(TolPdfDocument& doc, std::string_view dict, const TolFontMatrix* matrix,
                       TolFontVerticalMetrics& m) {
  std::string array;
  double box[4];
  if (!font_matrix_text(doc, dict, "/FontBBox", array) || !parse_box(array, box)) return false;
  // Only the matrix's y row is used, y' = b·x + d·y + f over the four box corners; without a
  // matrix d is 0.001, so box [0 -200 1000 800] gives ascent 0.8 and descent -0.2.
  const double b = matrix ? (*matrix)[1] : 0.0;
  const double d = matrix ? (*matrix)[3] : 0.001;
  const double f = matrix ? (*matrix)[5] : 0.0;
  double top = -std::numeric_limits<double>::infinity();
  double bottom = std::numeric_limits<double>::infinity();
  for (double x : {box[0], box[2]})
    for (double y : {box[1], box[3]}) {
      const double mapped = b * x + d * y + f;
      top = std::max(top, mapped);
      bottom = std::min(bottom, mapped);
    }
  // Not-finite values are replaced by the limits afterwards.
  m.ascent = std::isfinite(top) ? finite_to_float(top) : NAN;
  m.descent = std::isfinite(bottom) ? finite_to_float(bottom) : NAN;
  return true;
}

TolFontVerticalMetrics default_font_vertical_metrics(std::string_view font_name) {
  // Tests run in order on the lower-cased name without subset prefix, so a name containing both
  // "courier" and "times" gets the Courier values.
  const std::string lower = to_lower_ascii(strip_subset_prefix(font_name));
  TolFontVerticalMetrics m;
  if (contains_any(lower, {"courier", "nimbusmono"})) {
    m.ascent = 0.629f, m.descent = -0.157f;
  } else if (contains_any(lower, {"times", "nimbusroman"})) {
    m.ascent = 0.683f, m.descent = -0.217f;
  } else if (contains_any(lower, {"symbol", "standardsymbols", "zapfdingbats", "dingbats"})) {
    // The symbol faces give no ascender and descender: their font box.
    standard14_face_box(standard14_face(font_name, 0, 400.0f), m.descent, m.ascent);
  } else {
    m.ascent = 0.718f, m.descent = -0.207f;
  }
  return m;
}

bool resolve_metrics_font_descriptor(TolPdfDocument& doc, const TolPdfObject& font, std::string& out) {
  // Only a /Subtype exactly Type0 falls back to the descendant's descriptor; on failure out stays
  // empty.
  out.clear();
  if (resolve_font_descriptor(doc, font.dict, out)) return true;
  if (name_after_key(font.dict, "/Subtype") != "Type0") return false;
  const TolPdfObject descendant = type0_descendant(doc, font.dict);
  return !descendant.dict.empty() && resolve_font_descriptor(doc, descendant.dict, out);
}

void clamp_vertical_metrics(TolFontVerticalMetrics& m) {
  // Ascent ends in (0.01, 3] and descent in [-3, -0.01); e.g. ascent 5 becomes 3, ascent 0 or NaN
  // becomes 0.8, descent 0.1 becomes -0.2.
  if (!std::isfinite(m.ascent) || m.ascent <= 0.01f) m.ascent = 0.8f;
  if (m.ascent > 3.0f) m.ascent = 3.0f;
  if (!std::isfinite(m.descent) || m.descent >= -0.01f) m.descent = -0.2f;
  if (m.descent < -3.0f) m.descent = -3.0f;
}

TolFontVerticalMetrics page_font_vertical_metrics(TolPdfDocument& doc, PageFontRef& font) {
  FontCaches& caches = font_caches(doc);
  // Keyed by font id in the document's font caches; the lambda passes the address of the page font
  // matrix, so compute_vertical_metrics gets a matrix here.
  return cached_or_made(caches, caches.font_vertical_metrics_cache, font.id(), [&] {
    const TolFontMatrix matrix = page_font_matrix(doc, font);
    return compute_vertical_metrics(doc, font.object(), &matrix);
  });
}

PageFontVerticalMetricsMap get_page_font_vertical_metrics_map(TolPdfDocument& doc, int page_index) {
  return collect_page_font_values<TolFontVerticalMetrics>(doc, page_index, page_font_vertical_metrics);
}

}  // namespace TolExtract
