// Cross-reference data: classic tables, cross-reference streams, hybrid files,
// /Prev chains, and the rebuild by scanning for object headers.

#include <algorithm>
#include <set>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// Reads a big-endian field of width bytes; stops early at the end of data.
std::uint64_t read_field(const std::vector<std::uint8_t>& data, std::size_t& pos, int width) {
  std::uint64_t value = 0;
  for (int k = 0; k < width && pos < data.size(); ++k) value = (value << 8) | data[pos++];
  return value;
}

// The offset after a key of a trailer dictionary, -1 when none (64 bits,
// never wrapped).
// The offset after key: -1 when the key is absent, INT64_MAX (past any file)
// when its value is no offset that fits.
std::int64_t offset_after_key(std::string_view dict, std::string_view key) {
  const std::size_t at = find_key(dict, key);
  if (at == npos) return -1;
  const std::int64_t offset = tv_parse_offset(dict.substr(skip_space_and_comments(dict, at + key.size())));
  return offset < 0 ? INT64_MAX : offset;
}

bool is_xref_stream_dict(std::string_view dict) {
  return name_after_key(dict, "/Type") == "XRef" || dict.find("/Type/XRef") != npos ||
         dict.find("/Type /XRef") != npos;
}

// A trailer's /Size, 64 bits; 0 when absent or unusable.
std::int64_t size_entry(std::string_view dict) {
  const std::size_t at = find_key(dict, "/Size");
  if (at == npos) return 0;
  return std::max<std::int64_t>(0, tv_parse_offset(dict.substr(skip_space_and_comments(dict, at + 5))));
}

// An encryption dictionary (ISO 32000-1, 7.6.1): the standard security
// handler's, or a public-key handler's with its recipients.
bool is_encryption_dict(std::string_view dict) {
  const std::string filter = name_after_key(dict, "/Filter");
  if (filter == "Standard") return find_key(dict, "/O") != npos || find_key(dict, "/U") != npos;
  return !filter.empty() && find_key(dict, "/Recipients") != npos;
}

// Where "%PDF-" begins, when it is within the first KiB: readers count the
// offsets of a file with bytes before its header from there.
std::uint64_t find_header_offset(std::string_view text) {
  const std::size_t at = text.substr(0, 1024).find("%PDF-");
  return at == npos ? 0 : at;
}

// True when pos lies inside one of the ranges (start -> end).
bool covered(const std::map<std::uint64_t, std::uint64_t>& ranges, std::uint64_t pos) {
  auto it = ranges.upper_bound(pos);
  if (it == ranges.begin()) return false;
  --it;
  return pos < it->second;
}

}  // namespace

std::vector<int> TolPdfDocument::parse_int_array_after_key(std::string_view text, std::string_view key) {
  std::vector<int> out;
  const std::size_t at = find_key(text, key);
  if (at == npos) return out;
  std::size_t pos = skip_space_and_comments(text, at + key.size());
  if (pos >= text.size() || text[pos] != '[') return out;
  ++pos;
  while (true) {
    pos = skip_space_and_comments(text, pos);
    if (pos >= text.size() || text[pos] == ']') break;
    std::size_t end = 0;
    const std::int64_t value = tv_strtol(text.substr(pos), &end, 10);
    if (end > 0) {
      out.push_back(static_cast<int>(static_cast<std::uint32_t>(value)));
      pos += end;
    } else {
      ++pos;
    }
  }
  return out;
}

void TolPdfDocument::record_offset(int number, std::uint64_t offset) {
  if (number <= 0) return;
  // Tables list their entries in ascending order: the hint makes each
  // insertion cost one step.
  const auto at = xref_map.lower_bound(number);
  if (at != xref_map.end() && at->first == number) return;
  std::lock_guard lock(objstm_lock);
  if (objstm_index.count(number)) return;
  xref_map.emplace_hint(at, number, offset);
}

void TolPdfDocument::record_free(int number) {
  if (number > 0 && !xref_map.count(number)) listed_free_.insert(number);
}

