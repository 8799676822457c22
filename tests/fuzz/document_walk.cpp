#include "document_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "unicode/unicode.h"
#include "document/stream_filters.h"
#include "extract/extract.h"
#include "fonts/fonts.h"
#include "insert_text/rect_insertion.h"
#include "insert_text/text_insertion.h"
#include "redact/redact.h"
#include "interpreter/interpreter.h"

namespace tolvane_walk {

namespace {

using TolExtract::TolPdfDocument;

// Object numbers the document knows, read from the cross-reference map and
// the object-stream index. Loading an object stream may add members to the
// index, so the walk asks again until nothing new comes up.
std::vector<int> known_ids(TolPdfDocument& doc, const std::set<int>& seen) {
  std::vector<int> ids;
  for (const int id : doc.object_numbers())
    if (!seen.count(id)) ids.push_back(id);
  return ids;
}

// The bidirectional algorithm over the code points each font maps its codes
// to: values from the file, any 32-bit value among them. Once a map: fonts
// and pages share maps, and a built-in CMap holds 65,535 codes.
void walk_bidi(const TolExtract::PageFontUnicodeMap& fonts, std::set<const void*>& maps_seen) {
  for (const auto& [name, map] : fonts) {
    if (!map || !maps_seen.insert(map.get()).second) continue;
    std::vector<std::uint32_t> text;
    for (const auto& [code, values] : *map)
      for (int value : values) text.push_back(static_cast<std::uint32_t>(value));
    TolExtract::tv_bidi_direction base = TolExtract::kBidiDetect;
    TolExtract::tv_bidi_fragment_text(
        nullptr, text.data(), text.size(), &base, [](const std::uint32_t*, std::size_t, int, int, void*) {},
        nullptr, 0);
  }
}

// Every structured output of an analysed page, short of the Python objects:
// the page view, both block orders, spans, boxes and the texts.
void walk_outputs(const TolExtract::AnalyzedPage& page) {
  const auto view = TolExtract::PageViewTransform::for_page(page);
  view.view_size(page);
  for (bool sort : {false, true}) {
    for (const TolExtract::BlockOrderEntry& entry : TolExtract::OrderPageBlocks(page, view, sort)) {
      if (sort) continue;
      view.map_box(entry.block->bbox);
      TolExtract::BlockText(*entry.block);
      for (const TolExtract::TextLine& line : entry.block->lines) {
        view.map_box(line.bbox);
        view.map_direction(line.dir);
        for (const TolExtract::TextSpan& span : TolExtract::GroupLineSpans(line)) {
          view.map_box(span.bbox);
          span.flags();
          for (const TolExtract::TextChar* ch : span.chars) {
            view.map_point(ch->origin);
            view.map_box(TolExtract::QuadBox(*ch));
          }
        }
      }
    }
    TolExtract::PagePlainText(page, sort);
    TolExtract::PageJsonText(page, 0, true, sort);
    TolExtract::PageJsonPieces(page, 0, false, sort).join();
  }
  TolExtract::PageImagesJsonText(page, 0);
  TolExtract::PageImagesJsonPieces(page, 0).join();
  TolExtract::TolTextExtractor::get_text(page.page);
}

// The text extractor over values from the file: each font's code points
// not seen on an earlier page (the first thousand or so), set as a line of
// glyphs with the font's matrix, widths and metrics (any float among them),
// then the page finished and written as text.
void walk_page_text(TolPdfDocument& doc, int index, std::set<const void*>& fonts_seen) {
  const auto unicode = get_page_font_unicode_map(doc, index);
  const auto widths = get_page_font_width_map(doc, index);
  const auto matrices = get_page_font_matrix_map(doc, index);
  const auto metrics = get_page_font_vertical_metrics_map(doc, index);
  TolExtract::TolTextExtractor extractor;
  extractor.begin_page(595, 842);
  float y = 800;
  for (const auto& [name, map] : unicode) {
    if (!map || !fonts_seen.insert(map.get()).second) continue;
    TolExtract::TolFontMatrix fm{0.001f, 0, 0, 0.001f, 0, 0};
    if (const auto it = matrices.find(name); it != matrices.end()) fm = it->second;
    TolExtract::TolFontVerticalMetrics vm;
    if (const auto it = metrics.find(name); it != metrics.end()) vm = it->second;
    const auto width_it = widths.find(name);
    const TolExtract::TolWidthMap* width = width_it != widths.end() ? width_it->second.get() : nullptr;
    extractor.begin_text_object();
    float x = 10;
    std::size_t budget = 1024;
    for (const auto& [code, values] : *map) {
      if (budget == 0) break;
      budget -= std::min(budget, values.size());
      float advance = 0.5f;
      if (width != nullptr)
        if (const auto w = width->find(code); w != width->end()) advance = w->second;
      const TolExtract::AffineMatrix m{12000 * fm[0], 12000 * fm[1], 12000 * fm[2], 12000 * fm[3], x, y};
      for (std::size_t i = 0; i < values.size(); ++i) {
        const int bidi = ucdn_get_bidi_class(static_cast<std::uint32_t>(values[i]));
        const int rtl = bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL || bidi == UCDN_BIDI_CLASS_AN;
        TolExtract::ShownGlyph g;
        g.c = values[i];
        g.advance = i == 0 ? advance : 0;
        g.matrix = m;
        g.font = vm.font_name;
        g.size = 12;
        g.bold = vm.bold;
        g.italic = vm.italic;
        g.serif = vm.serif;
        g.monospace = vm.monospace;
        g.wmode = vm.wmode;
        g.ascender = vm.ascent;
        g.descender = vm.descent;
        g.rtl = rtl;
        g.first_of_glyph = i == 0;
        extractor.show_glyph(g);
      }
      x += advance * 12;
    }
    y -= 14;
  }
  TolExtract::AnalyzedPage page;
  page.page = extractor.finish_page();
  TolExtract::RemoveDuplicateGlyphs(page.page);
  const TolExtract::PageGeometry geometry = doc.get_page_geometry(index);
  page.media_box = geometry.media_box;
  page.crop_box = geometry.crop_box;
  page.rotate = geometry.rotate;
  walk_outputs(page);
}

// One image record as an image block of a page of its own.
void walk_image_block(const TolExtract::TolImageXObject& image) {
  TolExtract::TolTextExtractor extractor;
  extractor.begin_page(595, 842);
  extractor.draw_image({{0, 0, 100, 100}, image});
  TolExtract::TolTextExtractor::get_text(extractor.finish_page());
}

// The page as its outputs see it: content through the interpreter, finished,
// rid of duplicate glyphs, then through every structured output.
void walk_page_analysis(const std::shared_ptr<TolPdfDocument>& doc, int index) {
  walk_outputs(TolExtract::AnalyzePage(doc, index));
}

// An image XObject as an image block, its data decoded by the stream
// filters, with its soft mask, and with a palette taken from its own bytes
// when its dictionary names an Indexed space. Large pictures are left out:
// they take long to encode and show nothing small ones do not.
void walk_image(TolPdfDocument& doc, const TolExtract::TolPdfObject& obj, std::vector<std::uint8_t> data) {
  if (data.size() > (std::size_t{1} << 18) || TolExtract::name_after_key(obj.dict, "/Subtype") != "Image") return;
  TolExtract::TolImageXObject image;
  image.object_number = obj.id;
  image.width = TolExtract::parse_int_after_key(obj.dict, "/Width", 0);
  image.height = TolExtract::parse_int_after_key(obj.dict, "/Height", 0);
  image.bits_per_component = TolExtract::parse_int_after_key(obj.dict, "/BitsPerComponent", 8);
  image.color_space = TolExtract::name_after_key(obj.dict, "/ColorSpace");
  image.filter = TolExtract::name_after_key(obj.dict, "/Filter");
  if (obj.dict.find("/Indexed") != std::string::npos)
    image.lookup.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 768)));
  if (const int mask = TolPdfDocument::parse_ref_id_after_key(obj.dict, "/SMask"); mask > 0 && mask != obj.id) {
    const TolExtract::TolPdfObject soft = doc.read_obj(mask);
    if (soft.has_stream)
      image.smask = std::make_shared<const std::vector<std::uint8_t>>(
          TolExtract::decode_stream_or_raw(soft.stream, soft.dict, &doc));
  }
  image.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  walk_image_block(image);
}

