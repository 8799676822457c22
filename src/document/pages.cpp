// The page list (page tree leaves in order, or fallback content streams), page
// content and inherited page geometry.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool contains(std::string_view text, std::string_view what) { return text.find(what) != npos; }

// A number, written directly or as a reference to an object whose body is
// the number (one level, as /Rotate 7 0 R or a box element 5 0 R). pos is
// moved past what was read.
bool read_number(TolPdfDocument& doc, std::string_view text, std::size_t& pos, double& out) {
  int ref = 0;
  int generation = 0;
  const std::string_view rest = text.substr(pos);
  if (tv_parse_obj_ref(rest, ref, generation)) {
    const TolPdfObject obj = doc.read_obj(ref);
    std::size_t used = 0;
    out = parse_pdf_number(trim_whitespace(obj.body), &used);
    if (used == 0 || obj.has_stream) return false;
    pos += rest.find('R') + 1;
    return true;
  }
  std::size_t end = 0;
  out = parse_pdf_number(rest, &end);
  if (end == 0) return false;
  pos += end;
  return true;
}

// The first four numbers between the first "[" and the last "]"; comments
// read as white space. A box whose numbers or extents do not fit a float is
// unusable, like an unreadable one.
bool parse_rect_array(TolPdfDocument& doc, std::string_view text, Rect& out) {
  if (text.empty()) return false;
  std::string uncommented;
  if (text.find('%') != npos) {
    uncommented = blank_comments(text);
    text = uncommented;
  }
  const std::size_t open = text.find('[');
  const std::size_t close = text.rfind(']');
  if (open == npos || close == npos || open >= close) return false;
  const std::string_view inner = text.substr(0, close);
  float v[4];
  std::size_t pos = open + 1;
  for (float& value : v) {
    pos = skip_white_space(inner, pos);
    if (pos >= close) return false;
    double number = 0;
    if (!read_number(doc, inner, pos, number)) return false;
    if (!(std::fabs(number) <= std::numeric_limits<float>::max())) return false;
    value = static_cast<float>(number);
  }
  if (!std::isfinite(v[2] - v[0]) || !std::isfinite(v[3] - v[1])) return false;
  out = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

// A page-tree node is a page when its own /Type is /Page, or when it has
// neither a /Type of /Pages nor /Kids of its own; at holds where its /Type
// and /Kids entries are.
constexpr std::string_view kPageKeys[] = {"/Type", "/Kids"};

bool is_page(std::string_view dict, const std::array<std::size_t, 2>& at) {
  // From the entry on, the key is at the start: no second walk.
  const std::string type = at[0] == npos ? std::string() : name_after_key(dict.substr(at[0]), "/Type");
  if (type == "Page") return true;
  if (type == "Pages") return false;
  return at[1] == npos;
}

// The entries of a page-tree node that node_attributes reads, found in one
// walk over its dictionary.
enum NodeKey { kMediaBox, kMediaBoxLower, kCropBox, kCropBoxLower, kRotate, kResources, kParent, kNodeKeys };
constexpr std::string_view kNodeKeyNames[kNodeKeys] = {"/MediaBox", "/mediabox", "/CropBox", "/cropbox",
                                                       "/Rotate",   "/Resources", "/Parent"};

struct NodeEntries {
  std::array<std::size_t, kNodeKeys> at;
  explicit NodeEntries(std::string_view dict) { find_keys(dict, kNodeKeyNames, at); }
  // Where the value of the key begins, or npos.
  std::size_t value(std::string_view dict, NodeKey key) const {
    return at[key] == npos ? npos : skip_space_and_comments(dict, at[key] + kNodeKeyNames[key].size());
  }
};

// A box by its standard key, else by its lower-case spelling, with its
// corners in order (lower left, upper right) however they are written.
bool read_box(TolPdfDocument& doc, std::string_view dict, const NodeEntries& entries, NodeKey key, Rect& out) {
  std::string value;
  if (!array_at(doc, dict, entries.value(dict, key), value) &&
      !array_at(doc, dict, entries.value(dict, static_cast<NodeKey>(key + 1)), value))
    return false;
  Rect box;
  if (!parse_rect_array(doc, value, box)) return false;
  out = Rect{std::min(box.x0, box.x1), std::min(box.y0, box.y1), std::max(box.x0, box.x1), std::max(box.y0, box.y1)};
  return true;
}

// /Rotate, direct or through a reference; -999 counts as absent.
bool read_rotation(TolPdfDocument& doc, std::string_view dict, const NodeEntries& entries, int& out) {
  std::size_t pos = entries.value(dict, kRotate);
  if (pos == npos) return false;
  int ref = 0;
  int generation = 0;
  if (!tv_parse_obj_ref(dict.substr(std::min(pos, dict.size())), ref, generation)) {
    std::size_t end = 0;
    const std::int64_t direct = pos < dict.size() ? tv_strtol(dict.substr(pos), &end, 10) : 0;
    out = end == 0 ? -999 : static_cast<int>(static_cast<std::uint32_t>(direct));
    return out != -999;
  }
  double value = 0;
  if (!read_number(doc, dict, pos, value) || !(std::fabs(value) < 2147483647.0)) return false;
  out = static_cast<int>(value);
  return out != -999;
}

// Resources dictionary text: the referenced object's dictionary, else the
// dictionary written inline.
std::string read_resources(TolPdfDocument& doc, std::string_view dict, const NodeEntries& entries) {
  std::string out;
  const std::size_t pos = entries.value(dict, kResources);
  if (pos == npos || pos >= dict.size()) return out;
  int id = 0;
  int generation = 0;
  if (tv_parse_obj_ref(dict.substr(pos), id, generation)) out = doc.read_obj(id).dict;
  if (out.empty()) extract_dict_at(dict, pos, out);
  return out;
}

int read_parent(std::string_view dict, const NodeEntries& entries) {
  const std::size_t pos = entries.value(dict, kParent);
  int id = -1;
  int generation = 0;
  if (pos == npos || pos >= dict.size() || !tv_parse_obj_ref(dict.substr(pos), id, generation)) return -1;
  return id;
}

}  // namespace