void TolPdfDocument::record_member(int number, int stream_id, int index) {
  if (number <= 0 || xref_map.count(number)) return;
  std::lock_guard lock(objstm_lock);
  objstm_index.emplace(number, std::make_pair(stream_id, index));
}

void TolPdfDocument::parse_xref() {
  xref_map.clear();
  listed_free_.clear();
  {
    std::lock_guard lock(objstm_lock);
    objstm_index.clear();
  }
  root = 0;
  xref_rebuilt_ = false;
  offset_base_ = 0;
  newest_section_ = -1;
  numbers_in_sections_ = 0;
  const std::size_t input = static_cast<std::size_t>(size);
  object_walk_budget_ = limits::kObjectWalkFloorBytes +
                        (input > SIZE_MAX / 8 ? SIZE_MAX / 2 : input * limits::kObjectWalkBytesPerInputByte);
  const auto forget_reads = [this] { forget_objects_read(); };
  forget_reads();
  if (size == 0) return;

  const std::string_view text = bytes();
  header_offset_ = find_header_offset(text);
  // The section the last "startxref" names. When its value is unusable, no
  // earlier one is taken: it would name an older revision. The map then comes
  // from the header scan, which keeps the newest copy of every object.
  // Offsets count from the first byte, or, for a file with bytes before its
  // header, from the header when the first byte gives nothing.
  std::int64_t start = -1;
  if (const std::size_t p = text.rfind("startxref"); p != npos) start = tv_parse_offset(text.substr(p + 9));
  if (start >= 0) {
    newest_section_ = start;
    bool chain_complete = read_xref_chain(static_cast<std::uint64_t>(start), 0);
    if (xref_map.empty() && objstm_index.empty() && header_offset_ > 0) {
      root = 0;
      encrypted = false;
      forget_reads();
      offset_base_ = header_offset_;
      chain_complete = read_xref_chain(static_cast<std::uint64_t>(start), offset_base_);
      if (xref_map.empty() && objstm_index.empty()) {
        root = 0;
        offset_base_ = 0;
      }
    }
    // A /Prev or /XRefStm that leads to no section loses the entries of the
    // older revisions: the whole map comes from the header scan instead.
    if (!chain_complete) {
      xref_map.clear();
      listed_free_.clear();
      objstm_index.clear();
      root = 0;
      encrypted = false;
      newest_section_ = -1;
    }
  }
  forget_reads();
  if (xref_map.empty() && size >= 5) rebuild_from_headers();
  // A rebuilt map holds positions in the file; an update written to it counts
  // its offsets from the header, as readers of such files do.
  if (xref_rebuilt_) offset_base_ = header_offset_;
}

// Objects read while the map was incomplete may be the wrong revisions.
void TolPdfDocument::forget_objects_read() {
  forget_cached_objects(true);
  std::lock_guard lock(objstm_lock);
  object_streams.clear();
  failed_object_streams_.clear();
}

void TolPdfDocument::rebuild_lying_tables() {
  xref_map.clear();
  listed_free_.clear();
  {
    std::lock_guard lock(objstm_lock);
    objstm_index.clear();
  }
  root = 0;
  newest_section_ = -1;
  forget_objects_read();
  if (size >= 5) rebuild_from_headers();
  offset_base_ = header_offset_;
}

