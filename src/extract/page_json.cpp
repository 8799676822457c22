#include "extract/page_json.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "extract/page_view.h"

namespace TolExtract {

namespace {

// The page JSON written straight as text, as the compact dump of the value
// would write it (members in byte order of their keys), without building the
// value: a value of some thousand characters costs far more to build and
// free than to write. Numbers and every string that is not plain ASCII are
// written by the library itself; the picture of an image block, often
// megabytes, is copied once.
class JsonWriter {
 public:
  // With inserts, long strings written as they stand are left out of out
  // and named there instead.
  explicit JsonWriter(std::string& out, std::vector<JsonPieces::Insert>* inserts = nullptr)
      : out_(out), inserts_(inserts) {}

  // `"key":`, after a comma unless first; keys here are plain ASCII.
  void key(std::string_view k, bool first = false) {
    if (!first) out_ += ',';
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }
  // The library writes the number: the shortest text that reads back to the
  // double, "null" for a value that is not finite. Coordinates repeat (a
  // line's top and bottom, a character's end where the next starts), so the
  // text of recent values is kept by their bits.
  void number(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    NumberText& slot = numbers_[(bits * 0x9E3779B1u) >> (32 - kNumberSlotBits)];
    if (!slot.set || slot.bits != bits) {
      number_ = static_cast<double>(v);
      slot.text = DumpJson(number_);
      slot.bits = bits;
      slot.set = true;
    }
    out_ += slot.text;
  }
  template <class Int>
  void integer(Int v) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void box(const Rect& r) {
    out_ += '[';
    number(r.x0);
    out_ += ',';
    number(r.y0);
    out_ += ',';
    number(r.x1);
    out_ += ',';
    number(r.y1);
    out_ += ']';
  }
  void point(TextPoint p) {
    out_ += '[';
    number(p.x);
    out_ += ',';
    number(p.y);
    out_ += ']';
  }
  void string(std::string_view s);

 private:
  static constexpr int kNumberSlotBits = 8;
  struct NumberText {
    std::uint32_t bits = 0;
    bool set = false;
    std::string text;
  };
  std::string& out_;
  std::vector<JsonPieces::Insert>* inserts_;
  nlohmann::json number_;
  std::vector<NumberText> numbers_ = std::vector<NumberText>(std::size_t{1} << kNumberSlotBits);
};

// Whether the dump writes s as it stands: printable ASCII but '"' and '\\'.
// Sixteen bytes at a time and a test per 64, so that a picture's megabytes
// of Base64 pass at the speed of memory.
bool dumped_as_is(std::string_view s) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  // A signed byte below 0x20 is a control character or not ASCII.
  const auto special = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    return _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  };
  for (; i + 64 <= s.size(); i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(special(i), special(i + 16)), _mm_or_si128(special(i + 32), special(i + 48)));
    if (_mm_movemask_epi8(any) != 0) return false;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void JsonWriter::string(std::string_view s) {
  // A picture's text of megabytes, left for the caller to copy once.
  constexpr std::size_t kInsertBytes = std::size_t{1} << 12;
  if (inserts_ != nullptr && s.size() >= kInsertBytes && dumped_as_is(s)) {
    out_ += '"';
    inserts_->push_back({out_.size(), s});
    out_ += '"';
    return;
  }
  // A piece at a time, each checked and then copied while it is in the
  // cache: a picture's megabytes are read from memory once.
  constexpr std::size_t kPiece = std::size_t{1} << 15;
  const std::size_t start = out_.size();
  out_ += '"';
  bool as_is = true;
  for (std::size_t at = 0; at < s.size() && as_is; at += kPiece) {
    const std::string_view piece = s.substr(at, kPiece);
    as_is = dumped_as_is(piece);
    if (as_is) out_ += piece;
  }
  if (as_is) {
    out_ += '"';
    return;
  }
  out_.resize(start);
  // Anything else the library escapes, and replaces bytes that are not
  // UTF-8 by U+FFFD.
  out_ += DumpJson(nlohmann::json(s));
}

// Writes [{...},{...}]: an object per item, its members written by members.
template <class Items, class Members>
void write_objects(std::string& out, const Items& items, Members&& members) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += '{';
    members(item);
    out += '}';
  }
  out += ']';
}

void write_char(JsonWriter& w, std::string& scratch, const PageViewTransform& view, const TextSpan& span,
                const TextChar& ch) {
  w.key("bbox", true);
  w.box(view.map_box(QuadBox(ch)));
  w.key("bidi");
  w.integer(ch.bidi);
  w.key("c");
  scratch.clear();
  AppendCodePointUtf8(scratch, ch.c);
  w.string(scratch);
  w.key("flags");
  w.integer(span.flags());
  w.key("origin");
  w.point(view.map_point(ch.origin));
  w.key("u");
  w.integer(ch.c);
  w.key("wmode");
  w.integer(span.wmode);
}