// What a page-tree node has of the inheritable attributes (ISO 32000-1,
// 7.7.3.4): its own values, else its nearest ancestor's through /Parent.
struct TolPdfDocument::NodeAttributes {
  int depth = 0;  // /Parent steps up to the top of the node's chain
  std::optional<Rect> media_box;
  std::optional<Rect> crop_box;
  std::optional<int> rotate;
  std::shared_ptr<const std::string> resources;  // null: none
  // The node's own /Contents references, never inherited: what
  // collect_content_stream_ids starts from.
  std::vector<int> contents;
};

// Each node's attributes are computed once and kept, from its own dictionary
// and its parent's attributes, so that the pages of a flat tree never read
// their shared parent again and a deep tree is walked once. A node more than
// kMaxParentChain levels below the top of its /Parent chain inherits nothing.
std::shared_ptr<const TolPdfDocument::NodeAttributes> TolPdfDocument::node_attributes(int id) {
  // The chain of nodes up to the first one whose attributes are known, with
  // their dictionaries and where their entries are.
  struct Node {
    int id;
    std::string dict;
    NodeEntries entries;
  };
  std::vector<Node> chain;
  std::unordered_set<int> on_chain;
  std::shared_ptr<const NodeAttributes> inherited;
  for (int node = id; node >= 1 && on_chain.insert(node).second;) {
    {
      ObjectShard& shard = object_shard(node);
      std::lock_guard lock(shard.lock);
      const auto it = shard.nodes.find(node);
      if (it != shard.nodes.end()) {
        inherited = it->second;
        break;
      }
    }
    // A page's own dictionary is read, not kept: what it gives is kept here.
    std::string dict = read_object(node, node != id).dict;
    NodeEntries entries(dict);
    const int parent = read_parent(dict, entries);
    chain.push_back({node, std::move(dict), entries});
    node = parent;
  }
  // From the top of the chain down to the node asked for.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string_view dict = it->dict;
    const int depth = inherited ? inherited->depth + 1 : 0;
    auto own = depth <= limits::kMaxParentChain && inherited ? std::make_shared<NodeAttributes>(*inherited)
                                                             : std::make_shared<NodeAttributes>();
    own->depth = depth;
    Rect box;
    if (read_box(*this, dict, it->entries, kMediaBox, box)) own->media_box = box;
    if (read_box(*this, dict, it->entries, kCropBox, box)) own->crop_box = box;
    int rotate = 0;
    if (read_rotation(*this, dict, it->entries, rotate)) own->rotate = rotate;
    std::string resources = read_resources(*this, dict, it->entries);
    if (!resources.empty()) own->resources = std::make_shared<const std::string>(std::move(resources));
    own->contents = parse_ref_array_after_key(dict, "/Contents");
    if (own->contents.empty())
      if (const int r = parse_ref_id_after_key(dict, "/Contents"); r > 0) own->contents.push_back(r);
    ObjectShard& shard = object_shard(it->id);
    std::lock_guard lock(shard.lock);
    inherited = shard.nodes.emplace(it->id, std::move(own)).first->second;
  }
  return inherited;
}