// Sections are read depth-first: a section, then its /XRefStm chain, then its
// /Prev chain, each offset once. A work list keeps deep chains off the stack.
// Each section scans only bytes that no other section has scanned, so that
// many sections over the same bytes cost no more than one.
bool TolPdfDocument::read_xref_chain(std::uint64_t start, std::uint64_t base) {
  bool complete = true;
  std::set<std::uint64_t> visited;
  std::map<std::uint64_t, std::uint64_t> scanned;  // start -> end of the bytes sections have scanned
  std::vector<std::int64_t> pending{static_cast<std::int64_t>(start)};
  // Each offset is read once, so a chain as long as the file allows reads
  // whole and a chain that comes back to a section ends there.
  while (!pending.empty()) {
    const std::int64_t written = pending.back();
    pending.pop_back();
    if (written < 0) continue;  // no such entry
    const std::uint64_t offset = static_cast<std::uint64_t>(written) + base;
    if (static_cast<std::uint64_t>(written) > UINT64_MAX - base || offset >= size) {
      complete = false;
      continue;
    }
    if (!visited.insert(offset).second || covered(scanned, offset)) continue;
    const auto next_range = scanned.upper_bound(offset);
    const std::size_t limit = next_range == scanned.end() ? static_cast<std::size_t>(size)
                                                          : static_cast<std::size_t>(next_range->first);
    std::size_t scanned_end = static_cast<std::size_t>(offset);
    bool usable = false;
    const std::vector<std::int64_t> next = parse_xref_section(offset, base, limit, scanned_end, usable);
    if (!usable) complete = false;
    if (scanned_end > offset) scanned.emplace(offset, scanned_end);
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return complete;
}

std::vector<std::int64_t> TolPdfDocument::parse_xref_section(std::uint64_t offset, std::uint64_t base,
                                                             std::size_t limit, std::size_t& scanned_end,
                                                             bool& usable) {
  const std::string_view text = bytes().substr(0, limit);
  const std::size_t j = skip_white_space(text, static_cast<std::size_t>(offset));
  const bool classic = text.substr(j, 4) == "xref" &&
                       (j + 4 == bytes().size() || is_white_space(static_cast<unsigned char>(bytes()[j + 4])));
  std::string trailer;
  if (classic) {
    std::size_t pos = j + 4;
    bool trailer_found = true;
    while (true) {
      pos = skip_white_space(text, pos);
      if (pos >= text.size()) {
        trailer_found = false;
        break;
      }
      if (text.substr(pos, 7) == "trailer") {
        pos += 7;
        break;
      }
      std::size_t end = 0;
      const std::int64_t first = tv_strtol(text.substr(pos), &end, 10);
      if (end == 0) break;
      std::size_t count_at = skip_white_space(text, pos + end);
      std::size_t count_end = 0;
      const std::int64_t count =
          count_at < text.size() ? tv_strtol(text.substr(count_at), &count_end, 10) : 0;
      if (count_end == 0 || count < 0) break;
      pos = count_at + count_end;
      bool table_ended = false;
      for (std::int64_t i = 0; i < count; ++i) {
        if (pos >= text.size()) {
          table_ended = true;
          break;
        }
        pos = skip_white_space(text, pos);
        std::size_t line_end = pos;
        while (line_end < text.size() && !is_line_break(text[line_end])) ++line_end;
        const std::string_view line = text.substr(pos, line_end - pos);
        std::uint64_t entry_offset = 0;
        int generation = 0;
        char type = 'f';
        const bool parsed = tv_parse_xref_line(line, entry_offset, generation, type);
        if (parsed && type == 'f') record_free(static_cast<int>(static_cast<std::uint32_t>(first + i)));
        if (parsed && type == 'n') {
          // The offset must be a number that fits, never one that wrapped.
          const std::int64_t checked = tv_parse_offset(line);
          if (checked >= 0 && static_cast<std::uint64_t>(checked) <= UINT64_MAX - base)
            record_offset(static_cast<int>(static_cast<std::uint32_t>(first + i)),
                          static_cast<std::uint64_t>(checked) + base);
        }
        pos = line_end;
        while (pos < text.size() && is_line_break(text[pos])) ++pos;
      }
      if (table_ended) {
        trailer_found = false;
        break;
      }
    }
    pos = std::min(pos, text.size());
    scanned_end = pos;
    if (trailer_found) {
      std::size_t close = 0;
      const std::size_t open = text.find("<<", pos);
      if (extract_dict_at(text, open, trailer, &close)) scanned_end = close;
      else scanned_end = text.size();
    }
    if (trailer.empty()) return {};
    if (find_key(trailer, "/Encrypt") != npos) encrypted = true;
  } else {
    ParsedObject found = parse_object_at(0, offset, limit);
    scanned_end = std::max<std::size_t>(found.end, static_cast<std::size_t>(offset) + 1);
    const TolPdfObject& obj = found.obj;
    if (!obj.has_stream || obj.dict.empty()) return {};
    if (find_key(obj.dict, "/Encrypt") != npos) encrypted = true;
    if (!is_xref_stream_dict(obj.dict)) return {};
    read_xref_stream_entries(obj, base);
    // A cross-reference stream is an object whose own entry may be free.
    if (found.header) note_numbers_in_use(obj.id);
    trailer = obj.dict;
  }

  // Common trailer work. Object numbers below /Size may have been used.
  usable = true;
  note_numbers_in_use(size_entry(trailer) - 1);
  if (root < 1) {
    const int r = parse_ref_id_after_key(trailer, "/Root");
    if (r > 0) root = r;
  }
  return {offset_after_key(trailer, "/XRefStm"), offset_after_key(trailer, "/Prev")};
}

void TolPdfDocument::read_xref_stream_entries(const TolPdfObject& obj, std::uint64_t base) {
  // Decode parameters are not resolved here: the map they would come from is
  // still being built.
  const std::vector<std::uint8_t> data = decode_stream_or_raw(obj.stream, obj.dict, nullptr);
  const std::vector<int> w = parse_int_array_after_key(obj.dict, "/W");
  if (w.size() < 3 || data.empty()) return;
  // Every entry must consume at least one byte, or the entry counts of /Size
  // and /Index would be walked without reading anything.
  const std::int64_t entry_width =
      std::int64_t{std::max(w[0], 0)} + std::max(w[1], 0) + std::max(w[2], 0);
  if (entry_width <= 0) return;

  std::vector<int> index = parse_int_array_after_key(obj.dict, "/Index");
  if (index.empty()) {
    const int s = parse_int_after_key(obj.dict, "/Size", -1);
    if (s > 0) index = {0, s};
  }
  std::size_t pos = 0;
  for (std::size_t k = 0; k + 1 < index.size(); k += 2) {
    const std::int64_t start = index[k];
    const std::int64_t count = index[k + 1];
    for (std::int64_t i = 0; i < count && pos < data.size(); ++i) {
      const std::uint64_t type = w[0] > 0 ? read_field(data, pos, w[0]) : 1;
      const std::uint64_t field2 = w[1] > 0 ? read_field(data, pos, w[1]) : 0;
      const std::uint64_t field3 = w[2] > 0 ? read_field(data, pos, w[2]) : 0;
      const int number = static_cast<int>(static_cast<std::uint32_t>(start + i));
      if (number <= 0) continue;
      if (type == 1) {
        if (field2 <= UINT64_MAX - base) record_offset(number, field2 + base);
      } else if (type == 2 && field2 <= 2147483647u && field3 <= 2147483647u) {
        record_member(number, static_cast<int>(field2), static_cast<int>(field3));
      }
    }
  }
}

// --- Rebuild by scanning for object headers -----------------------------------------

struct TolPdfDocument::HeaderScan {
  std::map<int, std::uint64_t> offsets;                // the last header of each number
  std::vector<std::pair<int, std::uint64_t>> all;      // every header: (number, offset), in file order
  std::vector<std::pair<std::uint64_t, int>> streams;  // object streams: (offset, number), in file order
  std::string xref_stream_dict;                        // the last cross-reference stream's dictionary
  std::uint64_t xref_stream_at = 0;
  // Object numbers the cross-reference streams found have used: their own
  // and those below their /Size.
  std::int64_t xref_stream_numbers = 0;
  // An encryption dictionary, or a cross-reference stream naming /Encrypt.
  bool encryption = false;
};

namespace {

// Objects read by the header scan on this thread do not follow an indirect
// /Length: the map it would be read from is what the scan is building.
thread_local const TolPdfDocument* g_scanning = nullptr;

}  // namespace

bool TolPdfDocument::scanning_headers() const { return g_scanning == this; }

// Every object header of the file in file order, the later copy of a number
// winning (an update appends its objects after the ones it replaces). Each
// object is passed over whole, its stream data included, so that headers
// inside stream data are not taken for objects.
TolPdfDocument::HeaderScan TolPdfDocument::scan_object_headers() {
  HeaderScan scan;
  const std::string_view text = bytes();
  const TolPdfDocument* outer = g_scanning;
  g_scanning = this;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t kw = text.find("obj", pos);
    if (kw == npos) break;
    const std::size_t header = object_header_start(text, kw);
    if (header == npos) {
      pos = kw + 3;
      continue;
    }
    int number = 0;
    int generation = 0;
    tv_parse_obj_header(text.substr(header, kw + 3 - header), number, generation);
    const ParsedObject found = parse_object_at(number, header, text.size());
    scan.offsets.insert_or_assign(number, header);
    scan.all.emplace_back(number, header);
    const std::string& dict = found.obj.dict;
    if (found.obj.has_stream && !dict.empty()) {
      if (name_after_key(dict, "/Type") == "ObjStm") scan.streams.emplace_back(header, number);
      if (is_xref_stream_dict(dict)) {
        scan.xref_stream_dict = dict;
        scan.xref_stream_at = header;
        scan.xref_stream_numbers = std::max({scan.xref_stream_numbers, std::int64_t{number}, size_entry(dict) - 1});
        if (find_key(dict, "/Encrypt") != npos) scan.encryption = true;
      }
    } else if (!dict.empty() && is_encryption_dict(dict)) {
      scan.encryption = true;
    }
    pos = std::max(found.end, kw + 3);
  }
  g_scanning = outer;
  return scan;
}

