// Incremental updates: new and rewritten objects appended to the input bytes,
// followed by a classic cross-reference section and a trailer that chains to
// the input's last section with /Prev (ISO 32000-1, 7.5.6). The input bytes
// are never changed; every call starts again from the file as it was opened.

#include "document/incremental_writer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "document/file_replace.h"
#include "document/pdf_document.h"
#include "document/scanners.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool ends_with_line_break(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// Position past the "R" of an indirect reference "N G R" at pos, or npos.
std::size_t reference_end(std::string_view text, std::size_t pos) {
  int number = 0;
  int generation = 0;
  if (pos >= text.size() || !tv_parse_obj_ref(text.substr(pos), number, generation)) return npos;
  return text.find('R', pos) + 1;
}

// The span of the value after the key at key_pos: [start, end). A value that
// does not close stops at the dictionary's last ">>".
std::pair<std::size_t, std::size_t> own_value_span(std::string_view dict, std::size_t key_pos, std::string_view key) {
  const std::size_t start = skip_white_space(dict, key_pos + key.size());
  if (start >= dict.size() || dict.substr(start, 2) == ">>") return {start, start};
  std::size_t end = pdf_value_end(dict, start);
  const std::size_t close = dict.rfind(">>");
  if (close != npos && start < close) end = std::min(end, close);
  return {start, end};
}

// An object that is a dictionary (not a stream, not another value).
bool is_dictionary_object(const TolPdfObject& object) {
  if (object.has_stream || object.dict.empty()) return false;
  const std::size_t first = skip_white_space(object.body, 0);
  return object.body.compare(first, 2, "<<") == 0;
}

// Generations outside 0..65535 cannot be written in a 20-byte entry; such an
// object is written as generation 0, header and entry alike.
int usable_generation(int generation) { return generation >= 0 && generation <= 65535 ? generation : 0; }

// One object of an update: its text, or the text up to "stream" and an end of
// line, the stream data, and the text that closes the object.
struct UpdateObject {
  int number = 0;
  int generation = 0;
  std::string head;
  std::span<const std::uint8_t> data;
  std::string tail;
  TolSharedBytes kept;  // the storage of data, when the object owns it

  std::size_t size() const { return head.size() + data.size() + tail.size(); }
};

struct XrefRecord {
  int number = 0;
  int generation = 0;
  std::uint64_t offset = 0;
};

struct TrailerFields {
  std::int64_t size = 0;
  int root = 0;
  int root_generation = 0;
  std::int64_t prev = 0;
  std::string extra;  // " /Key value" entries
  // Offsets in the file count from here: where "%PDF-" begins when bytes come
  // before it and the input counts from there.
  std::uint64_t base = 0;
  // The input's cross-reference data had to be repaired: the section lists
  // every object, the input's own at the places where their headers are
  // (kept), and the trailer has no /Prev to the broken data.
  bool complete = false;
  std::vector<XrefRecord> kept;
};

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The end of line that closes stream data before "endstream".
std::string end_of_line_after(std::span<const std::uint8_t> data) {
  if (!data.empty() && (data.back() == '\n' || data.back() == '\r')) return {};
  return "\n";
}

std::string stream_tail(std::span<const std::uint8_t> data) { return end_of_line_after(data) + "endstream\nendobj\n"; }

void append_entry(std::vector<std::uint8_t>& out, std::uint64_t offset, int generation, char type) {
  char line[40];
  std::snprintf(line, sizeof line, "%010llu %05d %c \n", static_cast<unsigned long long>(offset), generation, type);
  append(out, line);
}

// The head of the free list, then runs of consecutive numbers: the update's
// objects, and the input's own where the update does not replace them.
void append_complete_section(std::vector<std::uint8_t>& out, const std::vector<XrefRecord>& update,
                             const TrailerFields& trailer) {
  std::map<int, const XrefRecord*> rows;
  for (const XrefRecord& record : trailer.kept) rows[record.number] = &record;
  for (const XrefRecord& record : update) rows[record.number] = &record;
  append(out, "0 1\n");
  append_entry(out, 0, 65535, 'f');
  for (auto first = rows.begin(); first != rows.end();) {
    auto last = std::next(first);
    std::size_t count = 1;
    while (last != rows.end() && static_cast<std::int64_t>(last->first) ==
                                     static_cast<std::int64_t>(std::prev(last)->first) + 1) {
      ++last;
      ++count;
    }
    append(out, std::to_string(first->first) + " " + std::to_string(count) + "\n");
    for (; first != last; ++first) append_entry(out, first->second->offset, first->second->generation, 'n');
  }
}

