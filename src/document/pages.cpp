// The page list (page tree leaves in order, or fallback content streams), page
// content and inherited page geometry.

#include <algorithm>
#include <set>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "document/stream_filters.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool contains(std::string_view text, std::string_view what) { return text.find(what) != npos; }

// The first four numbers between the first "[" and the last "]".
bool parse_rect_array(std::string_view text, Rect& out) {
  if (text.empty()) return false;
  const std::size_t open = text.find('[');
  const std::size_t close = text.rfind(']');
  if (open == npos || close == npos || open >= close) return false;
  float v[4];
  std::size_t pos = open + 1;
  for (float& value : v) {
    pos = skip_white_space(text, pos);
    if (pos >= close) return false;
    std::size_t end = 0;
    const double number = parse_pdf_number(text.substr(pos, close - pos), &end);
    if (end == 0) return false;
    value = static_cast<float>(number);
    pos += end;
  }
  out = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

// A box by its standard key, else by its lower-case spelling.
bool read_box(TolPdfDocument& doc, std::string_view dict, std::string_view key, std::string_view lower_key,
              Rect& out) {
  std::string value;
  if (!array_after_key(doc, dict, key, value) && !array_after_key(doc, dict, lower_key, value))
    return false;
  return parse_rect_array(value, out);
}

}  // namespace

void TolPdfDocument::find_pages() {
  page_ids.clear();
  if (root <= 0) return;
  const TolPdfObject catalog = read_obj(root);
  const int pages = parse_ref_id_after_key(catalog.dict, "/Pages");
  if (pages > 0) collect_page_nodes(pages);
}

// Depth-first in /Kids order; a node seen before in this walk is skipped.
// The work list keeps deep trees off the stack.
void TolPdfDocument::collect_page_nodes(int id) {
  std::set<int> visited;
  std::vector<int> pending{id};
  while (!pending.empty()) {
    const int node = pending.back();
    pending.pop_back();
    if (node <= 0 || !visited.insert(node).second) continue;
    const TolPdfObject obj = read_obj(node);
    if (obj.dict.empty()) continue;
    if (is_page_object(obj.dict)) {
      page_ids.push_back(node);
      continue;
    }
    const std::vector<int> kids = parse_ref_array_after_key(obj.dict, "/Kids");
    pending.insert(pending.end(), kids.rbegin(), kids.rend());
  }
}

bool TolPdfDocument::is_page_object(std::string_view dict) {
  const std::size_t type = dict.find("/Type");
  if (type == npos) return false;
  const std::size_t page = dict.find("/Page", type);
  if (page == npos) return false;
  return page + 5 >= dict.size() || dict[page + 5] != 's';
}

void TolPdfDocument::build_fallback_pages_from_streams() {
  fallback_page_ids.clear();
  for (const auto& [id, offset] : xref_map) {
    const TolPdfObject obj = read_obj(id);
    if (!obj.has_stream) continue;
    if (looks_like_text_content_stream(decode_stream_or_raw(obj.stream, obj.dict, this)))
      fallback_page_ids.push_back(id);
  }
}

bool TolPdfDocument::looks_like_text_content_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
  if (!contains(head, "BT") || !contains(head, "ET")) return false;
  return contains(head, "Tj") || contains(head, "TJ") || contains(head, "Tf") || contains(head, "Td") ||
         contains(head, "Tm");
}

std::size_t TolPdfDocument::count_pages() const {
  return page_ids.empty() ? fallback_page_ids.size() : page_ids.size();
}

// Content streams reached from the page's references, depth-first: an object
// with stream data is listed, any other object leads on to the references of
// its first array. Each object is visited once per call.
std::vector<int> TolPdfDocument::collect_content_stream_ids(const std::vector<int>& refs) {
  std::vector<int> ids;
  std::set<int> visited;
  std::vector<int> pending(refs.rbegin(), refs.rend());
  while (!pending.empty()) {
    const int id = pending.back();
    pending.pop_back();
    if (id <= 0 || !visited.insert(id).second) continue;
    const TolPdfObject obj = read_obj(id);
    if (obj.has_stream) {
      ids.push_back(id);
      continue;
    }
    std::vector<int> next = parse_refs_in_text(obj.body);
    if (next.empty()) next = parse_refs_in_text(obj.dict);
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return ids;
}

std::vector<std::uint8_t> TolPdfDocument::get_page_content(int index) {
  std::vector<std::uint8_t> out;
  if (index < 0) return out;
  const auto i = static_cast<std::size_t>(index);
  if (page_ids.empty()) {
    if (i >= fallback_page_ids.size()) return out;
    const TolPdfObject obj = read_obj(fallback_page_ids[i]);
    if (!obj.has_stream) return out;
    return decode_stream_or_raw(obj.stream, obj.dict, this);
  }
  if (i >= page_ids.size()) return out;
  const TolPdfObject page = read_obj(page_ids[i]);
  std::vector<int> refs = parse_ref_array_after_key(page.dict, "/Contents");
  if (refs.empty()) {
    const int r = parse_ref_id_after_key(page.dict, "/Contents");
    if (r > 0) refs.push_back(r);
  }
  std::vector<std::uint8_t> decoded;
  for (const int id : collect_content_stream_ids(refs)) {
    const TolPdfObject obj = read_obj(id);
    if (!obj.has_stream) continue;
    // Each stream's bytes are copied once into the result: decoded data is
    // moved in when it comes first, raw data is copied straight from the input.
    const bool filtered = find_key(obj.dict, "/Filter") != npos;
    if (!filtered || !decode_stream_checked(obj.stream, obj.dict, this, decoded)) {
      out.reserve(out.size() + obj.stream.size() + 1);
      out.insert(out.end(), obj.stream.begin(), obj.stream.end());
    } else if (out.empty() && decoded.capacity() > decoded.size()) {
      out.swap(decoded);
    } else {
      out.reserve(out.size() + decoded.size() + 1);
      out.insert(out.end(), decoded.begin(), decoded.end());
    }
    out.push_back('\n');
  }
  return out;
}

// Each value comes from the nearest node, from the page up through /Parent,
// that gives a readable one.
PageGeometry TolPdfDocument::get_page_geometry(int index) {
  PageGeometry g;
  if (index < 0 || page_ids.empty() || static_cast<std::size_t>(index) >= page_ids.size()) return g;
  int id = page_ids[static_cast<std::size_t>(index)];
  std::set<int> visited;
  Rect media, crop;
  bool have_media = false, have_crop = false, have_rotate = false;
  int rotate = 0;
  while (visited.insert(id).second) {
    const TolPdfObject obj = read_obj(id);
    const std::string& dict = obj.dict;
    if (!have_crop) have_crop = read_box(*this, dict, "/CropBox", "/cropbox", crop);
    if (!have_media) have_media = read_box(*this, dict, "/MediaBox", "/mediabox", media);
    if (!have_rotate) {
      const int r = parse_int_after_key(dict, "/Rotate", -999);
      if (r != -999) {
        rotate = r;
        have_rotate = true;
      }
    }
    if (have_crop && have_media && have_rotate) break;
    id = parse_ref_id_after_key(dict, "/Parent");
    if (id < 1) break;
  }
  if (have_media) g.media_box = media;
  g.crop_box = have_crop ? crop : g.media_box;
  g.rotate = have_rotate ? rotate : 0;
  return g;
}

void TolPdfDocument::clear_page_cache() {}

}  // namespace TolExtract