std::vector<std::pair<int, std::uint64_t>> TolPdfDocument::object_definitions() {
  return scan_object_headers().all;
}

const std::map<int, std::uint64_t>& TolPdfDocument::scanned_offsets() {
  std::call_once(scan_once_, [this] {
    if (xref_rebuilt_) return;  // the map is the scan
    HeaderScan scan = scan_object_headers();
    scanned_offsets_ = std::move(scan.offsets);
    scan_saw_encryption_ = scan.encryption;
    note_numbers_in_use(scan.xref_stream_numbers);
  });
  return scanned_offsets_;
}

// The map from the object headers; members of the object streams found are
// placed unless a later direct copy replaces them; the catalog and the
// /Encrypt entry come from the file's last trailer or cross-reference stream.
void TolPdfDocument::rebuild_from_headers() {
  xref_rebuilt_ = true;
  HeaderScan scan = scan_object_headers();
  xref_map = scan.offsets;
  for (const auto& [at, stream_id] : scan.streams) {
    if (xref_map.count(stream_id) == 0 || xref_map.at(stream_id) != at) continue;  // a later copy replaced it
    if (!load_object_stream(stream_id)) continue;
    std::lock_guard lock(objstm_lock);
    const auto record = object_streams.find(stream_id);
    if (record == object_streams.end()) continue;
    for (std::size_t k = 0; k < record->second.members.size(); ++k) {
      const int member = record->second.members[k].first;
      const auto direct = xref_map.find(member);
      if (direct != xref_map.end() && direct->second > at) continue;
      if (direct != xref_map.end()) xref_map.erase(direct);
      objstm_index.insert_or_assign(member, std::make_pair(stream_id, static_cast<int>(k)));
    }
  }
  // Reads made while the map was built may miss members placed since.
  forget_cached_objects(false);

  // The last trailer dictionary of the file, or the last cross-reference
  // stream's when that comes later. Every trailer counts for encryption (a
  // linearized file names /Encrypt in its first-page trailer) and for the
  // object numbers used. Each trailer's dictionary is looked for only up to
  // the next "trailer", so the file is read once.
  const std::string_view text = bytes();
  std::string trailer;
  std::uint64_t trailer_at = 0;
  note_numbers_in_use(scan.xref_stream_numbers);
  if (scan.encryption) encrypted = true;
  for (std::size_t p = text.find("trailer"); p != npos;) {
    const std::size_t next = text.find("trailer", p + 7);
    const std::string_view window = text.substr(0, next == npos ? text.size() : next);
    std::string dict;
    if (extract_dict_at(window, skip_white_space(window, p + 7), dict)) {
      if (find_key(dict, "/Encrypt") != npos) encrypted = true;
      note_numbers_in_use(size_entry(dict) - 1);
      trailer = std::move(dict);
      trailer_at = p;
    }
    p = next;
  }
  if (!scan.xref_stream_dict.empty() && (trailer.empty() || scan.xref_stream_at > trailer_at))
    trailer = scan.xref_stream_dict;
  rebuilt_trailer_ = trailer;
  if (!trailer.empty()) {
    const int r = parse_ref_id_after_key(trailer, "/Root");
    if (r > 0) root = r;
  }
}

