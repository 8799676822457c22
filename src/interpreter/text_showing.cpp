#include "interpreter/text_showing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "document/safety_limits.h"
#include "unicode/ucdn.h"
#include "fonts/font_programs.h"
#include "fonts/fonts.h"
#include "interpreter/color_space.h"

namespace TolExtract {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool is_unicode_scalar(std::int64_t cp) { return cp >= 1 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// What the extractor receives in place of a value that is no character.
std::uint32_t reportable(std::int64_t cp) {
  return is_unicode_scalar(cp) ? static_cast<std::uint32_t>(cp) : kReplacementCharacter;
}

// Byte -> code point of WinAnsiEncoding (0 where it has none), built once.
const std::array<std::uint32_t, 256>& win_ansi_code_points() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> out{};
    for (const auto& [code, cp] : glyph_table_to_unicode(tv_glyph_name_from_win_ansi))
      if (code >= 0 && code < 256 && cp > 0) out[static_cast<std::size_t>(code)] = static_cast<std::uint32_t>(cp);
    return out;
  }();
  return table;
}

// A C1 control as the Windows-1252 character of that byte; the five bytes
// that code page leaves undefined stay as they are.
std::int64_t c1_as_windows_1252(std::int64_t cp) {
  if (cp < 0x80 || cp > 0x9F || cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D) return cp;
  const std::uint32_t mapped = win_ansi_code_points()[static_cast<std::size_t>(cp)];
  return mapped != 0 ? mapped : cp;
}

// A font's ToUnicode entry as text showing reports it: line controls become
// spaces, C1 controls their Windows-1252 characters; an entry that still
// holds a control (C0, DEL or C1) is unusable, and values that are no
// character are dropped. False when nothing usable is left.
bool clean_unicode_entry(const TolCodePoints& entry, std::vector<int>& out) {
  const std::size_t start = out.size();
  for (int value : entry) {
    std::int64_t cp = value;
    if (cp >= 8 && cp <= 13) cp = 0x20;
    cp = c1_as_windows_1252(cp);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out.resize(start);
      return false;
    }
    if (is_unicode_scalar(cp)) out.push_back(static_cast<int>(cp));
  }
  return out.size() > start;
}

// The code point a code without a usable map entry shows: its own value, a
// line control as a space; a control character, or a value that is no
// character, as U+FFFD.
std::uint32_t own_code_point(std::uint32_t code) {
  if (code >= 8 && code <= 13) return 0x20;
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || !is_unicode_scalar(code)) return kReplacementCharacter;
  return code;
}

// One code of a shown string as placed.
struct GlyphRecord {
  std::int64_t first = 0;     // first code point, before the U+FFFD rule
  std::size_t cp_begin = 0;   // its code points in the string's code_points
  std::size_t cp_count = 0;
  float advance = 0;          // em
  float spacing = 0;          // em: the part of advance that is character and word spacing
  AffineMatrix trm{};
  GlyphInk ink;
  bool outside = false;
};

