// Finishing a page: boxes, right-to-left lines in reading order, and the
// page as plain text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "unicode/bidi.h"
#include "extract/text_extractor.h"
#include "unicode/ucdn.h"

namespace TolExtract {

namespace {

void grow(Rect& box, TextPoint p) {
  box.x0 = std::min(box.x0, p.x);
  box.y0 = std::min(box.y0, p.y);
  box.x1 = std::max(box.x1, p.x);
  box.y1 = std::max(box.y1, p.y);
}

// Grows box by the corners of a quad, as growing it by each corner in turn
// does. Without a NaN among them the quad's own extremes are found first (of
// equal values the first still stays), so that a line's chain of boxes takes
// one step a character.
void grow(Rect& box, const TextQuad& q) {
  const float xs = q.ul.x + q.ur.x + q.ll.x + q.lr.x;
  const float ys = q.ul.y + q.ur.y + q.ll.y + q.lr.y;
  if (!(xs == xs && ys == ys)) {
    for (TextPoint p : {q.ul, q.ur, q.ll, q.lr}) grow(box, p);
    return;
  }
  box.x0 = std::min(box.x0, std::min(std::min(q.ul.x, q.ur.x), std::min(q.ll.x, q.lr.x)));
  box.y0 = std::min(box.y0, std::min(std::min(q.ul.y, q.ur.y), std::min(q.ll.y, q.lr.y)));
  box.x1 = std::max(box.x1, std::max(std::max(q.ul.x, q.ur.x), std::max(q.ll.x, q.lr.x)));
  box.y1 = std::max(box.y1, std::max(std::max(q.ul.y, q.ur.y), std::max(q.ll.y, q.lr.y)));
}

// Characters whose presence makes a line go through the bidirectional
// algorithm: right-to-left letters and embeddings, and Arabic numbers, whose
// digits are drawn left to right and keep that order.
bool bidi_class_needs_pass(std::uint32_t code) {
  switch (ucdn_get_bidi_class(code)) {
    case UCDN_BIDI_CLASS_R:
    case UCDN_BIDI_CLASS_AL:
    case UCDN_BIDI_CLASS_RLE:
    case UCDN_BIDI_CLASS_RLO:
    case UCDN_BIDI_CLASS_AN:
      return true;
    default:
      return false;
  }
}

bool needs_bidi(int code) {
  // Text is mostly from the first blocks: their answers are looked up once.
  constexpr std::uint32_t kTabled = 0x800;
  static const std::array<bool, kTabled> kNeeds = [] {
    std::array<bool, kTabled> needs{};
    for (std::uint32_t c = 0; c < kTabled; ++c) needs[c] = bidi_class_needs_pass(c);
    return needs;
  }();
  const auto c = static_cast<std::uint32_t>(code);
  return c < kTabled ? kNeeds[c] : bidi_class_needs_pass(c);
}

// A character with the marks and further code points attached to it; the
// unit in which a line is sorted and reversed.
struct Cluster {
  std::size_t first;
  std::size_t count;
};

std::vector<Cluster> clusters_of(const std::vector<TextChar>& chars) {
  std::vector<Cluster> clusters;
  clusters.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].attached && !clusters.empty())
      ++clusters.back().count;
    else
      clusters.push_back({i, 1});
  }
  return clusters;
}

std::vector<TextChar> in_cluster_order(std::vector<TextChar>& chars, const std::vector<Cluster>& clusters) {
  std::vector<TextChar> out;
  out.reserve(chars.size());
  for (const Cluster& cluster : clusters)
    for (std::size_t i = 0; i < cluster.count; ++i) out.push_back(std::move(chars[cluster.first + i]));
  return out;
}

