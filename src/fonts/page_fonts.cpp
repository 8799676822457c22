// The fonts a page names: its resources, inherited through /Parent, and the
// entries of their /Font dictionary, by reference or written inline.
#include <cmath>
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

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The number that stands for an inline font dictionary: one per distinct
// dictionary text in the document, from -2 down (-1 means no object).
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

PageFontNameToId font_dict_entries(TolPdfDocument& doc, std::string_view fonts) {
  PageFontNameToId out;
  const bool dict = for_each_own_entry(fonts, [&](std::string_view name, std::string_view value) {
    if (const int id = font_value_id(doc, value); id != -1) out[std::string(name)] = id;
  });
  return dict ? out : parse_name_ref_entries(fonts);
}

bool is_extgstate_font_key(std::string_view key) { return key.starts_with('\0'); }

PageExtGStateFontMap resources_extgstate_fonts(TolPdfDocument& doc, std::string_view resources) {
  std::lock_guard lock(font_caches(doc).lock);
  PageExtGStateFontMap out;
  for (const auto& [name, font] : extgstate_font_ids(doc, resources))
    out.emplace(name, TolGsFont{gs_font_key(font.first), font.second});
  return out;
}

PageExtGStateFontMap page_extgstate_fonts(TolPdfDocument& doc, int page_index) {
  std::lock_guard lock(font_caches(doc).lock);
  const std::string resources = page_resources_text(doc, page_index);
  return resources.empty() ? PageExtGStateFontMap() : resources_extgstate_fonts(doc, resources);
}

PageFontNameToId resources_font_entries(TolPdfDocument& doc, std::string_view resources) {
  std::lock_guard lock(font_caches(doc).lock);
  PageFontNameToId out;
  if (const std::string fonts = resources_font_dict(doc, resources); !fonts.empty())
    out = font_dict_entries(doc, fonts);
  for (const auto& [name, font] : extgstate_font_ids(doc, resources)) out.emplace(gs_font_key(font.first), font.first);
  return out;
}

TolPdfObject font_object(TolPdfDocument& doc, int id) {
  if (id >= -1) return doc.read_obj(id);
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  const auto index = static_cast<std::size_t>(-2 - static_cast<std::int64_t>(id));
  return index < caches.inline_fonts.size() ? caches.inline_fonts[index] : TolPdfObject{};
}

PageFontNameToId get_page_font_name_to_id(TolPdfDocument& doc, int page_index) {
  FontCaches& caches = font_caches(doc);
  std::lock_guard lock(caches.lock);
  std::string resources = page_resources_text(doc, page_index);
  if (resources.empty()) return {};
  auto& recent = caches.recent_font_entries;
  for (const auto& [text, entries] : recent)
    if (text == resources) return *entries;
  PageFontNameToId out = resources_font_entries(doc, resources);
  if (resources.size() <= limits::kMaxRecentFontResourcesBytes) {
    if (recent.size() >= limits::kRecentFontResources) recent.erase(recent.begin());
    recent.emplace_back(std::move(resources), std::make_shared<const PageFontNameToId>(out));
  }
  return out;
}

}  // namespace TolExtract