bool is_finite_matrix(const AffineMatrix& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

// The matrix as reported: a Type 3 font's own em applied.
AffineMatrix em_matrix(const AffineMatrix& trm, float k) {
  if (k == 1.0f) return trm;
  return {k * trm[0], k * trm[1], k * trm[2], k * trm[3], trm[4], trm[5]};
}

// A length over a Type 3 font's own em; most fonts have none to divide by.
float over_em(float v, float k) { return k == 1.0f ? v : v / k; }

// One code point as the sink receives it: U+FFFD rule and bidi flag applied,
// and a Type 3 font's own em (its matrix grows by it, lengths in ems
// shrink). The text state is the current one, or style when given.
ShownGlyph shown_glyph(InterpreterState& state, std::int64_t cp, float advance, const AffineMatrix& trm,
                       bool first_of_glyph, float spacing = 0, const GlyphStyle* style = nullptr) {
  GraphicsState& gs = state.gs;
  const float k = style != nullptr ? style->em_scale : gs.em_scale;
  const std::uint32_t c = reportable(cp);
  gs.bidi = bidi_flag_after(gs.bidi, c);
  ShownGlyph g;
  g.c = static_cast<int>(c);
  g.advance = over_em(advance, k);
  g.spacing = over_em(spacing, k);
  g.matrix = em_matrix(trm, k);
  if (style != nullptr) {
    g.font = style->font_name;
    g.size = style->font_size;
    g.color = style->color;
    g.bold = style->bold;
    g.italic = style->italic;
    g.serif = style->serif;
    g.monospace = style->monospace;
    g.wmode = style->wmode;
    g.ascender = over_em(style->ascent, k);
    g.descender = over_em(style->descent, k);
  } else {
    g.font = gs.font_name;
    g.size = gs.font_size;
    g.color = gs.render_mode == 1 || gs.render_mode == 5 ? gs.stroke_color : gs.fill_color;
    g.bold = gs.bold;
    g.italic = gs.italic;
    g.serif = state.serif;
    g.monospace = state.monospace;
    g.wmode = gs.wmode;
    g.ascender = over_em(gs.ascent, k);
    g.descender = over_em(gs.descent, k);
  }
  g.rtl = gs.bidi;
  g.first_of_glyph = first_of_glyph;
  return g;
}

// Reports one code point to the sink. A glyph whose matrix overflowed
// (numbers near the float range multiplied by cm, Tm and the font size) is
// drawn nowhere and, like one outside the clip, is not reported.
void report(InterpreterState& state, std::int64_t cp, float advance, const AffineMatrix& trm, bool first_of_glyph,
            float spacing = 0, const GlyphStyle* style = nullptr, const GlyphInk& ink = GlyphInk{}) {
  if (!is_finite_matrix(em_matrix(trm, style != nullptr ? style->em_scale : state.gs.em_scale))) return;
  ShownGlyph g = shown_glyph(state, cp, advance, trm, first_of_glyph, spacing, style);
  g.ink = ink;
  state.sink.show_glyph(g);
}

// The text state glyphs shown now are reported with.
std::shared_ptr<const GlyphStyle> current_style(const InterpreterState& state) {
  const GraphicsState& gs = state.gs;
  auto style = std::make_shared<GlyphStyle>();
  style->font_name = gs.font_name;
  style->font_size = gs.font_size;
  style->color = gs.render_mode == 1 || gs.render_mode == 5 ? gs.stroke_color : gs.fill_color;
  style->bold = gs.bold;
  style->italic = gs.italic;
  style->serif = state.serif;
  style->monospace = state.monospace;
  style->wmode = gs.wmode;
  style->ascent = gs.ascent;
  style->descent = gs.descent;
  style->em_scale = gs.em_scale;
  return style;
}

// Glyph space of the current font at origin (ox, oy) of text space, with
// text-space rows r1 and r2, through the CTM.
AffineMatrix through_ctm(const AffineMatrix& ctm, float r1x, float r1y, float r2x, float r2y, float ox, float oy) {
  return {r1x * ctm[0] + r1y * ctm[2], r1x * ctm[1] + r1y * ctm[3],
          r2x * ctm[0] + r2y * ctm[2], r2x * ctm[1] + r2y * ctm[3],
          ox * ctm[0] + oy * ctm[2] + ctm[4], ox * ctm[1] + oy * ctm[3] + ctm[5]};
}

// Text rendering matrix of a horizontal glyph at the current text position.
AffineMatrix horizontal_trm(const GraphicsState& gs) {
  const AffineMatrix& tm = gs.tm;
  const float size = gs.font_size;
  const float th = gs.horizontal_scaling / 100.0f;
  return through_ctm(gs.ctm, size * th * tm[0], size * th * tm[1], size * tm[2], size * tm[3],
                     tm[4] + gs.rise * tm[2], tm[5] + gs.rise * tm[3]);
}

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < count; ++k) v = (v << 8) | bytes[at + k];
  return v;
}

// Map key of a code; codes beyond the int range are in no map.
bool code_key(std::uint32_t code, int& key) {
  if (code > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return false;
  key = static_cast<int>(code);
  return true;
}

void report_glyph_first(InterpreterState& state, const GlyphRecord& g, bool first_of_glyph, float skipped = 0) {
  if (!is_finite_matrix(em_matrix(g.trm, state.gs.em_scale))) return;
  ShownGlyph shown = shown_glyph(state, g.first, g.advance, g.trm, first_of_glyph, first_of_glyph ? g.spacing : 0.0f);
  shown.ink = first_of_glyph ? g.ink : GlyphInk{};
  shown.skipped = over_em(skipped, state.gs.em_scale);
  state.sink.show_glyph(shown);
}

void report_pending(InterpreterState& state, const PendingGlyph& g, std::uint32_t cp, bool first_of_glyph) {
  report(state, cp, g.advance, g.trm, first_of_glyph, first_of_glyph ? g.spacing : 0.0f, g.style.get(),
         first_of_glyph ? g.ink : GlyphInk{});
}

// Whether the replacement holds just the glyphs' own code points, in some
// order: producers that lay out text themselves wrap glyphs drawn in visual
// order (a mark before its letter, a ligature) with their logical text.
bool same_code_points(const std::vector<PendingGlyph>& g, const std::vector<std::uint32_t>& a) {
  std::vector<std::uint32_t> own;
  for (const PendingGlyph& glyph : g) own.insert(own.end(), glyph.code_points.begin(), glyph.code_points.end());
  if (own.size() != a.size()) return false;
  std::vector<std::uint32_t> text = a;
  std::sort(own.begin(), own.end());
  std::sort(text.begin(), text.end());
  return own == text;
}

// The replacement's code points in its order, each at the glyph that holds
// it: the first of a glyph with the glyph's advance, later ones as its
// further code points.
void report_in_text_order(InterpreterState& state, const std::vector<PendingGlyph>& g,
                          const std::vector<std::uint32_t>& a) {
  struct Use {
    std::uint32_t cp;
    std::size_t glyph;
  };
  std::vector<Use> uses;
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::uint32_t cp : g[i].code_points) uses.push_back({cp, i});
  std::stable_sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) { return x.cp < y.cp; });
  std::vector<bool> opened(g.size(), false);
  std::vector<bool> used(uses.size(), false);
  for (std::uint32_t cp : a) {
    auto it = std::lower_bound(uses.begin(), uses.end(), cp, [](const Use& u, std::uint32_t v) { return u.cp < v; });
    std::size_t at = static_cast<std::size_t>(it - uses.begin());
    while (at < uses.size() && used[at]) ++at;
    if (at >= uses.size() || uses[at].cp != cp) continue;
    used[at] = true;
    const std::size_t k = uses[at].glyph;
    if (g[k].outside) continue;
    report_pending(state, g[k], cp, !opened[k]);
    opened[k] = true;
  }
}

