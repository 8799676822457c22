#include "insert_text/page_text_worker.h"

#include <algorithm>
#include <cmath>

#include "unicode/ucdn.h"
#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_resolution.h"
#include "insert_text/page_requests.h"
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
// Halvings of the size while multiline text is fitted to its rectangle: the
// size found is within a millionth of the largest that fits.
constexpr int kFitSteps = 20;
// A TJ adjustment is written once the pen the font's widths move and the
// shaped position of the next glyph are this far apart (thousandths of an
// em).
constexpr double kDriftUnits = 0.5;

bool is_right_to_left(const std::vector<std::uint32_t>& code_points) {
  for (const std::uint32_t c : code_points) {
    const int bidi = ucdn_get_bidi_class(c);
    if (bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL || bidi == UCDN_BIDI_CLASS_RLE ||
        bidi == UCDN_BIDI_CLASS_RLO)
      return true;
  }
  return false;
}

// The ascent that places the first baseline: the primary font's, else the
// first glyph's font's.
float ascent_of(const FontSlot* primary, const ShapedText& text) {
  FT_Face face = primary != nullptr ? primary->face : nullptr;
  if (face == nullptr && !text.glyphs.empty()) face = text.glyphs.front().font->face;
  if (face == nullptr || face->units_per_EM == 0) return kDefaultAscent;
  return static_cast<float>(face->ascender) / static_cast<float>(face->units_per_EM);
}

// The ink of every glyph of the text, in em: above the baseline (at least
// the ascent) and below it (at least 0).
struct Ink {
  float above = 0;
  float below = 0;
};

Ink ink_of(const ShapedText& text, float ascent) {
  Ink ink{ascent, 0};
  for (const ShapedGlyph& g : text.glyphs) {
    if (g.ink_top == g.ink_bottom) continue;  // nothing drawn
    ink.above = std::max(ink.above, g.y_offset + g.ink_top);
    ink.below = std::max(ink.below, -(g.y_offset + g.ink_bottom));
  }
  return ink;
}

// Height of n lines' ink at size 1.
float block_height(std::size_t n, const Ink& ink) {
  return ink.above + ink.below + static_cast<float>(n > 0 ? n - 1 : 0) * kLineHeight;
}

float widest(const std::vector<LayoutLine>& lines) {
  float w = 0;
  for (const LayoutLine& line : lines) w = std::max(w, line.width);
  return w;
}

// A page matrix's linear part is a quarter turn with a flip: its elements
// are 0 or +-1, which single precision leaves a hair off.
double exact_unit(float v) {
  const double r = std::round(static_cast<double>(v));
  return std::fabs(static_cast<double>(v) - r) < 1e-5 ? r : static_cast<double>(v);
}

// -0 written as 0.
double unsigned_zero(double v) { return v + 0.0; }

// Maps text space of a run of glyphs to user space: horizontal scale and
// skew in top-down page space (where y grows downwards, so text's up is -y),
// then the inverse page matrix, so that glyphs stand upright on rotated
// pages too.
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

// Writes the glyphs of one task's lines.
class LineWriter {
 public:
  LineWriter(std::string& out, const ShapedText& text, const tolvane::PageMatrix& inverse, float size, double skew)
      : out_(out), text_(text), inverse_(inverse), size_(size), skew_(skew) {}

  // The line's glyphs from pen position x on baseline y (top-down page
  // space), advances scaled by line_scale.
  void Write(const LayoutLine& line, double x, double y, double line_scale) {
    matrix_ = glyph_matrix(inverse_, line_scale, skew_);
    scale_ = line_scale;
    y_ = y;
    const std::vector<LineGlyph>& glyphs = line.glyphs;
    for (std::size_t i = 0; i < glyphs.size();) {
      // A cluster of several glyphs, or one whose code does not read as its
      // text, is shown inside a span that gives its text.
      std::size_t j = i;
      bool exact = true;
      while (j < glyphs.size() && glyphs[j].cluster == glyphs[i].cluster && glyphs[j].font == glyphs[i].font) {
        exact = exact && glyphs[j].code.exact && glyphs[j].text_begin < glyphs[j].text_end;
        ++j;
      }
      const std::string span = !exact ? actual_text(glyphs, i, j) : std::string();
      if (!span.empty()) {
        end_run();
        out_ += "/Span << /ActualText " + span + " >> BDC\n";
      }
      bool raised = false;
      for (std::size_t k = i; k < j; ++k) raised = raised || glyphs[k].y_offset != 0;
      if (span.empty() || (!raised && !glyphs[i].right_to_left)) {
        for (std::size_t k = i; k < j; ++k) x = show(glyphs[k], x);
      } else {
        // Each glyph of the span alone, in logical order: readers give the
        // span's text to its first glyph, the cluster's base.
        std::vector<double> at(j - i);
        for (std::size_t k = i; k < j; ++k) {
          at[k - i] = x;
          x += static_cast<double>(glyphs[k].x_advance) * scale_;
        }
        for (std::size_t n = 0; n < j - i; ++n) {
          const std::size_t k = glyphs[i].right_to_left ? j - 1 - n : i + n;
          end_run();
          show(glyphs[k], at[k - i]);
          end_run();
        }
      }
      if (!span.empty()) {
        end_run();
        out_ += "EMC\n";
      }
      i = j;
    }
    end_run();
  }