// The catalog, page-tree nodes and pages as the tables give them. One that
// the tables do not give although the file holds it (the tables are missing
// it, or an offset that leads elsewhere) shows that the tables lie: the
// document is then read again from the header scan.
TolPdfObject TolPdfDocument::read_structure_obj(int id, bool keep) {
  TolPdfObject obj = read_object(id, keep);
  if (obj.dict.empty() && !xref_rebuilt_ && id > 0 && scanned_offsets().count(id)) structure_missing_ = true;
  return obj;
}

void TolPdfDocument::find_pages() {
  page_ids.clear();
  inline_kids_.clear();
  next_inline_number_ = first_inline_number_ = 0;
  if (root <= 0) return;
  const TolPdfObject catalog = read_structure_obj(root);
  const int pages = parse_ref_id_after_key(catalog.dict, "/Pages");
  if (pages > 0) collect_page_nodes(pages);
}

// Every object of the map whose own /Type is /Page, in object number order:
// the pages of a file whose page tree gives none.
void TolPdfDocument::find_pages_by_scan() {
  page_ids.clear();
  std::set<int> numbers;
  for (const auto& [number, offset] : xref_map) numbers.insert(number);
  {
    std::lock_guard lock(objstm_lock);
    for (const auto& [number, where] : objstm_index) numbers.insert(number);
  }
  for (const int number : numbers) {
    if (page_ids.size() >= limits::kMaxPageCount) break;
    const TolPdfObject obj = read_obj(number);
    if (!obj.has_stream && name_after_key(obj.dict, "/Type") == "Page") page_ids.push_back(number);
  }
}