// Unicode recovery from the programs of a page's fonts not met before, on
// copies of their maps, and the lazy symbolic patch of the cached maps; at
// most kFonts fonts a document, enough for coverage (a CID font may fill
// 65,535 codes).
void walk_unicode_recovery(TolPdfDocument& doc, int index, std::set<int>& recovered) {
  constexpr std::size_t kFonts = 32;
  const TolExtract::PageFontUnicodeMap maps = get_page_font_unicode_map(doc, index);
  for (const auto& [name, id] : get_page_font_name_to_id(doc, index)) {
    if (recovered.size() >= kFonts) return;
    if (!recovered.insert(id).second) continue;
    const auto it = maps.find(name);
    TolExtract::TolUnicodeMap unicode = it != maps.end() && it->second ? *it->second : TolExtract::TolUnicodeMap{};
    fill_missing_unicode_from_freetype(doc, doc.read_obj(id), unicode, {{65, "A"}, {66, "char42"}});
    patch_font_unicode_map_lazily(doc, id);
  }
}

// Every per-page font table; each getter reads the page's font resources on
// its own, so each is a separate walk over the same hostile objects.
void walk_page_fonts(TolPdfDocument& doc, int index, std::set<const void*>& maps_seen) {
  get_page_font_name_to_id(doc, index);
  walk_bidi(get_page_font_unicode_map(doc, index), maps_seen);
  get_page_font_width_map(doc, index);
  get_page_font_code_bytes_map(doc, index);
  get_page_font_codespace_map(doc, index);
  get_page_font_matrix_map(doc, index);
  get_page_font_vertical_metrics_map(doc, index);
  get_page_font_w2_map(doc, index);
}