// Input bytes, the objects in the given order, the cross-reference section and
// the trailer. The buffer is sized once from what will be written.
std::vector<std::uint8_t> assemble_update(std::string_view input, const std::vector<UpdateObject>& objects,
                                          const TrailerFields& trailer) {
  std::size_t payload = 0;
  for (const UpdateObject& object : objects) payload += object.size();
  // Per record: a 20-byte entry and at most one run header of two numbers.
  const std::size_t section = 5 + 24 + 20 + (objects.size() + trailer.kept.size()) * (20 + 24);
  const std::size_t trailer_bytes = 160 + trailer.extra.size();

  std::vector<std::uint8_t> out;
  out.reserve(input.size() + 1 + payload + section + trailer_bytes);
  append(out, input);
  if (!ends_with_line_break(input)) out.push_back('\n');

  std::vector<XrefRecord> records;
  records.reserve(objects.size() + trailer.kept.size());
  for (const UpdateObject& object : objects) {
    records.push_back({object.number, object.generation, out.size() - trailer.base});
    append(out, object.head);
    out.insert(out.end(), object.data.begin(), object.data.end());
    append(out, object.tail);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const XrefRecord& a, const XrefRecord& b) { return a.number < b.number; });

  const std::uint64_t xref_offset = out.size() - trailer.base;
  append(out, "xref\n");
  if (trailer.complete) {
    append_complete_section(out, records, trailer);
    append(out, "trailer\n<< /Size " + std::to_string(trailer.size) + " /Root " + std::to_string(trailer.root) + " " +
                    std::to_string(trailer.root_generation) + " R" + trailer.extra + " >>\nstartxref\n" +
                    std::to_string(xref_offset) + "\n%%EOF\n");
    return out;
  }
  for (std::size_t first = 0; first < records.size();) {
    std::size_t last = first + 1;
    while (last < records.size() &&
           static_cast<std::int64_t>(records[last].number) == static_cast<std::int64_t>(records[last - 1].number) + 1)
      ++last;
    append(out, std::to_string(records[first].number) + " " + std::to_string(last - first) + "\n");
    for (std::size_t k = first; k < last; ++k) {
      char line[40];
      std::snprintf(line, sizeof line, "%010llu %05d n \n", static_cast<unsigned long long>(records[k].offset),
                    records[k].generation);
      append(out, line);
    }
    first = last;
  }
  append(out, "trailer\n<< /Size " + std::to_string(trailer.size) + " /Root " + std::to_string(trailer.root) + " " +
                  std::to_string(trailer.root_generation) + " R /Prev " + std::to_string(trailer.prev) + trailer.extra +
                  " >>\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF\n");
  return out;
}

// The input's last trailer dictionary (at prev, counted from base: a classic
// section's trailer, or a cross-reference stream's dictionary), or empty text.
struct PreviousTrailer {
  std::int64_t offset = -1;
  bool xref_stream = false;  // the section at offset is not a classic table
  std::string dict;
};

PreviousTrailer previous_trailer(std::string_view input, std::int64_t prev, std::uint64_t base) {
  PreviousTrailer trailer;
  trailer.offset = prev;
  if (prev < 0 || static_cast<std::uint64_t>(prev) >= input.size() - std::min<std::uint64_t>(base, input.size()))
    return trailer;
  const std::size_t start = skip_white_space(input, static_cast<std::size_t>(prev + base));
  const bool classic = input.substr(start, 4) == "xref";
  trailer.xref_stream = !classic;
  std::size_t open = npos;
  if (classic) {
    const std::size_t keyword = input.find("trailer", start);
    if (keyword != npos) open = input.find("<<", keyword);
  } else {
    open = input.find("<<", start);
  }
  if (open == npos || !extract_dict_at(input, open, trailer.dict)) trailer.dict.clear();
  return trailer;
}