// Kids written as dictionaries inside a /Kids array (the node's own, or the
// array object it refers to) become objects of their own: each gets a number
// above every number of the file, its dictionary gains /Parent when it has
// none, and the holder reads with a reference in its place from then on. At
// most kMaxPageCount kids are numbered in a document; further ones stay
// where they are and are not listed.
void TolPdfDocument::number_inline_kids(int node, std::string_view node_dict) {
  int holder = node;
  const std::size_t key = find_dict_entry(node_dict, "/Kids");
  if (key == npos) return;
  const std::size_t value = skip_space_and_comments(node_dict, key + 5);
  if (value >= node_dict.size()) return;
  if (node_dict[value] != '[') {
    int generation = 0;
    if (!tv_parse_obj_ref(node_dict.substr(value), holder, generation)) return;
  }
  if (inline_kids_.count(holder)) return;
  TolPdfObject held = read_obj(holder);
  // A holder numbered here itself (a node written inline) is its dictionary.
  const bool dict_only = held.body.empty();
  std::string text = dict_only ? held.dict : held.body;
  std::size_t open = npos;
  if (holder == node) {
    const std::size_t own = find_dict_entry(text, "/Kids");
    if (own != npos) open = skip_space_and_comments(text, own + 5);
  } else {
    open = text.find('[');
  }
  if (open >= text.size() || text[open] != '[') return;
  const std::size_t close = pdf_value_end(text, open);
  // The dictionaries directly inside the array.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = skip_space_and_comments(text, open + 1); i < close && text[i] != ']';
       i = skip_space_and_comments(text, i)) {
    const std::size_t end = pdf_value_end(text, i);
    if (text.compare(i, 2, "<<") == 0 && end <= close) spans.emplace_back(i, end);
    i = end;
  }
  if (spans.empty()) return;
  if (next_inline_number_ == 0) {
    next_inline_number_ = first_unused_object_number();
    first_inline_number_ = next_inline_number_;
  }
  std::vector<int>& numbers = inline_kids_[holder];
  std::vector<std::pair<int, TolPdfObject>> kids;
  for (const auto& [begin, end] : spans) {
    if (next_inline_number_ >= INT_MAX ||
        static_cast<std::uint64_t>(next_inline_number_ - first_inline_number_) >= limits::kMaxPageCount)
      break;
    TolPdfObject kid;  // its text is its dictionary
    kid.id = static_cast<int>(next_inline_number_++);
    kid.dict = text.substr(begin, end - begin);
    if (find_dict_entry(kid.dict, "/Parent") == npos)
      kid.dict.insert(kid.dict.size() - 2, " /Parent " + std::to_string(node) + " 0 R ");
    numbers.push_back(kid.id);
    kids.emplace_back(kid.id, std::move(kid));
  }
  for (std::size_t k = numbers.size(); k-- > 0;)
    text.replace(spans[k].first, spans[k].second - spans[k].first, std::to_string(numbers[k]) + " 0 R");
  held.dict = extract_balanced_dict(text);
  if (!dict_only) held.body = std::move(text);
  keep_shared(holder, std::make_shared<const TolPdfObject>(std::move(held)));
  for (auto& [number, kid] : kids) keep_shared(number, std::make_shared<const TolPdfObject>(std::move(kid)));
}

