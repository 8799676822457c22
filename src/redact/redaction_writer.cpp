#include "redact/redaction_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "document/incremental_writer.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/value_text.h"
#include "interpreter/xobject_reading.h"
#include "redact/content_rewriter.h"

namespace tolvane {

using TolExtract::TolPdfDocument;
using TolExtract::TolPdfObject;

namespace {

constexpr std::size_t npos = std::string_view::npos;

void insert_entry(std::string& dict, std::string_view key, std::string_view value) {
  const std::size_t close = dict.rfind(">>");
  if (close == npos) return;
  dict.insert(close, " " + std::string(key) + " " + std::string(value) + " ");
}

std::string stream_object(int number, int generation, const std::string& dict, std::span<const std::uint8_t> data) {
  std::string text = std::to_string(number) + " " + std::to_string(generation) + " obj\n" + dict + "\nstream\n";
  text.append(reinterpret_cast<const char*>(data.data()), data.size());
  text += "\nendstream\nendobj\n";
  return text;
}

// Generations outside 0..65535 are written as 0, as the writers do.
int usable_generation(int generation) { return generation >= 0 && generation <= 65535 ? generation : 0; }

using TolExtract::DictEntries;

// A dictionary written from its entries, keys escaped as names.
std::string dict_text(const DictEntries& entries) {
  std::string out = "<<";
  for (const auto& [key, value] : entries) out += " /" + EscapedName(key) + " " + value;
  out += " >>";
  return out;
}

// A value that is a dictionary, or a reference to one: the dictionary text;
// empty for anything else.
std::string value_dict(TolPdfDocument& doc, const std::string& value) {
  int id = 0, generation = 0;
  if (TolExtract::tv_parse_obj_ref(value, id, generation) && id >= 1) return doc.read_obj(id).dict;
  return value.rfind("<<", 0) == 0 ? value : std::string();
}

int reference_of(const std::string& value) {
  int id = 0, generation = 0;
  return TolExtract::tv_parse_obj_ref(value, id, generation) && id >= 1 ? id : 0;
}

std::string reference(int number) { return std::to_string(number) + " 0 R"; }

// Keys that lead from an object's dictionary to a dictionary written inside it.
using KeyPath = std::vector<std::string>;

// Property lists written inline, by the object whose text holds them: the
// keys that lead from its dictionary to the /Properties dictionary that
// holds them (none when that is the object), and their names there.
using InlineLists = std::map<int, std::map<KeyPath, std::set<std::string>>>;

// The span [start, end) of the dictionary that path leads to inside dict,
// each step a key of the dictionary before it whose value is written
// inline; none when a step is missing or not a dictionary.
std::optional<std::pair<std::size_t, std::size_t>> dict_span_at(std::string_view dict, const KeyPath& path) {
  std::size_t begin = 0;
  std::size_t end = dict.size();
  for (const std::string& key : path) {
    const std::string_view inner = dict.substr(begin, end - begin);
    const std::size_t at = TolExtract::find_dict_entry(inner, key);
    if (at == npos) return std::nullopt;
    const std::size_t value = TolExtract::skip_white_space(inner, at + key.size());
    std::string text;
    std::size_t value_end = 0;
    if (inner.compare(value, 2, "<<") != 0 || !TolExtract::extract_dict_at(inner, value, text, &value_end))
      return std::nullopt;
    begin += value;
    end = begin + (value_end - value);
  }
  return std::make_pair(begin, end);
}

// Calls fn(name, start, end) for each entry of the dictionary text dict
// whose value is a dictionary written inline, [start, end) spanning that
// value; one pass over the text.
void for_each_inline_dict(std::string_view dict,
                          const std::function<void(const std::string&, std::size_t, std::size_t)>& fn) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(dict.data()), dict.size());
  std::size_t pos = TolExtract::skip_content_space(bytes, 0);
  if (dict.compare(pos, 2, "<<") != 0) return;
  pos += 2;
  TolExtract::ContentOperand key;
  TolExtract::ContentOperand value;
  while (true) {
    if (!TolExtract::next_content_token(bytes, pos, key)) {
      // The dictionary's end, or a word (the R of a reference) or a stray
      // delimiter, passed over.
      if (pos >= bytes.size() || bytes[pos] == '>') return;
      do {
        ++pos;
      } while (pos < bytes.size() && !TolExtract::IsContentWhiteSpace(bytes[pos]) &&
               !TolExtract::IsContentDelimiter(bytes[pos]));
      continue;
    }
    if (key.kind != TolExtract::ContentOperand::kName) continue;
    const std::size_t start = TolExtract::skip_content_space(bytes, pos);
    if (!TolExtract::next_content_token(bytes, pos, value)) continue;
    if (value.kind == TolExtract::ContentOperand::kDictionary) fn(key.name, start, pos);
  }
}