bool any_right_to_left(const std::vector<std::uint32_t>& a, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const int bidi = ucdn_get_bidi_class(a[i]);
    if (bidi == UCDN_BIDI_CLASS_R || bidi == UCDN_BIDI_CLASS_AL) return true;
  }
  return false;
}

bool only_right_to_left_letters(const std::vector<std::uint32_t>& a, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const int bidi = ucdn_get_bidi_class(a[i]);
    if (bidi != UCDN_BIDI_CLASS_R && bidi != UCDN_BIDI_CLASS_AL) return false;
  }
  return true;
}

// Matches the pending glyphs against the replacement text a and reports
// them. When the glyphs are the text's code points in another order, the
// text is reported in its order at their places. Otherwise the glyphs that
// agree at the start and at the end are reported as they are and the text
// between takes the places of the glyphs between; text left over waits for
// more glyphs, or, when final, goes with the last glyph as its further code
// points.
void report_pending_glyphs(InterpreterState& state, std::vector<std::uint32_t>& a, bool final) {
  const std::vector<PendingGlyph> g = std::move(state.pending_glyphs);
  state.pending_glyphs.clear();
  if (g.empty()) return;
  if (same_code_points(g, a)) {
    report_in_text_order(state, g, a);
    a.clear();
    return;
  }
  const std::size_t n = g.size();
  const std::size_t m = a.size();
  auto first = [&](std::size_t i) { return g[i].code_points.empty() ? 0u : g[i].code_points[0]; };
  std::size_t p = 0;
  while (p < std::min(n, m) && first(p) == a[p]) ++p;
  for (std::size_t i = 0; i < p; ++i)
    if (!g[i].outside) report_pending(state, g[i], first(i), true);
  std::size_t s = 0;
  while (s < n - p && s < m - p && first(n - 1 - s) == a[m - 1 - s]) ++s;
  std::size_t j = p;
  const PendingGlyph* last = nullptr;  // the last glyph reported
  for (std::size_t i = 0; i < p; ++i)
    if (!g[i].outside) last = &g[i];
  // Right-to-left text between. Letters alone, one for each glyph: each
  // glyph takes one, from the text's end when the glyphs were drawn left to
  // right. Anything else (letters drawn as a zero-width part beside their
  // ligature, marks drawn as glyphs of their own, digits): the whole of it at
  // the widest of those glyphs, in the text's order, which reordering the
  // line keeps.
  std::size_t widest = n;
  bool one_for_one = false;
  if (final && p < m - s && p < n - s && any_right_to_left(a, p, m - s)) {
    if (n - s - p == m - s - p && only_right_to_left_letters(a, p, m - s)) {
      one_for_one = true;
      const AffineMatrix& from = g[p].trm;
      const AffineMatrix& to = g[n - s - 1].trm;
      const bool left_to_right = (to[4] - from[4]) * from[0] + (to[5] - from[5]) * from[1] > 0.0f;
      for (std::size_t i = p; i < n - s; ++i) {
        if (g[i].outside) continue;
        report_pending(state, g[i], a[left_to_right ? m - s - 1 - (i - p) : i], true);
        last = &g[i];
      }
      j = m - s;
    } else {
      for (std::size_t i = p; i < n - s; ++i)
        if (!g[i].outside && (widest == n || g[i].advance > g[widest].advance)) widest = i;
    }
  }
  if (widest != n) {
    report_pending(state, g[widest], a[p], true);
    for (std::size_t t = p + 1; t < m - s; ++t)
      report(state, a[t], 0.0f, g[widest].trm, false, 0.0f, g[widest].style.get());
    j = m - s;
    last = &g[widest];
  }
  for (std::size_t i = p; i < n - s && widest == n && !one_for_one; ++i) {
    if (g[i].outside) continue;
    if (j < m - s) {
      report_pending(state, g[i], a[j], true);
      ++j;
    } else {
      report_pending(state, g[i], first(i), false);
    }
    last = &g[i];
  }
  if (j < m - s && s > 0) {
    // Text before the glyphs that end it: at the first of those.
    const PendingGlyph& next = g[n - s];
    for (bool head = true; j < m - s; ++j, head = false)
      report(state, a[j], 0.0f, next.trm, head && last == nullptr, 0.0f, next.style.get());
  }
  for (std::size_t i = n - s; i < n; ++i) {
    if (g[i].outside) continue;
    report_pending(state, g[i], first(i), true);
    last = &g[i];
  }
  if (s > 0) {
    a.clear();
    return;
  }
  a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(j));
  if (final && last != nullptr) {
    // A ligature's further letters: after the last glyph, in the text's order.
    for (std::uint32_t cp : a) report(state, cp, 0.0f, last->trm, false, 0.0f, last->style.get());
    a.clear();
  }
}

// Innermost entry of the stack that holds something, or null.
std::vector<std::uint32_t>* pending_actual_text(InterpreterState& state) {
  for (auto it = state.actual_text.rbegin(); it != state.actual_text.rend(); ++it)
    if (!it->empty()) return &*it;
  return nullptr;
}