// Depth-first in /Kids order. A node that is its own ancestor on the current
// path is skipped, so a loop ends; a page or subtree listed twice counts
// twice, as readers count it. Shared subtrees could multiply without end, so
// the pages listed and the nodes visited are capped. The work list keeps deep
// trees off the stack.
void TolPdfDocument::collect_page_nodes(int id) {
  struct Frame {
    int node;
    std::vector<int> kids;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  std::unordered_set<int> on_path;
  std::uint64_t visits = 0;
  const auto enter = [&](int node) {
    if (node <= 0 || on_path.count(node) || ++visits > limits::kMaxPageTreeVisits) return;
    // A page is read again when it is asked for; opening keeps only the
    // nodes, which the pages below them share.
    TolPdfObject obj = read_structure_obj(node, false);
    if (obj.dict.empty()) return;
    std::array<std::size_t, 2> at;
    find_keys(obj.dict, kPageKeys, at);
    if (is_page(obj.dict, at)) {
      page_ids.push_back(node);
      return;
    }
    keep_object(obj);
    // A dictionary inside the node, or /Kids given by reference, may hold
    // kids written inline.
    const std::size_t kids = at[1] == npos ? npos : skip_space_and_comments(obj.dict, at[1] + 5);
    std::vector<int> refs;
    if (kids != npos && obj.dict.find("<<", 2) == npos && obj.dict.compare(kids, 1, "[") == 0) {
      parse_ref_array(std::string_view(obj.dict).substr(kids), refs);
    } else {
      if (kids != npos) number_inline_kids(node, obj.dict);
      refs = parse_ref_array_after_key(read_obj(node).dict, "/Kids");
    }
    on_path.insert(node);
    path.push_back({node, std::move(refs)});
  };
  enter(id);
  while (!path.empty() && page_ids.size() < limits::kMaxPageCount && visits <= limits::kMaxPageTreeVisits) {
    Frame& top = path.back();
    if (top.next == top.kids.size()) {
      on_path.erase(top.node);
      path.pop_back();
      continue;
    }
    enter(top.kids[top.next++]);
  }
  if (page_ids.size() > limits::kMaxPageCount) page_ids.resize(limits::kMaxPageCount);
}

// A page is a node whose own /Type is /Page, or that has neither a /Type of
// /Pages nor /Kids of its own; a /Type inside a nested dictionary never counts.
bool TolPdfDocument::is_page_object(std::string_view dict) {
  std::array<std::size_t, 2> at;
  find_keys(dict, kPageKeys, at);
  return is_page(dict, at);
}

// Only the head of each stream is decoded, and nothing decoded is kept: a
// large file without a page tree costs no more than its own bytes.
void TolPdfDocument::build_fallback_pages_from_streams() {
  constexpr std::size_t kHead = 4096;  // what looks_like_text_content_stream reads
  fallback_page_ids.clear();
  for (const auto& [id, offset] : xref_map) {
    const TolPdfObject obj = read_obj(id);
    if (!obj.has_stream) continue;
    if (looks_like_text_content_stream(decode_stream_prefix(obj.stream, obj.dict, this, kHead)))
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

// Content streams reached from the page's references, depth-first and in
// order: an object with stream data is listed at each reference to it (a
// viewer draws a stream named twice twice), any other object leads on to
// the references of its first array, once per call.
std::vector<int> TolPdfDocument::collect_content_stream_ids(const std::vector<int>& refs) {
  std::vector<int> ids;
  std::set<int> visited;
  std::vector<int> pending(refs.rbegin(), refs.rend());
  while (!pending.empty()) {
    const int id = pending.back();
    pending.pop_back();
    if (id <= 0) continue;
    const TolPdfObject obj = read_obj(id);
    if (obj.has_stream) {
      ids.push_back(id);
      continue;
    }
    if (!visited.insert(id).second) continue;
    std::vector<int> next = parse_refs_in_text(obj.body);
    if (next.empty()) next = parse_refs_in_text(obj.dict);
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return ids;
}

std::vector<int> TolPdfDocument::get_page_content_stream_ids(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= page_ids.size()) return {};
  // The page's dictionary is read once, with its other attributes.
  return collect_content_stream_ids(node_attributes(page_ids[static_cast<std::size_t>(index)])->contents);
}


std::vector<std::uint8_t> TolPdfDocument::get_page_content(int index, bool* whole,
                                                           std::vector<std::size_t>* part_ends) {
  std::vector<std::uint8_t> out;
  if (whole != nullptr) *whole = true;
  if (part_ends != nullptr) part_ends->clear();
  if (index < 0) return out;
  const auto i = static_cast<std::size_t>(index);
  if (page_ids.empty()) {
    if (i >= fallback_page_ids.size()) return out;
    const TolPdfObject obj = read_obj(fallback_page_ids[i]);
    if (!obj.has_stream) return out;
    if (decode_content_whole(obj.stream, obj.dict, this, out)) {
      if (part_ends != nullptr) part_ends->push_back(out.size());
      return out;
    }
    if (whole != nullptr) *whole = false;
    out = decode_stream_or_raw(obj.stream, obj.dict, this);
    if (part_ends != nullptr) part_ends->push_back(out.size());
    return out;
  }
  if (i >= page_ids.size()) return out;
  const std::vector<int> ids = get_page_content_stream_ids(index);
  ContentPartJoin join;
  std::vector<std::uint8_t> decoded;
  // Where each stream's bytes were put at its first listing: a stream listed
  // again is copied from there, within the page's work budget.
  struct Placed {
    std::size_t start = 0;
    std::size_t size = 0;
  };
  std::unordered_map<int, Placed> placed;
  std::uint64_t distinct_bytes = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t start = out.size();
    if (const auto it = placed.find(ids[k]); it != placed.end()) {
      const Placed first = it->second;
      const std::uint64_t budget = limits::kPageWorkBaseBytes + limits::kPageWorkPerByte * distinct_bytes;
      if (out.size() + first.size > budget) {
        // Past the budget the content is cut: it is not the whole page.
        if (whole != nullptr) *whole = false;
        break;
      }
      out.resize(start + first.size);
      std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(first.start), first.size,
                  out.begin() + static_cast<std::ptrdiff_t>(start));
    } else {
      const TolPdfObject obj = read_obj(ids[k]);
      if (!obj.has_stream) continue;
      // Each stream's bytes are copied once into the result: decoded data is
      // moved in when it comes first, raw data is copied straight from the
      // input.
      const bool filtered = find_key(obj.dict, "/Filter") != npos;
      if (filtered && !decode_content_whole(obj.stream, obj.dict, this, decoded)) {
        if (whole != nullptr) *whole = false;
        if (!decode_stream_checked(obj.stream, obj.dict, this, decoded))
          decoded.assign(obj.stream.begin(), obj.stream.end());
      }
      if (!filtered) {
        out.reserve(out.size() + obj.stream.size() + 1);
        out.insert(out.end(), obj.stream.begin(), obj.stream.end());
      } else if (out.empty() && decoded.capacity() > decoded.size()) {
        out.swap(decoded);
      } else {
        out.reserve(out.size() + decoded.size() + 1);
        out.insert(out.end(), decoded.begin(), decoded.end());
      }
      placed[ids[k]] = {start, out.size() - start};
      distinct_bytes += out.size() - start;
    }
    if (k + 1 < ids.size()) {
      join.follow(std::span<const std::uint8_t>(out).subspan(start));
      if (join.in_string()) {
        if (part_ends != nullptr) part_ends->push_back(out.size());
        continue;
      }
      join.end_part();
    }
    out.push_back('\n');
    if (part_ends != nullptr) part_ends->push_back(out.size());
  }
  return out;
}

// Each value comes from the nearest node, from the page up through /Parent,
// that gives a readable one; boxes have their corners in order. A media box
// without area ([0 0 0 0]) is the default page box, as viewers draw such a
// page. The crop box is the part of the media box it covers (ISO 32000-1,
// 14.11.2); when it covers none of it, the media box.
PageGeometry TolPdfDocument::get_page_geometry(int index) {
  PageGeometry g;
  if (index < 0 || page_ids.empty() || static_cast<std::size_t>(index) >= page_ids.size()) return g;
  const auto attributes = node_attributes(page_ids[static_cast<std::size_t>(index)]);
  if (const auto& m = attributes->media_box; m && m->x1 > m->x0 && m->y1 > m->y0) g.media_box = *m;
  g.crop_box = g.media_box;
  if (attributes->crop_box) {
    const Rect& c = *attributes->crop_box;
    const Rect& m = g.media_box;
    const Rect clipped{std::max(c.x0, m.x0), std::max(c.y0, m.y0), std::min(c.x1, m.x1), std::min(c.y1, m.y1)};
    if (clipped.x1 > clipped.x0 && clipped.y1 > clipped.y0) g.crop_box = clipped;
  }
  g.rotate = attributes->rotate.value_or(0);
  return g;
}

std::string TolPdfDocument::get_page_resources(int index) {
  const auto resources = get_page_resources_shared(index);
  return resources ? *resources : std::string();
}

std::shared_ptr<const std::string> TolPdfDocument::get_page_resources_shared(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= page_ids.size()) return nullptr;
  return node_attributes(page_ids[static_cast<std::size_t>(index)])->resources;
}

void TolPdfDocument::clear_page_cache() {}

}  // namespace TolExtract