// Where the property lists of the resources of owner (a page, whose
// resources may come from the page tree, or a form) are written: the object
// whose text holds its /Properties dictionary (that dictionary as an object,
// a /Resources object, or the page, page-tree node or form that writes its
// resources inline) and the keys that lead to it there.
std::optional<std::pair<int, KeyPath>> properties_holder(TolPdfDocument& doc, int owner, bool page) {
  int id = owner;
  std::string dict;
  std::set<int> visited;
  while (true) {
    if (id < 1 || !visited.insert(id).second || visited.size() > TolExtract::limits::kMaxParentChain)
      return std::nullopt;
    dict = TolExtract::xobject_dict_text(doc.read_obj(id));
    if (TolExtract::find_dict_entry(dict, "/Resources") != npos) break;
    if (!page) return std::nullopt;
    id = TolPdfDocument::parse_ref_id_after_key(dict, "/Parent");
  }
  KeyPath path;
  std::string inner = dict;  // where the next key is
  for (const char* key : {"Resources", "Properties"}) {
    const DictEntries entries = TolExtract::parse_dict_entries(inner);
    const auto value = entries.find(key);
    if (value == entries.end()) return std::nullopt;
    if (const int object = reference_of(value->second)) {
      id = object;
      path.clear();
      inner = doc.read_obj(id).dict;
    } else {
      path.push_back(std::string("/") + key);
      inner = value->second;
    }
  }
  return std::make_pair(id, path);
}

// The holder's dictionary with the replacement text of its inline property
// lists removed.
std::string without_inline_replacement_text(std::string dict, const std::map<KeyPath, std::set<std::string>>& lists) {
  for (const auto& [path, list_names] : lists) {
    const auto& names = list_names;  // lambdas cannot capture structured bindings before C++20
    const auto span = dict_span_at(dict, path);
    if (!span) continue;
    const std::string_view properties = std::string_view(dict).substr(span->first, span->second - span->first);
    std::string out;
    std::size_t copied = 0;
    for_each_inline_dict(properties, [&](const std::string& name, std::size_t start, std::size_t end) {
      if (!names.count(name)) return;
      out.append(properties.substr(copied, start - copied));
      out += WithoutReplacementText(properties.substr(start, end - start));
      copied = end;
    });
    out.append(properties.substr(copied));
    dict.replace(span->first, span->second - span->first, out);
  }
  return dict;
}

// The resources text with the entries of links: copies (numbered by
// number_of) under their names, ExtGStates whose soft mask draws a copy,
// property lists without their replacement text. Property lists that are
// objects of their own are also stripped where they stand, in stripped;
// those written inline in the resources of owner (a page, or a form) are
// noted in inline_lists by the object that holds them.
std::string linked_resources(TolPdfDocument& doc, const std::string& resources, const std::vector<ResourceLink>& links,
                             const std::map<int, int>& number_of, std::map<int, std::string>& stripped, int owner,
                             bool page, InlineLists& inline_lists) {
  std::string out = resources.empty() ? std::string("<< >>") : resources;
  std::optional<std::optional<std::pair<int, KeyPath>>> holder;  // found on first use
  for (const auto& [kind, key] : {std::pair{ResourceKind::kXObject, "/XObject"},
                                  std::pair{ResourceKind::kPattern, "/Pattern"},
                                  std::pair{ResourceKind::kExtGState, "/ExtGState"},
                                  std::pair{ResourceKind::kProperties, "/Properties"}}) {
    if (std::none_of(links.begin(), links.end(), [kind = kind](const ResourceLink& l) { return l.kind == kind; })) continue;
    DictEntries entries = TolExtract::parse_dict_entries(TolExtract::dict_after_key(doc, out, key));
    for (const ResourceLink& link : links) {
      if (link.kind != kind) continue;
      const auto source = entries.find(link.source);
      const std::string value = source == entries.end() ? std::string() : source->second;
      const auto copy = number_of.find(link.child);
      switch (kind) {
        case ResourceKind::kXObject:
        case ResourceKind::kPattern:
          if (copy != number_of.end()) entries[link.name] = reference(copy->second);
          break;
        case ResourceKind::kExtGState: {
          if (copy == number_of.end()) break;
          DictEntries state = TolExtract::parse_dict_entries(value_dict(doc, value));
          DictEntries mask = TolExtract::parse_dict_entries(value_dict(doc, state["SMask"]));
          mask["G"] = reference(copy->second);
          state["SMask"] = dict_text(mask);
          entries[link.name] = dict_text(state);
          break;
        }
        case ResourceKind::kProperties: {
          const std::string dict = value_dict(doc, value);
          if (dict.empty()) break;
          entries[link.name] = WithoutReplacementText(dict);
          if (const int id = reference_of(value)) {
            stripped[id] = entries[link.name];
          } else {
            if (!holder) holder = properties_holder(doc, owner, page);
            if (*holder) inline_lists[(*holder)->first][(*holder)->second].insert(link.source);
          }
          break;
        }
      }
    }
    TolExtract::remove_dict_key(out, key);
    insert_entry(out, key, dict_text(entries));
  }
  return out;
}

