// The fonts a page names: its resources, inherited through /Parent, and the
// entries of their /Font dictionary, by reference or written inline.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/font_caches.h"
#include "fonts/font_metrics.h"
#include "fonts/fonts.h"

namespace TolExtract {

std::string dict_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key) {
  std::string out;
  const int id = TolPdfDocument::parse_ref_id_after_key(text, key);
  if (id >= 1) out = doc.read_obj(id).dict;
  if (out.empty()) inline_dict_after_key(text, key, out);
  return out;
}

std::string page_resources_text(TolPdfDocument& doc, int page_index) { return doc.get_page_resources(page_index); }

std::string resources_font_dict(TolPdfDocument& doc, std::string_view resources) {
  return dict_after_key(doc, resources, "/Font");
}

int inline_font_id(TolPdfDocument& doc, std::string_view dict) {
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto [it, added] =
      caches.inline_font_ids.try_emplace(std::string(dict), -2 - static_cast<int>(caches.inline_fonts.size()));
  if (added) {
    TolPdfObject font;
    font.id = it->second;
    font.dict = it->first;
    font.body = it->first;
    caches.inline_fonts.push_back(std::move(font));
  }
  return it->second;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Calls visit(name, value) for each own entry of dictionary text, names
// decoded; false when the text holds no dictionary.
template <class Visit>
bool for_each_own_entry(std::string_view dict, Visit&& visit) {
  const std::size_t open = dict.find("<<");
  if (open == npos) return false;
  std::size_t pos = open + 2;
  while (true) {
    pos = skip_white_space(dict, pos);
    if (pos >= dict.size() || dict.substr(pos, 2) == ">>") return true;
    if (dict[pos] == '%') {
      while (pos < dict.size() && dict[pos] != '\n' && dict[pos] != '\r') ++pos;
      continue;
    }
    if (dict[pos] != '/') {  // not in key position: step over it
      pos = pdf_value_end(dict, pos);
      continue;
    }
    const std::size_t key_end = pdf_value_end(dict, pos);
    const std::string_view name = dict.substr(pos + 1, key_end - pos - 1);
    pos = skip_white_space(dict, key_end);
    if (pos >= dict.size() || dict.substr(pos, 2) == ">>") return true;
    const std::size_t value_end = pdf_value_end(dict, pos);
    if (!name.empty()) visit(decode_name_escapes(name), dict.substr(pos, value_end - pos));
    pos = value_end;
  }
}

// The object number of a font value: an indirect reference, or a dictionary
// written inline; -1 for anything else.
int font_value_id(TolPdfDocument& doc, std::string_view value) {
  int number = 0;
  int generation = 0;
  if (tv_parse_obj_ref(value, number, generation)) return number;
  if (value.starts_with("<<")) return inline_font_id(doc, value);
  return -1;
}

// A NUL byte first: decoded resource names never hold one (#00 stays as
// written), so no resource name can be such a key.
std::string gs_font_key(int id) { return std::string(1, '\0') + std::to_string(id) + " 0 R"; }

// ExtGState name -> (font number, size) of the resources' ExtGStates that
// set a font.
std::map<std::string, std::pair<int, float>> extgstate_font_ids(TolPdfDocument& doc, std::string_view resources) {
  std::map<std::string, std::pair<int, float>> out;
  const std::string states = dict_after_key(doc, resources, "/ExtGState");
  for_each_own_entry(states, [&](std::string_view name, std::string_view value) {
    int number = 0;
    int generation = 0;
    const std::string state =
        tv_parse_obj_ref(value, number, generation) ? doc.read_obj(number).dict : std::string(value);
    std::string array;
    if (find_key(state, "/Font") == npos || !array_after_key(doc, state, "/Font", array)) return;
    std::size_t pos = skip_white_space(array, array.find('[') + 1);
    const std::size_t font_end = pdf_value_end(array, pos);
    const int id = font_value_id(doc, std::string_view(array).substr(pos, font_end - pos));
    pos = skip_white_space(array, font_end);
    std::size_t used = 0;
    const double size = pos < array.size() ? parse_pdf_number(std::string_view(array).substr(pos), &used) : 0.0;
    if (id == -1 || id == 0 || used == 0 || !std::isfinite(size)) return;
    out[std::string(name)] = {id, finite_to_float(size)};
  });
  return out;
}

}  // namespace