// Code points of an /ActualText string: UTF-16 with a byte-order mark, else
// one byte each through WinAnsiEncoding; cleaned.
std::vector<std::uint32_t> decode_text_string(const std::vector<std::uint8_t>& b) {
  std::vector<std::uint32_t> out;
  const bool big = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool little = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (big || little) {
    if (b.size() < 4) return out;
    auto unit = [&](std::size_t at) -> std::uint32_t {
      return big ? (std::uint32_t{b[at]} << 8) | b[at + 1] : (std::uint32_t{b[at + 1]} << 8) | b[at];
    };
    for (std::size_t i = 2; i + 1 < b.size();) {
      const std::uint32_t u = unit(i);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < b.size()) {
        const std::uint32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          out.push_back(0x10000 + (u - 0xD800) * 0x400 + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      if (u != 0) out.push_back(u);
    }
  } else {
    const auto& win_ansi = win_ansi_code_points();
    for (std::uint8_t byte : b) {
      if (byte == 0) continue;
      const std::uint32_t mapped = byte >= 0x80 ? win_ansi[byte] : 0;
      out.push_back(mapped != 0 ? mapped : byte);
    }
  }
  std::vector<std::uint32_t> clean;
  clean.reserve(out.size());
  for (std::uint32_t cp : out) {
    if (cp == 0x2028 || cp == 0x2029) cp = 0x0A;
    if (is_unicode_scalar(cp)) clean.push_back(cp);
  }
  return clean;
}

// /ActualText of one property-list dictionary text, or empty.
std::vector<std::uint32_t> actual_text_of_dict(const std::string& raw) {
  const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  std::size_t pos = skip_content_space(text, 0);
  if (pos + 1 >= text.size() || text[pos] != '<' || text[pos + 1] != '<') return {};
  pos += 2;
  while (true) {
    pos = skip_content_space(text, pos);
    if (pos >= text.size() || (text[pos] == '>' && pos + 1 < text.size() && text[pos + 1] == '>')) return {};
    ContentOperand key;
    if (!next_content_token(text, pos, key)) {
      if (pos < text.size()) ++pos;
      continue;
    }
    if (key.kind != ContentOperand::kName) continue;
    ContentOperand value;
    if (!next_content_token(text, pos, value)) continue;
    if (key.name == "ActualText" && value.kind == ContentOperand::kString) return decode_text_string(value.bytes);
  }
}

}  // namespace

namespace {

// What a code point does to the bidi flag: sets it, keeps it, or clears it.
enum class BidiStep : std::uint8_t { kClear, kSet, kKeep };

BidiStep bidi_step(std::uint32_t cp) {
  switch (ucdn_get_bidi_class(cp)) {
    case UCDN_BIDI_CLASS_R:
    case UCDN_BIDI_CLASS_AL:
    case UCDN_BIDI_CLASS_AN:
      return BidiStep::kSet;
    case UCDN_BIDI_CLASS_CS:
    case UCDN_BIDI_CLASS_NSM:
    case UCDN_BIDI_CLASS_BN:
    case UCDN_BIDI_CLASS_B:
    case UCDN_BIDI_CLASS_S:
    case UCDN_BIDI_CLASS_WS:
    case UCDN_BIDI_CLASS_ON:
      return BidiStep::kKeep;
    default:
      return BidiStep::kClear;
  }
}

}  // namespace

int bidi_flag_after(int flag, std::uint32_t cp) {
  // Text is mostly from the first blocks: their steps are looked up once.
  constexpr std::uint32_t kTabled = 0x800;
  static const std::array<BidiStep, kTabled> kSteps = [] {
    std::array<BidiStep, kTabled> steps{};
    for (std::uint32_t c = 0; c < kTabled; ++c) steps[c] = bidi_step(c);
    return steps;
  }();
  const BidiStep step = cp < kTabled ? kSteps[cp] : bidi_step(cp);
  return step == BidiStep::kSet ? 1 : step == BidiStep::kKeep ? flag : 0;
}

ShownCode next_shown_code(int bytes_per_code, const CodespaceIndex* index, std::span<const std::uint8_t> bytes,
                          std::size_t i) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(bytes_per_code, 1)), bytes.size() - i);
  if (n < 2) return {bytes[i], 1};
  if (index == nullptr) return {big_endian(bytes, i, n), n};
  for (std::size_t k = n; k >= 1; --k) {
    const std::uint32_t v = big_endian(bytes, i, k);
    if (index->contains(static_cast<int>(k), v)) return {v, k};
  }
  return {bytes[i], 1};
}

float code_width(const TolWidthMap* widths, float default_width, std::uint32_t code) {
  const float fallback = code == 32 ? 0.33f : default_width;
  if (widths == nullptr || widths->empty()) return fallback;
  int key = 0;
  if (code_key(code, key))
    if (const auto it = widths->find(key); it != widths->end()) return it->second;
  if (const auto it = widths->find(-1); it != widths->end()) return it->second;
  return fallback;
}

float missing_code_width(const TolWidthMap* widths, float default_width) {
  if (widths != nullptr)
    if (const auto it = widths->find(-1); it != widths->end()) return it->second;
  return default_width;
}

std::optional<std::uint32_t> CodesOfText::code(const TolUnicodeMap* unicode, std::uint32_t cp) {
  if (unicode == nullptr) return cp;
  auto [it, added] = by_map_.try_emplace(unicode);
  std::unordered_map<std::uint32_t, std::uint32_t>& codes = it->second;
  if (added)
    for (const auto& [code, points] : *unicode)
      if (code >= 0 && points.size() == 1 && points.front() > 0) {
        const auto [at, first] = codes.try_emplace(static_cast<std::uint32_t>(points.front()), code);
        if (!first && static_cast<std::uint32_t>(code) < at->second) at->second = static_cast<std::uint32_t>(code);
      }
  if (const auto found = codes.find(cp); found != codes.end()) return found->second;
  int key = 0;
  if (code_key(cp, key) && !unicode->contains(key)) return cp;
  return std::nullopt;
}

