// Reading one object as text: the object cache, the object at a byte offset
// and the rules that bound its stream data, and the helpers that follow an
// indirect reference to an array.

#include <algorithm>

#include "document/pdf_document.h"
#include "document/reentry_mark.h"
#include "document/safety_limits.h"
#include "document/scanners.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Objects whose indirect /Length the current thread is following. A read of
// a marked object does not follow its /Length again, which ends chains that
// come back to an object still being read.
struct LengthTag;
using LengthMark = ReentryMark<LengthTag, limits::kMaxIndirectLengthDepth>;

}  // namespace

bool TolPdfObject::empty() const {
  if (has_stream || !dict.empty()) return false;
  return std::all_of(body.begin(), body.end(), [](char c) { return is_white_space(static_cast<unsigned char>(c)); });
}

TolPdfObject TolPdfDocument::read_obj(int id) {
  {
    std::lock_guard lock(object_lock);
    const auto it = object_cache.find(id);
    if (it != object_cache.end()) return it->second;
  }
  TolPdfObject obj;
  obj.id = id;
  const auto at = xref_map.find(id);
  if (at != xref_map.end()) obj = read_obj_from_offset(id, at->second);
  if (obj.empty()) obj = read_obj_from_objstm(id);
  if (!obj.empty()) {
    std::lock_guard lock(object_lock);
    object_cache.insert_or_assign(id, obj);
  }
  return obj;
}

// End of the stream data that starts at start, by the /Length rules; npos
// when a zero length finds no "endstream". Data that no usable length bounds,
// or whose length is not followed by "endstream", ends at the next
// "endstream" (the end of the bytes when there is none), so a damaged file
// never makes each of its streams a copy of the rest of the file.
std::uint64_t TolPdfDocument::stream_data_end(int id, std::string_view dict, std::uint64_t start) {
  const std::string_view text = bytes();
  const auto next_endstream = [&]() -> std::uint64_t {
    if (start >= endstream_search_end_) return npos;
    const std::size_t at = text.substr(0, endstream_search_end_).find("endstream", start);
    return at == npos ? npos : at;
  };
  const auto unbounded = [&]() -> std::uint64_t {
    const std::uint64_t at = next_endstream();
    return at == npos ? size : at;
  };
  const std::size_t key = dict.size() < 7 ? npos : find_key(dict, "/Length");
  if (key == npos) return unbounded();
  const std::string_view value = dict.substr(skip_white_space(dict, key + 7));

  std::int64_t length = -1;
  int ref = 0;
  int generation = 0;
  if (tv_parse_obj_ref(value, ref, generation) && ref != id) {
    if (!LengthMark::may_enter(this, id)) return unbounded();
    TolPdfObject length_obj;
    {
      LengthMark mark(this, id);
      length_obj = read_obj(ref);
    }
    std::size_t end = 0;
    const std::int64_t v = tv_strtol(length_obj.body, &end, 10);
    if (end > 0) length = v;
  } else {
    std::size_t end = 0;
    length = tv_strtol(value, &end, 10);
    if (end == 0) return unbounded();
  }
  const std::int32_t l = static_cast<std::int32_t>(static_cast<std::uint32_t>(length));
  if (l < 0 || start + static_cast<std::uint64_t>(l) >= size) return unbounded();
  if (l == 0) return next_endstream();
  // A length that does not end where "endstream" begins is wrong (a common
  // fault of hand-edited files): the data then runs to the next "endstream".
  const std::uint64_t end = start + static_cast<std::uint64_t>(l);
  if (text.substr(skip_white_space(text, static_cast<std::size_t>(end)), 9) == "endstream") return end;
  const std::uint64_t at = next_endstream();
  return at == npos ? end : at;
}

// First "endobj" at or after pos, or npos; never scans past the last one.
std::size_t TolPdfDocument::find_endobj(std::size_t pos) const {
  if (pos >= endobj_search_end_) return npos;
  return bytes().substr(0, endobj_search_end_).find("endobj", pos);
}

TolPdfObject TolPdfDocument::read_obj_from_offset(int id, std::uint64_t offset) {
  TolPdfObject obj;
  obj.id = id;
  if (offset >= size || size - offset < 3 || offset > UINT64_MAX - 128) return obj;
  const std::string_view text = bytes();
  const auto off = static_cast<std::size_t>(offset);

  const std::size_t kw = text.substr(off, 128 + 3).find("obj");
  if (kw == npos) return obj;
  const std::size_t obj_kw = off + kw;
  int number = 0;
  int generation = 0;
  if (tv_parse_obj_header(text.substr(off, obj_kw + 3 - off), number, generation)) {
    obj.id = number;
    obj.gen = generation;
  }

  const std::size_t p = skip_white_space(text, obj_kw + 3);
  std::size_t e = find_endobj(p);
  if (e == npos) e = text.size();

  const std::size_t m = text.substr(0, std::min(text.size(), e + 6)).find("stream", p);
  if (m != npos) {
    obj.dict = extract_balanced_dict(text.substr(p, m - p));
    std::size_t start = m + 6;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
    const std::uint64_t end = stream_data_end(id, obj.dict, start);
    if (end != npos && end > start && end <= size) {
      obj.has_stream = true;
      obj.stream = TolSharedBytes(storage(), data + start, static_cast<std::size_t>(end - start));
      // The data is held once, in stream: the body keeps the text before it.
      obj.body.assign(text.substr(p, m + 6 - p));
      return obj;
    }
  }

  // An object with nothing between "obj" and "endobj" has an empty body, not
  // the rest of the file.
  if (p <= e && e < text.size())
    obj.body.assign(text.substr(p, e - p));
  else if (p < text.size())
    obj.body.assign(text.substr(p));
  if (obj.dict.empty()) obj.dict = extract_balanced_dict(obj.body);
  return obj;
}

bool array_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key, std::string& out) {
  const std::size_t at = find_key(text, key);
  if (at == npos) return false;
  const std::size_t pos = skip_white_space(text, at + key.size());
  if (pos >= text.size()) return false;
  if (text[pos] == '[') return extract_balanced_array(text, pos, out);
  int number = 0;
  int generation = 0;
  if (!tv_parse_obj_ref(text.substr(pos), number, generation)) return false;
  const TolPdfObject obj = doc.read_obj(number);
  const std::string& source = obj.body.empty() ? obj.dict : obj.body;
  return extract_balanced_array(source, source.find('['), out);
}

std::vector<int> TolPdfDocument::parse_ref_array_after_key(std::string_view text, std::string_view key) {
  std::vector<int> out;
  const std::size_t at = find_key(text, key);
  if (at == npos) return out;
  const std::size_t pos = skip_white_space(text, at + key.size());
  if (pos < text.size() && text[pos] == '[') {
    parse_ref_array(text.substr(pos), out);
    return out;
  }
  const int id = parse_ref_id_after_key(text, key);
  if (id <= 0) return out;
  const TolPdfObject obj = read_obj(id);
  if (!obj.body.empty()) parse_ref_array(obj.body, out);
  if (out.empty() && !obj.dict.empty()) parse_ref_array(obj.dict, out);
  if (out.empty()) out.push_back(id);
  return out;
}

}  // namespace TolExtract
