// Placing reported characters into lines and blocks.
#include "extract/text_extractor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "unicode/ucdn.h"

namespace TolExtract {

namespace {

// Distances below are in units of the character's effective size unless
// noted.
constexpr float kMinScale = 0.001f;       // degenerate matrix or font size below this
constexpr float kSamePlace = 0.1f;        // same glyph drawn again
constexpr float kSameDirection = 0.999f;  // cosine between line and character directions
constexpr float kLineStep = 0.8f;         // across the line: at least this is a new line
constexpr float kBlockStep = 1.5f;        // across the line: above this is a new block
constexpr float kIndent = 0.5f;           // page units: an indented new text object
constexpr float kTouching = 0.15f;        // along the line: characters that touch
constexpr float kBackStep = -0.8f;        // along the line: a small step backwards
constexpr float kWordGap = 0.8f;          // along the line: at least this is a new line

// Presentation forms replaced by their letters: ligatures, Arabic forms.
bool is_presentation_form(int c) { return (c >= 0xFB00 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC); }

bool is_whitespace_variant(int c) {
  return c == 0x09 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Characters that open a list item: a line that starts with one does not
// start a new block when the next text object is indented.
bool is_bullet(int c) {
  switch (c) {
    case 0x2A: case 0xB7: case 0x2022: case 0x2023: case 0x2043: case 0x204C: case 0x204D: case 0x2219:
    case 0x25C9: case 0x25CB: case 0x25CF: case 0x25D8: case 0x25E6: case 0x2765: case 0x2767: case 0x29BE:
    case 0x29BF: case 0xFFFD:
      return true;
    default:
      return (c >= 0x2619 && c <= 0x261F) || (c >= 0x2660 && c <= 0x2667) || (c >= 0x1F446 && c <= 0x1F449) ||
             (c >= 0x1F597 && c <= 0x1F5A3) || (c >= 0x1FBC1 && c <= 0x1FBC3);
  }
}

// Whether a gap after this character reads as a word space: scripts that
// separate words by spaces (up to Syriac, and Hangul) and general
// punctuation; not Chinese or Japanese.
bool gap_is_space_after(int last_code) {
  if (last_code == 32) return false;
  return last_code < 0x700 || (last_code >= 0x2000 && last_code <= 0x20CF) ||
         (last_code >= 0x1100 && last_code <= 0x11FF) || (last_code >= 0x3130 && last_code <= 0x318F) ||
         (last_code >= 0xAC00 && last_code <= 0xD7AF);
}

bool is_nonspacing_mark(int c) {
  // Text is mostly from the first blocks: their answers are looked up once.
  constexpr std::uint32_t kTabled = 0x800;
  static const std::array<bool, kTabled> kMarks = [] {
    std::array<bool, kTabled> marks{};
    for (std::uint32_t code = 0; code < kTabled; ++code)
      marks[code] = ucdn_get_general_category(code) == UCDN_GENERAL_CATEGORY_MN;
    return marks;
  }();
  const auto code = static_cast<std::uint32_t>(c);
  return code < kTabled ? kMarks[code] : ucdn_get_general_category(code) == UCDN_GENERAL_CATEGORY_MN;
}

TextPoint operator+(TextPoint a, TextPoint b) { return {a.x + b.x, a.y + b.y}; }
TextPoint operator-(TextPoint a, TextPoint b) { return {a.x - b.x, a.y - b.y}; }
TextPoint operator*(float k, TextPoint a) { return {k * a.x, k * a.y}; }
float dot(TextPoint a, TextPoint b) { return a.x * b.x + a.y * b.y; }

enum class Decision { kSameLine, kNewLine, kNewBlock };

}  // namespace

// One code point to place, with its geometry.
struct TolTextExtractor::Glyph {
  int c;
  Kind kind;
  float advance;
  int font;  // index of the name in fonts_
  std::uint32_t color;
  bool bold, italic, serif, monospace;
  int wmode;
  int rtl;  // 0 or 1
  float ascender, descender;
  float size;       // effective size S
  TextPoint u;      // unit advance direction, or (0, 0)
  TextPoint start;  // O
  TextPoint end;    // E
  TextPoint box_end;  // where the glyph's box ends: E less any spacing
  TextPoint top;
  TextPoint bottom;
  float ink_from = NAN, ink_to = NAN;  // a mark's ink along u from start; NaN: not known
};

GlyphExtent ShownGlyphExtent(const AffineMatrix& m, int wmode, float advance, float spacing, float ascender,
                             float descender) {
  const TextPoint direction = wmode != 0 ? TextPoint{-m[2], -m[3]} : TextPoint{m[0], m[1]};
  GlyphExtent x;
  // A vertical advance is negative (w1y, downwards): the character runs
  // from advance * (c, d) above its origin down to it, so that the next
  // character starts where it ends.
  const TextPoint at{m[4], m[5]};
  x.start = wmode != 0 ? at + advance * direction : at;
  x.end = wmode != 0 ? at : at + advance * direction;
  // The box ends with the glyph; spacing after it only moves the pen.
  x.box_end = wmode != 0 || !std::isfinite(spacing) ? x.end : at + (advance - spacing) * direction;
  x.top = wmode == 1 ? TextPoint{m[0], m[1]} : ascender * TextPoint{m[2], m[3]};
  x.bottom = wmode == 1 ? TextPoint{} : descender * TextPoint{m[2], m[3]};
  return x;
}

TextQuad GlyphExtent::quad() const { return {start + top, box_end + top, start + bottom, box_end + bottom}; }

Rect QuadBounds(const TextQuad& q) {
  const TextPoint p[4] = {q.ul, q.ur, q.ll, q.lr};
  Rect r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 4; ++i) {
    if (p[i].x < r.x0) r.x0 = p[i].x;
    if (p[i].y < r.y0) r.y0 = p[i].y;
    if (p[i].x > r.x1) r.x1 = p[i].x;
    if (p[i].y > r.y1) r.y1 = p[i].y;
  }
  return r;
}

bool IsFurtherCodePoint(const TextChar& ch) {
  return ch.attached == 2 ||
         (ch.attached && ucdn_get_general_category(static_cast<std::uint32_t>(ch.c)) != UCDN_GENERAL_CATEGORY_MN);
}

bool IsJoiningHyphen(int code) { return code == 0x2D || code == 0xAD; }

TolTextExtractor::TolTextExtractor(SinkNeeds needs) : needs_(needs) { begin_page(0, 0); }

TolTextExtractor::~TolTextExtractor() { count_font_references(); }

void TolTextExtractor::count_font_references() {
  for (std::size_t i = 0; i < uncounted_.size(); ++i) {
    fonts_[i].take_references(uncounted_[i]);
    uncounted_[i] = 0;
  }
}

void TolTextExtractor::begin_page(float width, float height) {
  count_font_references();
  page_number_ = 0;
  width_ = width;
  height_ = height;
  blocks_.clear();
  has_last_char_line_ = false;
  last_char_line_ = {};
  last_code_ = 32;
  last_mode_ = 0;
  last_line_size_ = 0;
  pen_ = prev_origin_ = line_start_ = {};
  new_text_obj_ = true;
  line_starts_with_bullet_ = false;
  suppress_continuation_ = true;
  spare_chars_ = {};
  fonts_.clear();
  uncounted_.clear();
  font_ids_.clear();
  std::fill(std::begin(recent_fonts_), std::end(recent_fonts_), RecentFont{});
  overprint_.clear();
  pictures_.clear();
}

namespace {

// Equal strings; compared in place, eight bytes at a time (the last eight
// bytes last, overlapping those before): font names are short, and compared
// once a character.
bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k)
      if (p[k] != q[k]) return false;
    return true;
  }
  auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  for (std::size_t k = 0; k + 8 < n; k += 8)
    if (word(p + k) != word(q + k)) return false;
  return word(p + n - 8) == word(q + n - 8);
}

}  // namespace

