#include "insert_text/page_font_resources.h"

#include <climits>
#include <unordered_set>
#include <vector>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/fonts.h"
#include "insert_text/contents_splice.h"

namespace Tolvane {

namespace {

using TolExtract::find_dict_entry;
using TolExtract::find_key;
using TolExtract::skip_white_space;
constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Position of the value of the dictionary's own entry key, or npos.
std::size_t value_of(std::string_view dict, std::string_view key) {
  const std::size_t at = find_key(dict, key);
  return at == npos ? npos : skip_white_space(dict, at + key.size());
}

// The object number written at pos, from its first digit; -1 when there is
// none or it does not fit an int.
int number_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !is_digit(text[pos])) return -1;
  long long value = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    value = value * 10 + (text[pos] - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

// The object number of the indirect reference ("N G R") written at pos; -1
// when there is none, a bare number included.
int reference_at(std::string_view text, std::size_t pos) {
  int id = 0;
  int generation = 0;
  if (pos >= text.size() || !TolExtract::tv_parse_obj_ref(text.substr(pos), id, generation)) return -1;
  return id;
}

bool starts_dict(std::string_view text, std::size_t pos) { return pos < text.size() && text.substr(pos, 2) == "<<"; }

// Past the ">>" that closes the dictionary opening at pos; npos when it does
// not close.
std::size_t dict_end(std::string_view text, std::size_t pos) {
  std::string ignored;
  std::size_t end = npos;
  if (!TolExtract::extract_dict_at(text, pos, ignored, &end)) return npos;
  return end;
}

// The entries go into a resources dictionary [open, end) of text (end past
// its ">>"): into its inline /Font dictionary, into the font dictionary
// object it refers to (font_object), or as a new /Font entry, which also
// takes the place of a /Font value that is neither. replace_font puts a new
// /Font dictionary in place of the reference, for when the object it names
// cannot take the entries (missing, or no dictionary).
struct ResourcesPlan {
  std::optional<FontEntryEdit> edit;
  int font_object = -1;
  std::optional<FontEntryEdit> replace_font;
  std::string_view font_dict;  // the inline font dictionary, when there is one
};

ResourcesPlan plan_resources(std::string_view text, std::size_t open, std::size_t end) {
  ResourcesPlan plan;
  const std::string_view resources = text.substr(open, end - open);
  FontEntryEdit edit;
  edit.at = end - 2;
  edit.before = " /Font << ";
  edit.after = ">> ";
  const std::size_t key = find_dict_entry(resources, "/Font");
  if (key != npos) {
    const std::size_t value = skip_white_space(resources, key + 5);
    if (starts_dict(resources, value)) {
      const std::size_t font_end = dict_end(resources, value);
      if (font_end == npos) return plan;
      plan.font_dict = resources.substr(value, font_end - value);
      plan.edit = FontEntryEdit{open + font_end - 2, 0, "", ""};
      return plan;
    }
    // A value of another kind (null, a number): the new dictionary replaces it.
    edit.at = open + key;
    edit.erase = TolExtract::pdf_value_end(resources, value) - key;
    edit.before = "/Font << ";
    edit.after = ">>";
    if (const int id = reference_at(resources, value); id >= 0) {
      plan.font_object = id;
      plan.replace_font = edit;
      return plan;
    }
  }
  plan.edit = edit;
  return plan;
}

// New resources of the page's own: before the page's last ">>", or in place
// of its /Resources value. They hold only the call's fonts, for a page whose
// tree has none or ones that cannot take them, or are the copy that a
// Resources value holds (the text around where the entries go).
std::optional<FontEntryEdit> new_resources_edit(std::string_view page_dict,
                                                const ResourcesCopy& copy = {"<< /Font << ", ">> >>"}) {
  const std::size_t key = find_key(page_dict, "/Resources");
  if (key != npos) {
    const std::size_t value = skip_white_space(page_dict, key + 10);
    if (value < page_dict.size())
      return FontEntryEdit{key, TolExtract::pdf_value_end(page_dict, value) - key, "/Resources " + copy.before,
                           copy.after};
  }
  const std::size_t last = page_dict.rfind(">>");
  if (last == npos) return std::nullopt;
  return FontEntryEdit{last, 0, " /Resources " + copy.before, copy.after + " "};
}

}  // namespace

std::string FontEntryEdit::Apply(std::string_view text, std::string_view entries) const {
  std::string out;
  const std::size_t from = std::min(at, text.size());
  const std::size_t to = std::min(from + erase, text.size());
  out.reserve(text.size() + before.size() + entries.size() + after.size());
  out.append(text.substr(0, from));
  out += before;
  out += entries;
  out += after;
  out.append(text.substr(to));
  return out;
}

void PageFontResources::collect_font_names(std::string_view dict) {
  std::size_t pos = dict.find("<<");
  if (pos == npos) return;
  pos += 2;
  while (true) {
    pos = skip_white_space(dict, pos);
    if (pos >= dict.size() || dict.substr(pos, 2) == ">>") return;
    if (dict[pos] != '/') {  // not in key position: step over it
      pos = TolExtract::pdf_value_end(dict, pos);
      continue;
    }
    std::size_t end = pos + 1;
    while (end < dict.size() && !TolExtract::is_white_space(static_cast<unsigned char>(dict[end])) &&
           !TolExtract::is_name_delimiter(static_cast<unsigned char>(dict[end])))
      ++end;
    font_names_.insert(TolExtract::decode_name_escapes(dict.substr(pos + 1, end - pos - 1)));
    pos = skip_white_space(dict, end);
    if (dict.substr(pos, 2) != ">>") pos = TolExtract::pdf_value_end(dict, pos);
  }
}

int PageFontResources::target_for_font_object(int id) {
  if (shared_.count(id) != 0) return id;
  if (font_streams_.count(id) != 0) return kUnusable;
  TolExtract::TolPdfObject object = doc_.read_obj(id);
  const std::size_t last = object.dict.rfind(">>");
  if (last == npos) return kUnusable;
  collect_font_names(object.dict);
  if (object.has_stream) {
    font_streams_[id] = std::move(object.dict);
    return kUnusable;
  }
  shared_[id] = SharedTarget{object.gen, std::move(object.dict), FontEntryEdit{last, 0, "", ""}};
  return id;
}

FontEntryEdit PageFontResources::replaced_font(FontEntryEdit edit, int font_id) const {
  const auto stream = font_streams_.find(font_id);
  if (stream == font_streams_.end()) return edit;
  const std::size_t last = stream->second.rfind(">>");
  edit.before = "/Font " + stream->second.substr(0, last) + " ";
  edit.after = stream->second.substr(last);
  return edit;
}

int PageFontResources::target_in_dictionary(int id, int generation, const std::string& dict, std::size_t open,
                                            std::size_t end) {
  ResourcesPlan plan = plan_resources(dict, open, end);
  if (plan.font_object >= 0) {
    const int target = target_for_font_object(plan.font_object);
    if (target != kUnusable) return target;
    plan.edit = replaced_font(*plan.replace_font, plan.font_object);
  }
  if (!plan.edit) return kUnusable;
  if (shared_.count(id) != 0) return id;
  collect_font_names(plan.font_dict);
  shared_[id] = SharedTarget{generation, dict, *plan.edit};
  return id;
}

int PageFontResources::target_for_resources_object(int id) {
  if (const auto known = resources_targets_.find(id); known != resources_targets_.end()) return known->second;
  const TolExtract::TolPdfObject object = doc_.read_obj(id);
  // The object's dictionary is the resources dictionary, closed by its last ">>".
  const std::size_t open = object.dict.find("<<");
  const std::size_t last = object.dict.rfind(">>");
  int target = kUnusable;
  if (open != npos && last != npos && last >= open + 2) {
    if (!object.has_stream) {
      target = target_in_dictionary(id, object.gen, object.dict, open, last + 2);
    } else {
      // A stream's dictionary: the entries go into the font dictionary it
      // refers to, or into a copy of it that the page takes.
      ResourcesPlan plan = plan_resources(object.dict, open, last + 2);
      if (plan.font_object >= 0) {
        target = target_for_font_object(plan.font_object);
        if (target == kUnusable) plan.edit = replaced_font(*plan.replace_font, plan.font_object);
      }
      if (target == kUnusable && plan.edit) {
        collect_font_names(plan.font_dict);
        const std::string_view text = object.dict;
        copies_[id] = ResourcesCopy{std::string(text.substr(0, plan.edit->at)) + plan.edit->before,
                                    plan.edit->after + std::string(text.substr(plan.edit->at + plan.edit->erase))};
        target = kCopy;
      }
    }
  }
  resources_targets_[id] = target;
  return target;
}

std::optional<FontEntryEdit> PageFontResources::copied_resources_edit(std::string_view page_dict,
                                                                       int stream_id) const {
  return new_resources_edit(page_dict, copies_.at(stream_id));
}

std::optional<FontEntryEdit> PageFontResources::Locate(int page_id, std::string_view page_dict) {
  const std::size_t value = value_of(page_dict, "/Resources");
  if (starts_dict(page_dict, value)) {
    const std::size_t end = dict_end(page_dict, value);
    if (end == npos) return new_resources_edit(page_dict);
    const ResourcesPlan plan = plan_resources(page_dict, value, end);
    if (plan.font_object >= 0) {
      if (target_for_font_object(plan.font_object) != kUnusable) return std::nullopt;
      return replaced_font(*plan.replace_font, plan.font_object);
    }
    collect_font_names(plan.font_dict);
    return plan.edit;
  }
  if (const int id = reference_at(page_dict, value); id >= 0) {
    const int target = target_for_resources_object(id);
    if (target == kCopy) return copied_resources_edit(page_dict, id);
    // Resources that cannot take the fonts give way to the page's own.
    if (target != kUnusable) return std::nullopt;
    return new_resources_edit(page_dict);
  }

  // Inherited resources: up the /Parent chain to the first node that has
  // them. Every node passed learns the answer, so a shared parent is read
  // once per call however many pages it has.
  std::unordered_set<int> visited = {page_id};
  std::vector<int> path;
  Resolved found;
  int node = number_at(page_dict, value_of(page_dict, "/Parent"));
  while (node >= 0 && visited.count(node) == 0 && path.size() < static_cast<std::size_t>(TolExtract::limits::kMaxParentChain)) {
    if (const auto known = node_targets_.find(node); known != node_targets_.end()) {
      found = known->second;
      break;
    }
    visited.insert(node);
    path.push_back(node);
    const TolExtract::TolPdfObject object = doc_.read_obj(node);
    const std::size_t at = value_of(object.dict, "/Resources");
    if (starts_dict(object.dict, at)) {
      const std::size_t end = dict_end(object.dict, at);
      found.target = end == npos ? kUnusable : target_in_dictionary(node, object.gen, object.dict, at, end);
      break;
    }
    if (const int id = reference_at(object.dict, at); id >= 0) {
      found = Resolved{target_for_resources_object(id), id};
      break;
    }
    node = number_at(object.dict, value_of(object.dict, "/Parent"));
  }
  for (const int passed : path) node_targets_[passed] = found;
  if (found.target == kCopy) return copied_resources_edit(page_dict, found.copy_of);
  // No resources in the tree, or inherited ones that cannot take the fonts:
  // the page gets resources of its own.
  if (found.target == kNoResources || found.target == kUnusable) return new_resources_edit(page_dict);
  return std::nullopt;
}

void PageFontResources::WriteShared(std::string_view entries, std::map<int, std::string>& changed_objects) const {
  for (const auto& [id, target] : shared_)
    changed_objects[id] = ObjectText(id, target.generation, target.edit.Apply(target.dict, entries));
}

}  // namespace Tolvane