// --- Tagged structure ------------------------------------------------------------------

// Marked content that lost glyphs, by page object: (stream object, 0 for the
// page's content; MCID).
using MarkedLosses = std::map<int, std::set<std::pair<int, int>>>;

// Calls fn for each kid of a /K value text: an MCID (number), a reference, or
// an inline dictionary.
void for_each_kid(std::string_view text, const std::function<void(int)>& mcid, const std::function<void(int)>& ref,
                  const std::function<void(const std::string&)>& dict) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t pos = 0;
  std::vector<double> numbers;  // pending numbers: "N G" before an R
  const auto flush = [&] {
    for (const double n : numbers)
      if (n >= 0 && n <= 1e9) mcid(static_cast<int>(n));
    numbers.clear();
  };
  while (true) {
    pos = TolExtract::skip_content_space(bytes, pos);
    if (pos >= bytes.size()) break;
    if (bytes[pos] == '[' || bytes[pos] == ']') {
      ++pos;
      continue;
    }
    TolExtract::ContentOperand token;
    const std::size_t before = pos;
    if (TolExtract::next_content_token(bytes, pos, token)) {
      if (token.kind == TolExtract::ContentOperand::kNumber) {
        numbers.push_back(token.number);
        continue;
      }
      flush();
      if (token.kind == TolExtract::ContentOperand::kDictionary) dict(token.raw);
      continue;
    }
    if (pos == before && bytes[pos] == 'R' && numbers.size() >= 2) {
      const double n = numbers[numbers.size() - 2];
      numbers.resize(numbers.size() - 2);
      flush();
      if (n >= 1 && n <= INT_MAX) ref(static_cast<int>(n));
    } else {
      flush();
    }
    pos = pos == before ? pos + 1 : pos;
  }
  flush();
}