int TolTextExtractor::font_id(std::string_view font) {
  // Consecutive characters nearly always share their font.
  if (recent_fonts_[0].id >= 0 && same_name(recent_fonts_[0].name, font)) return recent_fonts_[0].id;
  int k = 1;
  while (k < kRecentFonts && !(recent_fonts_[k].id >= 0 && same_name(recent_fonts_[k].name, font))) ++k;
  RecentFont found;
  if (k < kRecentFonts) {
    found = recent_fonts_[k];
  } else {
    k = kRecentFonts - 1;
    if (const auto it = font_ids_.find(font); it != font_ids_.end()) {
      found = {it->first, it->second};
    } else {
      found.id = static_cast<int>(fonts_.size());
      fonts_.emplace_back(std::string(font));
      uncounted_.push_back(0);
      found.name = fonts_.back().str();
      font_ids_.emplace(found.name, found.id);
    }
  }
  std::copy_backward(recent_fonts_, recent_fonts_ + k, recent_fonts_ + k + 1);
  recent_fonts_[0] = found;
  return found.id;
}

void TolTextExtractor::begin_text_object() { new_text_obj_ = true; }

void TolTextExtractor::show_glyph(const ShownGlyph& shown) {
  int c = shown.c;
  if (c == -1 || c == 10 || c == 13) return;
  const Kind kind = shown.first_of_glyph ? Kind::kFirst : Kind::kContinuation;
  const int rtl = shown.rtl < 0 ? 0 : shown.rtl & 1;
  // A surrogate is no character: text made from it would not be UTF-8.
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  auto place_all = [&](const std::uint32_t* letters, int count) {
    for (int i = 0; i < count; ++i)
      add_char_imp(static_cast<int>(letters[i]), i == 0 ? kind : Kind::kContinuation, i == 0 ? shown.advance : 0.0f,
                   i == 0 ? shown.spacing : 0.0f, shown, rtl);
  };
  if (!keep_ligatures_ && c >= 0xFB00 && c <= 0xFB06) {
    static constexpr std::uint32_t kLigatures[7][3] = {{'f', 'f', 0}, {'f', 'i', 0}, {'f', 'l', 0}, {'f', 'f', 'i'},
                                                       {'f', 'f', 'l'}, {'s', 't', 0}, {'s', 't', 0}};
    const std::uint32_t* letters = kLigatures[c - 0xFB00];
    place_all(letters, letters[2] != 0 ? 3 : 2);
    return;
  }
  if (!keep_ligatures_ && is_presentation_form(c)) {
    std::uint32_t letters[18];
    const int count = ucdn_compat_decompose(static_cast<std::uint32_t>(c), letters);
    if (count > 0) {
      place_all(letters, count);
      return;
    }
  }
  if (!keep_whitespace_variants_ && is_whitespace_variant(c)) c = 32;
  add_char_imp(c, kind, shown.advance, shown.spacing, shown, rtl);
}