// Entries of the previous trailer that an update keeps: /ID, /Info when it
// names a dictionary, and /XRefStm when asked for and the last section is a
// cross-reference stream.
std::string kept_trailer_entries(TolPdfDocument& doc, const PreviousTrailer& previous, bool with_xref_stream) {
  const std::string& dict = previous.dict;
  std::string entries;
  if (const std::size_t key = find_dict_entry(dict, "/ID"); key != npos) {
    const auto [value, end] = own_value_span(dict, key, "/ID");
    if (value < dict.size() && dict[value] == '[' && end > value && dict[end - 1] == ']')
      entries += " /ID " + dict.substr(value, end - value);
  }
  if (const std::size_t key = find_dict_entry(dict, "/Info"); key != npos) {
    const std::size_t value = skip_white_space(dict, key + 5);
    const std::size_t end = reference_end(dict, value);
    int number = 0;
    int generation = 0;
    if (end != npos && tv_parse_obj_ref(std::string_view(dict).substr(value), number, generation) &&
        is_dictionary_object(doc.read_obj(number)))
      entries += " /Info " + dict.substr(value, end - value);
  }
  if (with_xref_stream && previous.xref_stream) entries += " /XRefStm " + std::to_string(previous.offset);
  return entries;
}

// An update's /Size never falls below the previous one: the numbers below it
// keep their entries in the earlier sections (ISO 32000-1, 7.5.6).
std::int64_t update_size(const PreviousTrailer& previous, std::int64_t first_unused) {
  std::int64_t size = first_unused;
  if (const std::size_t key = find_dict_entry(previous.dict, "/Size"); key != npos) {
    const std::string_view dict = previous.dict;
    const std::size_t value = skip_white_space(dict, key + 5);
    std::size_t used = 0;
    const std::int64_t old = value < dict.size() ? tv_strtol(dict.substr(value), &used) : 0;
    if (used > 0 && old > size && old <= INT_MAX) size = old;
  }
  return size;
}

// A call refused: nothing is written, and error says why.
std::vector<std::uint8_t> refuse(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return {};
}

// The common start of every writer: the input can take an update. Fills the
// trailer's /Root and /Prev, and whether the section must be complete; says
// why not otherwise.
bool prepare_trailer(TolPdfDocument& doc, TrailerFields& trailer, std::string* error) {
  // An update would have to be encrypted with the document's key, which is
  // never known here: writing one would corrupt the file.
  const auto fail = [&](const char* why) {
    refuse(error, why);
    return false;
  };
  if (doc.bytes().empty()) return fail("the document is empty");
  if (doc.is_encrypted()) return fail(kEncryptedUpdateRefusal);
  const int root = doc.catalog_id();
  if (root < 1) return fail("the document has no catalog");
  trailer.base = doc.offset_base();
  trailer.complete = doc.xref_rebuilt() || !doc.xref_offsets_valid();
  // The update chains to the section read as the newest revision.
  trailer.prev = doc.newest_section();
  if (trailer.prev < 0 && !trailer.complete) return fail("the document has no cross-reference section to chain to");
  // A /Root that names nothing the reader reads (pages found without it)
  // cannot be written: the new revision would have no catalog.
  const TolPdfObject catalog = doc.read_obj(root);
  if (catalog.empty()) return fail("the document has no catalog");
  trailer.root = root;
  trailer.root_generation = catalog.id == root ? usable_generation(catalog.gen) : 0;
  return true;
}

// Generation of the header "N G obj" at offset, 0 when none parses there.
int generation_at(std::string_view text, std::uint64_t offset) {
  if (offset >= text.size()) return 0;
  const std::string_view head = text.substr(static_cast<std::size_t>(offset), 128 + 3);
  const std::size_t kw = head.find("obj");
  int number = 0;
  int generation = 0;
  if (kw == npos || !tv_parse_obj_header(head.substr(0, kw + 3), number, generation)) return 0;
  return usable_generation(generation);
}

// The object as the document reads it, written whole into the update: its
// text, or a stream's dictionary with the /Length of its raw data, and that
// data. None when the document does not read it.
std::optional<UpdateObject> copied_object(TolPdfDocument& doc, int number) {
  const TolPdfObject copy = doc.read_obj(number);
  if (copy.empty()) return std::nullopt;
  const int generation = usable_generation(copy.gen);
  std::string head = std::to_string(number) + " " + std::to_string(generation) + " obj\n";
  if (!copy.has_stream) {
    head += copy.body + "\nendobj\n";
    return UpdateObject{number, generation, std::move(head), {}, {}, {}};
  }
  std::string dict = copy.dict.empty() ? std::string("<< >>") : copy.dict;
  remove_dict_key(dict, "/Length");
  if (const std::size_t close = dict.rfind(">>"); close != npos)
    dict.insert(close, " /Length " + std::to_string(copy.stream.size()) + " ");
  head += dict + "\nstream\n";
  return UpdateObject{number, generation, std::move(head), copy.stream.span(), stream_tail(copy.stream.span()),
                      copy.stream};
}