// The structure elements whose marked content lost glyphs, and their
// ancestors, without their replacement text, into stripped.
void strip_structure_elements(TolPdfDocument& doc, const MarkedLosses& losses, std::map<int, std::string>& stripped) {
  const TolPdfObject catalog = doc.read_obj(doc.root_id());
  const int tree = TolPdfDocument::parse_ref_id_after_key(catalog.dict, "/StructTreeRoot");
  if (tree < 1) return;
  std::unordered_map<int, int> parent;  // element -> its parent element (0: the root)
  std::unordered_map<int, int> page_of;
  std::unordered_set<int> marked;
  std::vector<int> pending;
  const auto lost = [&](int page, int stream, int mcid) {
    const auto it = losses.find(page);
    return it != losses.end() && it->second.count({stream, mcid}) != 0;
  };
  const auto mark = [&](int element) {
    for (int e = element; e > 0 && marked.insert(e).second;) {
      const auto up = parent.find(e);
      e = up == parent.end() ? 0 : up->second;
    }
  };
  const auto visit_kids = [&](int element, const std::string& dict, int page) {
    const DictEntries entries = TolExtract::parse_dict_entries(dict);
    const auto k = entries.find("K");
    if (k == entries.end()) return;
    const auto marked_content = [&](const std::string& mcr) {
      const int stm = TolPdfDocument::parse_ref_id_after_key(mcr, "/Stm");
      const int pg = TolPdfDocument::parse_ref_id_after_key(mcr, "/Pg");
      const int id = TolExtract::parse_int_after_key(mcr, "/MCID", -1);
      if (id >= 0 && element > 0 && lost(pg > 0 ? pg : page, stm > 0 ? stm : 0, id)) mark(element);
    };
    for_each_kid(
        k->second, [&](int mcid) { if (element > 0 && lost(page, 0, mcid)) mark(element); },
        [&](int id) {
          if (parent.count(id) != 0 || id == tree) return;
          const TolPdfObject kid = doc.read_obj(id);
          const std::string type = TolExtract::name_after_key(kid.dict, "/Type");
          if (type == "MCR") {
            marked_content(kid.dict);
          } else if (type != "OBJR" && !kid.has_stream && !kid.dict.empty()) {
            parent.emplace(id, element);
            page_of.emplace(id, page);
            pending.push_back(id);
          }
        },
        marked_content);
  };
  visit_kids(0, doc.read_obj(tree).dict, 0);
  while (!pending.empty()) {
    const int element = pending.back();
    pending.pop_back();
    const TolPdfObject obj = doc.read_obj(element);
    const int pg = TolPdfDocument::parse_ref_id_after_key(obj.dict, "/Pg");
    visit_kids(element, obj.dict, pg > 0 ? pg : page_of[element]);
  }
  for (const int element : marked) {
    const TolPdfObject obj = doc.read_obj(element);
    if (HasReplacementText(obj.dict)) stripped[element] = WithoutReplacementText(obj.dict);
  }
}

// --- Earlier data ---------------------------------------------------------------------

// Streams that hold page content: content streams (a dictionary of filter
// entries alone), forms, transparency groups and tiling patterns.
bool is_content_stream(const std::string& dict) {
  const DictEntries entries = TolExtract::parse_dict_entries(dict);
  if (const auto it = entries.find("Subtype"); it != entries.end()) return it->second == "/Form";
  if (const auto it = entries.find("PatternType"); it != entries.end()) return it->second == "1";
  for (const auto& [key, value] : entries)
    if (key != "Length" && key != "Filter" && key != "DecodeParms" && key != "DL") return false;
  return true;
}

using Definitions = std::vector<std::pair<int, std::uint64_t>>;

// The object streams of the input (any revision) that hold one of numbers:
// their offsets, and in members every object they hold.
std::set<std::uint64_t> object_streams_holding(TolPdfDocument& doc, const Definitions& definitions,
                                               const std::map<int, std::string>& numbers, std::set<int>& members) {
  std::set<std::uint64_t> found;
  for (const auto& [number, offset] : definitions) {
    const TolPdfObject obj = doc.read_obj_from_offset(number, offset);
    if (!obj.has_stream || TolExtract::name_after_key(obj.dict, "/Type") != "ObjStm") continue;
    std::vector<std::uint8_t> data;
    if (!TolExtract::decode_stream_whole(obj.stream, obj.dict, &doc, data)) continue;
    const int first = TolExtract::parse_int_after_key(obj.dict, "/First", 0);
    if (first <= 0) continue;
    // The header: pairs of object number and offset, up to /First.
    const std::string_view header(reinterpret_cast<const char*>(data.data()),
                                  std::min<std::size_t>(data.size(), static_cast<std::size_t>(first)));
    std::vector<int> held;
    bool number_next = true;
    std::size_t pos = 0;
    while (pos < header.size()) {
      pos = TolExtract::skip_white_space(header, pos);
      const std::size_t start = pos;
      while (pos < header.size() && header[pos] >= '0' && header[pos] <= '9') ++pos;
      if (pos == start || pos - start > 9) break;
      if (number_next) held.push_back(std::stoi(std::string(header.substr(start, pos - start))));
      number_next = !number_next;
    }
    if (std::none_of(held.begin(), held.end(), [&](int n) { return numbers.count(n) != 0; })) continue;
    found.insert(offset);
    members.insert(held.begin(), held.end());
  }
  return found;
}