TextBlock* TolTextExtractor::cur_block() {
  return !blocks_.empty() && blocks_.back().type == 0 ? &blocks_.back() : nullptr;
}

TextLine* TolTextExtractor::cur_line() {
  TextBlock* block = cur_block();
  return block != nullptr && !block->lines.empty() ? &block->lines.back() : nullptr;
}

void TolTextExtractor::add_char_imp(int c, Kind kind, float advance, float spacing, const ShownGlyph& shown,
                                    int rtl) {
  const AffineMatrix& matrix = shown.matrix;
  const float size = shown.size;
  const int wmode = shown.wmode;
  const float ascender = shown.ascender, descender = shown.descender;
  const float a = matrix[0], b = matrix[1], mc = matrix[2], d = matrix[3];
  const TextPoint direction = wmode != 0 ? TextPoint{-mc, -d} : TextPoint{a, b};
  // Compared bitwise, so that a NaN matches itself; word by word, as the
  // values were stored.
  const float linear[4] = {a, b, mc, d};
  auto same = [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); };
  if (wmode != linear_.wmode || !same(a, linear_.matrix[0]) || !same(b, linear_.matrix[1]) ||
      !same(mc, linear_.matrix[2]) || !same(d, linear_.matrix[3])) {
    std::memcpy(linear_.matrix, linear, sizeof linear);
    linear_.wmode = wmode;
    linear_.det_root = std::sqrt(std::fabs(a * d - b * mc));
    linear_.length2 = dot(direction, direction);
    linear_.u = {};
    if (linear_.length2 > 0) {
      const float length = std::sqrt(linear_.length2);
      linear_.u = {direction.x / length, direction.y / length};
    }
  }
  float scale = linear_.det_root;
  if (!(scale > kMinScale)) scale = size;
  if (!(scale > kMinScale)) scale = 1.0f;
  const float length2 = linear_.length2;
  const TextPoint u = linear_.u;
  const GlyphExtent x = ShownGlyphExtent(matrix, wmode, advance, spacing, ascender, descender);
  Glyph g{c,         kind,        advance,      font_id(shown.font), shown.color, shown.bold,
          shown.italic, shown.serif, shown.monospace, wmode,             rtl,         ascender,
          descender, scale,       u,            x.start,             x.end,       x.box_end,
          x.top,     x.bottom};
  if (kind == Kind::kFirst && wmode == 0 && shown.ink.from <= shown.ink.to && length2 > 0) {
    const float length = std::sqrt(length2);
    g.ink_from = shown.ink.from * length;
    g.ink_to = shown.ink.to * length;
  }

  if (merge_overprint_) {
    if (kind == Kind::kFirst) {
      if (merge_overprint_glyph(g)) return;
    } else if (suppress_continuation_) {
      // The further code points of a glyph that was merged, all of them:
      // the next glyph's first code point ends the run.
      return;
    }
  }
  if (cur_line() != nullptr &&
      (kind == Kind::kContinuation || is_nonspacing_mark(c))) {
    attach(g);
    return;
  }
  // Codes without text shown just before it moved the pen: no gap to read
  // as a space.
  if (kind == Kind::kFirst && wmode == 0 && shown.skipped > 0 && std::isfinite(shown.skipped))
    pen_ = pen_ + shown.skipped * direction;
  place(g);
}