// The rest of a complete section, for an input whose cross-reference data had
// to be repaired: the input's objects at the offsets where their headers are,
// and the objects a classic table cannot place there (members of object
// streams, objects before the header of a file whose offsets count from it,
// and objects read where no header parses) copied into the update. /Size
// covers every number, and the trailer keeps /ID and /Info of the trailer the
// repair found.
void complete_update(TolPdfDocument& doc, std::vector<UpdateObject>& objects, TrailerFields& trailer,
                     PreviousTrailer& previous, std::int64_t first_unused) {
  std::set<int> written;
  std::int64_t top = first_unused - 1;
  for (const UpdateObject& object : objects) written.insert(object.number);
  const std::string_view text = doc.bytes();
  const std::map<int, std::uint64_t> offsets = doc.object_offsets();
  std::vector<int> copies;
  for (const auto& [number, offset] : offsets) {
    if (written.count(number)) continue;
    if (offset < trailer.base) {
      copies.push_back(number);
      continue;
    }
    trailer.kept.push_back({number, generation_at(text, offset), offset - trailer.base});
    top = std::max<std::int64_t>(top, number);
  }
  for (const int number : doc.object_numbers())
    if (!written.count(number) && !offsets.count(number)) copies.push_back(number);
  for (const int number : copies) {
    std::optional<UpdateObject> copy = copied_object(doc, number);
    if (!copy) continue;
    objects.push_back(std::move(*copy));
    top = std::max<std::int64_t>(top, number);
  }
  trailer.size = top + 1;
  if (doc.xref_rebuilt()) {
    previous.dict = doc.rebuilt_trailer();
    previous.xref_stream = false;
  }
}

// The text of an object that may hold references: a stream's dictionary, or
// the whole text of any other object.
std::string_view reference_text(std::string_view text) {
  const std::size_t open = text.find("<<");
  std::string dict;
  std::size_t end = 0;
  if (open == npos || !extract_dict_at(text, open, dict, &end)) return text;
  return text.substr(skip_white_space(text, end), 6) == "stream" ? text.substr(0, end) : text;
}

// Objects that a newer table calls free while an older section places them,
// which the document reads all the same: an update that names one writes it
// again, so that no name of the new revision points at a freed number.
void carry_named_freed_objects(TolPdfDocument& doc, std::vector<UpdateObject>& objects) {
  std::set<int> written;
  for (const UpdateObject& object : objects) written.insert(object.number);
  std::vector<int> named;
  for (const UpdateObject& object : objects) {
    ForEachReference(reference_text(object.head), false, [&](std::size_t, std::size_t, int number) {
      if (doc.freed_by_newer_table(number) && written.insert(number).second) named.push_back(number);
    });
  }
  for (const int number : named)
    if (std::optional<UpdateObject> copy = copied_object(doc, number)) objects.push_back(std::move(*copy));
}

// What is wrong with the general writer's texts, or empty: each text must
// define the object its key names, and no number may be both rewritten and
// new; otherwise a cross-reference entry would point at another object or at
// nothing, or name one object twice.
std::string object_text_fault(const std::map<int, std::string>& changed, const std::map<int, std::string>& added) {
  for (const auto* texts : {&changed, &added}) {
    for (const auto& [number, text] : *texts) {
      const std::string name = "object " + std::to_string(number);
      if (number < 1) return name + ": object numbers start at 1";
      if (text.empty()) return name + ": empty object text";
      int header = 0;
      int generation = 0;
      if (!tv_parse_obj_header(text, header, generation) || header != number)
        return name + ": the text does not begin with \"" + std::to_string(number) + " G obj\"";
    }
  }
  for (const auto& entry : changed) {
    if (added.count(entry.first) != 0) return "object " + std::to_string(entry.first) + " is both rewritten and new";
  }
  return {};
}