 private:
  // "<FEFF...>": UTF-16 of the cluster's text, which its glyphs carry.
  std::string actual_text(const std::vector<LineGlyph>& glyphs, std::size_t i, std::size_t j) const {
    std::uint32_t begin = UINT32_MAX;
    std::uint32_t end = 0;
    for (std::size_t k = i; k < j; ++k) {
      if (glyphs[k].text_begin >= glyphs[k].text_end) continue;
      begin = std::min(begin, glyphs[k].text_begin);
      end = std::max(end, glyphs[k].text_end);
    }
    if (begin >= end || end > text_.code_points.size()) return {};
    return "<FEFF" + Utf16Hex(text_.code_points.data() + begin, text_.code_points.data() + end) + ">";
  }

  // Shows one glyph whose pen position is x; returns the next pen position.
  // Glyphs on the pen line join the current run, moved into place by TJ
  // adjustments; a glyph moved off it (a mark, a cursive attachment) is
  // shown alone.
  double show(const LineGlyph& g, double x) {
    const double advance = static_cast<double>(g.x_advance) * scale_;
    if (g.font == nullptr || !g.font->used) return x + advance;  // only fonts this call embeds can be named
    const std::string& font = g.font->resource_name;
    if (font != font_) {
      end_run();
      out_ += font + FormatPdfText(" %.3f Tf\n", PdfWritableNumber(size_));
      font_ = font;
    }
    // Where the glyph goes, and what the font's widths move the pen by, in
    // text space (before the line's horizontal scale).
    const double target = x + static_cast<double>(g.x_offset) * scale_;
    const double width = glyph_width(g) * size_ / 1000.0;
    if (g.y_offset != 0) {
      end_run();
      start_run(target, y_ - static_cast<double>(g.y_offset));
      run_ += FormatPdfText("%04X", g.code.code);
      end_run();
      return x + advance;
    }
    if (!in_run_) start_run(target, y_);
    const double move = (run_pen_ - (target - run_x_) / scale_) * 1000.0 / size_;
    if (std::fabs(move) >= kDriftUnits) {
      run_ += FormatPdfText("> %.3f <", PdfWritableNumber(move));
      adjusted_ = true;
      run_pen_ = (target - run_x_) / scale_;
    }
    run_ += FormatPdfText("%04X", g.code.code);
    run_pen_ += width;
    return x + advance;
  }

  double glyph_width(const LineGlyph& g) const {
    if (!g.font->embedded) return 1000.0;
    const std::vector<long>& widths = g.font->embedded->widths;
    return g.glyph_id < widths.size() ? static_cast<double>(widths[g.glyph_id]) : 1000.0;
  }

  void start_run(double x, double y) {
    const tolvane::PagePoint at = tolvane::MapPagePoint(inverse_, x, y);
    out_ += tm_line(matrix_, at.x, at.y);
    in_run_ = true;
    run_.clear();
    adjusted_ = false;
    run_x_ = x;
    run_pen_ = 0;
  }

  void end_run() {
    if (!in_run_) return;
    out_ += adjusted_ ? "[<" + run_ + ">] TJ\n" : "<" + run_ + "> Tj\n";
    in_run_ = false;
  }