TolW2Metrics code_vertical_metrics(const TolW2Map* w2, float default_width, std::uint32_t code) {
  if (w2 != nullptr) {
    int key = 0;
    if (code_key(code, key)) {
      if (const auto it = w2->find(key); it != w2->end()) return it->second;
    }
    if (const auto it = w2->find(-1); it != w2->end()) return it->second;
  }
  return {-1.0f, default_width * 0.5f, 0.88f};
}

CodespaceIndex::CodespaceIndex(const TolCodeSpaceList& ranges) {
  for (const TolCodeSpaceRange& r : ranges)
    if (r.byte_count >= 1 && r.byte_count <= 4 && r.low <= r.high)
      merged_[static_cast<std::size_t>(r.byte_count - 1)].emplace_back(r.low, r.high);
  for (auto& list : merged_) {
    std::sort(list.begin(), list.end());
    std::size_t kept = 0;
    for (const auto& range : list) {
      if (kept > 0 && range.first <= list[kept - 1].second) {
        list[kept - 1].second = std::max(list[kept - 1].second, range.second);
      } else {
        list[kept++] = range;
      }
    }
    list.resize(kept);
  }
}

bool CodespaceIndex::contains(int bytes, std::uint32_t value) const {
  if (bytes < 1 || bytes > 4) return false;
  const auto& list = merged_[static_cast<std::size_t>(bytes - 1)];
  auto it = std::upper_bound(list.begin(), list.end(), value,
                             [](std::uint32_t v, const std::pair<std::uint32_t, std::uint32_t>& r) { return v < r.first; });
  return it != list.begin() && value <= std::prev(it)->second;
}

const CodespaceIndex* InterpreterState::codespace_index() {
  const TolCodeSpaceList* ranges = gs.codespace;
  if (ranges == nullptr || ranges->empty()) return nullptr;
  auto& index = codespace_indexes_[ranges];
  if (!index) index = std::make_unique<CodespaceIndex>(*ranges);
  return index.get();
}

bool InterpreterState::ByteCodes::Table::holds(const TolUnicodeMap* u, const TolWidthMap* w, float d) const {
  // Bitwise, so that a NaN default width matches itself.
  return u == unicode && w == widths && std::memcmp(&d, &default_width, sizeof(float)) == 0;
}

void InterpreterState::ByteCodes::use(const TolUnicodeMap* unicode, const TolWidthMap* widths, float default_width) {
  ++uses_;
  if (!tables_.empty() && tables_[current_].holds(unicode, widths, default_width)) {
    tables_[current_].last_use = uses_;
    return;
  }
  for (std::size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i].holds(unicode, widths, default_width)) {
      current_ = i;
      tables_[i].last_use = uses_;
      return;
    }
  if (tables_.size() < kTables) {
    if (tables_.empty()) tables_.reserve(kTables);
    current_ = tables_.size();
    tables_.emplace_back();
  } else {
    current_ = 0;
    for (std::size_t i = 1; i < tables_.size(); ++i)
      if (tables_[i].last_use < tables_[current_].last_use) current_ = i;
    tables_[current_].known.fill(0);
  }
  Table& t = tables_[current_];
  t.unicode = unicode;
  t.widths = widths;
  t.default_width = default_width;
  t.last_use = uses_;
}

const TolCodePoints* InterpreterState::ByteCodes::unicode_entry(std::uint8_t code) {
  Table& t = tables_[current_];
  if (!(t.known[code] & kUnicodeKnown)) {
    const auto it = t.unicode->find(code);
    t.entries[code] = it != t.unicode->end() ? &it->second : nullptr;
    t.known[code] |= kUnicodeKnown;
  }
  return t.entries[code];
}

int InterpreterState::ByteCodes::single_code_point(std::uint8_t code) {
  Table& t = tables_[current_];
  if (!(t.known[code] & kSingleKnown)) {
    t.singles[code] = -1;
    if (const TolCodePoints* entry = unicode_entry(code); entry != nullptr && !entry->empty()) {
      std::vector<int> cleaned;
      if (clean_unicode_entry(*entry, cleaned) && cleaned.size() == 1) t.singles[code] = cleaned[0];
    }
    t.known[code] |= kSingleKnown;
  }
  return t.singles[code];
}

float InterpreterState::ByteCodes::width(std::uint8_t code) {
  Table& t = tables_[current_];
  if (!(t.known[code] & kWidthKnown)) {
    t.widths_of[code] = code_width(t.widths, t.default_width, code);
    t.known[code] |= kWidthKnown;
  }
  return t.widths_of[code];
}