// A complete object text given by a caller; its generation is the one its
// header names.
UpdateObject object_from_text(int number, const std::string& text) {
  int header_number = 0;
  int generation = 0;
  if (!tv_parse_obj_header(text, header_number, generation)) generation = 0;
  UpdateObject object{number, usable_generation(generation), text, {}, {}, {}};
  if (!text.empty() && text.back() != '\n') object.tail = "\n";
  return object;
}

UpdateObject content_stream_object(int number, std::span<const std::uint8_t> data) {
  return {number, 0, std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n",
          data, stream_tail(data), {}};
}

std::string object_header(const TolPdfObject& object, int generation) {
  return std::to_string(object.id) + " " + std::to_string(generation) + " obj\n";
}

UpdateObject page_object(const TolPdfObject& page, int content_number) {
  const int generation = usable_generation(page.gen);
  std::string text = object_header(page, generation);
  text += set_contents_reference(page.dict, std::to_string(content_number) + " 0 R");
  if (!ends_with_line_break(text)) text += "\n";
  text += "endobj\n";
  return {page.id, generation, std::move(text), {}, {}, {}};
}

// An existing stream object with new, unfiltered data: /Length and /Filter
// give way to the new length; every other entry stays.
UpdateObject replaced_stream_object(const TolPdfObject& stream, std::span<const std::uint8_t> data) {
  const int generation = usable_generation(stream.gen);
  std::string dict = stream.dict;
  remove_dict_key(dict, "/Length");
  remove_dict_key(dict, "/Filter");
  if (const std::size_t close = dict.rfind(">>"); close != npos)
    dict.insert(close, " /Length " + std::to_string(data.size()) + " ");
  std::string head = object_header(stream, generation) + dict;
  if (!ends_with_line_break(head)) head += "\n";
  head += "stream\n";
  return {stream.id, generation, std::move(head), data, stream_tail(data), {}};
}

// Kids written inline (see inline_kids) are written with their holder: when
// the update writes either, it writes the holder with references to the kids
// and every kid it does not rewrite itself as the document reads it. A holder
// that is itself such a kid brings its own holder in, and so on up.
std::string add_inline_kids(TolPdfDocument& doc, std::vector<UpdateObject>& objects) {
  const std::map<int, std::vector<int>>& inline_kids = doc.inline_kids();
  if (inline_kids.empty()) return {};
  std::map<int, int> holder_of;
  for (const auto& [holder, kids] : inline_kids)
    for (const int kid : kids) holder_of.emplace(kid, holder);
  std::set<int> written;
  std::vector<int> pending;
  for (const UpdateObject& object : objects) {
    written.insert(object.number);
    pending.push_back(object.number);
  }
  std::set<int> holders_done;
  std::string fault;
  const auto bring_in = [&](int holder) {
    if (!holders_done.insert(holder).second) return;
    std::vector<int> members{holder};
    const std::vector<int>& kids = inline_kids.at(holder);
    members.insert(members.end(), kids.begin(), kids.end());
    for (const int member : members) {
      if (written.count(member)) continue;
      const TolPdfObject obj = doc.read_obj(member);
      if (obj.empty()) {
        fault = "object " + std::to_string(member) + ", which holds pages, cannot be read";
        return;
      }
      const int generation = usable_generation(obj.gen);
      const std::string& text = obj.body.empty() ? obj.dict : obj.body;
      objects.push_back({member, generation,
                         std::to_string(member) + " " + std::to_string(generation) + " obj\n" + text + "\nendobj\n",
                         {}, {}, {}});
      written.insert(member);
      pending.push_back(member);
    }
  };
  while (!pending.empty() && fault.empty()) {
    const int number = pending.back();
    pending.pop_back();
    if (inline_kids.count(number)) bring_in(number);
    if (const auto it = holder_of.find(number); it != holder_of.end()) bring_in(it->second);
  }
  return fault;
}

}  // namespace

// --- Text helpers -----------------------------------------------------------------

std::int64_t find_startxref_value(std::string_view text) {
  std::size_t at = text.rfind("startxref");
  while (at != npos) {
    // 64 bits, never wrapped: a value too large for that is unusable.
    const std::int64_t offset = tv_parse_offset(text.substr(at + 9));
    if (offset >= 0) return offset;
    if (at == 0) break;
    at = text.rfind("startxref", at - 1);
  }
  return -1;
}