  std::string& out_;
  const ShapedText& text_;
  const tolvane::PageMatrix& inverse_;
  const float size_;
  const double skew_;
  GlyphMatrix matrix_{};
  double scale_ = 1;
  double y_ = 0;
  std::string font_;
  bool in_run_ = false;
  bool adjusted_ = false;
  std::string run_;
  // The run's start in top-down page space, and where the font's widths
  // have moved the pen since, in text space.
  double run_x_ = 0;
  double run_pen_ = 0;
};

}  // namespace

FittedText FitText(const TolInsertTextTask& task, const ShapedText& text, bool fit_spacing) {
  const float width = task.x1 - task.x0;
  const float height = task.y1 - task.y0;
  FittedText out;
  if (!(width > 0) || !(height > 0) || !(task.size > 0) || text.glyphs.empty()) return out;
  const Ink ink = ink_of(text, 0);
  float size = task.size;
  if (!task.multiline) {
    // Lines only at line feeds: the widest sets the size, and the lines'
    // ink the largest size the height allows.
    const std::vector<LayoutLine> em = BreakLines(text, 1.0f, 1e9f);
    if (!fit_spacing && widest(em) * size > width) size = width / widest(em);
    const float block = block_height(em.size(), ink);
    if (block * size > height) size = height / block;
    out.size = size;
    out.lines = BreakLines(text, size, 1e9f);
    return out;
  }
  // Wrapped lines: the largest size, up to the task's, whose lines fit both
  // ways. Lines get fewer as the size shrinks, so fewer halvings suffice.
  const auto fits = [&](float s, std::vector<LayoutLine>& lines) {
    lines = BreakLines(text, s, width);
    return block_height(lines.size(), ink) * s <= height && (fit_spacing || widest(lines) <= width);
  };
  std::vector<LayoutLine> lines;
  if (!fits(size, lines)) {
    float low = 0;
    float high = size;
    std::vector<LayoutLine> best;
    for (int step = 0; step < kFitSteps; ++step) {
      const float mid = (low + high) / 2;
      std::vector<LayoutLine> trial;
      if (fits(mid, trial)) {
        low = mid;
        best = std::move(trial);
      } else {
        high = mid;
      }
    }
    if (low <= 0) return out;  // nothing fits
    size = low;
    lines = std::move(best);
  }
  out.size = size;
  out.lines = std::move(lines);
  return out;
}

TolExtract::Rect VisiblePageView(const TolExtract::PageGeometry& geometry) {
  const tolvane::PageMatrix m = tolvane::PageMatrixFromGeometry(geometry);
  const auto view = [&](const TolExtract::Rect& box) {
    const tolvane::PagePoint a = tolvane::MapPagePoint(m, box.x0, box.y0);
    const tolvane::PagePoint b = tolvane::MapPagePoint(m, box.x1, box.y1);
    return TolExtract::Rect{static_cast<float>(std::min(a.x, b.x)), static_cast<float>(std::min(a.y, b.y)),
                            static_cast<float>(std::max(a.x, b.x)), static_cast<float>(std::max(a.y, b.y))};
  };
  const TolExtract::Rect media = view(geometry.media_box);
  const TolExtract::Rect crop = view(geometry.crop_box);
  return {std::max(media.x0, crop.x0), std::max(media.y0, crop.y0), std::min(media.x1, crop.x1),
          std::min(media.y1, crop.y1)};
}