void TolPdfDocument::note_numbers_in_use(std::int64_t highest) {
  numbers_in_sections_ = std::max(numbers_in_sections_, highest);
}

int TolPdfDocument::find_catalog() {
  // Position of each object in the file: its own offset, or its object
  // stream's (members of one stream in their order).
  std::vector<std::pair<std::pair<std::uint64_t, int>, int>> objects;
  for (const auto& [number, offset] : xref_map) objects.push_back({{offset, 0}, number});
  {
    std::lock_guard lock(objstm_lock);
    for (const auto& [number, where] : objstm_index) {
      const auto stream = xref_map.find(where.first);
      if (stream != xref_map.end()) objects.push_back({{stream->second, where.second + 1}, number});
    }
  }
  std::sort(objects.begin(), objects.end());
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    const TolPdfObject obj = read_obj(it->second);
    if (obj.has_stream || name_after_key(obj.dict, "/Type") != "Catalog") continue;
    if (parse_ref_id_after_key(obj.dict, "/Pages") > 0) return it->second;
  }
  return -1;
}

namespace {

// True when "N G obj" with N = number begins within 128 bytes of offset.
bool header_at(std::string_view text, std::uint64_t offset, int number) {
  if (offset >= text.size()) return false;
  const auto off = static_cast<std::size_t>(offset);
  const std::size_t kw = text.substr(off, 128 + 3).find("obj");
  int n = 0;
  int g = 0;
  return kw != npos && tv_parse_obj_header(text.substr(off, kw + 3), n, g) && n == number;
}

}  // namespace