// Reverses every maximal run of clusters for which in_run holds, keeping the
// characters of each cluster in their order.
template <typename InRun>
void reverse_runs(std::vector<TextChar>& chars, std::vector<Cluster>& clusters, InRun in_run) {
  bool reversed = false;
  for (std::size_t i = 0; i < clusters.size();) {
    if (!in_run(clusters[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < clusters.size() && in_run(clusters[end])) ++end;
    std::reverse(clusters.begin() + static_cast<std::ptrdiff_t>(i), clusters.begin() + static_cast<std::ptrdiff_t>(end));
    reversed = true;
    i = end;
  }
  if (!reversed) return;
  chars = in_cluster_order(chars, clusters);
  std::size_t at = 0;
  for (Cluster& cluster : clusters) {
    cluster.first = at;
    at += cluster.count;
  }
}

// Left to right on the page; a character at an undefined place goes last.
bool left_of(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The code points handed to the bidirectional algorithm and the line they
// were taken from, in the same order.
struct ReorderContext {
  const std::uint32_t* start;
  TextLine* line;
};

// Fragment callback of the bidirectional algorithm: the characters of the
// fragment take its level.
void SetCharBidiLevel(const std::uint32_t* fragment, std::size_t length, int level, int /*script*/, void* context) {
  auto* ctx = static_cast<ReorderContext*>(context);
  if (length == 0 || ctx == nullptr || fragment < ctx->start) return;
  const auto first = static_cast<std::size_t>(fragment - ctx->start);
  std::vector<TextChar>& chars = ctx->line->chars;
  for (std::size_t i = first; i < first + length && i < chars.size(); ++i) chars[i].bidi = level;
}

bool is_rtl_letter(int code) {
  const int bidi = ucdn_get_bidi_class(static_cast<std::uint32_t>(code));
  return bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL;
}

// A nonspacing mark: attached to a letter, or placed on its own when it was
// drawn first on its line.
bool is_mark(const TextChar& ch) {
  return !ch.synthetic && ucdn_get_general_category(static_cast<std::uint32_t>(ch.c)) == UCDN_GENERAL_CATEGORY_MN;
}

// Extent of a character along the line direction.
struct Extent {
  float from, to;
  float centre() const { return (from + to) / 2; }
};

Extent extent_along(const TextChar& ch, TextPoint dir) {
  const float a = ch.quad.ll.x * dir.x + ch.quad.ll.y * dir.y;
  const float b = ch.quad.lr.x * dir.x + ch.quad.lr.y * dir.y;
  return {std::min(a, b), std::max(a, b)};
}

// -1 for the Hebrew marks drawn over a letter's left corner, 1 for the one
// over its right corner, else 0.
int hebrew_corner(int code) {
  if (code == 0x5B9 || code == 0x5BA || code == 0x5C2) return -1;
  return code == 0x5C1 ? 1 : 0;
}

// Puts every nonspacing mark of a right-to-left line after the letter whose
// box holds it, whatever order they were drawn in: producers that lay out
// right-to-left text themselves draw a mark before or after its letter, at
// the letter's place, where the letter starts (a zero-width mark's ink lies
// just after its origin). Of letters that hold it alike, the one whose centre
// is nearer wins, then the one drawn before the mark. The further code points
// of a glyph stay with it.
void attach_marks_by_place(TextLine& line) {
  std::vector<TextChar>& chars = line.chars;
  const TextPoint dir = line.dir;
  // The letters (neither marks nor further code points) by the centre of
  // their extent.
  std::vector<std::pair<float, std::size_t>> by_centre;
  bool has_marks = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (is_mark(chars[i])) {
      has_marks = true;
      continue;
    }
    if (chars[i].attached) continue;
    const float c = extent_along(chars[i], dir).centre();
    if (!std::isnan(c)) by_centre.emplace_back(c, i);
  }
  if (!has_marks || by_centre.empty()) return;
  std::sort(by_centre.begin(), by_centre.end());

  constexpr float kTie = 1e-3f;
  constexpr float kMarkReach = 0.1f;  // em
  constexpr float kCornerReach = 0.1f;  // em
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> owner(chars.size());  // the letter each character goes after; itself for letters
  std::vector<std::size_t> glyph_of(chars.size());  // first code point of each character's glyph
  std::vector<float> place(chars.size(), NAN);       // where a placed mark's ink is, along the line
  std::size_t letter = kNone;                     // the last letter drawn
  std::size_t glyph = kNone;                      // first code point of the last glyph drawn
  std::size_t ink = 0;                            // the first of line.inks not passed yet
  for (std::size_t i = 0; i < chars.size(); ++i) {
    owner[i] = i;
    // A glyph's further code points go where its first one goes, marks among
    // them too (a mark glyph for shadda and fatha goes with the letter its
    // first mark is placed on).
    if (chars[i].attached == 2) {
      glyph_of[i] = glyph == kNone ? i : glyph;
      if (glyph != kNone) owner[i] = owner[glyph];
      continue;
    }
    glyph = glyph_of[i] = i;
    const bool mark = is_mark(chars[i]);
    if (!mark && !chars[i].attached) {
      letter = i;
      continue;
    }
    if (letter != kNone) owner[i] = letter;
    if (!mark) continue;
    // Where the mark's ink is: its box when it has a width, else where its
    // font program draws it, else a little ahead of its origin, where
    // zero-width marks are drawn over a letter that starts at or just after
    // it.
    const Extent own = extent_along(chars[i], dir);
    float c = own.to - own.from > kMarkReach * chars[i].size ? own.centre() : own.from + kMarkReach * chars[i].size;
    // Hebrew and Arabic marks go on Hebrew and Arabic letters only.
    const bool rtl_mark = chars[i].c >= 0x590 && chars[i].c <= 0x8FF;
    while (ink < line.inks.size() && line.inks[ink].index < i) ++ink;
    const bool inked = ink < line.inks.size() && line.inks[ink].index == i;
    if (own.to - own.from <= kMarkReach * chars[i].size && inked && line.inks[ink].from <= line.inks[ink].to) {
      c = own.from + (line.inks[ink].from + line.inks[ink].to) / 2;
      // Holam and sin dot are drawn over a Hebrew letter's left corner, shin
      // dot over its right one: their ink reaches past the letter, over the
      // gap beside it. Looked for a little inside.
      const int corner = hebrew_corner(chars[i].c);
      c -= static_cast<float>(corner) * kCornerReach * chars[i].size;
    }
    if (std::isnan(c)) continue;
    place[i] = c;
    // Distance of the mark's centre to a letter's extent (0 inside it), then
    // to the letter's centre.
    auto cost = [&](std::size_t at) {
      const Extent e = extent_along(chars[at], dir);
      const float outside = c < e.from ? e.from - c : c > e.to ? c - e.to : 0.0f;
      return std::pair{outside, std::fabs(c - e.centre())};
    };
    auto fits = [&](std::size_t at) { return !rtl_mark || is_rtl_letter(chars[at].c); };
    std::pair<float, float> best{INFINITY, INFINITY};
    if (letter != kNone && fits(letter)) best = cost(letter);
    const auto at = std::lower_bound(by_centre.begin(), by_centre.end(), std::pair{c, std::size_t{0}});
    const auto first = at - std::min<std::ptrdiff_t>(2, at - by_centre.begin());
    const auto last = at + std::min<std::ptrdiff_t>(2, by_centre.end() - at);
    for (auto it = first; it != last; ++it) {
      if (!fits(it->second)) continue;
      const auto candidate = cost(it->second);
      const bool nearer = candidate.first < best.first - kTie ||
                          (candidate.first <= best.first + kTie && candidate.second < best.second - kTie);
      if (nearer) {
        best = candidate;
        owner[i] = it->second;
      }
    }
  }
  // Each letter, then what goes with it, in drawing order.
  std::vector<std::vector<std::size_t>> followers(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (owner[i] != i) followers[owner[i]].push_back(i);
  // A letter glyph of several letters (a ligature) is cut into equal parts,
  // one a letter, the first at its right end in a right-to-left line: a mark
  // placed on it follows the letter of the part its ink is over.
  std::vector<TextChar> out;
  out.reserve(chars.size());
  std::vector<std::pair<std::size_t, std::size_t>> placed;  // (part, character): by part, then as drawn
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (owner[i] != i) continue;
    const Extent e = extent_along(chars[i], dir);
    const bool rtl = is_rtl_letter(chars[i].c);
    std::size_t parts = 1;
    for (std::size_t j : followers[i])
      if (glyph_of[j] == i && !is_mark(chars[j])) ++parts;
    auto part_of = [&](std::size_t j) {
      const float c = place[glyph_of[j]];
      if (parts == 1 || !(e.to > e.from) || std::isnan(c)) return parts - 1;
      float t = (c - e.from) / (e.to - e.from);
      if (rtl) t = 1.0f - t;
      return static_cast<std::size_t>(std::clamp(t * static_cast<float>(parts), 0.0f, static_cast<float>(parts - 1)));
    };
    placed.clear();
    for (std::size_t j : followers[i])
      if (glyph_of[j] != i) placed.emplace_back(part_of(j), j);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto emit = [&](std::size_t j) {
      if (chars[j].attached == 0) chars[j].attached = 1;
      out.push_back(std::move(chars[j]));
    };
    std::size_t next = 0;  // the first placed character not yet emitted
    auto emit_placed_through = [&](std::size_t part) {
      for (; next < placed.size() && placed[next].first <= part; ++next) emit(placed[next].second);
    };
    out.push_back(std::move(chars[i]));
    std::size_t part = 0;
    for (std::size_t j : followers[i]) {
      if (glyph_of[j] != i) continue;
      if (!is_mark(chars[j])) emit_placed_through(part++);
      emit(j);
    }
    emit_placed_through(parts);
  }
  chars = std::move(out);
}

}  // namespace

void TolTextExtractor::finish_line(TextLine& line) {
  std::vector<TextChar>& chars = line.chars;
  if (chars.empty()) {
    line.bbox = {};
    return;
  }
  Rect box{chars[0].quad.ul.x, chars[0].quad.ul.y, chars[0].quad.ul.x, chars[0].quad.ul.y};
  bool bidi_pass = false;
  bool drawn_left_to_right = false;
  for (const TextChar& ch : chars) {
    grow(box, ch.quad);
    bidi_pass |= needs_bidi(ch.c);
    drawn_left_to_right |= ch.bidi == 3;
  }
  line.bbox = box;
  if (!bidi_pass && !drawn_left_to_right) return;

  if (bidi_pass) attach_marks_by_place(line);
  std::vector<Cluster> clusters = clusters_of(chars);
  if (bidi_pass) {
    // Visual order (left to right on the page by the middle of each box),
    // whatever the drawing order: a zero-width part of a ligature drawn at
    // its left end goes before it.
    auto middle = [&](const Cluster& c) { return (chars[c.first].quad.ll.x + chars[c.first].quad.lr.x) / 2; };
    std::stable_sort(clusters.begin(), clusters.end(),
                     [&](const Cluster& a, const Cluster& b) { return left_of(middle(a), middle(b)); });
    chars = in_cluster_order(chars, clusters);
    std::size_t at = 0;
    for (Cluster& cluster : clusters) {
      cluster.first = at;
      at += cluster.count;
    }
    std::vector<std::uint32_t> text(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) text[i] = static_cast<std::uint32_t>(chars[i].c);
    ReorderContext context{text.data(), &line};
    tv_bidi_direction base = kBidiDetect;
    tv_bidi_fragment_text(nullptr, text.data(), text.size(), &base, SetCharBidiLevel, &context, 0);
    // Rule L2 down to level 1: the right-to-left runs come out in logical
    // order, a cluster's marks staying after their letter.
    int top = 0;
    for (const Cluster& cluster : clusters) top = std::max<int>(top, chars[cluster.first].bidi);
    for (int level = top; level >= 1; --level)
      reverse_runs(chars, clusters, [&](const Cluster& c) { return chars[c.first].bidi >= level; });
  } else {
    // No right-to-left letters: runs drawn left to right in visual order.
    reverse_runs(chars, clusters, [&](const Cluster& c) { return chars[c.first].bidi == 3; });
  }
}

TolPage TolTextExtractor::finish_page() {
  finish_blocks();
  return TolPage{page_number_, width_, height_, blocks_};
}

TolPage TolTextExtractor::take_page() {
  finish_blocks();
  count_font_references();
  TolPage page{page_number_, width_, height_, std::move(blocks_)};
  TolTextExtractor::begin_page(width_, height_);
  return page;
}

void TolTextExtractor::finish_blocks() {
  // The line of the page's last character ends its block, so a dash there
  // joins nothing and stays.
  for (TextBlock& block : blocks_) {
    if (block.type == 1) continue;
    join_split_lines(block);
    block.bbox = {};
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
      TextLine& line = block.lines[i];
      finish_line(line);
      // The page's last line, and a line an image ended, still have room
      // to grow.
      if (line.chars.capacity() != line.chars.size()) line.chars.shrink_to_fit();
      std::vector<MarkInk>().swap(line.inks);
      if (i == 0) {
        block.bbox = line.bbox;
      } else {
        block.bbox.x0 = std::min(block.bbox.x0, line.bbox.x0);
        block.bbox.y0 = std::min(block.bbox.y0, line.bbox.y0);
        block.bbox.x1 = std::max(block.bbox.x1, line.bbox.x1);
        block.bbox.y1 = std::max(block.bbox.y1, line.bbox.y1);
      }
    }
  }
  std::erase_if(blocks_, [](const TextBlock& block) { return block.type == 0 && block.lines.empty(); });
  // Blocks have moved: a picture drawn after this is made again.
  pictures_.clear();
}

