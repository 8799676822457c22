#include "redact/redaction_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "document/incremental_writer.h"
#include "document/scanners.h"
#include "fonts/fonts.h"
#include "interpreter/content_tokenizer.h"

namespace tolvane {

using TolExtract::TolPdfDocument;
using TolExtract::TolPdfObject;

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_regular(unsigned char c) {
  return c != 0 && !TolExtract::is_white_space(c) && !TolExtract::IsContentDelimiter(c);
}

// Past the literal string that opens at pos: nested parentheses counted,
// escaped bytes stepped over.
std::size_t literal_string_end(std::string_view text, std::size_t pos) {
  int depth = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\') {
      ++pos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return pos + 1;
    }
  }
  return text.size();
}

// The dictionary after key: the referenced object's, else the one written
// inline; empty when there is neither.
std::string referenced_or_inline_dict(TolPdfDocument& doc, std::string_view text, std::string_view key) {
  std::string out;
  const int id = TolPdfDocument::parse_ref_id_after_key(text, key);
  if (id >= 1) out = doc.read_obj(id).dict;
  if (out.empty()) TolExtract::inline_dict_after_key(text, key, out);
  return out;
}

void insert_entry(std::string& dict, std::string_view key, std::string_view value) {
  const std::size_t close = dict.rfind(">>");
  if (close == npos) return;
  dict.insert(close, " " + std::string(key) + " " + std::string(value) + " ");
}

// text with every reference to a renumbered object pointing at its new number.
std::string renumber_references(std::string_view text, const std::map<int, int>& renumber) {
  std::string out;
  std::size_t copied = 0;
  ForEachReference(text, false, [&](std::size_t start, std::size_t end, int number) {
    const auto it = renumber.find(number);
    if (it == renumber.end()) return;
    out.append(text.substr(copied, start - copied));
    out += std::to_string(it->second) + " 0 R";
    copied = end;
  });
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// A resources dictionary whose /XObject entries point at the renumbered
// forms, written inline; nullopt when it names none of them.
std::optional<std::string> renumbered_resources(TolPdfDocument& doc, const std::string& resources,
                                                const std::map<int, int>& renumber) {
  if (resources.empty() || renumber.empty()) return std::nullopt;
  const std::string xobjects = referenced_or_inline_dict(doc, resources, "/XObject");
  if (xobjects.empty()) return std::nullopt;
  const std::string renamed = renumber_references(xobjects, renumber);
  if (renamed == xobjects) return std::nullopt;
  std::string out = resources;
  TolExtract::remove_dict_key(out, "/XObject");
  insert_entry(out, "/XObject", renamed);
  return out;
}

// A dictionary whose own /Resources entry is replaced by the renumbered
// resources; unchanged when it has none of its own or they name no copy.
void renumber_own_resources(TolPdfDocument& doc, std::string& dict, const std::string& resources,
                            const std::map<int, int>& renumber) {
  const std::optional<std::string> renamed = renumbered_resources(doc, resources, renumber);
  if (!renamed) return;
  TolExtract::remove_dict_key(dict, "/Resources");
  insert_entry(dict, "/Resources", *renamed);
}

std::string stream_object(int number, int generation, const std::string& dict, std::span<const std::uint8_t> data) {
  std::string text = std::to_string(number) + " " + std::to_string(generation) + " obj\n" + dict + "\nstream\n";
  text.append(reinterpret_cast<const char*>(data.data()), data.size());
  text += "\nendstream\nendobj\n";
  return text;
}

// Generations outside 0..65535 are written as 0, as the writers do.
int usable_generation(int generation) { return generation >= 0 && generation <= 65535 ? generation : 0; }

// The objects of the new revision that the update reaches from its trailer:
// for each candidate, whether anything there still refers to it. The walk
// stops once every candidate is found; texts holds the update's own objects
// (dictionary text only for streams).
std::set<int> unreached_candidates(TolPdfDocument& doc, std::string_view trailer,
                                   const std::unordered_map<int, std::string>& texts, std::set<int> candidates,
                                   int max_number) {
  std::unordered_set<int> seen;
  std::vector<int> pending;
  const auto visit = [&](std::size_t, std::size_t, int number) {
    if (number <= max_number && seen.insert(number).second) pending.push_back(number);
  };
  ForEachReference(trailer, true, visit);
  while (!pending.empty() && !candidates.empty()) {
    const int number = pending.back();
    pending.pop_back();
    candidates.erase(number);
    if (const auto it = texts.find(number); it != texts.end()) {
      ForEachReference(it->second, true, visit);
      continue;
    }
    const TolPdfObject obj = doc.read_obj(number);
    ForEachReference(obj.body.empty() ? obj.dict : obj.body, true, visit);
  }
  return candidates;
}

}  // namespace