// Text drawn twice at the same place (fake bold) keeps its first drawing,
// made bold, with the colour of the last.
bool TolTextExtractor::merge_overprint_glyph(const Glyph& g) {
  const Location* found = overprint_.find_first(g.c, g.font, g.start.x, g.start.y, g.size);
  if (found == nullptr) {
    suppress_continuation_ = false;
    return false;
  }
  std::vector<TextChar>& chars = blocks_[found->block].lines[found->line].chars;
  TextChar& match = chars[found->index];
  if (g.c == 32) {
    // A space is bold only beside bold text.
    const bool before = found->index > 0 && chars[found->index - 1].bold;
    const bool after = found->index + 1 < chars.size() && chars[found->index + 1].bold;
    if (before || after) match.bold = 1;
  } else {
    match.bold = 1;
  }
  match.color = g.color;
  suppress_continuation_ = true;
  return true;
}

TextChar TolTextExtractor::make_char(const Glyph& g, int c, int bidi) const {
  // Made whole, so that the flag word is put together in a register.
  return TextChar{.c = c,
                  .color = g.color,
                  .italic = g.italic,
                  .serif = g.serif,
                  .monospace = g.monospace,
                  .bidi = static_cast<std::int8_t>(bidi),
                  .bold = g.bold,
                  .size = g.size,
                  .ascender = g.ascender,
                  .descender = g.descender,
                  .origin = {},
                  .quad = {},
                  .font = {}};
}

void TolTextExtractor::append(TextChar&& ch, int font, const Glyph* ink) {
  const auto block = static_cast<std::uint32_t>(blocks_.size() - 1);
  std::vector<TextLine>& lines = blocks_.back().lines;
  const auto line = static_cast<std::uint32_t>(lines.size() - 1);
  std::vector<TextChar>& chars = lines.back().chars;
  if (merge_overprint_ && !IsFurtherCodePoint(ch))
    overprint_.add(ch.c, font, ch.origin.x, ch.origin.y,
                   {block, line, static_cast<std::uint32_t>(chars.size())});
  chars.push_back(std::move(ch));
  // Set in place: a character outside blocks_ never holds an uncounted name.
  chars.back().font.share_uncounted(fonts_[font]);
  ++uncounted_[font];
  if (ink != nullptr && ink->ink_from <= ink->ink_to)
    lines.back().inks.push_back({static_cast<std::uint32_t>(chars.size() - 1), ink->ink_from, ink->ink_to});
  last_char_line_ = {block, line, 0};
  has_last_char_line_ = true;
}