float font_em_scale(const TolWidthMapPtr& map) {
  // Known once per width map on each thread: an entry holds while its map
  // lives, and a map that lives keeps its address to itself.
  struct Known {
    std::weak_ptr<const TolWidthMap> map;
    float scale = 1.0f;
  };
  thread_local std::unordered_map<const TolWidthMap*, Known> known;
  if (const auto it = known.find(map.get()); it != known.end()) {
    if (!it->second.map.expired()) return it->second.scale;
    known.erase(it);
  }
  const TolWidthMap& widths = *map;
  // A text font's typical glyph is about half an em wide. Fonts whose glyph
  // space is thousandths of an em give widths near 0.5; a Type 3 font drawn
  // in device pixels under an identity /FontMatrix gives dozens of units,
  // and its text space is far smaller than its glyphs. Simple fonts have at
  // most 256 widths; larger maps (CID fonts) are taken as they are.
  float scale = 1.0f;
  if (widths.size() <= 260) {
    std::vector<float> positive;
    for (const auto& [code, width] : widths)
      if (code >= 0 && width > 0 && std::isfinite(width)) positive.push_back(width);
    if (positive.size() >= 3) {
      const auto middle = positive.begin() + static_cast<std::ptrdiff_t>(positive.size() / 2);
      std::nth_element(positive.begin(), middle, positive.end());
      const float em = *middle / 0.5f;
      if (em > 4.0f) scale = em;
    }
  }
  if (known.size() >= limits::kKnownFontEmScales) {
    // Unless the sweep frees half, all go: each sweep then pays for as many
    // insertions as it looked at.
    std::erase_if(known, [](const auto& entry) { return entry.second.map.expired(); });
    if (known.size() > limits::kKnownFontEmScales / 2) known.clear();
  }
  known.emplace(map.get(), Known{map, scale});
  return scale;
}

void MoveTextLine(AffineMatrix& tlm, AffineMatrix& tm, float tx, float ty) {
  tlm[4] += tx * tlm[0] + ty * tlm[2];
  tlm[5] += tx * tlm[1] + ty * tlm[3];
  tm = tlm;
}

void MoveByAdjustment(AffineMatrix& tm, double number, float font_size, float horizontal_scaling, int wmode) {
  const double v = static_cast<double>(font_size) * number * -0.001;
  const auto t = static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
  if (wmode != 0) {
    tm[4] += t * tm[2];
    tm[5] += t * tm[3];
  } else {
    const float scaled = t * horizontal_scaling / 100.0f;
    tm[4] += scaled * tm[0];
    tm[5] += scaled * tm[1];
  }
}

TextPlacement::TextPlacement(const AffineMatrix& tm, const AffineMatrix& ctm, float size, float horizontal_scaling,
                             float char_spacing, float word_spacing, float rise, int wmode)
    : tm_(tm),
      ctm_(ctm),
      size_(size),
      th_(horizontal_scaling / 100.0f),
      char_spacing_(char_spacing),
      word_spacing_(word_spacing),
      rise_(rise),
      wmode_(wmode) {
  // A glyph's matrix has the string's linear part: only the text position
  // moves from glyph to glyph. Horizontal scaling narrows glyphs in either
  // writing mode.
  linear_ = through_ctm(ctm, size * th_ * tm[0], size * th_ * tm[1], size * tm[2], size * tm[3], 0, 0);
}

GlyphPlacement TextPlacement::place(const ShownCode& code, float width, const TolW2Metrics& vertical, float& x,
                                    float& y) const {
  GlyphPlacement g;
  const AffineMatrix& tm = tm_;
  const float size = size_;
  float ox = 0, oy = 0;  // the glyph's origin in text space
  if (wmode_ == 1) {
    g.width = vertical.w1y;
    ox = x - vertical.vx * size * th_ * tm[0] + (rise_ - vertical.vy * size) * tm[2];
    oy = y - vertical.vx * size * th_ * tm[1] + (rise_ - vertical.vy * size) * tm[3];
  } else {
    g.width = width;
    ox = x + rise_ * tm[2];
    oy = y + rise_ * tm[3];
  }
  g.trm = {linear_[0], linear_[1], linear_[2], linear_[3], ox * ctm_[0] + oy * ctm_[2] + ctm_[4],
           ox * ctm_[1] + oy * ctm_[3] + ctm_[5]};
  // Word spacing applies to the one-byte code 32 only.
  const bool space = wmode_ == 0 && code.value == 32 && code.length == 1;
  g.spacing_move = char_spacing_ + (space ? word_spacing_ : 0.0f);
  if (wmode_ == 0) {
    const float tx = (g.width * size + g.spacing_move) * th_;
    x += tx * tm[0];
    y += tx * tm[1];
  } else {
    const float ty = g.width * size + g.spacing_move;
    x += ty * tm[2];
    y += ty * tm[3];
  }
  g.advance = g.width;
  if (std::fabs(size) > 0.001f) g.advance += g.spacing_move / size;
  if (wmode_ == 0) g.spacing = g.advance - g.width;
  return g;
}