// Overwrites the insides of the replacement-text strings of the dictionary
// text dict, which begins at at in out, with blanks.
void blank_replacement_text(std::vector<std::uint8_t>& out, std::size_t at, std::string_view dict) {
  ForEachReplacementText(dict, [&](std::size_t start, std::size_t end, const TolExtract::ContentOperand& value) {
    if (value.kind != TolExtract::ContentOperand::kString) return;
    while (end > start && dict[end - 1] != ')' && dict[end - 1] != '>') --end;
    if (end <= start + 2) return;
    std::memset(out.data() + at + start + 1, ' ', end - start - 2);
  });
}

// Where obj's dictionary text lies in the input when obj was read at offset:
// just after its header. npos when it is not there as read.
std::size_t dict_position(TolPdfDocument& doc, const TolPdfObject& obj, std::uint64_t offset) {
  constexpr std::size_t kHeaderBytes = 256;
  const std::string_view input = doc.bytes();
  if (obj.dict.empty() || offset >= input.size()) return npos;
  const std::string_view text = input.substr(static_cast<std::size_t>(offset));
  const std::size_t open = text.substr(0, kHeaderBytes).find("<<");
  if (open == npos || text.size() - open < obj.dict.size() || text.substr(open, obj.dict.size()) != obj.dict)
    return npos;
  return static_cast<std::size_t>(offset) + open;
}

// Overwrites the data of every content stream of the input, of any revision,
// that the output's newest revision does not draw, with blanks, and the
// replacement text of every copy of the stripped objects and of the property
// lists written inline in the holders of inline_lists (but in a stream that
// is still drawn); offsets stay.
void blank_earlier_data(TolPdfDocument& doc, std::vector<std::uint8_t>& out, const Definitions& definitions,
                        const std::unordered_set<int>& reached, const std::map<int, std::string>& stripped,
                        const InlineLists& inline_lists, const std::set<std::uint64_t>& emptied_streams) {
  const auto* input = reinterpret_cast<const std::uint8_t*>(doc.bytes().data());
  const std::size_t input_size = doc.bytes().size();
  for (const auto& [number, offset] : definitions) {
    const TolPdfObject obj = doc.read_obj_from_offset(number, offset);
    if (emptied_streams.count(offset) != 0 && obj.has_stream) {
      const std::uint8_t* data = obj.stream.data();
      if (data >= input && data + obj.stream.size() <= input + input_size)
        std::memset(out.data() + (data - input), ' ', obj.stream.size());
      continue;
    }
    // Drawn now: this copy is the one the reader reads, and the output reaches it.
    const bool drawn = reached.count(number) != 0 && obj.has_stream &&
                       doc.read_obj(number).stream.data() == obj.stream.data();
    if (const auto lists = inline_lists.find(number); lists != inline_lists.end() && !drawn) {
      const std::size_t at = dict_position(doc, obj, offset);
      if (at != npos) {
        const std::string_view dict(doc.bytes().data() + at, obj.dict.size());
        for (const auto& [path, list_names] : lists->second) {
          const auto& names = list_names;
          const auto span = dict_span_at(dict, path);
          if (!span) continue;
          const std::string_view properties = dict.substr(span->first, span->second - span->first);
          for_each_inline_dict(properties, [&](const std::string& name, std::size_t start, std::size_t end) {
            if (names.count(name))
              blank_replacement_text(out, at + span->first + start, properties.substr(start, end - start));
          });
        }
      }
    }
    if (stripped.count(number) != 0 && !obj.has_stream) {
      // The entries' string values become blanks between their delimiters.
      if (const std::size_t at = dict_position(doc, obj, offset); at != npos)
        blank_replacement_text(out, at, obj.dict);
      continue;
    }
    if (!obj.has_stream || obj.stream.empty()) continue;
    const std::uint8_t* data = obj.stream.data();
    if (data < input || data + obj.stream.size() > input + input_size) continue;
    if (drawn) continue;
    if (!is_content_stream(obj.dict)) continue;
    std::memset(out.data() + (data - input), ' ', obj.stream.size());
  }
}

}  // namespace