namespace {

// Appends the fonts of a /Font dictionary text to out, in the order written.
void append_font_dict_entries(TolPdfDocument& doc, std::string_view fonts, TolFontIndex::Entries& out) {
  const bool dict = for_each_own_entry(fonts, [&](std::string_view name, std::string_view value) {
    if (const int id = font_value_id(doc, value); id != -1) out.emplace_back(std::string(name), id);
  });
  if (!dict)
    for (auto& [name, id] : parse_name_ref_entries(fonts)) out.emplace_back(name, id);
}

// Every font of resources: its /Font entries, then the fonts its ExtGStates
// set under their keys, which gs_fonts gets by ExtGState name.
void append_resources_fonts(TolPdfDocument& doc, std::string_view resources, TolFontIndex::Entries& out,
                            PageExtGStateFontMap& gs_fonts) {
  if (const std::string fonts = resources_font_dict(doc, resources); !fonts.empty())
    append_font_dict_entries(doc, fonts, out);
  for (const auto& [name, font] : extgstate_font_ids(doc, resources)) {
    out.emplace_back(gs_font_key(font.first), font.first);
    gs_fonts.emplace(name, TolGsFont{gs_font_key(font.first), font.second});
  }
}

// Sorted by key, each key once: the last of a /Font dictionary's entries of
// one name wins, and the keys of ExtGState fonts, which a name cannot be,
// give the same number each time.
void sort_and_merge(TolFontIndex::Entries& entries) { sort_keeping_last_of_each_key(entries); }

PageFontNameToId to_name_map(const TolFontIndex::Entries& entries) {
  PageFontNameToId out;
  for (const auto& [name, id] : entries) out.emplace_hint(out.end(), name, id);
  return out;
}

const std::shared_ptr<const TolFontIndex>& empty_font_index() {
  static const auto empty = std::make_shared<const TolFontIndex>();
  return empty;
}

}  // namespace

int TolFontIndex::find(std::string_view key) const {
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  return it != entries.end() && it->first == key ? it->second : -1;
}

PageFontNameToId font_dict_entries(TolPdfDocument& doc, std::string_view fonts) {
  TolFontIndex::Entries entries;
  append_font_dict_entries(doc, fonts, entries);
  sort_and_merge(entries);
  return to_name_map(entries);
}

bool is_extgstate_font_key(std::string_view key) { return key.starts_with('\0'); }

PageExtGStateFontMap resources_extgstate_fonts(TolPdfDocument& doc, std::string_view resources) {
  PageExtGStateFontMap out;
  for (const auto& [name, font] : extgstate_font_ids(doc, resources))
    out.emplace(name, TolGsFont{gs_font_key(font.first), font.second});
  return out;
}

PageExtGStateFontMap page_extgstate_fonts(TolPdfDocument& doc, int page_index) {
  return page_font_index(doc, page_index)->gs_fonts;
}

TolFontIndex resources_font_index(TolPdfDocument& doc, std::string_view resources) {
  TolFontIndex index;
  append_resources_fonts(doc, resources, index.entries, index.gs_fonts);
  sort_and_merge(index.entries);
  return index;
}

PageFontNameToId resources_font_entries(TolPdfDocument& doc, std::string_view resources) {
  return to_name_map(resources_font_index(doc, resources).entries);
}

TolPdfObject font_object(TolPdfDocument& doc, int id) {
  if (id >= -1) return doc.read_obj(id);
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto index = static_cast<std::size_t>(-2 - static_cast<std::int64_t>(id));
  return index < caches.inline_fonts.size() ? caches.inline_fonts[index] : TolPdfObject{};
}

std::shared_ptr<const TolFontIndex> page_font_index(TolPdfDocument& doc, int page_index) {
  const std::shared_ptr<const std::string> resources = doc.get_page_resources_shared(page_index);
  if (!resources || resources->empty()) return empty_font_index();
  FontCaches& caches = font_caches(doc);
  // Pages that inherit one node's resources share its text; a text of its
  // own that equals one seen is matched too while it is small.
  const auto same = [&](const std::shared_ptr<const std::string>& text) {
    return text == resources ||
           (resources->size() <= limits::kMaxRecentFontResourcesBytes && *text == *resources);
  };
  {
    std::lock_guard lock(caches.index_lock);
    for (const auto& [text, index] : caches.recent_font_indexes)
      if (same(text)) return index;
  }
  // Read outside the lock: workers on other pages go on meanwhile.
  auto index = std::make_shared<const TolFontIndex>(resources_font_index(doc, *resources));
  std::lock_guard lock(caches.index_lock);
  auto& recent = caches.recent_font_indexes;
  for (const auto& [text, kept] : recent)
    if (same(text)) return kept;
  if (recent.size() >= limits::kRecentFontResources) recent.erase(recent.begin());
  recent.emplace_back(resources, index);
  return index;
}