void show_text_string(InterpreterState& state, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  GraphicsState& gs = state.gs;
  const CodespaceIndex* index = state.codespace_index();
  // A multi-byte font with neither Unicode entries nor codespace ranges has an
  // encoding CMap that no table describes: its codes are bytes of an unknown
  // encoding, never characters of their own, and show as U+FFFD.
  const bool codes_unknown =
      gs.unicode != nullptr && gs.unicode->empty() && gs.codespace == nullptr && gs.bytes_per_code >= 2;
  // Glyphs wait for the end of the string only to be matched against a
  // pending replacement text; otherwise each is reported as it is made, so a
  // string keeps no record per code.
  std::vector<std::uint32_t>* pending = pending_actual_text(state);
  std::shared_ptr<const GlyphStyle> style;
  std::vector<int>& code_points = state.code_points;  // of the current code
  state.byte_codes.use(gs.unicode, gs.widths, gs.default_width);
  GlyphClipTest& clip_test = state.clip_test;
  const TextPlacement placement(gs.tm, gs.ctm, gs.font_size, gs.horizontal_scaling, gs.char_spacing, gs.word_spacing,
                                gs.rise, gs.wmode);
  // The text position, held here while the string is shown and put back
  // after it: nothing a glyph's report does reads it.
  float at_x = gs.tm[4], at_y = gs.tm[5];
  float skipped = 0;  // em: advance of the codes without text since the last glyph reported

  for (std::size_t i = 0; i < bytes.size();) {
    if (!state.budget.take_glyph()) break;
    const ShownCode code = next_shown_code(gs.bytes_per_code, index, bytes, i);
    code_points.clear();
    GlyphRecord g;
    g.cp_begin = code_points.size();
    int key = 0;
    bool mapped = false;
    bool textless = false;  // the font's map says the code gives no text
    if (gs.unicode != nullptr && code_key(code.value, key)) {
      const TolCodePoints* entry = nullptr;
      if (code.value < 256) {
        const auto byte = static_cast<std::uint8_t>(code.value);
        if (const int single = state.byte_codes.single_code_point(byte); single >= 0) {
          code_points.push_back(single);
          mapped = true;
        } else {
          entry = state.byte_codes.unicode_entry(byte);
        }
      } else if (const auto it = gs.unicode->find(key); it != gs.unicode->end()) {
        entry = &it->second;
      }
      if (entry != nullptr) {
        textless = entry->empty();
        mapped = clean_unicode_entry(*entry, code_points);
      }
    }
    if (!mapped && !textless)
      code_points.push_back(static_cast<int>(codes_unknown ? kReplacementCharacter : own_code_point(code.value)));
    if (!textless) {
      g.first = code_points[g.cp_begin];
      g.cp_count = code_points.size() - g.cp_begin;
    }

    TolW2Metrics vertical;
    float width = 0;
    if (gs.wmode == 1)
      vertical = code_vertical_metrics(gs.w2, gs.default_width, code.value);
    else
      width = code.value < 256 ? state.byte_codes.width(static_cast<std::uint8_t>(code.value))
                               : code_width(gs.widths, gs.default_width, code.value);
    const GlyphPlacement placed = placement.place(code, width, vertical, at_x, at_y);
    const float w = placed.width;
    g.trm = placed.trm;
    g.outside = gs.has_clip && clip_test.outside(g.trm, gs.wmode, gs.clip, w, gs.ascent, gs.descent);
    g.advance = placed.advance;
    g.spacing = placed.spacing;
    // A mark of no width: its ink says which letter it is drawn over. Inside
    // a replacement text any glyph of no width may be one.
    if (gs.ink != nullptr && gs.wmode == 0 && w == 0.0f && !textless && code.value <= 0xFFFF && g.first > 0 &&
        g.first <= 0x10FFFF &&
        (pending != nullptr ||
         ucdn_get_general_category(static_cast<std::uint32_t>(g.first)) == UCDN_GENERAL_CATEGORY_MN))
      if (!gs.ink->extent(static_cast<int>(code.value), static_cast<int>(g.first), g.ink.from, g.ink.to)) g.ink = {};
    i += code.length;
    if (textless) {
      if (gs.wmode == 0 && code.value != 32) skipped += g.advance;
      continue;
    }
    if (pending == nullptr) {
      if (g.outside) continue;
      report_glyph_first(state, g, true, std::exchange(skipped, 0.0f));
      for (std::size_t k = 1; k < g.cp_count; ++k)
        report(state, code_points[g.cp_begin + k], 0.0f, g.trm, false);
      continue;
    }
    // Reported when the sequence of the replacement text ends.
    if (!style) style = current_style(state);
    PendingGlyph pending_glyph;
    pending_glyph.code_points.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(g.first, 0, 0x7FFFFFFF)));
    for (std::size_t k = 1; k < g.cp_count; ++k)
      pending_glyph.code_points.push_back(static_cast<std::uint32_t>(code_points[g.cp_begin + k]));
    pending_glyph.advance = g.advance;
    pending_glyph.spacing = g.spacing;
    pending_glyph.trm = g.trm;
    pending_glyph.outside = g.outside;
    pending_glyph.ink = g.ink;
    pending_glyph.style = style;
    state.pending_glyphs.push_back(std::move(pending_glyph));
    if (state.pending_glyphs.size() >= limits::kMaxPendingGlyphs) {
      report_pending_glyphs(state, *pending, false);
      pending = pending_actual_text(state);
    }
  }
  gs.tm[4] = at_x;
  gs.tm[5] = at_y;
}