// The form font loader over an object that may be a resources dictionary,
// as the form reader calls it for a form's own resources.
void walk_resource_fonts(TolPdfDocument& doc, const TolExtract::TolPdfObject& obj) {
  if (obj.dict.find("/Font") == std::string::npos) return;
  TolExtract::PageFontUnicodeMap unicode;
  TolExtract::PageFontWidthMap widths;
  TolExtract::PageFontCodeBytesMap code_bytes;
  TolExtract::PageFontCodeSpaceMap codespace;
  TolExtract::PageFontMatrixMap matrices;
  TolExtract::PageFontVerticalMetricsMap metrics;
  TolExtract::PageFontW2Map w2;
  TolExtract::load_resource_fonts(doc, obj.dict, unicode, widths, code_bytes, codespace, matrices, metrics, w2);
}

// Every colour space of the map converted once with one operand and once
// with four, through tint transforms and profiles.
void walk_color_spaces(const TolExtract::TolColorSpaceMap& spaces) {
  std::vector<TolExtract::ContentOperand> operands(4);
  for (std::size_t i = 0; i < operands.size(); ++i) {
    operands[i].kind = TolExtract::ContentOperand::kNumber;
    operands[i].number = 0.25 * static_cast<double>(i + 1);
  }
  for (const auto& [name, space] : spaces) {
    std::uint32_t rgb = 0;
    TolExtract::color_operands_to_rgb(*space, std::span(operands).first(1), rgb);
    TolExtract::color_operands_to_rgb(*space, operands, rgb);
  }
}

// Every form record down its nested maps, as the interpreter reaches them:
// content, colour spaces and the image names inside; each map is walked once,
// so maps shared by many records cost no more than they hold.
void walk_forms(const TolExtract::TolFormXObjectMapPtr& forms, const TolExtract::TolImageXObjectMap& images,
                const std::string& prefix, std::set<const void*>& seen) {
  if (!forms || !seen.insert(forms.get()).second) return;
  for (const auto& [name, form] : *forms) {
    if (!form.content || form.content->empty()) std::abort();
    walk_color_spaces(form.color_spaces);
    const std::string inner = TolExtract::form_image_prefix(prefix, name, form);
    TolExtract::find_image_xobject(images, inner, "Im0");
    walk_forms(TolExtract::form_run_forms(form, forms), images, inner, seen);
  }
}

// Every image record of the map as an image block; large pictures are left
// out as in walk_image.
void walk_images(const TolExtract::TolImageXObjectMap& images) {
  for (const auto& [name, image] : images)
    if (image.data && image.data->size() <= (std::size_t{1} << 18)) walk_image_block(image);
}

void walk_page_resources(TolPdfDocument& doc, int index) {
  walk_color_spaces(get_page_color_space_map(doc, index));
  const TolExtract::TolImageXObjectMapPtr images = get_page_image_xobject_map(doc, index);
  walk_images(*images);
  std::set<const void*> seen;
  walk_forms(get_page_form_xobject_map(doc, index), *images, "", seen);
}

