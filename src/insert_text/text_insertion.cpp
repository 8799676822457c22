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
#include <hb.h>

#include "document/page_transform.h"
#include "document/pdf_format.h"
#include "extract/page_workers.h"
#include "insert_text/cff_charset.h"
#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_pool.h"
#include "insert_text/font_resolution.h"
#include "insert_text/font_subset.h"
#include "insert_text/page_font_resources.h"
#include "insert_text/page_requests.h"
#include "insert_text/text_layout.h"
#include "insert_text/timing.h"

namespace Tolvane {

namespace {

using TolExtract::TolPdfDocument;

TolInsertTextTask read_text_task(const Json& task) {
  RequireTaskObject(task);
  TolInsertTextTask out;
  out.text = RequestStringOr(task, "text", std::string());
  const RequestRect rect = NormalizedRect(RequestRectCorners(task, false));
  // Nothing can be drawn in a rectangle without area.
  if (!(rect.x1 > rect.x0) || !(rect.y1 > rect.y0))
    throw RequestError("\"rect\" " + BriefJson(task.at("rect")) + " has no area");
  out.x0 = rect.x0;
  out.y0 = rect.y0;
  out.x1 = rect.x1;
  out.y1 = rect.y1;
  out.size = RequestNumberOr(task, "size", out.size, false);
  // A size of zero draws nothing and a negative one draws upside down.
  if (!(out.size > 0)) throw RequestError("\"size\" must be a positive number, not " + BriefJson(task.at("size")));
  if (out.size < kSmallestDrawnSize)
    throw RequestError("\"size\" " + BriefJson(task.at("size")) + " is written as 0: too small to draw");
  const std::array<std::uint32_t, 3> colour = RequestColour(task);
  out.r = colour[0];
  out.g = colour[1];
  out.b = colour[2];
  out.bold = RequestBoolOr(task, "bold", false);
  out.italic = RequestBoolOr(task, "italic", false);
  out.multiline = RequestBoolOr(task, "multiline", false);
  out.font_family = RequestStringOr(task, "font_family", std::string());
  // A task without text would draw nothing.
  if (out.text.empty())
    throw RequestError(task.contains("text") ? "\"text\" is empty: the task draws nothing"
                                             : "\"text\" is missing: the task draws nothing");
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

// The data a slot embeds in this call: for OpenType CFF data, a subset of
// the glyphs the call draws with it (their ids in the subset go to
// new_ids, the subset's data to subset_bytes); else, or when subsetting
// fails, the whole file, whose program the slot keeps for later calls.
void embed_font(FontSlot& slot, FT_Library library, const std::vector<std::uint32_t>& drawn,
                std::unordered_map<std::uint32_t, std::uint32_t>& new_ids, std::vector<std::uint8_t>& subset_bytes) {
  if (IsOpenTypeCff(slot.file_bytes)) {
    if (std::optional<FontSubset> subset = SubsetFontGlyphs(slot.SubsetSource(), drawn)) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(library, subset->bytes.data(), static_cast<FT_Long>(subset->bytes.size()), 0, &face) ==
          0) {
        slot.embedded = std::make_shared<const FontProgram>(PrepareFontProgram(subset->bytes, face));
        FT_Done_Face(face);
        new_ids = std::move(subset->new_ids);
        subset_bytes = std::move(subset->bytes);
        return;
      }
    }
  }
  if (!slot.whole_program) {
    // A CID-keyed font whose CIDs are not its glyph ids is embedded with
    // them made so, as its subsets are.
    if (IsOpenTypeCff(slot.file_bytes) && ReadCidCharset(slot.file_bytes) == CidCharset::kOther) {
      std::vector<std::uint8_t> bytes = slot.file_bytes;
      if (SetCidsToGlyphIds(bytes))
        slot.whole_program = std::make_shared<const FontProgram>(PrepareFontProgram(bytes, slot.face));
    }
    if (!slot.whole_program)
      slot.whole_program = std::make_shared<const FontProgram>(PrepareFontProgram(slot.file_bytes, slot.face));
  }
  slot.embedded = slot.whole_program;
}

// The first task whose rectangle lies wholly off its page, as a refusal
// naming it; empty when there is none. Pages whose boxes leave nothing
// visible are not judged.
std::string off_page_task(TolPdfDocument& doc,
                          const std::vector<std::pair<int, const std::vector<TolInsertTextTask>*>>& pages) {
  for (const auto& [page, list] : pages) {
    if (list->empty()) continue;
    const TolExtract::Rect v = VisiblePageView(doc.get_page_geometry(page));
    if (!(v.x1 > v.x0) || !(v.y1 > v.y0)) continue;
    for (std::size_t k = 0; k < list->size(); ++k) {
      const TolInsertTextTask& t = (*list)[k];
      if (t.x1 > v.x0 && t.x0 < v.x1 && t.y1 > v.y0 && t.y0 < v.y1) continue;
      return TaskLabel(std::to_string(page), k) + " draws nothing: its rectangle " +
             RectText(t.x0, t.y0, t.x1, t.y1) + " lies off the page " + RectText(v.x0, v.y0, v.x1, v.y1);
    }
  }
  return {};
}

}  // namespace