bool TolPdfDocument::xref_offsets_valid() {
  std::call_once(offsets_checked_once_, [this] {
    if (xref_rebuilt_) return;
    const std::string_view text = bytes();
    offsets_valid_ = std::all_of(xref_map.begin(), xref_map.end(),
                                 [&](const auto& entry) { return header_at(text, entry.second, entry.first); });
  });
  return offsets_valid_;
}

std::map<int, std::uint64_t> TolPdfDocument::object_offsets() {
  if (xref_offsets_valid()) return xref_map;
  const std::string_view text = bytes();
  std::map<int, std::uint64_t> out;
  for (const auto& [number, offset] : xref_map) {
    if (header_at(text, offset, number)) {
      out.emplace(number, offset);
      continue;
    }
    const auto& scanned = scanned_offsets();
    const auto it = scanned.find(number);
    if (it != scanned.end()) out.emplace(number, it->second);
  }
  // What read_unlisted finds.
  const auto& scanned = scanned_offsets();
  std::lock_guard lock(objstm_lock);
  for (const int number : listed_free_) {
    const auto it = scanned.find(number);
    if (it != scanned.end() && !xref_map.count(number) && !objstm_index.count(number)) out.emplace(number, it->second);
  }
  return out;
}

}  // namespace TolExtract
