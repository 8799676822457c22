// Reading one object as text: the object cache, the object at a byte offset
// and the rules that bound its text and its stream data, and the helpers that
// follow an indirect reference to an array.

#include <algorithm>
#include <cctype>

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

// Where the text that starts at from ends: at the first "endobj" or at the
// next object header, whichever comes first before limit. An object without
// "endobj" thus never takes in the objects after it.
struct Boundary {
  std::size_t at = npos;  // "endobj" or the header's first byte; npos: none
  bool endobj = false;
};

Boundary next_boundary(std::string_view text, std::size_t from, std::size_t limit) {
  const std::string_view window = text.substr(0, limit);
  for (std::size_t i = window.find("obj", from); i != npos; i = window.find("obj", i + 1)) {
    if (i >= from + 3 && window.substr(i - 3, 3) == "end") return {i - 3, true};
    const std::size_t header = object_header_start(text, i);
    if (header != npos && header >= from) return {header, false};
  }
  return {};
}

// What the token walk over an object's text finds: the "stream" keyword, or
// the boundary ("endobj" or the next "N G obj"), whichever comes first.
// Strings, names and comments are passed over as units, so a keyword inside
// them counts for nothing. tokenised is false when the walk cannot tell: a
// string that does not close, a hexadecimal string holding other bytes, or a
// walk longer than the bytes it was allowed.
struct BodyWalk {
  bool tokenised = false;
  std::size_t stream = npos;
  Boundary boundary;
  std::size_t walked = 0;
};

bool is_regular_byte(unsigned char c) {
  return c != '\0' && !is_white_space(c) && !is_name_delimiter(c) && c != '{' && c != '}' && c != '%';
}

bool all_digits(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

BodyWalk walk_body(std::string_view text, std::size_t from, std::size_t limit, std::size_t allowance) {
  BodyWalk walk;
  const std::string_view window = text.substr(0, std::min(limit, from + std::min(allowance, limit - from)));
  const bool cut = window.size() < limit;
  // The last two regular tokens, for "N G obj": where each starts, and
  // whether it is all digits.
  std::size_t number_at = npos;
  std::size_t generation_at = npos;
  const auto forget_tokens = [&] { number_at = generation_at = npos; };
  const auto untokenised = [&] {
    walk.walked = window.size() - from;
    return walk;
  };
  std::size_t i = from;
  while (i < window.size()) {
    const auto c = static_cast<unsigned char>(window[i]);
    if (c == '\0' || is_white_space(c)) {
      ++i;
    } else if (c == '%') {
      i = skip_comment(window, i);
    } else if (c == '(') {
      i = literal_string_end(window, i);
      if (i == npos) return untokenised();
      forget_tokens();
    } else if (c == '<' && window.substr(i, 2) == "<<") {
      i += 2;
      forget_tokens();
    } else if (c == '<') {
      const std::size_t close = window.find('>', i + 1);
      if (close == npos) return untokenised();
      for (std::size_t k = i + 1; k < close; ++k) {
        const auto d = static_cast<unsigned char>(window[k]);
        if (!std::isxdigit(d) && !is_pdf_hex_white_space(d)) return untokenised();
      }
      i = close + 1;
      forget_tokens();
    } else if (c == '/') {
      ++i;
      while (i < window.size() && is_regular_byte(static_cast<unsigned char>(window[i]))) ++i;
      forget_tokens();
    } else if (!is_regular_byte(c)) {
      ++i;  // ">", "[", "]", "{", "}" and a stray ")"
      forget_tokens();
    } else {
      const std::size_t start = i;
      while (i < window.size() && is_regular_byte(static_cast<unsigned char>(window[i]))) ++i;
      if (i == window.size() && cut) return untokenised();  // the token may go on
      const std::string_view token = window.substr(start, i - start);
      if (token == "stream") {
        walk.stream = start;
        break;
      }
      if (token == "endobj") {
        walk.boundary = {start, true};
        break;
      }
      if (token == "obj" && number_at != npos) {
        int number = 0;
        int generation = 0;
        if (tv_parse_obj_header(window.substr(number_at, i - number_at), number, generation)) {
          walk.boundary = {number_at, false};
          break;
        }
      }
      number_at = generation_at;
      generation_at = all_digits(token) ? start : npos;
      if (generation_at == npos) number_at = npos;
    }
  }
  if (i >= window.size() && cut) return untokenised();
  walk.tokenised = true;
  walk.walked = std::min(i, window.size()) - from;
  return walk;
}

// The first object header at or after from, before limit, or limit.
std::size_t next_header(std::string_view text, std::size_t from, std::size_t limit) {
  const std::string_view window = text.substr(0, limit);
  for (std::size_t i = window.find("obj", from); i != npos; i = window.find("obj", i + 1)) {
    const std::size_t header = object_header_start(text, i);
    if (header != npos && header >= from) return header;
  }
  return limit;
}

}  // namespace

bool TolPdfObject::empty() const {
  if (has_stream || !dict.empty()) return false;
  return std::all_of(body.begin(), body.end(), [](char c) { return is_white_space(static_cast<unsigned char>(c)); });
}