// Any object as a colour space, a tint transform and a resources dictionary
// with /ColorSpace, as forms' resources and colour-space references reach them.
void walk_color_objects(TolPdfDocument& doc, const TolExtract::TolPdfObject& obj) {
  TolExtract::parse_color_space_object(obj.id, &doc, {});
  if (obj.dict.find("/FunctionType") != std::string::npos) {
    TolExtract::TolColorSpaceDef space;
    TolExtract::parse_tint_transform(std::to_string(obj.id) + " 0 R", &doc, 1, 4, space, 0);
    for (float tint : {0.0f, 0.5f, 1.0f}) TolExtract::evaluate_pdf_function(space.function, tint);
  }
  if (obj.dict.find("/ColorSpace") != std::string::npos) {
    TolExtract::TolColorSpaceMap spaces;
    TolExtract::parse_color_space_dict(&doc, TolExtract::resources_color_space_dict(doc, obj.dict), spaces);
    walk_color_spaces(spaces);
  }
}

// Indexes and numbers just outside what the document holds, as callers may
// pass them.
void walk_outside(TolPdfDocument& doc, int pages) {
  for (int id : {-1, 0, std::numeric_limits<int>::max()}) doc.read_obj(id);
  // The walk does not own doc: a shared pointer that shares no ownership.
  const std::shared_ptr<TolPdfDocument> shared(std::shared_ptr<TolPdfDocument>{}, &doc);
  for (int index : {-1, pages}) {
    bool refused = false;
    try {
      TolExtract::AnalyzePage(shared, index);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    if (!refused) std::abort();
    doc.get_page_content(index);
    doc.get_page_geometry(index);
    doc.get_page_resources(index);
    std::set<const void*> maps_seen;
    walk_page_fonts(doc, index, maps_seen);
    walk_page_resources(doc, index);
  }
}

// An update that gives the first page new content and replaces the first
// stream, opened again and walked without a further update.
void walk_update(TolPdfDocument& doc, int first_stream) {
  const std::vector<std::uint8_t> content = {'q', ' ', 'Q'};
  std::map<int, std::vector<std::uint8_t>> replaced;
  if (first_stream > 0) replaced[first_stream] = content;
  std::string refused;
  std::vector<std::uint8_t> updated =
      doc.save_multiple_pages_content_incremental_to_bytes({{0, content}}, replaced, &refused);
  // The first stream may be the first page object itself.
  if (updated.empty() && !refused.empty())
    updated = doc.save_multiple_pages_content_incremental_to_bytes({{0, content}}, {});
  if (updated.empty()) return;
  const auto again = TolPdfDocument::open_from_memory(updated);
  walk_document(*again, false);
}

// A rectangle on the first and the last page; the pages of the result are
// read again.
void walk_rect_insertion(TolPdfDocument& doc, int pages) {
  const Tolvane::TolInsertRectTask task{10, 10, 50, 50, 255, 0, 0};
  const std::vector<std::uint8_t> updated =
      Tolvane::InsertRectsToMultiplePages(&doc, {{0, {task}}, {pages - 1, {task}}}, nullptr, nullptr);
  if (updated.empty()) return;
  const auto again = TolPdfDocument::open_from_memory(updated);
  for (int index : {0, pages - 1}) {
    again->get_page_content(index);
    again->get_page_geometry(index);
  }
}

// A folder holding one OpenType CFF font of the system's URW set, made once
// per process and removed at exit; empty when the system lacks the font.
const std::string& walk_fonts_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      namespace fs = std::filesystem;
      const fs::path font = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
      std::error_code ec;
      if (!fs::is_regular_file(font, ec)) return;
      path = fs::temp_directory_path(ec) / ("tolvane-walk-fonts-" + std::to_string(::getpid()));
      fs::create_directories(path, ec);
      if (ec || !fs::copy_file(font, path / font.filename(), fs::copy_options::overwrite_existing, ec)) path.clear();
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  static const std::string text = folder.path.string();
  return text;
}