TextTaskMap ReadTextInsertionRequest(std::string_view json_text, std::size_t page_count) {
  return ReadPagedRequest<TolInsertTextTask>(json_text, read_text_task, page_count);
}

std::vector<std::uint8_t> InsertTextToMultiplePagesInternal(TolPdfDocument* doc, const TextTaskMap& tasks,
                                                            const std::string& fonts_dir,
                                                            const PageProgressCallback& progress, int num_threads,
                                                            bool fit_spacing, std::string* error,
                                                            std::ostream* report) {
  if (doc == nullptr) return {};
  // Pages without tasks change nothing; a call without tasks returns no
  // update.
  std::vector<std::pair<int, const std::vector<TolInsertTextTask>*>> pages;
  bool asked = false;
  for (const auto& [page, list] : tasks) {
    if (list.empty()) continue;
    asked = true;
    if (IsDrawablePage(*doc, page)) pages.emplace_back(page, &list);
  }
  if (pages.empty()) {
    // Text asked for on no page the update can draw on (a document read
    // through fallback pages) is refused, as rectangle insertion refuses it.
    if (asked && error != nullptr) *error = kNoDrawablePageError;
    return {};
  }
  if (const std::string refusal = off_page_task(*doc, pages); !refusal.empty()) {
    if (error != nullptr) *error = refusal;
    return {};
  }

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
    entries.push_back(entry);
    if (auto edit = resources.Locate(id, page_object.dict)) page_font_edits[entry.first] = std::move(*edit);
  }
  const InsertClock::time_point t1 = InsertClock::now();

  // Font Subset: each used font embedded once, OpenType CFF data as a
  // subset of the glyphs the shaper drew with it, every shown glyph given
  // its code, and the fonts written under names no page of the call already
  // gives a font.
  std::map<int, std::string> changed_objects;
  std::map<int, std::string> new_objects;
  std::string font_resources;
  // The glyphs each OpenType CFF font draws, as the shaper gave them.
  std::unordered_map<const FontSlot*, std::vector<std::uint32_t>> drawn;
  for (const auto& [page, texts] : shaped_texts)
    for (const ShapedText& text : texts)
      for (const ShapedGlyph& g : text.glyphs)
        if (IsOpenTypeCff(g.font->file_bytes)) drawn[g.font].push_back(g.glyph_id);
  std::unordered_map<const FontSlot*, std::unordered_map<std::uint32_t, std::uint32_t>> renumbered;
  std::unordered_map<const FontSlot*, std::vector<std::uint8_t>> subsets;
  for (const FontStyle s : kFixedStyleOrder) {
    for (FontSlot& slot : pool.pools[s.bold][s.italic]) {
      if (!slot.used || slot.face == nullptr) continue;
      std::vector<std::uint32_t>& glyphs = drawn[&slot];
      std::sort(glyphs.begin(), glyphs.end());
      glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
      std::unordered_map<std::uint32_t, std::uint32_t> new_ids;
      std::vector<std::uint8_t> subset_bytes;
      embed_font(slot, pool.ft_library, glyphs, new_ids, subset_bytes);
      if (!subset_bytes.empty()) {
        renumbered[&slot] = std::move(new_ids);
        subsets[&slot] = std::move(subset_bytes);
      }
      slot.codes.Reset(!slot.embedded->cff, static_cast<std::uint32_t>(slot.embedded->widths.size()));
    }
  }
  for (auto& [page, texts] : shaped_texts) {
    for (ShapedText& text : texts) {
      for (ShapedGlyph& g : text.glyphs) {
        if (const auto map = renumbered.find(g.font); map != renumbered.end()) g.glyph_id = map->second.at(g.glyph_id);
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
      const auto subset = subsets.find(&slot);
      const std::string base_font = BaseFontName(slot.face, s.bold, s.italic, static_cast<int>(k),
                                                 subset != subsets.end() ? &subset->second : nullptr);
      const std::string key = FontResourceKey(base_font, taken);
      names.insert(key);
      EmbeddedFontObjects font = WriteFontObjects(*slot.embedded, next_object_id, base_font, slot.codes);
      slot.resource_name = PdfName(key);
      slot.type0_object_id = next_object_id + 4;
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
    if (run.failure) {
      try {
        std::rethrow_exception(run.failure);
      } catch (const RequestError& refused) {
        // A task that cannot be drawn: nothing is written.
        if (error != nullptr) *error = refused.what();
        return {};
      } catch (...) {
      }
      throw std::runtime_error("Text insertion failed: " + TolExtract::ExceptionText(run.failure));
    }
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