// A further code point of the glyph before: zero width at the pen, kept with
// that glyph when the line is reordered. A nonspacing mark, zero width too,
// drawn as a glyph of its own keeps the place it was drawn at: finishing a
// right-to-left line puts it with the letter there, which need not be the
// one drawn before it.
void TolTextExtractor::attach(const Glyph& g) {
  TextChar ch = make_char(g, g.c, g.rtl);
  const TextPoint at = g.kind == Kind::kFirst ? g.start : pen_;
  ch.origin = at;
  ch.quad.ul = ch.quad.ur = at + g.top;
  ch.quad.ll = ch.quad.lr = at + g.bottom;
  ch.attached = g.kind == Kind::kFirst ? 1 : 2;
  append(std::move(ch), g.font, &g);
  last_code_ = g.c;
  last_mode_ = g.rtl;
}

void TolTextExtractor::start_block() {
  TextBlock block;
  block.type = 0;
  blocks_.push_back(std::move(block));
}

void TolTextExtractor::give_back_room(std::vector<TextChar>& chars) {
  if (chars.capacity() == chars.size()) return;
  // Made from a range of known length: room for just that many.
  std::vector<TextChar> exact(std::make_move_iterator(chars.begin()), std::make_move_iterator(chars.end()));
  chars.swap(exact);
  // The next line is built in the larger room; the other goes.
  exact.clear();
  if (exact.capacity() > spare_chars_.capacity()) spare_chars_.swap(exact);
}

void TolTextExtractor::start_line(const Glyph& g) {
  TextLine line;
  line.dir = g.u;
  line.wmode = g.wmode;
  // The room a finished line gave back, when there is some. Lines of a page
  // run to similar lengths: room for the last one's saves growing the line
  // step by step.
  line.chars = std::move(spare_chars_);
  spare_chars_ = {};
  line.chars.reserve(std::max<std::size_t>(last_line_size_, 4));
  blocks_.back().lines.push_back(std::move(line));
  line_start_ = g.start;
  line_starts_with_bullet_ = is_bullet(g.c);
  line_from_ = INFINITY;
  line_to_ = -INFINITY;
}

