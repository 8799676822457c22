// Test helper: a content sink that records what the content interpreter
// reports (characters, BT hints, images) in order, and a runner that
// interprets content with resources a test sets up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "font_maps.h"
#include "interpreter/interpreter.h"

namespace tolvane_test {

struct ReportedChar {
  int c = 0;
  float advance = 0;
  std::array<float, 6> matrix{};
  std::string font;
  float size = 0;
  std::uint32_t color = 0;
  bool bold = false, italic = false, serif = false, monospace = false;
  int wmode = 0;
  float ascender = 0, descender = 0;
  int rtl = 0;
  bool first_of_glyph = false;
};

struct ReportedImage {
  TolExtract::Rect box;
  int object_number = 0;
};

enum class Event { kText, kChar, kImage };

// What one run reported, in order.
struct Recording {
  std::vector<ReportedChar> chars;
  std::vector<ReportedImage> images;
  std::vector<Event> events;
  // Code points of each replacement text reported on its own.
  std::vector<std::size_t> replacement_spans;

  // The reported code points as UTF-32.
  std::u32string text() const {
    std::u32string out;
    for (const ReportedChar& ch : chars) out.push_back(static_cast<char32_t>(ch.c));
    return out;
  }
};

class InterpreterRecorder : public TolExtract::ContentSink {
 public:
  explicit InterpreterRecorder(TolExtract::SinkNeeds needs = {}) : needs_(needs) {}

  TolExtract::SinkNeeds needs() const override { return needs_; }

  void begin_text_object() override { rec.events.push_back(Event::kText); }

  void show_glyph(const TolExtract::ShownGlyph& g) override {
    rec.chars.push_back({g.c, g.advance, g.matrix, std::string(g.font), g.size, g.color, g.bold, g.italic, g.serif,
                         g.monospace, g.wmode, g.ascender, g.descender, g.rtl, g.first_of_glyph});
    rec.events.push_back(Event::kChar);
  }

  void show_replacement_text(std::span<const TolExtract::ShownGlyph> glyphs) override {
    rec.replacement_spans.push_back(glyphs.size());
    ContentSink::show_replacement_text(glyphs);
  }

  void draw_image(const TolExtract::ShownImage& shown) override {
    rec.images.push_back({shown.bbox, shown.image.object_number});
    rec.events.push_back(Event::kImage);
  }

  Recording rec;

 private:
  TolExtract::SinkNeeds needs_;
};

// Everything a run may be given besides its content; empty maps by default.
struct ContentResources : FontMaps {
  TolExtract::TolColorSpaceMap color_spaces;
  TolExtract::TolFormXObjectMapPtr forms;
  TolExtract::TolImageXObjectMapPtr images;

  TolExtract::PageResources view() const {
    return {unicode, widths, code_bytes, codespace, matrices, metrics, w2, color_spaces, forms, images};
  }
};

inline std::vector<std::uint8_t> content_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Runs content as a page (depth 0) clipped to clip, by default the box
// 0 0 612 792; a null clip runs without one.
inline Recording run_page(std::string_view content, const ContentResources& r = {},
                          std::optional<TolExtract::Rect> clip = TolExtract::Rect{0, 0, 612, 792},
                          TolExtract::SinkNeeds needs = {}) {
  InterpreterRecorder out(needs);
  const std::vector<std::uint8_t> bytes = content_bytes(content);
  TolExtract::RunStart start;
  start.clip_a = clip ? &*clip : nullptr;
  TolExtract::TolPdfInterpreter::run(bytes, out, r.view(), start);
  return std::move(out.rec);
}

// Runs a document page as page analysis does: its content with its font,
// colour-space, form and image maps, clipped to its media box.
inline Recording interpret_page(TolExtract::TolPdfDocument& doc, int page) {
  ContentResources r;
  static_cast<FontMaps&>(r) = page_font_maps(doc, page);
  r.color_spaces = get_page_color_space_map(doc, page);
  r.forms = get_page_form_xobject_map(doc, page);
  r.images = get_page_image_xobject_map(doc, page);
  const TolExtract::Rect media_box = doc.get_page_geometry(page).media_box;
  InterpreterRecorder out;
  TolExtract::RunStart start;
  start.clip_a = &media_box;
  TolExtract::TolPdfInterpreter::run(doc.get_page_content(page), out, r.view(), start);
  return std::move(out.rec);
}

}  // namespace tolvane_test