void remove_dict_key(std::string& dict, std::string_view key) {
  const std::size_t at = find_dict_entry(dict, key);
  if (at == npos) return;
  const std::size_t end = own_value_span(dict, at, key).second;
  dict.erase(at, end - at);
}

std::string set_contents_reference(std::string_view dict, std::string_view reference) {
  constexpr std::string_view key = "/Contents";
  const std::size_t at = find_dict_entry(dict, key);
  if (at == npos) return insert_contents_entry(dict, reference);
  const auto [start, end] = own_value_span(dict, at, key);
  if (end == start) return insert_contents_entry(dict, reference);
  std::string out(dict.substr(0, start));
  // "/Contents[4 0 R]": a blank keeps the reference from joining the key.
  if (start == at + key.size()) out += ' ';
  out += reference;
  out += dict.substr(end);
  return out;
}

std::string insert_contents_entry(std::string_view dict, std::string_view reference) {
  const std::size_t close = dict.rfind(">>");
  std::string out(dict);
  if (close == npos) return out;
  out.insert(close, " /Contents " + std::string(reference) + " ");
  return out;
}

// --- Writers ------------------------------------------------------------------------

std::int64_t TolPdfDocument::first_unused_object_number() {
  // Objects that no table lists may still be in the file (an orphan, or the
  // entry of a cross-reference stream left out of its own table). The scan
  // comes first: it also notes the numbers of cross-reference streams.
  const auto& scanned = scanned_offsets();
  catalog_id();
  std::int64_t top = std::max<std::int64_t>({0, root, numbers_in_sections_, next_inline_number_ - 1});
  if (!xref_map.empty()) top = std::max<std::int64_t>(top, xref_map.rbegin()->first);
  {
    std::lock_guard lock(objstm_lock);
    if (!objstm_index.empty()) top = std::max<std::int64_t>(top, objstm_index.rbegin()->first);
  }
  for (const int id : page_ids) top = std::max<std::int64_t>(top, id);
  if (!scanned.empty()) top = std::max<std::int64_t>(top, scanned.rbegin()->first);
  return top + 1;
}

int TolPdfDocument::get_max_obj_id() {
  return static_cast<int>(std::min<std::int64_t>(first_unused_object_number() - 1, INT_MAX));
}

std::optional<int> TolPdfDocument::new_object_numbers(std::int64_t count, std::string* error) {
  const std::int64_t first = first_unused_object_number();
  // The update's /Size, one past its last number, must fit in 31 bits.
  if (count < 0 || first > INT_MAX - count) {
    refuse(error, "no object numbers are left for the update: the file uses numbers up to " +
                      std::to_string(first - 1) + ", and /Size cannot exceed 2147483647");
    return std::nullopt;
  }
  return static_cast<int>(first);
}

std::vector<std::uint8_t> TolPdfDocument::save_incremental_update(const std::map<int, std::string>& changed_objects,
                                                                  const std::map<int, std::string>& new_objects,
                                                                  std::string* error) {
  if (std::string fault = object_text_fault(changed_objects, new_objects); !fault.empty())
    return refuse(error, std::move(fault));
  TrailerFields trailer;
  if (!prepare_trailer(*this, trailer, error)) return {};

  std::vector<UpdateObject> objects;
  objects.reserve(changed_objects.size() + new_objects.size());
  for (const auto* texts : {&changed_objects, &new_objects})
    for (const auto& [number, text] : *texts) objects.push_back(object_from_text(number, text));
  if (objects.empty()) return {};
  if (std::string fault = add_inline_kids(*this, objects); !fault.empty()) return refuse(error, std::move(fault));
  std::int64_t top = first_unused_object_number() - 1;
  for (const UpdateObject& object : objects) top = std::max<std::int64_t>(top, object.number);
  if (top >= INT_MAX) return refuse(error, "the update's object numbers would need a /Size above 2147483647");

  PreviousTrailer previous = previous_trailer(bytes(), trailer.prev, trailer.base);
  trailer.size = update_size(previous, top + 1);
  if (trailer.complete)
    complete_update(*this, objects, trailer, previous, top + 1);
  else
    carry_named_freed_objects(*this, objects);
  trailer.extra = kept_trailer_entries(*this, previous, !trailer.complete);
  return assemble_update(bytes(), objects, trailer);
}