void DropFontNames(TolPage& page) {
  FontName::Rep* run = nullptr;
  long count = 0;
  for (TextBlock& block : page.blocks) {
    for (TextLine& line : block.lines) {
      for (TextChar& ch : line.chars) {
        FontName::Rep* rep = std::exchange(ch.font.rep_, nullptr);
        if (rep == run) {
          ++count;
          continue;
        }
        FontName::release(run, count);
        run = rep;
        count = 1;
      }
    }
  }
  FontName::release(run, count);
}

void AppendCodePointUtf8(std::string& out, int code) {
  if (code < 1 || code > 0x10FFFF) return;
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  const auto u = static_cast<std::uint32_t>(code);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | u >> 6);
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | u >> 12);
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | u >> 18);
    out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string TolTextExtractor::get_text(const TolPage& page) {
  std::string out;
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    const std::vector<TextLine>& lines = page.blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const TextLine& line = lines[l];
      // A hyphen is joined, and its dash dropped, only when another line of
      // the block follows.
      const bool joined = line.hyphen_end && l + 1 < lines.size();
      for (std::size_t i = 0; i < line.chars.size(); ++i) {
        const int c = line.chars[i].c;
        if (joined && i + 1 == line.chars.size() && IsJoiningHyphen(c)) continue;
        AppendRunningTextUtf8(out, c);
      }
      if (l + 1 < lines.size() && !line.hyphen_end) out += '\n';
    }
    if (b + 1 < page.blocks.size()) out += '\n';
  }
  return out;
}

}  // namespace TolExtract