void write_span(JsonWriter& w, std::string& out, std::string& scratch, const PageViewTransform& view,
                const TextSpan& span, bool include_chars) {
  w.key("ascender", true);
  w.number(span.ascender);
  w.key("bbox");
  w.box(view.map_box(span.bbox));
  if (include_chars) {
    w.key("chars");
    write_objects(out, span.chars, [&](const TextChar* ch) { write_char(w, scratch, view, span, *ch); });
  }
  w.key("color");
  w.integer(static_cast<std::uint32_t>(span.color));
  w.key("descender");
  w.number(span.descender);
  w.key("flags");
  w.integer(span.flags());
  w.key("font");
  w.string(span.font.str());
  w.key("origin");
  // Spans are never empty; the guard keeps a hand-made one from reading past.
  w.point(view.map_point(span.chars.empty() ? TextPoint{} : span.chars.front()->origin));
  w.key("size");
  w.number(span.size);
  w.key("text");
  scratch.clear();
  for (const TextChar* ch : span.chars) AppendRunningTextUtf8(scratch, ch->c);
  w.string(scratch);
}

void write_line(JsonWriter& w, std::string& out, std::string& scratch, const PageViewTransform& view,
                const TextLine& line, bool include_chars) {
  w.key("bbox", true);
  w.box(view.map_box(line.bbox));
  w.key("dir");
  w.point(view.map_direction(line.dir));
  w.key("spans");
  write_objects(out, GroupLineSpans(line),
                [&](const TextSpan& span) { write_span(w, out, scratch, view, span, include_chars); });
  w.key("wmode");
  w.integer(line.wmode);
}

void write_block(JsonWriter& w, std::string& out, std::string& scratch, const PageViewTransform& view,
                 const TextBlock& block, bool include_chars) {
  out += '{';
  w.key("bbox", true);
  w.box(view.map_box(block.bbox));
  if (block.type == 0) {
    w.key("lines");
    write_objects(out, block.lines,
                  [&](const TextLine& line) { write_line(w, out, scratch, view, line, include_chars); });
    w.key("type");
    w.integer(0);
    out += '}';
    return;
  }
  if (!block.color_space.empty()) {
    w.key("color_space");
    w.string(block.color_space);
  }
  if (!block.decode.empty()) {
    w.key("decode_array");
    out += '[';
    for (std::size_t i = 0; i < block.decode.size(); ++i) {
      if (i > 0) out += ',';
      w.number(block.decode[i]);
    }
    out += ']';
  }
  w.key("ext");
  w.string(block.ext);
  w.key("height");
  w.integer(block.height);
  w.key("image");
  w.string(block.image);
  w.key("type");
  w.integer(1);
  w.key("width");
  w.integer(block.width);
  out += '}';
}

// Room for the page's text but its pictures: a generous share per character
// (about 200 bytes are written for a character with its box, less
// without), so that the text is not copied again as it grows. Room not
// written is never touched.
std::size_t text_room(const AnalyzedPage& page, bool include_chars) {
  std::size_t room = 4096;
  for (const TextBlock& block : page.page.blocks) {
    room += 512;
    for (const TextLine& line : block.lines) room += 512 + line.chars.size() * (include_chars ? 320 : 64);
  }
  return room;
}

}  // namespace

nlohmann::json BuildPageJson(const AnalyzedPage& page, int page_number, bool include_chars, bool sort) {
  return nlohmann::json::parse(PageJsonText(page, page_number, include_chars, sort));
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JsonPieces PageJsonPieces(const AnalyzedPage& page, int page_number, bool include_chars, bool sort) {
  const PageViewTransform view = PageViewTransform::for_page(page);
  const ViewSize size = view.view_size(page);
  JsonPieces pieces;
  std::string& out = pieces.text;
  std::string scratch;
  out.reserve(text_room(page, include_chars));
  JsonWriter w(out, &pieces.inserts);
  out += '{';
  w.key("blocks", true);
  out += '[';
  bool first = true;
  for (const BlockOrderEntry& entry : OrderPageBlocks(page, view, sort)) {
    if (!first) out += ',';
    first = false;
    write_block(w, out, scratch, view, *entry.block, include_chars);
  }
  out += ']';
  w.key("height");
  w.number(size.height);
  w.key("page_num");
  w.integer(page_number);
  w.key("width");
  w.number(size.width);
  out += '}';
  return pieces;
}

std::string PageJsonText(const AnalyzedPage& page, int page_number, bool include_chars, bool sort) {
  return PageJsonPieces(page, page_number, include_chars, sort).join();
}

JsonPieces PageImagesJsonPieces(const AnalyzedPage& page, int /*page_number*/) {
  const PageViewTransform view = PageViewTransform::for_page(page);
  JsonPieces pieces;
  std::string& out = pieces.text;
  std::string scratch;
  out.reserve(text_room(page, false));
  JsonWriter w(out, &pieces.inserts);
  out += '[';
  bool first = true;
  for (const TextBlock& block : page.page.blocks) {
    if (block.type != 1) continue;
    if (!first) out += ',';
    first = false;
    write_block(w, out, scratch, view, block, false);
  }
  out += ']';
  return pieces;
}

std::string PageImagesJsonText(const AnalyzedPage& page, int page_number) {
  return PageImagesJsonPieces(page, page_number).join();
}

std::size_t JsonPieces::size() const {
  std::size_t n = text.size();
  for (const Insert& insert : inserts) n += insert.chars.size();
  return n;
}

std::string JsonPieces::join() const {
  std::string out;
  out.reserve(size());
  std::size_t from = 0;
  for (const Insert& insert : inserts) {
    out.append(text, from, insert.at - from);
    out += insert.chars;
    from = insert.at;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace TolExtract
