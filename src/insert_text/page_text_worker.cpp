#include "insert_text/page_text_worker.h"

#include <algorithm>
#include <cmath>

#include "unicode/ucdn.h"
#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_resolution.h"
#include "document/pdf_format.h"
#include "insert_text/text_layout.h"

namespace Tolvane {

namespace {

// Skew of a synthetic italic and stroke width of a synthetic bold, as
// fractions of the font size; the line height as a multiple of it.
constexpr float kFakeItalicSkew = 0.2125f;
constexpr float kFakeBoldStroke = 0.03f;
constexpr float kLineHeight = 1.2f;
// Ascent of a font that gives none, in em.
constexpr float kDefaultAscent = 0.8f;

std::vector<LayoutLine> layout(const std::string& text, const TolInsertTextTask& task, float size, float max_width) {
  std::lock_guard lock(ShapingMutex);
  return LayoutText(text, PlainFontResolver{task}, size, max_width);
}

bool is_right_to_left(std::string_view text) {
  for (const std::uint32_t c : DecodeUtf8(text)) {
    const int bidi = ucdn_get_bidi_class(c);
    if (bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL || bidi == UCDN_BIDI_CLASS_RLE ||
        bidi == UCDN_BIDI_CLASS_RLO)
      return true;
  }
  return false;
}

float ascent_of(const FontSlot& font) {
  const FT_Face face = font.embedded_face != nullptr ? font.embedded_face : font.face;
  if (face == nullptr || face->units_per_EM == 0) return kDefaultAscent;
  return static_cast<float>(face->ascender) / static_cast<float>(face->units_per_EM);
}

// A page matrix's linear part is a quarter turn with a flip: its elements
// are 0 or +-1, which single precision leaves a hair off.
double exact_unit(float v) {
  const double r = std::round(static_cast<double>(v));
  return std::fabs(static_cast<double>(v) - r) < 1e-5 ? r : static_cast<double>(v);
}

// -0 written as 0.
double unsigned_zero(double v) { return v + 0.0; }

// Maps text space of one glyph to user space: horizontal scale and skew in
// top-down page space (where y grows downwards, so text's up is -y), then
// the inverse page matrix, so that glyphs stand upright on rotated pages too.
struct GlyphMatrix {
  double a, b, c, d;
};

GlyphMatrix glyph_matrix(const tolvane::PageMatrix& inverse, double scale, double skew) {
  const double ia = exact_unit(inverse[0]);
  const double ib = exact_unit(inverse[1]);
  const double ic = exact_unit(inverse[2]);
  const double id = exact_unit(inverse[3]);
  return {unsigned_zero(ia * scale), unsigned_zero(ib * scale), unsigned_zero(ia * skew - ic),
          unsigned_zero(ib * skew - id)};
}

std::string tm_line(const GlyphMatrix& m, double x, double y) {
  x = PdfWritableNumber(x);
  y = PdfWritableNumber(y);
  const double a = PdfWritableNumber(m.a);
  const double c = PdfWritableNumber(m.c);
  if (m.b == 0.0 && m.d == 1.0) return FormatPdfText("%.4f 0 %.4f 1 %.3f %.3f Tm\n", a, c, x, y);
  return FormatPdfText("%.4f %.4f %.4f %.4f %.3f %.3f Tm\n", a, PdfWritableNumber(m.b), c, PdfWritableNumber(m.d), x,
                       y);
}

float colour_value(std::uint32_t component) {
  return static_cast<float>(static_cast<int>(component)) / 255.0f;
}

}  // namespace

std::string DrawTextTask(const TolInsertTextTask& task, FontSlot* primary, const tolvane::PageMatrix& inverse,
                         bool fit_spacing) {
  const float width = task.x1 - task.x0;
  const float height = task.y1 - task.y0;
  if (!(width > 0) || !(height > 0) || primary == nullptr) return {};

  const std::string text = PrepareTaskText(task.text);
  float size = task.size;
  std::vector<LayoutLine> lines = layout(text, task, size, task.multiline ? width : 1e9f);
  float scale = 1.0f;
  if (!task.multiline && !lines.empty()) {
    float total = 0;
    for (const LayoutLine& line : lines) total += line.width;
    if (total > width && total > 0) {
      const float ratio = width / total;
      if (fit_spacing) {
        scale = ratio;
      } else {
        size *= ratio;
        lines = layout(text, task, size, 1e9f);
      }
    }
  }
  if (lines.empty()) return {};

  const float room = height - size;
  float y = std::min(task.y1, task.y0 + (room > 0 ? room / 2 : 0.0f) + ascent_of(*primary) * size);
  const bool right_to_left = is_right_to_left(text);

  std::string out = "BT\n";
  const float r = colour_value(task.r);
  const float g = colour_value(task.g);
  const float b = colour_value(task.b);
  out += FormatPdfText("%.3f %.3f %.3f rg\n", r, g, b);
  const double skew = task.italic && !primary->italic ? kFakeItalicSkew : 0.0;
  const bool fake_bold = task.bold && !primary->bold;
  if (fake_bold) {
    out += "2 Tr\n";
    out += FormatPdfText("%.3f %.3f %.3f RG\n", r, g, b);
    out += FormatPdfText("%.4f w\n", PdfWritableNumber(size * kFakeBoldStroke));
  }

  std::string current_font;
  for (const LayoutLine& line : lines) {
    float x = task.x0;
    if (right_to_left && line.width < width) x = task.x1 - line.width;
    float line_scale = scale;
    if (fit_spacing && line.width > width && line.width > 0) line_scale = width / line.width;
    const GlyphMatrix matrix = glyph_matrix(inverse, line_scale, skew);
    for (const LineGlyph& glyph : line.glyphs) {
      // Only fonts embedded by this call can be named on the page.
      if (glyph.font != nullptr && glyph.font->used) {
        const std::string& font = glyph.resource_name != nullptr ? *glyph.resource_name : primary->resource_name;
        if (font != current_font) {
          out += FormatPdfText("%s %.3f Tf\n", font.c_str(), PdfWritableNumber(size));
          current_font = font;
        }
        // HarfBuzz's y offsets point up; top-down page space points down.
        const tolvane::PagePoint at = tolvane::MapPagePoint(
            inverse, static_cast<double>(x) + static_cast<double>(glyph.x_offset) * line_scale,
            static_cast<double>(y) - static_cast<double>(glyph.y_offset));
        out += tm_line(matrix, at.x, at.y);
        out += create_hex_string_single(glyph.glyph_id);
        out += " Tj\n";
      }
      x += glyph.x_advance * line_scale;
    }
    y += size * kLineHeight;
  }
  if (fake_bold) out += "0 Tr\n";
  out += "ET\n";
  return out;
}

std::string PageTextContent(const std::vector<TolInsertTextTask>& tasks, const std::vector<FontSlot*>& primary,
                            const tolvane::PageMatrix& inverse, bool fit_spacing) {
  std::string out = "q\n0 Tc 0 Tw 100 Tz 0 TL 0 Tr 0 Ts\n";
  for (std::size_t k = 0; k < tasks.size(); ++k)
    out += DrawTextTask(tasks[k], k < primary.size() ? primary[k] : nullptr, inverse, fit_spacing);
  out += "Q\n";
  return out;
}

namespace {

void work_on_page(PageWorkerContext& c, int page, const std::vector<TolInsertTextTask>& tasks) {
  TolExtract::TolPdfObject page_object;
  TolExtract::PageGeometry geometry;
  int id = 0;
  {
    std::lock_guard lock(c.document_lock);
    id = c.document.page_object_id(static_cast<std::size_t>(page));
    page_object = c.document.read_obj(id);
    geometry = c.document.get_page_geometry(page);
  }
  const tolvane::PageMatrix inverse = tolvane::InvertPageMatrix(tolvane::PageMatrixFromGeometry(geometry));

  std::string dict = std::move(page_object.dict);
  if (const auto edit = c.page_font_edits.find(page); edit != c.page_font_edits.end())
    dict = edit->second.Apply(dict, c.font_resources);
  std::string page_text = ObjectText(id, page_object.gen, dict);

  static const std::vector<FontSlot*> kNone;
  const auto primary = c.primary_fonts.find(page);
  const std::string content =
      PageTextContent(tasks, primary != c.primary_fonts.end() ? primary->second : kNone, inverse, c.fit_spacing);
  const std::vector<std::uint8_t> packed =
      DeflateBytes(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  {
    std::lock_guard lock(c.results_lock);
    c.changed_objects[id] = std::move(page_text);
    c.page_contents[page] = std::string(packed.begin(), packed.end());
  }
  const int done = c.done.fetch_add(1) + 1;
  if (c.progress) c.progress(done, c.total);
}

}  // namespace

void PageTextWorker(PageWorkerContext& c, std::size_t entry) {
  work_on_page(c, c.entries.at(entry).first, *c.entries.at(entry).second);
}

}  // namespace Tolvane