std::string DrawTextTask(const TolInsertTextTask& task, const ShapedText& text, const FontSlot* primary,
                         const tolvane::PageMatrix& inverse, bool fit_spacing, const TolExtract::Rect* visible) {
  if (text.glyphs.empty()) throw RequestError("its text has no glyph to draw");
  if (primary == nullptr) throw RequestError("no font draws its text");
  const float width = task.x1 - task.x0;
  const float height = task.y1 - task.y0;
  if (!(width > 0) || !(height > 0)) throw RequestError("its rectangle has no area");
  const FittedText fitted = FitText(task, text, fit_spacing);
  const std::vector<LayoutLine>& lines = fitted.lines;
  const float size = fitted.size;
  // Squeezed lines are drawn with their scale written to four decimals.
  const bool squeezed_away = fit_spacing && widest(lines) * kSmallestDrawnScale > width;
  if (lines.empty() || size < kSmallestDrawnSize || squeezed_away)
    throw RequestError("its text fits the rectangle at no size or scale that can be drawn");

  // The em squares of the lines centred in the rectangle, then moved as
  // little as keeps every glyph's ink inside it.
  const float ascent = ascent_of(primary, text);
  const Ink ink = ink_of(text, 0);
  const float lines_below = static_cast<float>(lines.size() - 1) * kLineHeight * size;
  const float room = height - size - lines_below;
  double y = task.y0 + (room > 0 ? room / 2 : 0.0f) + ascent * size;
  const double ink_bottom = y + lines_below + ink.below * size;
  if (ink_bottom > task.y1) y -= ink_bottom - task.y1;
  if (y - ink.above * size < task.y0) y = task.y0 + ink.above * size;
  const bool right_to_left = is_right_to_left(text.code_points);

  std::string out = "BT\n";
  const float r = ColourFraction(task.r);
  const float g = ColourFraction(task.g);
  const float b = ColourFraction(task.b);
  out += FormatPdfText("%.3f %.3f %.3f rg\n", r, g, b);
  const double skew = task.italic && !primary->italic ? kFakeItalicSkew : 0.0;
  const bool fake_bold = task.bold && !primary->bold;
  if (fake_bold) {
    out += "2 Tr\n";
    out += FormatPdfText("%.3f %.3f %.3f RG\n", r, g, b);
    out += FormatPdfText("%.4f w\n", PdfWritableNumber(size * kFakeBoldStroke));
  }

  // Where each line starts and how it is scaled; the text's box, to judge
  // whether any of it lies on the page.
  struct Placed {
    double x;
    double scale;
  };
  std::vector<Placed> placed;
  placed.reserve(lines.size());
  double left = HUGE_VAL, right = -HUGE_VAL;
  for (const LayoutLine& line : lines) {
    double x = task.x0;
    if (right_to_left && line.width < width) x = task.x1 - line.width;
    double line_scale = 1.0;
    if (fit_spacing && line.width > width && line.width > 0) line_scale = width / line.width;
    placed.push_back({x, line_scale});
    left = std::min(left, x);
    right = std::max(right, x + static_cast<double>(line.width) * line_scale);
  }
  if (visible != nullptr && visible->x1 > visible->x0 && visible->y1 > visible->y0) {
    // As the placement above computes them; single precision knows them
    // to about a millionth of their size, so text that touches the page
    // within that counts as on it.
    const double top = y - ink.above * size;
    const double bottom = y + lines_below + ink.below * size;
    const double slack =
        1e-6 * std::max({std::fabs(left), std::fabs(right), std::fabs(top), std::fabs(bottom), double{size}});
    if (!(right + slack >= visible->x0 && left - slack <= visible->x1 && bottom + slack >= visible->y0 &&
          top - slack <= visible->y1)) {
      throw RequestError("its text is set at " + RectText(left, top, right, bottom) + ", off the page " +
                         RectText(visible->x0, visible->y0, visible->x1, visible->y1));
    }
  }

  LineWriter writer(out, text, inverse, size, skew);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    writer.Write(lines[i], placed[i].x, y, placed[i].scale);
    y += size * kLineHeight;
  }
  if (fake_bold) out += "0 Tr\n";
  out += "ET\n";
  return out;
}

std::string PageTextContent(int page, const std::vector<TolInsertTextTask>& tasks,
                            const std::vector<ShapedText>& texts, const std::vector<FontSlot*>& primary,
                            const tolvane::PageMatrix& inverse, bool fit_spacing, const TolExtract::Rect* visible) {
  std::string out = "q\n0 Tc 0 Tw 100 Tz 0 TL 0 Tr 0 Ts\n";
  for (std::size_t k = 0; k < tasks.size() && k < texts.size(); ++k) {
    try {
      out += DrawTextTask(tasks[k], texts[k], k < primary.size() ? primary[k] : nullptr, inverse, fit_spacing,
                          visible);
    } catch (const RequestError& e) {
      throw RequestError(TaskLabel(std::to_string(page), k) + " draws nothing: " + e.what());
    }
  }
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
  static const std::vector<ShapedText> kNoTexts;
  const auto primary = c.primary_fonts.find(page);
  const auto texts = c.shaped_texts.find(page);
  const TolExtract::Rect visible = VisiblePageView(geometry);
  const std::string content =
      PageTextContent(page, tasks, texts != c.shaped_texts.end() ? texts->second : kNoTexts,
                      primary != c.primary_fonts.end() ? primary->second : kNone, inverse, c.fit_spacing, &visible);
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