void ForEachReference(std::string_view text, bool exhaustive,
                      const std::function<void(std::size_t, std::size_t, int)>& fn) {
  // The last two tokens when they were unsigned integers: number, generation.
  struct Integer {
    std::size_t start = 0;
    std::int64_t value = -1;
  };
  Integer first, second;
  const auto reset = [&] { first = second = Integer{}; };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || TolExtract::is_white_space(c)) {
      ++i;
      continue;
    }
    if (!exhaustive && c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      reset();
      continue;
    }
    if (!exhaustive && c == '(') {
      i = literal_string_end(text, i);
      reset();
      continue;
    }
    if ((c == '<' || c == '>') && i + 1 < text.size() && text[i + 1] == text[i]) {
      i += 2;  // "<<" or ">>"
      reset();
      continue;
    }
    if (!exhaustive && c == '<') {
      const std::size_t close = text.find('>', i);
      i = close == npos ? text.size() : close + 1;
      reset();
      continue;
    }
    if (c == '/') {
      ++i;
      while (i < text.size() && is_regular(static_cast<unsigned char>(text[i]))) ++i;
      reset();
      continue;
    }
    if (!is_regular(c)) {
      ++i;
      reset();
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_regular(static_cast<unsigned char>(text[i]))) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (token == "R") {
      if (first.value > 0 && first.value <= INT_MAX && second.value >= 0)
        fn(first.start, i, static_cast<int>(first.value));
      reset();
    } else if (std::all_of(token.begin(), token.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      std::int64_t value = 0;
      for (const char d : token) {
        value = value * 10 + (d - '0');
        if (value > INT_MAX) break;
      }
      first = second;
      second = {start, value > INT_MAX ? -1 : value};
    } else {
      reset();
    }
  }
}

std::vector<std::uint8_t> WriteRedactionUpdate(TolPdfDocument& doc, const std::vector<RedactedPage>& pages,
                                               std::string* error) {
  if (doc.encrypted || doc.size == 0 || doc.page_ids.empty() || pages.empty()) return {};

  std::int64_t next = static_cast<std::int64_t>(doc.get_max_obj_id()) + 1;
  const auto take_number = [&]() -> std::optional<int> {
    if (next > INT_MAX) return std::nullopt;
    return static_cast<int>(next++);
  };
  std::map<int, std::string> changed;
  std::map<int, std::string> added;
  // Reference-bearing text of every object of the update.
  std::unordered_map<int, std::string> update_texts;
  std::set<int> superseded;

  for (const RedactedPage& page : pages) {
    if (page.page_index < 0 || static_cast<std::size_t>(page.page_index) >= doc.page_ids.size()) continue;
    const TolPdfObject page_obj = doc.read_obj(doc.page_ids[static_cast<std::size_t>(page.page_index)]);
    if (page_obj.id < 1 || page_obj.dict.empty() || changed.count(page_obj.id) != 0) continue;

    const std::optional<int> content_number = take_number();
    if (!content_number) return {};
    // Each form this page draws gets a copy numbered after the page's content.
    std::map<int, int> copies;
    std::map<int, TolPdfObject> originals;
    for (const auto& [number, data] : page.forms) {
      TolPdfObject form = doc.read_obj(number);
      if (form.id < 1 || !form.has_stream || form.dict.empty()) continue;
      const std::optional<int> copy = take_number();
      if (!copy) return {};
      copies[number] = *copy;
      originals.emplace(number, std::move(form));
    }

    std::string dict = TolExtract::set_contents_reference(page_obj.dict, std::to_string(*content_number) + " 0 R");
    if (!copies.empty()) {
      const std::string resources = TolExtract::page_resources_text(doc, page.page_index);
      if (const std::optional<std::string> renamed = renumbered_resources(doc, resources, copies)) {
        TolExtract::remove_dict_key(dict, "/Resources");
        insert_entry(dict, "/Resources", *renamed);
      }
    }
    const int generation = usable_generation(page_obj.gen);
    changed[page_obj.id] =
        std::to_string(page_obj.id) + " " + std::to_string(generation) + " obj\n" + dict + "\nendobj\n";
    update_texts[page_obj.id] = dict;
    added[*content_number] =
        stream_object(*content_number, 0, "<< /Length " + std::to_string(page.content.size()) + " >>", page.content);
    update_texts[*content_number];

    for (const auto& [number, copy] : copies) {
      const TolPdfObject& form = originals.at(number);
      const std::vector<std::uint8_t>& data = page.forms.at(number);
      std::string form_dict = form.dict;
      for (const char* key : {"/Length", "/Filter", "/DecodeParms"}) TolExtract::remove_dict_key(form_dict, key);
      if (TolExtract::find_dict_entry(form_dict, "/Resources") != npos)
        renumber_own_resources(doc, form_dict, referenced_or_inline_dict(doc, form_dict, "/Resources"), copies);
      insert_entry(form_dict, "/Length", std::to_string(data.size()));
      added[copy] = stream_object(copy, 0, form_dict, data);
      update_texts[copy] = form_dict;
      superseded.insert(number);
    }
    for (const int id : doc.get_page_content_stream_ids(page.page_index)) superseded.insert(id);
  }
  if (changed.empty()) return {};

  std::vector<std::uint8_t> out = doc.save_incremental_update(changed, added, error);
  if (out.empty()) return out;

  // The trailer the update ends with: its /Root and /Info are where every
  // object of the new revision hangs from.
  const std::string_view written(reinterpret_cast<const char*>(out.data()), out.size());
  const std::size_t trailer = written.rfind("trailer");
  const std::string_view trailer_text = trailer == npos ? std::string_view() : written.substr(trailer);
  const int max_number = static_cast<int>(std::min<std::int64_t>(next - 1, INT_MAX));
  for (const int number : unreached_candidates(doc, trailer_text, update_texts, superseded, max_number)) {
    const TolPdfObject obj = doc.read_obj(number);
    if (!obj.has_stream || obj.stream.empty()) continue;
    const std::uint8_t* data = obj.stream.data();
    if (data < doc.data || data + obj.stream.size() > doc.data + doc.size) continue;
    std::memset(out.data() + (data - doc.data), ' ', obj.stream.size());
  }
  return out;
}

}  // namespace tolvane