PageFontNameToId get_page_font_name_to_id(TolPdfDocument& doc, int page_index) {
  return to_name_map(page_font_index(doc, page_index)->entries);
}

const TolPdfObject& PageFontRef::object() {
  if (!object_) object_ = font_object(doc_, id_);
  return *object_;
}

namespace {

// The slot of font id, or null with values set when the font is read.
std::shared_ptr<TolPageFontSlot> font_slot(FontCaches& caches, int id,
                                           std::shared_ptr<const TolPageFontValues>& values) {
  std::lock_guard lock(caches.values_lock);
  if (const auto it = caches.page_font_values.find(id); it != caches.page_font_values.end()) {
    values = it->second;
    return nullptr;
  }
  std::shared_ptr<TolPageFontSlot>& slot = caches.page_font_slots[id];
  if (!slot) slot = std::make_shared<TolPageFontSlot>();
  return slot;
}

// Reads font id into its slot once. A read that throws leaves the font to
// the next run that asks.
void read_font(TolPdfDocument& doc, FontCaches& caches, int id, TolPageFontSlot& slot) {
  std::call_once(slot.done, [&] {
    // In the order the page getters go.
    PageFontRef font(doc, id);
    auto made = std::make_shared<TolPageFontValues>();
    made->unicode = page_font_unicode(doc, font);
    made->widths = page_font_widths(doc, font);
    made->code_bytes = page_font_code_bytes(doc, font);
    made->codespace = page_font_codespace(doc, font);
    made->matrix = page_font_matrix(doc, font);
    made->metrics = page_font_vertical_metrics(doc, font);
    made->w2 = page_font_w2(doc, font);
    slot.values = made;
    slot.ready = true;
    std::lock_guard publish(caches.values_lock);
    caches.page_font_values.emplace(id, std::move(made));
    caches.page_font_slots.erase(id);
  });
}

}  // namespace

std::shared_ptr<const TolPageFontValues> page_font_values(TolPdfDocument& doc, int id) {
  FontCaches& caches = font_caches(doc);
  std::shared_ptr<const TolPageFontValues> values;
  if (const std::shared_ptr<TolPageFontSlot> slot = font_slot(caches, id, values)) {
    slot->taken = true;
    read_font(doc, caches, id, *slot);
    values = slot->values;
  }
  return values;
}

bool PageFontSource::read_another() const {
  FontCaches& caches = font_caches(doc_);
  for (; next_unread_ < index_->entries.size(); ++next_unread_) {
    const int id = index_->entries[next_unread_].second;
    std::shared_ptr<const TolPageFontValues> values;
    const std::shared_ptr<TolPageFontSlot> slot = font_slot(caches, id, values);
    if (!slot || slot->taken.exchange(true)) continue;
    ++next_unread_;
    try {
      read_font(doc_, caches, id, *slot);
    } catch (...) {
      // Raised again to the run that asks for this font, if one does.
    }
    return true;
  }
  return false;
}

const TolPageFontValues* PageFontSource::find(const std::string& key) const {
  if (const auto it = found_.find(key); it != found_.end()) return it->second.get();
  const int id = index_->find(key);
  if (id == -1) return nullptr;
  FontCaches& caches = font_caches(doc_);
  std::shared_ptr<const TolPageFontValues> values;
  if (const std::shared_ptr<TolPageFontSlot> slot = font_slot(caches, id, values)) {
    // One run reads the font, without the caches' lock, so that runs on
    // other fonts go on. A run that meets it meanwhile reads other fonts of
    // its page that nobody has taken, the fonts it would wait for next,
    // before it waits here.
    if (slot->taken.exchange(true))
      while (!slot->ready && read_another()) {
      }
    read_font(doc_, caches, id, *slot);
    values = slot->values;
  }
  return found_.emplace(key, std::move(values)).first->second.get();
}

}  // namespace TolExtract
