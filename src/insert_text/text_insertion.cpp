#include "insert_text/text_insertion.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include <hb-ft.h>
#include <hb-subset.h>
#include <hb.h>

#include "extract/page_workers.h"
#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"
#include "insert_text/page_font_resources.h"
#include "insert_text/page_requests.h"
#include "insert_text/text_layout.h"
#include "insert_text/timing.h"

namespace Tolvane {

namespace {

using TolExtract::TolPdfDocument;

TolInsertTextTask read_text_task(const Json& task) {
  TolInsertTextTask out;
  // value() raises the library's type error for a task that is no object.
  out.text = task.value("text", std::string());
  const Json& rect = RequestMember(task, "rect");
  out.x0 = RequestNumber(RequestElement(rect, 0));
  out.y0 = RequestNumber(RequestElement(rect, 1));
  out.x1 = RequestNumber(RequestElement(rect, 2));
  out.y1 = RequestNumber(RequestElement(rect, 3));
  if (const auto size = task.find("size"); size != task.end()) out.size = RequestNumber(*size);
  // A size of zero draws nothing and a negative one draws upside down.
  if (!(out.size > 0)) throw std::out_of_range("\"size\" must be a positive number");
  const Json& color = RequestMember(task, "color");
  out.r = RequestColourComponent(RequestElement(color, 0));
  out.g = RequestColourComponent(RequestElement(color, 1));
  out.b = RequestColourComponent(RequestElement(color, 2));
  out.bold = task.value("bold", false);
  out.italic = task.value("italic", false);
  out.multiline = task.value("multiline", false);
  out.font_family = task.value("font_family", std::string());
  return out;
}

// Every slot of the pool gets the per-call reset when the call ends, however
// it ends.
struct PoolReset {
  ~PoolReset() {
    FontPool& pool = GetFontPool();
    for (const FontStyle s : kFixedStyleOrder)
      for (FontSlot& slot : pool.pools[s.bold][s.italic]) slot.ResetPerCall();
  }
};

// Subsets the slot's OpenType CFF data to the code points the call resolved
// to it: embedded_bytes and embedded_face are made, and old_to_new maps
// each shown glyph to its id in the subset (values of old_to_new are glyph ids
// of the font's own file on entry). False, with the slot unchanged, when a
// step fails.
bool embed_subset(FontSlot& slot, FT_Library library, std::unordered_map<std::uint32_t, std::uint32_t>& old_to_new) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) return false;
  hb_set_t* unicodes = hb_subset_input_unicode_set(input);
  for (const std::uint32_t c : slot.used_code_points) hb_set_add(unicodes, c);
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(hb_font_get_face(slot.hb_font), input);
  hb_subset_input_destroy(input);
  if (plan == nullptr) return false;

  bool embedded = false;
  if (hb_face_t* subset = hb_subset_plan_execute_or_fail(plan)) {
    hb_blob_t* blob = hb_face_reference_blob(subset);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    if (data != nullptr && length > 0) {
      slot.embedded_bytes.assign(data, data + length);
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, slot.embedded_bytes.data(), static_cast<FT_Long>(slot.embedded_bytes.size()), 0,
                             &face) == 0) {
        slot.embedded_face = face;
        const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan);
        for (auto& [old_id, new_id] : old_to_new) {
          const hb_codepoint_t now = hb_map_get(mapping, old_id);
          new_id = now != HB_MAP_VALUE_INVALID ? now : 0;
        }
        embedded = true;
      } else {
        slot.embedded_bytes.clear();
      }
    }
    hb_blob_destroy(blob);
    hb_face_destroy(subset);
  }
  hb_subset_plan_destroy(plan);
  return embedded;
}

}  // namespace

TextTaskMap ReadTextInsertionRequest(std::string_view json_text) {
  return ReadPagedRequest<TolInsertTextTask>(json_text, read_text_task);
}