void emit_actual_text(InterpreterState& state, std::vector<std::uint32_t>& entry) {
  if (entry.empty()) return;
  if (!state.pending_glyphs.empty()) {
    // The glyphs of the sequence take the text.
    report_pending_glyphs(state, entry, true);
    entry.clear();
    return;
  }
  const GraphicsState& gs = state.gs;
  if (!(gs.has_clip && glyph_outside_clip(horizontal_trm(gs), gs.wmode, gs.clip, 0.0f, gs.ascent, gs.descent))) {
    // Each code point advances as the code the font shows it with would,
    // through the widths text showing uses (the font's default for one that
    // no code shows alone), in the font's writing mode. The text position
    // stays where it was.
    const TextPlacement placement(gs.tm, gs.ctm, gs.font_size, gs.horizontal_scaling, gs.char_spacing,
                                  gs.word_spacing, gs.rise, gs.wmode);
    float at_x = gs.tm[4], at_y = gs.tm[5];
    std::vector<ShownGlyph> glyphs;
    glyphs.reserve(entry.size());
    for (std::uint32_t cp : entry) {
      if (!is_unicode_scalar(cp)) continue;
      const std::optional<std::uint32_t> code = state.budget.codes_of_text.code(gs.unicode, cp);
      // A code point that no code shows alone: a code no map holds.
      const ShownCode shown{code.value_or(std::numeric_limits<std::uint32_t>::max()), 1};
      TolW2Metrics vertical;
      float width = 0;
      if (gs.wmode == 1)
        vertical = code_vertical_metrics(gs.w2, gs.default_width, shown.value);
      else
        width = code ? code_width(gs.widths, gs.default_width, shown.value) : missing_code_width(gs.widths, gs.default_width);
      const GlyphPlacement placed = placement.place(shown, width, vertical, at_x, at_y);
      if (is_finite_matrix(em_matrix(placed.trm, gs.em_scale)))
        glyphs.push_back(shown_glyph(state, cp, placed.advance, placed.trm, true, placed.spacing));
    }
    if (!glyphs.empty()) state.sink.show_replacement_text(glyphs);
  }
  entry.clear();
}

std::vector<std::uint32_t> decode_actual_text(std::span<const ContentOperand> operands) {
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if (it->kind != ContentOperand::kDictionary || it->raw.empty()) continue;
    std::vector<std::uint32_t> text = actual_text_of_dict(it->raw);
    if (!text.empty()) return text;
  }
  return {};
}

bool GlyphClipTest::outside(const AffineMatrix& m, int wmode, const Rect& clip, float advance, float ascent,
                            float descent) {
  const std::array<float, 6> key{m[0], m[1], m[2], m[3], ascent, descent};
  // Bitwise, so that a NaN matches itself; value by value, as they were
  // stored.
  bool same = known_ && wmode == wmode_;
  for (std::size_t i = 0; i < key.size(); ++i)
    same = same && std::bit_cast<std::uint32_t>(key[i]) == std::bit_cast<std::uint32_t>(key_[i]);
  if (!same) {
    known_ = true;
    wmode_ = wmode;
    key_ = key;
    const float det = m[0] * m[3] - m[1] * m[2];
    usable_ = !(det == 0.0f || std::isnan(det));
    const float ux = wmode == 0 ? m[0] : -m[2];
    const float uy = wmode == 0 ? m[1] : -m[3];
    const float len2 = ux * ux + uy * uy;
    usable_ = usable_ && len2 > 0.0f;
    if (!usable_) return false;
    const float len = std::sqrt(len2);
    const float scale = std::sqrt(std::fabs(det));
    nx_ = -uy / len * scale;
    ny_ = ux / len * scale;
    up_ = std::isfinite(ascent) && ascent > 0.01f ? ascent : 0.8f;
    down_ = std::isfinite(descent) && descent < -0.01f ? -descent : 0.2f;
    finite_normal_ = std::isfinite(nx_) && std::isfinite(ny_);
  }
  if (!usable_) return false;
  const float sx = m[4];
  const float sy = m[5];
  // The box reaches from the origin to either side across the baseline (up_
  // and down_ are positive), so a glyph whose origin lies inside the clip
  // is not outside it; rounding keeps each side on its side.
  if (finite_normal_ && clip.x0 < sx && sx < clip.x1 && clip.y0 < sy && sy < clip.y1) return false;
  const float ex = sx + advance * (wmode == 0 ? m[0] : m[2]);
  const float ey = sy + advance * (wmode == 0 ? m[1] : m[3]);
  const float xs[4] = {sx + up_ * nx_, sx - down_ * nx_, ex + up_ * nx_, ex - down_ * nx_};
  const float ys[4] = {sy + up_ * ny_, sy - down_ * ny_, ey + up_ * ny_, ey - down_ * ny_};
  // Folded from the left, as min_element and max_element take them.
  const float min_x = std::min(std::min(std::min(xs[0], xs[1]), xs[2]), xs[3]);
  const float max_x = std::max(std::max(std::max(xs[0], xs[1]), xs[2]), xs[3]);
  const float min_y = std::min(std::min(std::min(ys[0], ys[1]), ys[2]), ys[3]);
  const float max_y = std::max(std::max(std::max(ys[0], ys[1]), ys[2]), ys[3]);
  return max_x <= clip.x0 || max_y <= clip.y0 || min_x >= clip.x1 || min_y >= clip.y1;
}

bool glyph_outside_clip(const AffineMatrix& m, int wmode, const Rect& clip, float advance, float ascent,
                        float descent) {
  return GlyphClipTest().outside(m, wmode, clip, advance, ascent, descent);
}

TolColorSpacePtr resolve_color_space_name(const TolColorSpaceMap& spaces, std::string_view name,
                                          const TolColorSpacePtr& current) {
  TolColorSpacePtr family = color_space_def_from_name(name);
  if (family && family->kind != color_kind::kNone) return family;
  if (const auto it = spaces.find(std::string(name)); it != spaces.end() && it->second) return it->second;
  return current;
}

}  // namespace TolExtract