std::vector<std::uint8_t> TolPdfDocument::save_multiple_pages_content_incremental_to_bytes(
    const std::map<int, std::vector<std::uint8_t>>& page_contents,
    const std::map<int, std::vector<std::uint8_t>>& replaced_streams, std::string* error) {
  if (page_contents.empty() || page_ids.empty() || size == 0) return {};
  TrailerFields trailer;
  if (!prepare_trailer(*this, trailer, error)) return {};

  const std::optional<int> first = new_object_numbers(static_cast<std::int64_t>(page_contents.size()), error);
  if (!first) return {};
  std::int64_t next = *first;
  std::vector<UpdateObject> objects;
  std::map<int, int> rewritten_pages;  // page object number -> page index
  for (const auto& [index, content] : page_contents) {
    if (index < 0 || static_cast<std::size_t>(index) >= page_ids.size()) continue;
    const TolPdfObject page = read_obj(page_ids[static_cast<std::size_t>(index)]);
    if (page.id < 1 || page.dict.empty()) continue;
    // A page tree may list one page object twice; it can take only one content.
    if (const auto [at, added] = rewritten_pages.emplace(page.id, index); !added) {
      return refuse(error, "pages " + std::to_string(at->second) + " and " + std::to_string(index) +
                               " are the same page object " + std::to_string(page.id));
    }
    const int number = static_cast<int>(next++);
    objects.push_back(content_stream_object(number, content));
    objects.push_back(page_object(page, number));
  }
  for (const auto& [number, data] : replaced_streams) {
    if (const auto page = rewritten_pages.find(number); page != rewritten_pages.end()) {
      return refuse(error, "object " + std::to_string(number) + " is page " + std::to_string(page->second) +
                               ", rewritten by the same update, and cannot also be a replaced stream");
    }
    const TolPdfObject stream = read_obj(number);
    const std::string name = "object " + std::to_string(number);
    if (stream.empty()) return refuse(error, name + " does not exist");
    if (!stream.has_stream) return refuse(error, name + " is not a stream");
    if (stream.dict.empty()) return refuse(error, name + " has no stream dictionary");
    objects.push_back(replaced_stream_object(stream, data));
  }
  if (objects.empty()) return {};
  if (std::string fault = add_inline_kids(*this, objects); !fault.empty()) return refuse(error, std::move(fault));

  PreviousTrailer previous = previous_trailer(bytes(), trailer.prev, trailer.base);
  trailer.size = update_size(previous, next);
  if (trailer.complete)
    complete_update(*this, objects, trailer, previous, next);
  else
    carry_named_freed_objects(*this, objects);
  trailer.extra = kept_trailer_entries(*this, previous, false);
  return assemble_update(bytes(), objects, trailer);
}

bool TolPdfDocument::save_multiple_pages_content_incremental(
    const std::map<int, std::vector<std::uint8_t>>& page_contents, const std::string& output_path,
    const std::map<int, std::vector<std::uint8_t>>& replaced_streams, std::string* error) {
  if (output_path.empty()) {
    if (error != nullptr) *error = "empty path";
    return false;
  }
  const std::vector<std::uint8_t> out =
      save_multiple_pages_content_incremental_to_bytes(page_contents, replaced_streams, error);
  if (out.empty()) return false;
  // A new file renamed over the target: the input may be this very file, still
  // mapped by the document.
  return replace_file_contents(output_path, out, error) == FileReplaceResult::kOk;
}

bool TolPdfDocument::save_page_content_incremental(int page_index, const std::vector<std::uint8_t>& content,
                                                   const std::string& output_path) {
  if (output_path.empty() || size == 0) return false;
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= page_ids.size()) return false;
  const TolPdfObject page = read_obj(page_ids[static_cast<std::size_t>(page_index)]);
  if (page.id < 1 || page.dict.empty()) return false;
  return save_multiple_pages_content_incremental({{page_index, content}}, output_path, {});
}

int TolPdfDocument::catalog_id() {
  if (root >= 1) return root;
  const std::string_view text = bytes();
  int found = -1;
  const std::size_t trailer = text.rfind("trailer");
  if (trailer != std::string_view::npos) found = parse_ref_id_after_key(text.substr(trailer), "/Root");
  if (found < 1) found = parse_ref_id_after_key(text, "/Root");
  root = found;
  return root;
}

}  // namespace TolExtract