// Text on the first and the last page, one task wrapping, one squeezed, with
// characters the font lacks and right-to-left text; the pages of the result
// are read again, the embedded fonts' tables among them.
void walk_text_insertion(TolPdfDocument& doc, int pages) {
  const std::string& fonts = walk_fonts_folder();
  if (fonts.empty()) return;
  Tolvane::TolInsertTextTask wrapped;
  wrapped.text = "Walk text fi ffl \xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\xA6 end";
  wrapped.x0 = 10;
  wrapped.y0 = 10;
  wrapped.x1 = 60;
  wrapped.y1 = 60;
  wrapped.multiline = true;
  Tolvane::TolInsertTextTask squeezed = wrapped;
  squeezed.multiline = false;
  squeezed.bold = true;
  squeezed.italic = true;
  const Tolvane::TextTaskMap tasks = {{0, {wrapped, squeezed}}, {pages - 1, {squeezed}}};
  std::string error;
  for (const bool fit_spacing : {false, true}) {
    const std::vector<std::uint8_t> updated =
        Tolvane::InsertTextToMultiplePagesInternal(&doc, tasks, fonts, nullptr, 2, fit_spacing, &error, nullptr);
    if (updated.empty()) continue;
    const auto again = TolPdfDocument::open_from_memory(updated);
    std::set<const void*> maps_seen;
    for (int index : {0, pages - 1}) {
      again->get_page_content(index);
      again->get_page_geometry(index);
      walk_page_fonts(*again, index, maps_seen);
    }
  }
}

// A fixed box redacted on the first and the last page, as redact_pages_bytes
// does it; the pages of the result are read again.
void walk_redaction(TolPdfDocument& doc, int pages) {
  const std::vector<tolvane::TolRedactZone_TopDown> box{{50, 50, 300, 200}};
  std::vector<std::uint8_t> updated;
  try {
    updated = tolvane::WriteRedactionUpdate(doc, tolvane::RedactPages(doc, {{0, box}, {pages - 1, box}}));
  } catch (const std::runtime_error&) {
    return;  // content it cannot read whole, or past its budget: refused
  }
  if (updated.empty()) return;
  const auto again = TolPdfDocument::open_from_memory(updated);
  for (int index : {0, pages - 1}) {
    again->get_page_content(index);
    again->get_page_geometry(index);
  }
}

}  // namespace

WalkSummary walk_document(TolPdfDocument& doc, bool with_update) {
  WalkSummary summary;
  int first_stream = 0;
  std::set<int> seen;
  for (std::vector<int> ids = known_ids(doc, seen); !ids.empty(); ids = known_ids(doc, seen)) {
    for (int id : ids) {
      seen.insert(id);
      const TolExtract::TolPdfObject obj = doc.read_obj(id);
      if (obj.empty()) continue;
      ++summary.objects;
      walk_resource_fonts(doc, obj);
      walk_color_objects(doc, obj);
      if (obj.has_stream) {
        ++summary.streams;
        if (first_stream == 0) first_stream = id;
        walk_image(doc, obj, TolExtract::decode_stream_or_raw(obj.stream, obj.dict, &doc));
        TolExtract::decode_stream_prefix(obj.stream, obj.dict, &doc, 4096);
      }
    }
  }

  summary.pages = doc.count_pages();
  std::set<const void*> fonts_seen, bidi_maps_seen;
  std::set<int> fonts_recovered;
  const std::shared_ptr<TolPdfDocument> shared(std::shared_ptr<TolPdfDocument>{}, &doc);
  for (std::size_t i = 0; i < summary.pages; ++i) {
    const int index = static_cast<int>(i);
    summary.content_bytes += doc.get_page_content(index).size();
    doc.get_page_geometry(index);
    doc.get_page_resources(index);
    walk_page_fonts(doc, index, bidi_maps_seen);
    walk_unicode_recovery(doc, index, fonts_recovered);
    walk_page_resources(doc, index);
    walk_page_text(doc, index, fonts_seen);
    // Once a document: the updated copy walk_update walks holds the same pages.
    if (with_update) walk_page_analysis(shared, index);
  }
  doc.object_offsets();
  doc.objects_reached();
  doc.first_unused_object_number();
  // Every page again on two workers, once a document; small documents only,
  // since the pages were already analysed one by one above.
  if (with_update && summary.pages <= 8) TolExtract::AllPagesPlainText(shared, 2);
  walk_outside(doc, static_cast<int>(summary.pages));
  if (with_update) {
    walk_update(doc, first_stream);
    walk_rect_insertion(doc, static_cast<int>(summary.pages));
    walk_text_insertion(doc, static_cast<int>(summary.pages));
    walk_redaction(doc, static_cast<int>(summary.pages));
  }
  return summary;
}

WalkSummary walk_bytes(std::span<const std::uint8_t> bytes) {
  const auto doc = TolPdfDocument::open_from_memory(bytes);
  return walk_document(*doc);
}

}  // namespace tolvane_walk