std::vector<std::uint8_t> WriteRedactionUpdate(TolPdfDocument& doc, const std::vector<RedactedPage>& pages,
                                               std::string* error) {
  if (doc.is_encrypted() || doc.bytes().empty() || pages.empty()) return {};

  std::int64_t next = doc.first_unused_object_number();
  // The update's /Size, one past its last number, must fit in 31 bits.
  const auto take_number = [&]() -> std::optional<int> {
    if (next >= INT_MAX) return std::nullopt;
    return static_cast<int>(next++);
  };
  std::map<int, std::string> changed;
  std::map<int, std::string> added;
  // Reference-bearing text of every object of the update.
  std::unordered_map<int, std::string> update_texts;
  std::map<int, std::string> stripped;  // property lists and structure elements, without replacement text
  InlineLists inline_lists;
  MarkedLosses losses;

  bool page_object_met = false;
  for (const RedactedPage& page : pages) {
    if (page.page_index < 0 || static_cast<std::size_t>(page.page_index) >= doc.page_object_ids().size()) continue;
    const TolPdfObject page_obj = doc.read_obj(doc.page_object_id(static_cast<std::size_t>(page.page_index)));
    if (page_obj.id < 1 || page_obj.dict.empty()) continue;
    page_object_met = true;
    if (page.streams.empty() || changed.count(page_obj.id) != 0) continue;

    // One content stream for each entry of /Contents; entries that come out
    // the same share one.
    const RewrittenStream& own = page.streams[0];
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // [start, end) of own.content
    if (own.part_ends.size() > 1) {
      std::size_t start = 0;
      for (const std::size_t end : own.part_ends) {
        const std::size_t clamped = std::clamp(end, start, own.content.size());
        parts.emplace_back(start, clamped);
        start = clamped;
      }
    } else {
      parts.emplace_back(0, own.content.size());
    }
    std::vector<int> part_numbers;
    std::map<std::string_view, int> number_of_part;
    const std::string_view own_text(reinterpret_cast<const char*>(own.content.data()), own.content.size());
    for (const auto& [start, end] : parts) {
      const std::string_view text = own_text.substr(start, end - start);
      auto it = number_of_part.find(text);
      if (it == number_of_part.end()) {
        const std::optional<int> number = take_number();
        if (!number) return {};
        it = number_of_part.emplace(text, *number).first;
        const std::span<const std::uint8_t> data(own.content.data() + start, end - start);
        added[*number] = stream_object(*number, 0, "<< /Length " + std::to_string(data.size()) + " >>", data);
        update_texts[*number];
      }
      part_numbers.push_back(it->second);
    }
    // The copies the page draws, numbered after its content in the order
    // they are reached.
    std::map<int, int> number_of;
    std::vector<int> order;
    std::vector<int> walk{0};
    while (!walk.empty()) {
      const int k = walk.back();
      walk.pop_back();
      const RewrittenStream& s = page.streams[static_cast<std::size_t>(k)];
      for (auto it = s.links.rbegin(); it != s.links.rend(); ++it) {
        const int child = it->child;
        if (child < 1 || static_cast<std::size_t>(child) >= page.streams.size() || number_of.count(child) != 0)
          continue;
        const TolPdfObject original = doc.read_obj(page.streams[static_cast<std::size_t>(child)].object);
        if (original.id < 1 || !original.has_stream || original.dict.empty()) continue;
        const std::optional<int> number = take_number();
        if (!number) return {};
        number_of[child] = *number;
        order.push_back(child);
        walk.push_back(child);
      }
    }

    const std::string page_resources = TolExtract::page_resources_text(doc, page.page_index);
    const auto resources_of = [&](int owner) {
      if (owner < 1) return page_resources;
      return TolExtract::dict_after_key(doc, TolExtract::xobject_dict_text(doc.read_obj(owner)), "/Resources");
    };

    std::string contents;
    if (part_numbers.size() == 1) {
      contents = reference(part_numbers[0]);
    } else {
      contents = "[";
      for (std::size_t k = 0; k < part_numbers.size(); ++k) contents += (k > 0 ? " " : "") + reference(part_numbers[k]);
      contents += "]";
    }
    std::string dict = TolExtract::set_contents_reference(page_obj.dict, contents);
    if (!page.streams[0].links.empty()) {
      TolExtract::remove_dict_key(dict, "/Resources");
      insert_entry(dict, "/Resources", linked_resources(doc, page_resources, page.streams[0].links, number_of, stripped,
                                                        page_obj.id, true, inline_lists));
    }
    const int generation = usable_generation(page_obj.gen);
    changed[page_obj.id] =
        std::to_string(page_obj.id) + " " + std::to_string(generation) + " obj\n" + dict + "\nendobj\n";
    update_texts[page_obj.id] = dict;

    for (const int k : order) {
      const RewrittenStream& s = page.streams[static_cast<std::size_t>(k)];
      const int number = number_of.at(k);
      std::string copy_dict = doc.read_obj(s.object).dict;
      for (const char* key : {"/Length", "/Filter", "/DecodeParms", "/DL"}) TolExtract::remove_dict_key(copy_dict, key);
      if (!s.links.empty()) {
        const std::string own = TolExtract::dict_after_key(doc, copy_dict, "/Resources");
        const std::string base = own.empty() ? resources_of(s.resources_owner) : own;
        TolExtract::remove_dict_key(copy_dict, "/Resources");
        const int owner = own.empty() ? s.resources_owner : s.object;
        insert_entry(copy_dict, "/Resources",
                     linked_resources(doc, base, s.links, number_of, stripped, owner < 1 ? page_obj.id : owner,
                                      owner < 1, inline_lists));
      }
      insert_entry(copy_dict, "/Length", std::to_string(s.content.size()));
      added[number] = stream_object(number, 0, copy_dict, s.content);
      update_texts[number] = copy_dict;
    }
    for (const auto& loss : page.marked_losses) losses[page_obj.id].insert(loss);
  }
  if (changed.empty()) {
    // Pages read through fallback streams, or whose dictionaries do not read.
    if (!page_object_met && error != nullptr) *error = TolExtract::kNoDrawablePageError;
    return {};
  }

  if (!losses.empty()) strip_structure_elements(doc, losses, stripped);
  // Objects that hold property lists inline, written again without the
  // lists' replacement text as lists of their own are; a page the update
  // rewrites has its lists stripped already, and a form's copy has.
  for (const auto& [holder, paths] : inline_lists) {
    if (changed.count(holder) != 0 || added.count(holder) != 0) continue;
    const TolPdfObject obj = doc.read_obj(holder);
    if (obj.has_stream || obj.dict.empty()) continue;
    const auto already = stripped.find(holder);
    stripped[holder] = without_inline_replacement_text(already != stripped.end() ? already->second : obj.dict, paths);
  }
  for (const auto& [number, text] : stripped) {
    if (changed.count(number) != 0 || added.count(number) != 0) continue;
    const TolPdfObject obj = doc.read_obj(number);
    if (obj.id < 1 || obj.has_stream || obj.dict.empty()) continue;
    changed[number] = std::to_string(number) + " " + std::to_string(usable_generation(obj.gen)) + " obj\n" + text +
                      "\nendobj\n";
    update_texts[number] = text;
  }

  const Definitions definitions = doc.object_definitions();
  // An object stream holding a stripped object cannot be blanked in place
  // while it holds objects in use: every object it holds is written again
  // in the update, and its data is then blanked whole.
  std::set<std::uint64_t> emptied_streams;
  if (!stripped.empty() || !inline_lists.empty()) {
    std::map<int, std::string> holders = stripped;
    for (const auto& entry : inline_lists) holders.emplace(entry.first, std::string());
    std::set<int> members;
    emptied_streams = object_streams_holding(doc, definitions, holders, members);
    for (const int number : members) {
      if (changed.count(number) != 0 || added.count(number) != 0) continue;
      const TolPdfObject obj = doc.read_obj(number);
      const std::string text = obj.body.empty() ? obj.dict : obj.body;
      if (obj.id < 1 || obj.has_stream || text.empty()) continue;
      changed[number] = std::to_string(number) + " " + std::to_string(usable_generation(obj.gen)) + " obj\n" + text +
                        "\nendobj\n";
      update_texts[number] = text;
    }
  }

  std::vector<std::uint8_t> out = doc.save_incremental_update(changed, added, error);
  if (out.empty()) return out;

  // The trailer the update ends with: its /Root and /Info are where every
  // object of the new revision hangs from.
  const std::string_view written(reinterpret_cast<const char*>(out.data()), out.size());
  const std::size_t trailer = written.rfind("trailer");
  const std::string_view trailer_text = trailer == npos ? std::string_view() : written.substr(trailer);
  // What the new revision still draws, from the reader's own view: the
  // trailer's catalog and information, and every page the reader reads,
  // those its page tree does not reach included.
  blank_earlier_data(doc, out, definitions, doc.objects_reached(trailer_text, update_texts), stripped, inline_lists,
                     emptied_streams);
  return out;
}

}  // namespace tolvane
