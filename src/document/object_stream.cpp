// Objects stored in object streams (ISO 32000-1, 7.5.7).

#include <algorithm>

#include "document/pdf_document.h"
#include "document/reentry_mark.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"

namespace TolExtract {

namespace {

// Object streams the current thread is loading. Decoding a stream may read
// its /DecodeParms or /Length object, which may live in that same stream (or
// lead back to it through another one); such a nested load fails instead of
// recursing.
struct LoadingStreamTag;
using LoadingMark = ReentryMark<LoadingStreamTag, limits::kMaxObjectStreamNesting>;

}  // namespace

TolPdfObject TolPdfDocument::read_member(int id, bool& definitive) {
  TolPdfObject obj;
  obj.id = id;
  int stream_id = 0;
  int k = 0;
  const TolObjectStream* stream = nullptr;
  {
    std::lock_guard lock(objstm_lock);
    const auto it = objstm_index.find(id);
    if (it == objstm_index.end()) return obj;
    stream_id = it->second.first;
    k = it->second.second;
    const auto s = object_streams.find(stream_id);
    if (s != object_streams.end()) stream = &s->second;
  }
  if (stream == nullptr) {
    if (!load_object_stream(stream_id)) definitive = false;
    std::lock_guard lock(objstm_lock);
    const auto s = object_streams.find(stream_id);
    if (s == object_streams.end()) return obj;
    stream = &s->second;
  }
  // A stored record never changes, so it is read without the lock.
  const auto& members = stream->members;
  int offset = -1;
  if (k >= 0 && static_cast<std::size_t>(k) < members.size() && members[k].first == id) {
    offset = members[k].second;
  } else {
    const auto m = std::find_if(members.begin(), members.end(), [id](const auto& e) { return e.first == id; });
    if (m == members.end()) return obj;
    offset = m->second;
  }
  const auto next = std::upper_bound(stream->sorted_offsets.begin(), stream->sorted_offsets.end(), offset);
  const std::uint64_t begin = static_cast<std::uint64_t>(stream->first) + static_cast<std::uint64_t>(offset);
  std::uint64_t end = stream->data.size();
  if (next != stream->sorted_offsets.end()) {
    const std::uint64_t candidate = static_cast<std::uint64_t>(stream->first) + static_cast<std::uint64_t>(*next);
    if (candidate <= stream->data.size()) end = candidate;
  }
  if (begin >= end) return obj;
  const std::string_view text(reinterpret_cast<const char*>(stream->data.data()), stream->data.size());
  obj.body = trim_whitespace(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  obj.dict = extract_balanced_dict(obj.body);
  return obj;
}

// Each object stream is decoded at most once: a stream that cannot be read,
// decoded or lists no members is recorded as failed and never tried again.
bool TolPdfDocument::load_object_stream(int stream_id) {
  {
    std::lock_guard lock(objstm_lock);
    if (object_streams.count(stream_id) || failed_object_streams_.count(stream_id)) return true;
  }
  const auto fail = [&] {
    std::lock_guard lock(objstm_lock);
    failed_object_streams_.insert(stream_id);
    return true;
  };
  const auto at = xref_map.find(stream_id);
  if (at == xref_map.end()) return fail();
  if (!LoadingMark::may_enter(this, stream_id)) return false;
  LoadingMark mark(this, stream_id);

  const TolPdfObject obj = read_at_verified_offset(stream_id, at->second);
  if (!obj.has_stream || obj.dict.empty()) return fail();
  std::vector<std::uint8_t> decoded = decode_stream_or_raw(obj.stream, obj.dict, this);
  if (decoded.empty()) return fail();
  const int n = parse_int_after_key(obj.dict, "/N", -1);
  const int first = parse_int_after_key(obj.dict, "/First", -1);
  if (n <= 0 || first < 0 || static_cast<std::uint64_t>(first) > decoded.size()) return fail();

  std::string_view header(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(first));
  header = header.substr(0, header.find('\0'));
  TolObjectStream record;
  record.first = first;
  std::size_t pos = 0;
  for (int pair = 0; pair < n; ++pair) {
    pos = skip_white_space(header, pos);
    if (pos >= header.size()) break;
    std::size_t end = 0;
    const std::int64_t number = tv_strtol(header.substr(pos), &end, 10);
    if (end == 0) break;
    pos = skip_white_space(header, pos + end);
    if (pos >= header.size()) break;
    const std::int64_t offset = tv_strtol(header.substr(pos), &end, 10);
    if (end == 0) break;
    pos += end;
    const int num = static_cast<int>(static_cast<std::uint32_t>(number));
    const int off = static_cast<int>(static_cast<std::uint32_t>(offset));
    if (num > 0 && off >= 0) record.members.emplace_back(num, off);
  }
  if (record.members.empty()) return fail();
  for (const auto& [num, off] : record.members) record.sorted_offsets.push_back(off);
  std::sort(record.sorted_offsets.begin(), record.sorted_offsets.end());
  record.data = std::move(decoded);

  std::vector<int> added;
  {
    std::lock_guard lock(objstm_lock);
    if (object_streams.count(stream_id)) return true;
    const TolObjectStream& stored = object_streams.emplace(stream_id, std::move(record)).first->second;
    for (std::size_t k = 0; k < stored.members.size(); ++k) {
      // Only what the cross-reference data does not place is added: an older
      // object stream of an updated file must not hide the newer revision.
      const int num = stored.members[k].first;
      const auto it = objstm_index.find(num);
      if (it == objstm_index.end()) {
        if (xref_map.count(num)) continue;
        objstm_index.emplace(num, std::make_pair(stream_id, static_cast<int>(k)));
        added.push_back(num);
      } else if (it->second.first == stream_id) {
        it->second.second = static_cast<int>(k);
      }
    }
  }
  // Objects this stream places for the first time are no longer absent.
  for (const int num : added) {
    ObjectShard& shard = object_shard(num);
    std::lock_guard lock(shard.lock);
    shard.absent.erase(num);
  }
  return true;
}

std::vector<int> TolPdfDocument::object_numbers() {
  std::vector<int> out;
  out.reserve(xref_map.size());
  for (const auto& [id, offset] : xref_map) out.push_back(id);
  {
    std::lock_guard lock(objstm_lock);
    for (const auto& [id, where] : objstm_index)
      if (!xref_map.count(id)) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace TolExtract