TolPdfObject TolPdfDocument::read_obj(int id) { return read_object(id, true); }

void TolPdfDocument::keep_object(const TolPdfObject& obj) {
  if (obj.empty()) return;
  auto kept = std::make_shared<const TolPdfObject>(obj);
  ObjectShard& shard = object_shard(obj.id);
  std::lock_guard lock(shard.lock);
  shard.objects.try_emplace(obj.id, std::move(kept));
}

void TolPdfDocument::keep_shared(int id, std::shared_ptr<const TolPdfObject> obj) {
  ObjectShard& shard = object_shard(id);
  std::lock_guard lock(shard.lock);
  shard.objects.insert_or_assign(id, std::move(obj));
}

void TolPdfDocument::forget_cached_objects(bool nodes) {
  for (ObjectShard& shard : object_shards_) {
    std::lock_guard lock(shard.lock);
    shard.objects.clear();
    shard.absent.clear();
    if (nodes) shard.nodes.clear();
  }
}

TolPdfObject TolPdfDocument::read_object(int id, bool keep) {
  ObjectShard& shard = object_shard(id);
  std::shared_ptr<const TolPdfObject> cached;
  {
    std::lock_guard lock(shard.lock);
    if (const auto it = shard.objects.find(id); it != shard.objects.end()) {
      cached = it->second;
    } else if (shard.absent.count(id)) {
      TolPdfObject none;
      none.id = id;
      return none;
    }
  }
  if (cached) return *cached;  // copied without the lock
  bool definitive = true;
  TolPdfObject obj = locate_object(id, definitive);
  if (!obj.empty()) {
    if (keep) keep_shared(id, std::make_shared<const TolPdfObject>(obj));
  } else if (definitive) {
    std::lock_guard lock(shard.lock);
    shard.absent.insert(id);
  }
  return obj;
}

TolPdfObject TolPdfDocument::locate_object(int id, bool& definitive) {
  TolPdfObject obj;
  obj.id = id;
  const auto at = xref_map.find(id);
  if (at != xref_map.end()) obj = read_at_verified_offset(id, at->second);
  if (obj.empty()) obj = read_member(id, definitive);
  if (obj.empty() && definitive && at == xref_map.end()) obj = read_unlisted(id);
  return obj;
}

// A table that points entries at other objects may also call free an object
// that the file holds (its numbering shifted): such an object is taken where
// the header scan finds it.
TolPdfObject TolPdfDocument::read_unlisted(int id) {
  TolPdfObject none;
  none.id = id;
  if (xref_rebuilt_ || scanning_headers() || !listed_free_.count(id) || xref_offsets_valid()) return none;
  const auto& scanned = scanned_offsets();
  const auto it = scanned.find(id);
  if (it == scanned.end()) return none;
  ParsedObject found = parse_object_at(id, it->second, static_cast<std::size_t>(size));
  return found.header && found.obj.id == id ? std::move(found.obj) : none;
}

// The object at the map's offset when "N G obj" there names it; otherwise at
// the offset where the header scan found it. An offset that leads to another
// object yields nothing.
TolPdfObject TolPdfDocument::read_at_verified_offset(int id, std::uint64_t offset) {
  ParsedObject found = parse_object_at(id, offset, static_cast<std::size_t>(size));
  if (found.header && found.obj.id == id) return std::move(found.obj);
  const auto& scanned = scanned_offsets();
  const auto it = scanned.find(id);
  if (it != scanned.end() && it->second != offset) {
    ParsedObject rescanned = parse_object_at(id, it->second, static_cast<std::size_t>(size));
    if (rescanned.header && rescanned.obj.id == id) return std::move(rescanned.obj);
  }
  // No header parses there at all: the bytes may still be the object.
  if (!found.header) return std::move(found.obj);
  TolPdfObject none;
  none.id = id;
  return none;
}

// End of the stream data that starts at start (ISO 32000-1, 7.3.8.1). A
// /Length after which "endstream" follows, or "endobj" when "endstream" is
// missing, ends the data. Otherwise the data runs to the next "endstream"
// within the object's own text, and without one to the object's end.
std::size_t TolPdfDocument::stream_data_end(int id, std::string_view dict, std::size_t start, std::size_t limit) {
  const std::string_view text = bytes();
  const auto searched = [&]() -> std::size_t {
    const std::size_t object_end = next_header(text, start, limit);
    const std::string_view own = text.substr(0, object_end);
    const std::size_t endstream = own.find("endstream", start);
    if (endstream != npos) return endstream;
    const std::size_t endobj = own.find("endobj", start);
    return endobj != npos ? endobj : object_end;
  };
  const std::size_t key = dict.size() < 7 ? npos : find_key(dict, "/Length");
  if (key == npos) return searched();
  const std::string_view value = dict.substr(skip_space_and_comments(dict, key + 7));

  std::int64_t length = -1;
  int ref = 0;
  int generation = 0;
  if (tv_parse_obj_ref(value, ref, generation) && ref != id) {
    if (!LengthMark::may_enter(this, id) || scanning_headers()) return searched();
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
    if (end == 0) return searched();
  }
  if (length < 0 || static_cast<std::uint64_t>(length) > size - start) return searched();
  const std::size_t end = start + static_cast<std::size_t>(length);
  const std::size_t after = skip_white_space(text, end);
  if (text.substr(after, 9) == "endstream" || text.substr(after, 6) == "endobj") return end;
  return searched();
}

