// Cross-reference data: classic tables, cross-reference streams, hybrid files,
// /Prev chains, and the rebuild by scanning for object headers.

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

}  // namespace

std::vector<int> TolPdfDocument::parse_int_array_after_key(std::string_view text, std::string_view key) {
  std::vector<int> out;
  const std::size_t at = find_key(text, key);
  if (at == npos) return out;
  std::size_t pos = skip_white_space(text, at + key.size());
  if (pos >= text.size() || text[pos] != '[') return out;
  ++pos;
  while (true) {
    pos = skip_white_space(text, pos);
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

void TolPdfDocument::build_objstm_index() {}

void TolPdfDocument::parse_xref() {
  xref_map.clear();
  {
    std::lock_guard lock(object_lock);
    object_cache.clear();
  }
  {
    std::lock_guard lock(objstm_lock);
    object_streams.clear();
    objstm_index.clear();
  }
  root = 0;
  if (size == 0) return;

  const std::string_view text = bytes();
  std::size_t p = text.rfind("startxref");
  while (p != npos) {
    const std::size_t value = skip_white_space(text, p + 9);
    std::size_t end = 0;
    const std::int64_t offset = value < text.size() ? tv_strtol(text.substr(value), &end, 10) : 0;
    if (end > 0 && offset >= 0) {
      read_xref_chain(static_cast<std::uint64_t>(offset));
      break;
    }
    if (p == 0) break;
    p = text.rfind("startxref", p - 1);
  }

  if (xref_map.empty() && size >= 5) scan_object_headers();
}

// Sections are read depth-first: a section, then its /XRefStm chain, then its
// /Prev chain, each offset once. A work list keeps deep chains off the stack.
void TolPdfDocument::read_xref_chain(std::uint64_t start) {
  std::set<std::uint64_t> visited;
  std::vector<std::uint64_t> pending{start};
  int sections = 0;
  while (!pending.empty() && sections < limits::kMaxXrefSections) {
    const std::uint64_t offset = pending.back();
    pending.pop_back();
    if (offset >= size || !visited.insert(offset).second) continue;
    ++sections;
    const std::vector<std::uint64_t> next = parse_xref_section(offset);
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
}

std::vector<std::uint64_t> TolPdfDocument::parse_xref_section(std::uint64_t offset) {
  const std::string_view text = bytes();
  const std::size_t j = skip_white_space(text, static_cast<std::size_t>(offset));
  const bool classic = text.substr(j, 4) == "xref" &&
                       (j + 4 == text.size() || is_white_space(static_cast<unsigned char>(text[j + 4])));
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
        std::uint64_t entry_offset = 0;
        int generation = 0;
        char type = 'f';
        if (tv_parse_xref_line(text.substr(pos, line_end - pos), entry_offset, generation, type) &&
            type == 'n') {
          const int number = static_cast<int>(static_cast<std::uint32_t>(first + i));
          if (number > 0) xref_map.emplace(number, entry_offset);
        }
        pos = line_end;
        while (pos < text.size() && is_line_break(text[pos])) ++pos;
      }
      if (table_ended) {
        trailer_found = false;
        break;
      }
    }
    if (trailer_found) trailer = extract_balanced_dict(text.substr(std::min(pos, text.size())));
    if (trailer.empty()) return {};
    if (find_key(trailer, "/Encrypt") != npos) encrypted = true;
  } else {
    const TolPdfObject obj = read_obj_from_offset(0, offset);
    if (!obj.has_stream || obj.dict.empty()) return {};
    if (find_key(obj.dict, "/Encrypt") != npos) encrypted = true;
    const bool is_xref = name_after_key(obj.dict, "/Type") == "XRef" ||
                         obj.dict.find("/Type/XRef") != npos || obj.dict.find("/Type /XRef") != npos;
    if (!is_xref) return {};
    read_xref_stream_entries(obj);
    trailer = obj.dict;
  }

  // Common trailer work.
  if (root < 1) {
    const int r = parse_ref_id_after_key(trailer, "/Root");
    if (r > 0) root = r;
  }
  std::vector<std::uint64_t> next;
  const int xrefstm = parse_int_after_key(trailer, "/XRefStm", -1);
  if (xrefstm >= 0) next.push_back(static_cast<std::uint64_t>(xrefstm));
  const int prev = parse_int_after_key(trailer, "/Prev", -1);
  if (prev >= 0) next.push_back(static_cast<std::uint64_t>(prev));
  return next;
}

void TolPdfDocument::read_xref_stream_entries(const TolPdfObject& obj) {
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
        xref_map.emplace(number, field2);
      } else if (type == 2 && field2 <= 2147483647u && field3 <= 2147483647u) {
        std::lock_guard lock(objstm_lock);
        objstm_index.emplace(number, std::make_pair(static_cast<int>(field2), static_cast<int>(field3)));
      }
    }
  }
}

// Rebuilds the map from "N G obj" headers that stand alone on their line; the
// first header of each number in file order wins.
void TolPdfDocument::scan_object_headers() {
  const std::string_view text = bytes();
  for (std::size_t i = text.find("obj", 1); i != npos && i + 4 <= text.size();
       i = text.find("obj", i + 1)) {
    const char before = text[i - 1];
    if (!(before == '\0' || before == '\t' || before == '\n' || before == '\f' || before == '\r' ||
          before == ' '))
      continue;
    // Walk back to the line start over the only bytes a header line can hold;
    // any other byte means the line does not parse, so the walk stays short.
    std::size_t line_start = i;
    bool possible = true;
    while (line_start > 0) {
      const char c = text[line_start - 1];
      if (is_line_break(c)) break;
      if (!(c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '+' || c == '-' ||
            (c >= '0' && c <= '9'))) {
        possible = false;
        break;
      }
      --line_start;
    }
    if (!possible) continue;
    int number = 0;
    int generation = 0;
    if (tv_parse_obj_header(text.substr(line_start, i + 3 - line_start), number, generation) && number > 0)
      xref_map.emplace(number, line_start);
  }
}

}  // namespace TolExtract