namespace {

bool is_rtl_letter_code(int c) {
  if (c < 0x590) return false;
  const int bidi = ucdn_get_bidi_class(static_cast<std::uint32_t>(c));
  return bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL;
}

// Extent of a horizontal line's characters along its direction.
struct LineExtent {
  float from = INFINITY;
  float to = -INFINITY;
  void grow(const TextChar& ch, TextPoint dir) {
    for (const TextPoint p : {ch.quad.ll, ch.quad.lr}) {
      const float at = dot(p, dir);
      from = std::min(from, at);
      to = std::max(to, at);
    }
  }
};

// Synthetic spaces in the gaps of a joined line: its words may have been
// drawn apart with no space drawn between them.
void space_gaps(TextLine& line) {
  struct Piece {
    float from, to;
    std::size_t index;
  };
  std::vector<Piece> pieces;
  pieces.reserve(line.chars.size());
  for (std::size_t i = 0; i < line.chars.size(); ++i) {
    LineExtent e;
    e.grow(line.chars[i], line.dir);
    if (std::isfinite(e.from) && std::isfinite(e.to)) pieces.push_back({e.from, e.to, i});
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
  std::vector<TextChar> spaces;
  float reach = -INFINITY;
  const Piece* last = nullptr;
  for (const Piece& piece : pieces) {
    const TextChar& ch = line.chars[piece.index];
    if (last != nullptr) {
      const TextChar& before = line.chars[last->index];
      const float size = std::max(ch.size, before.size);
      if (piece.from - reach > kTouching * size && before.c != 32 && ch.c != 32) {
        TextChar gap = before;
        gap.c = 32;
        gap.synthetic = 1;
        gap.attached = 0;
        const TextPoint start = before.quad.lr;
        const TextPoint end = ch.quad.ll;
        gap.origin = start;
        gap.quad = {before.quad.ur, {end.x + (ch.quad.ul.x - ch.quad.ll.x), end.y + (ch.quad.ul.y - ch.quad.ll.y)},
                    start, end};
        spaces.push_back(std::move(gap));
      }
    }
    if (piece.to >= reach) {
      reach = piece.to;
      last = &piece;
    }
  }
  for (TextChar& space : spaces) line.chars.push_back(std::move(space));
}

}  // namespace

void TolTextExtractor::join_split_lines(TextBlock& block) {
  std::vector<TextLine>& lines = block.lines;
  if (block.type != 0 || lines.size() < 2) return;
  std::size_t kept = 0;
  bool kept_rtl = false;
  bool joined = false;
  LineExtent kept_extent;
  auto take = [&](std::size_t i) {
    kept = i;
    kept_rtl = std::any_of(lines[i].chars.begin(), lines[i].chars.end(),
                           [](const TextChar& ch) { return is_rtl_letter_code(ch.c); });
    kept_extent = {};
    for (const TextChar& ch : lines[i].chars) kept_extent.grow(ch, lines[i].dir);
    joined = false;
  };
  std::size_t out = 0;
  take(0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    TextLine& into = lines[kept];
    TextLine& next = lines[i];
    bool joins = !into.chars.empty() && !next.chars.empty() && into.wmode == 0 && next.wmode == 0 &&
                 dot(into.dir, next.dir) >= kSameDirection && !into.hyphen_end;
    LineExtent next_extent;
    bool next_rtl = false;
    if (joins) {
      for (const TextChar& ch : next.chars) {
        next_extent.grow(ch, next.dir);
        next_rtl |= is_rtl_letter_code(ch.c);
      }
      const TextChar& a = into.chars.front();
      const TextChar& b = next.chars.front();
      const float size = std::max(a.size, b.size);
      const TextPoint d{b.origin.x - a.origin.x, b.origin.y - a.origin.y};
      const float across = std::fabs(into.dir.x * d.y - into.dir.y * d.x);
      const float reach = kWordGap * size;
      // Right-to-left text on the same baseline, within or next to the
      // line's extent.
      joins = (kept_rtl || next_rtl) && size > 0 && across < kTouching * size &&
              next_extent.from < kept_extent.to + reach && next_extent.to > kept_extent.from - reach;
    }
    if (!joins) {
      if (joined) space_gaps(lines[kept]);
      if (++out != i) lines[out] = std::move(lines[i]);
      take(out);
      continue;
    }
    const auto offset = static_cast<std::uint32_t>(into.chars.size());
    for (MarkInk ink : next.inks) {
      ink.index += offset;
      into.inks.push_back(ink);
    }
    into.hyphen_end = next.hyphen_end;
    for (TextChar& ch : next.chars) into.chars.push_back(std::move(ch));
    kept_rtl |= next_rtl;
    kept_extent.from = std::min(kept_extent.from, next_extent.from);
    kept_extent.to = std::max(kept_extent.to, next_extent.to);
    joined = true;
  }
  if (joined) space_gaps(lines[kept]);
  lines.resize(out + 1);
}

void TolTextExtractor::place(const Glyph& g) {
  const TextLine* line = cur_line();
  int mode = g.rtl;
  bool space = false;
  Decision decision = Decision::kSameLine;
  // An undefined direction, distance or coordinate always starts a block.
  if (line == nullptr || line->wmode != g.wmode || !(dot(line->dir, g.u) >= kSameDirection)) {
    decision = Decision::kNewBlock;
  } else {
    const TextPoint moved = g.start - prev_origin_;
    if (g.kind == Kind::kFirst && g.c == last_code_ && std::sqrt(dot(moved, moved)) / g.size < kSamePlace)
      return;  // the same glyph again at the same place
    const TextPoint delta = g.start - pen_;
    const float perp = std::fabs(g.u.x * delta.y - g.u.y * delta.x) / g.size;
    const float along = dot(delta, g.u) / g.size;
    if (std::isnan(perp) || std::isnan(along)) {
      decision = Decision::kNewBlock;
    } else if (perp >= kLineStep) {
      if (perp > kBlockStep)
        decision = Decision::kNewBlock;
      else if (g.wmode == 0 && new_text_obj_ && g.start.x - line_start_.x > kIndent && !line_starts_with_bullet_)
        decision = Decision::kNewBlock;
      else
        decision = Decision::kNewLine;
    } else if (mode != (last_mode_ & 1)) {
      decision = Decision::kSameLine;
    } else if (mode == 0) {
      if (std::fabs(along) < kTouching || (along > kBackStep && along < 0)) {
        decision = Decision::kSameLine;
      } else {
        const bool new_line = along >= kWordGap || along <= 0;
        decision = new_line ? Decision::kNewLine : Decision::kSameLine;
        space = !new_line && g.wmode == 0 && gap_is_space_after(last_code_);
      }
    } else {
      // Right-to-left: the gap from this character's end to the previous
      // character's start.
      const float gap = g.advance + dot(moved, g.u) / g.size;
      if (std::isnan(gap)) {
        decision = Decision::kNewBlock;
      } else if (std::fabs(gap) < kTouching) {
        mode = 1;
      } else if (std::fabs(along) < kTouching) {
        mode = 3;  // drawn left-to-right
      } else if (gap > kBackStep && gap < 0) {
        mode = 1;
        space = g.wmode == 0 && gap_is_space_after(last_code_);
      } else if (along > kBackStep && along < 0) {
        mode = 1;
      } else {
        // A character on the line's baseline drawn out of order within the
        // line or at one of its ends (punctuation in another font, drawn
        // after the letters) is on it: the line is put in visual order.
        const float from = std::min(dot(g.start, line->dir), dot(g.box_end, line->dir));
        const float to = std::max(dot(g.start, line->dir), dot(g.box_end, line->dir));
        const float reach = kTouching * g.size;
        const bool meets_end = perp < kTouching && to > line_from_ - reach && from < line_to_ + reach;
        const bool new_line = !meets_end && (along <= 0 || along >= kWordGap);
        mode = new_line || meets_end ? 1 : 3;
        decision = new_line ? Decision::kNewLine : Decision::kSameLine;
        space = !new_line && !meets_end && g.wmode == 0 && gap_is_space_after(last_code_);
      }
    }
  }

  // A line is complete once the next starts: it gives back its spare room,
  // which would otherwise be most of a page's memory.
  if (decision != Decision::kSameLine) {
    if (TextLine* done = cur_line()) {
      last_line_size_ = done->chars.size();
      give_back_room(done->chars);
    }
  }
  if (decision == Decision::kNewLine) {
    // A hyphen that breaks a word: the next line of its block goes on with a
    // lower-case letter. Dashes, and hyphens before capitals or digits, stay.
    const auto block = static_cast<std::uint32_t>(blocks_.size() - 1);
    const auto index = static_cast<std::uint32_t>(blocks_.back().lines.size() - 1);
    if (dehyphenate_ && IsJoiningHyphen(last_code_) && has_last_char_line_ && last_char_line_.block == block &&
        last_char_line_.line == index &&
        ucdn_get_general_category(static_cast<std::uint32_t>(g.c)) == UCDN_GENERAL_CATEGORY_LL)
      blocks_.back().lines.back().hyphen_end = 1;
    start_line(g);
  } else if (decision == Decision::kNewBlock) {
    start_block();
    start_line(g);
  }

  if (g.c != 32 && space && !no_synthetic_spaces_) {
    TextChar gap = make_char(g, 32, mode);
    gap.origin = pen_;
    gap.quad = {pen_ + g.top, g.start + g.top, pen_ + g.bottom, g.start + g.bottom};
    gap.synthetic = 1;
    append(std::move(gap), g.font);
  }
  TextChar ch = make_char(g, g.c, mode);
  ch.origin = g.start;
  ch.quad = {g.start + g.top, g.box_end + g.top, g.start + g.bottom, g.box_end + g.bottom};
  append(std::move(ch), g.font, &g);
  if (const TextLine* current = cur_line()) {
    for (const TextPoint p : {g.start, g.box_end}) {
      const float at = dot(p, current->dir);
      line_from_ = std::min(line_from_, at);
      line_to_ = std::max(line_to_, at);
    }
  }
  last_code_ = g.c;
  last_mode_ = mode;
  pen_ = g.end;
  prev_origin_ = g.start;
  new_text_obj_ = false;
}

}  // namespace TolExtract