void TolPdfDocument::spend_object_walk(std::size_t bytes) {
  std::size_t left = object_walk_budget_.load(std::memory_order_relaxed);
  while (!object_walk_budget_.compare_exchange_weak(left, left > bytes ? left - bytes : 0, std::memory_order_relaxed)) {
  }
}

TolPdfObject TolPdfDocument::read_obj_from_offset(int id, std::uint64_t offset) {
  return parse_object_at(id, offset, static_cast<std::size_t>(size)).obj;
}

TolPdfDocument::ParsedObject TolPdfDocument::parse_object_at(int id, std::uint64_t offset, std::size_t limit) {
  ParsedObject found;
  TolPdfObject& obj = found.obj;
  obj.id = id;
  limit = std::min(limit, static_cast<std::size_t>(size));
  if (offset >= limit || limit - offset < 3) return found;
  const std::string_view text = bytes();
  const auto off = static_cast<std::size_t>(offset);

  const std::size_t kw = text.substr(off, std::min<std::size_t>(128 + 3, limit - off)).find("obj");
  if (kw == npos) return found;
  const std::size_t obj_kw = off + kw;
  int number = 0;
  int generation = 0;
  if (tv_parse_obj_header(text.substr(off, obj_kw + 3 - off), number, generation)) {
    obj.id = number;
    obj.gen = generation;
    found.header = true;
  }

  const std::size_t p = skip_white_space(text.substr(0, limit), obj_kw + 3);
  // The "stream" keyword counts when it comes before the object's boundary.
  std::size_t e = limit;
  std::size_t m = npos;
  const BodyWalk walk = walk_body(text, p, limit, object_walk_budget_.load(std::memory_order_relaxed));
  spend_object_walk(walk.walked);
  if (walk.tokenised) {
    if (walk.boundary.at != npos) {
      e = walk.boundary.at;
      found.end = walk.boundary.endobj ? e + 6 : e;
    } else if (walk.stream != npos) {
      m = walk.stream;
    } else {
      found.end = limit;
    }
  }
  // Text that does not tokenise: plain searches. Both are made in windows
  // that double, so that neither runs far past the object: a stream object's
  // data is never searched for its end, and an object without a stream never
  // looks for one in later objects.
  for (std::size_t window = 4096; !walk.tokenised; window *= 2) {
    const std::size_t high = limit - p > window ? p + window : limit;
    std::size_t keyword = text.substr(0, high).find("stream", p);
    while (keyword != npos && keyword >= 3 && text.substr(keyword - 3, 3) == "end")
      keyword = text.substr(0, high).find("stream", keyword + 1);
    const Boundary boundary = next_boundary(text, p, keyword == npos ? high : keyword);
    if (boundary.at != npos) {
      e = boundary.at;
      found.end = boundary.endobj ? e + 6 : e;
      break;
    }
    if (keyword != npos) {
      m = keyword;
      break;
    }
    if (high == limit) {
      found.end = limit;
      break;
    }
  }

  if (m != npos) {
    obj.dict = extract_balanced_dict(text.substr(p, m - p));
    std::size_t start = m + 6;
    if (start < limit && text[start] == '\r') ++start;
    if (start < limit && text[start] == '\n') ++start;
    const std::size_t end = start < limit ? stream_data_end(id, obj.dict, start, limit) : start;
    if (end > start && end <= limit) {
      obj.has_stream = true;
      obj.stream = TolSharedBytes(storage(), data + start, end - start);
      // The data is held once, in stream: the body keeps the text before it.
      obj.body.assign(text.substr(p, m + 6 - p));
      const Boundary after = next_boundary(text, end, limit);
      found.end = after.at == npos ? limit : after.endobj ? after.at + 6 : after.at;
      return found;
    }
    // No data: the object is its text up to its boundary, which does not
    // come before the keyword.
    const Boundary boundary = next_boundary(text, m + 6, limit);
    e = boundary.at == npos ? limit : boundary.at;
    found.end = boundary.endobj ? e + 6 : e;
  }

  // An object with nothing between "obj" and "endobj" has an empty body, not
  // the rest of the file.
  if (p < e) obj.body.assign(text.substr(p, e - p));
  if (obj.dict.empty()) obj.dict = extract_balanced_dict(obj.body);
  return found;
}

bool array_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key, std::string& out) {
  const std::size_t at = find_key(text, key);
  if (at == npos) return false;
  return array_at(doc, text, skip_space_and_comments(text, at + key.size()), out);
}

bool array_at(TolPdfDocument& doc, std::string_view text, std::size_t pos, std::string& out) {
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
  const std::size_t pos = skip_space_and_comments(text, at + key.size());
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