std::vector<std::uint8_t> InsertTextToMultiplePagesInternal(TolPdfDocument* doc, const TextTaskMap& tasks,
                                                            const std::string& fonts_dir,
                                                            const PageProgressCallback& progress, int num_threads,
                                                            bool fit_spacing, std::string* error,
                                                            std::ostream* report) {
  if (doc == nullptr) return {};
  std::vector<std::pair<int, const std::vector<TolInsertTextTask>*>> pages;
  for (const auto& [page, list] : tasks)
    if (page >= 0 && static_cast<std::size_t>(page) < doc->page_object_ids().size()) pages.emplace_back(page, &list);
  if (pages.empty()) return {};

  const InsertClock::time_point t0 = InsertClock::now();
  std::lock_guard insert_lock(InsertTextMutex);
  FontPool& pool = GetFontPool();
  if (!LoadFontPool(fonts_dir)) {
    if (error != nullptr)
      *error = pool.ft_library == nullptr ? "FreeType could not be started" : MissingFontsMessage(fonts_dir);
    return {};
  }
  const PoolReset reset;

  // Font Resolve: each task's text shaped once, which tells the pool the
  // fonts, characters and glyphs the call needs; and where each page takes
  // the fonts, with the font names the pages already use.
  std::map<int, std::vector<FontSlot*>> primary_fonts;
  std::map<int, std::vector<ShapedText>> shaped_texts;
  for (const auto& [page, list] : pages) {
    std::vector<FontSlot*>& primary = primary_fonts[page];
    std::vector<ShapedText>& shaped = shaped_texts[page];
    for (const TolInsertTextTask& task : *list) {
      std::vector<std::uint32_t> code_points = DecodeUtf8(task.text);
      NormalizeTypography(code_points);
      primary.push_back(ResolveFontForText(task, code_points));
      const std::string text = PrepareTaskText(task.text);
      std::lock_guard shaping(ShapingMutex);
      shaped.push_back(ShapeText(text, RecordingFontResolver{task}));
    }
  }
  PageFontResources resources(*doc);
  std::map<int, FontEntryEdit> page_font_edits;
  std::vector<std::pair<int, const std::vector<TolInsertTextTask>*>> entries;
  for (const auto& entry : pages) {
    const int id = doc->page_object_id(static_cast<std::size_t>(entry.first));
    const TolExtract::TolPdfObject page_object = doc->read_obj(id);
    if (page_object.dict.empty()) continue;  // nothing to add the text to
    entries.push_back(entry);
    if (auto edit = resources.Locate(id, page_object.dict)) page_font_edits[entry.first] = std::move(*edit);
  }
  const InsertClock::time_point t1 = InsertClock::now();

  // Font Subset: each used font embedded once, OpenType CFF data subset to
  // the characters the call used, every shown glyph given its code, and the
  // fonts written under names no page of the call already gives a font.
  std::map<int, std::string> changed_objects;
  std::map<int, std::string> new_objects;
  std::string font_resources;
  std::unordered_map<const FontSlot*, std::unordered_map<std::uint32_t, std::uint32_t>> renumbered;
  for (const auto& [page, texts] : shaped_texts)
    for (const ShapedText& text : texts)
      for (const ShapedGlyph& g : text.glyphs)
        if (IsOpenTypeCff(g.font->file_bytes)) renumbered[g.font].emplace(g.glyph_id, g.glyph_id);
  for (const FontStyle s : kFixedStyleOrder) {
    for (FontSlot& slot : pool.pools[s.bold][s.italic]) {
      if (!slot.used || slot.face == nullptr) continue;
      const bool cff = IsOpenTypeCff(slot.file_bytes);
      if (cff && !embed_subset(slot, pool.ft_library, renumbered[&slot])) renumbered.erase(&slot);
      const FT_Face face = slot.embedded_face != nullptr ? slot.embedded_face : slot.face;
      slot.codes.Reset(!cff, static_cast<std::uint32_t>(std::max<FT_Long>(face->num_glyphs, 0)));
    }
  }
  for (auto& [page, texts] : shaped_texts) {
    for (ShapedText& text : texts) {
      for (ShapedGlyph& g : text.glyphs) {
        if (const auto map = renumbered.find(g.font); map != renumbered.end()) {
          const auto now = map->second.find(g.glyph_id);
          g.glyph_id = now != map->second.end() ? now->second : 0;
        }
        const auto* begin = reinterpret_cast<const char32_t*>(text.code_points.data()) + g.text_begin;
        g.code = g.font->codes.Assign(g.glyph_id, std::u32string_view(begin, g.text_end - g.text_begin));
      }
    }
  }
  // Five objects per embedded font and a sixth for its /CIDToGIDMap, the two
  // graphics-state streams, one content stream per page, and, where old
  // content does not end cleanly, a form per page and one stream drawing it.
  std::int64_t needed = 3 + 2 * static_cast<std::int64_t>(entries.size());
  for (const FontStyle s : kFixedStyleOrder)
    for (const FontSlot& slot : pool.pools[s.bold][s.italic]) needed += slot.used ? 6 : 0;
  const std::optional<int> first_number = doc->new_object_numbers(needed, error);
  if (!first_number) return {};
  int next_object_id = *first_number;
  std::set<std::string, std::less<>> names;
  const auto taken = [&](std::string_view name) { return names.count(name) != 0 || resources.HasFontName(name); };
  for (const FontStyle s : kFixedStyleOrder) {
    std::vector<FontSlot>& slots = pool.pools[s.bold][s.italic];
    for (std::size_t k = 0; k < slots.size(); ++k) {
      FontSlot& slot = slots[k];
      if (!slot.used || slot.face == nullptr) continue;
      // A font embedded whole is its own file: its face serves as it is.
      const bool subset = slot.embedded_face != nullptr;
      const std::span<const std::uint8_t> data = subset ? slot.embedded_bytes : slot.file_bytes;
      const FT_Face face = subset ? slot.embedded_face : slot.face;
      const std::string base_font = BaseFontName(face, s.bold, s.italic, static_cast<int>(k), taken);
      names.insert(base_font);
      EmbeddedFontObjects font = WriteFontObjects(data, next_object_id, face, base_font, slot.codes);
      slot.resource_name = font.resource_name;
      slot.type0_object_id = next_object_id + 4;
      slot.glyph_widths = std::move(font.glyph_widths);
      font_resources += slot.resource_name + " " + std::to_string(slot.type0_object_id) + " 0 R ";
      next_object_id += static_cast<int>(font.objects.size());
      for (auto& [id, text] : font.objects) new_objects[id] = std::move(text);
    }
  }
  const InsertClock::time_point t2 = InsertClock::now();

  // Pages Loop.
  resources.WriteShared(font_resources, changed_objects);
  std::map<int, std::string> page_contents;
  {
    std::atomic<int> done{0};
    std::mutex document_lock;
    std::mutex results_lock;
    PageWorkerContext context{entries,         document_lock,   *doc,          font_resources, page_font_edits,
                              results_lock,    changed_objects, primary_fonts, shaped_texts,   fit_spacing,
                              page_contents,   done,            progress,      static_cast<int>(tasks.size())};
    // Entries come from the task map, one per page index.
    const int entry_count = static_cast<int>(entries.size());
    const TolExtract::WorkerRun run =
        TolExtract::RunWorkers(entry_count, TolExtract::PageWorkerCount(entry_count, num_threads),
                               [&context](int entry) { PageTextWorker(context, static_cast<std::size_t>(entry)); });
    if (run.start_failed) throw std::runtime_error("Text insertion failed: " + run.start_failure);
    if (run.failure) throw std::runtime_error("Text insertion failed: " + TolExtract::ExceptionText(run.failure));
  }
  const InsertClock::time_point t3 = InsertClock::now();

  // Dict Update.
  LinkPageContents(*doc, next_object_id, page_contents, true, changed_objects, new_objects, font_resources);
  const InsertClock::time_point t4 = InsertClock::now();

  std::string refused;
  std::vector<std::uint8_t> out = doc->save_incremental_update(changed_objects, new_objects, &refused);
  const InsertClock::time_point t5 = InsertClock::now();
  if (out.empty() && error != nullptr)
    *error = "Text insertion could not write its update" + (refused.empty() ? std::string() : ": " + refused);

  if (report != nullptr) {
    *report << "Text Insert Profiling:\n"
            << "  Font Resolve: " << SecondsBetween(t0, t1) << "s\n"
            << "  Font Subset : " << SecondsBetween(t1, t2) << "s\n"
            << "  Pages Loop  : " << SecondsBetween(t2, t3) << "s\n"
            << "  Dict Update : " << SecondsBetween(t3, t4) << "s\n"
            << "  Save Increm : " << SecondsBetween(t4, t5) << "s\n";
    report->flush();
  }
  return out;
}

std::vector<std::uint8_t> InsertTextToMultiplePages(TolPdfDocument* doc, const TextTaskMap& tasks,
                                                    const std::string& fonts_dir, const PageProgressCallback& progress,
                                                    int num_threads, std::string* error, std::ostream* report) {
  const PageProgressCallback callback = progress;
  return InsertTextToMultiplePagesInternal(doc, tasks, fonts_dir, callback, num_threads, false, error, report);
}

std::vector<std::uint8_t> InsertTextToMultiplePagesFitSpacing(TolPdfDocument* doc, const TextTaskMap& tasks,
                                                              const std::string& fonts_dir,
                                                              const PageProgressCallback& progress, int num_threads,
                                                              std::string* error, std::ostream* report) {
  const PageProgressCallback callback = progress;
  return InsertTextToMultiplePagesInternal(doc, tasks, fonts_dir, callback, num_threads, true, error, report);
}

}  // namespace Tolvane
