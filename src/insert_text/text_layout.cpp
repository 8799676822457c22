#include "insert_text/text_layout.h"

#include <algorithm>
#include <memory>

#include <hb.h>

#include "unicode/bidi.h"
#include "unicode/ucdn.h"

namespace Tolvane {

namespace {

// UAX #15's stream-safe text format: at most 30 non-starters in a row, a
// U+034F (a starter that changes nothing) after every 30th.
constexpr int kMaxNonStarters = 30;
constexpr std::uint32_t kCombiningGraphemeJoiner = 0x034F;

constexpr int kScriptCommon = 0;
constexpr int kScriptInherited = 40;

bool joins_any_script(int script) { return script == kScriptCommon || script == kScriptInherited; }

// Blanks, line ends and the joiner that cuts runs of marks stay in the font
// run around them whatever the font has.
bool stays_in_font_run(std::uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == kCombiningGraphemeJoiner;
}

// End of the script run that starts at begin: Common and Inherited join any
// run; a run that began with them takes the first other script it meets.
std::size_t script_run_end(const std::vector<std::uint32_t>& text, std::size_t begin, std::size_t end) {
  int script = ucdn_get_script(text[begin]);
  std::size_t i = begin + 1;
  for (; i < end; ++i) {
    const int s = ucdn_get_script(text[i]);
    if (s == script || joins_any_script(s)) continue;
    if (joins_any_script(script)) {
      script = s;
      continue;
    }
    break;
  }
  return i;
}

// Gives each glyph of the run its text: for each cluster, the code points
// from the cluster to the next cluster in logical order (to the end of the
// run for the last) go to the cluster's first glyph; the other glyphs of a
// cluster (marks shaped apart from their base, say) stand for nothing, so no
// text is given twice. glyphs holds the run's records in logical order.
void assign_glyph_texts(ShapedGlyph* glyphs, std::size_t count, std::size_t run_end, std::size_t text_size) {
  for (std::size_t k = 0; k < count;) {
    const std::uint32_t cluster = glyphs[k].cluster;
    std::size_t next = k + 1;
    while (next < count && glyphs[next].cluster == cluster) ++next;
    std::size_t end = run_end;
    if (next < count && glyphs[next].cluster > cluster && glyphs[next].cluster <= run_end) end = glyphs[next].cluster;
    if (cluster >= run_end) end = static_cast<std::size_t>(cluster) + 1;
    end = std::min(end, text_size);
    if (cluster < end) {
      glyphs[k].text_begin = cluster;
      glyphs[k].text_end = static_cast<std::uint32_t>(end);
    }
    for (std::size_t j = k + 1; j < next; ++j) glyphs[j].text_begin = glyphs[j].text_end = cluster;
    k = next;
  }
}

struct ShapeContext {
  ShapedText& text;
  const FontResolver& resolver;
};

bool is_non_starter(std::uint32_t c) { return c >= 0x300 && ucdn_get_combining_class(c) != 0; }

// Where the shaper's next piece of [begin, end) ends: after a U+034F that
// ends a run of kMaxNonStarters non-starters (as CapNonStarterRuns puts
// them). Shaped apart, no mark searches further back for its base than the
// piece: the shaper's cost grows with the square of a run of marks even
// across such a joiner.
std::size_t piece_end(const std::vector<std::uint32_t>& text, std::size_t begin, std::size_t end) {
  int run = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] == kCombiningGraphemeJoiner && run >= kMaxNonStarters) return i + 1;
    run = is_non_starter(text[i]) ? run + 1 : 0;
  }
  return end;
}

void shape_piece(ShapedText& text, FontSlot& slot, std::size_t begin, std::size_t end, int level) {
  // Released on every path, an allocation failure below included.
  const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owner(hb_buffer_create(), hb_buffer_destroy);
  hb_buffer_t* buffer = owner.get();
  const std::vector<std::uint32_t>& code_points = text.code_points;
  hb_buffer_add_utf32(buffer, code_points.data(), static_cast<int>(code_points.size()), static_cast<unsigned>(begin),
                      static_cast<int>(end - begin));
  hb_buffer_guess_segment_properties(buffer);
  const bool right_to_left = (level & 1) != 0;
  hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(slot.hb_font, buffer, nullptr, 0);

  unsigned upem = hb_face_get_upem(hb_font_get_face(slot.hb_font));
  if (upem == 0) upem = 1000;
  const float scale = 1.0f / (static_cast<float>(upem) * 64.0f);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  const std::size_t first = text.glyphs.size();
  // Logical order: the shaper returns a right-to-left run in visual order.
  for (unsigned k = 0; k < count; ++k) {
    const unsigned i = right_to_left ? count - 1 - k : k;
    ShapedGlyph g;
    g.glyph_id = infos[i].codepoint;
    g.x_advance = static_cast<float>(positions[i].x_advance) * scale;
    g.y_advance = static_cast<float>(positions[i].y_advance) * scale;
    g.x_offset = static_cast<float>(positions[i].x_offset) * scale;
    g.y_offset = static_cast<float>(positions[i].y_offset) * scale;
    g.level = static_cast<std::uint32_t>(level);
    g.cluster = infos[i].cluster;
    g.font = &slot;
    const auto [top, bottom] = slot.InkExtents(g.glyph_id);
    g.ink_top = top;
    g.ink_bottom = bottom;
    text.glyphs.push_back(g);
  }
  assign_glyph_texts(text.glyphs.data() + first, count, end, code_points.size());
}

void shape_font_run(ShapedText& text, FontSlot& slot, std::size_t begin, std::size_t end, int level) {
  if (!slot.Load(GetFontPool().ft_library)) return;
  for (std::size_t p = begin; p < end;) {
    const std::size_t e = piece_end(text.code_points, p, end);
    shape_piece(text, slot, p, e, level);
    p = e;
  }
}

// Callback of the bidirectional algorithm: the fragment's runs of one script
// and one font shaped, their glyphs appended in logical order.
void shape_bidi_fragment(const std::uint32_t* fragment, std::size_t length, int level, int, void* context) {
  ShapeContext& c = *static_cast<ShapeContext*>(context);
  const std::vector<std::uint32_t>& code_points = c.text.code_points;
  const std::size_t begin = static_cast<std::size_t>(fragment - code_points.data());
  const std::size_t end = std::min(begin + length, code_points.size());
  for (std::size_t run = begin; run < end;) {
    const std::size_t run_end = script_run_end(code_points, run, end);
    for (std::size_t p = run; p < run_end;) {
      FontSlot* slot =
          c.resolver ? c.resolver(std::vector<std::uint32_t>(code_points.begin() + static_cast<long>(p),
                                                             code_points.begin() + static_cast<long>(run_end)))
                     : nullptr;
      if (slot == nullptr) return;  // an empty pool: nothing can be shaped
      std::size_t e = p + 1;
      if (slot->coverage) {
        DrawnCodePoints drawn(*slot->coverage);
        drawn.Next(code_points[p]);
        for (; e < run_end; ++e) {
          const bool draws = drawn.Next(code_points[e]);
          if (!draws && !stays_in_font_run(code_points[e])) break;
        }
      }
      shape_font_run(c.text, *slot, p, e, level);
      p = e;
    }
    run = run_end;
  }
}

}  // namespace

std::vector<std::uint32_t> DecodeUtf8(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])); };
  for (std::size_t p = 0; p < text.size();) {
    const std::uint32_t b0 = byte(p);
    std::size_t length = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++p;
      continue;
    }
    if (b0 >= 0xC0 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF7) length = 4;
    if (length == 0) {
      ++p;
      continue;
    }
    if (length > text.size() - p) break;
    std::uint32_t c = 0;
    if (length == 2) c = (b0 & 0x1F) << 6 | (byte(p + 1) & 0x3F);
    if (length == 3) c = (b0 & 0x0F) << 12 | (byte(p + 1) & 0x3F) << 6 | (byte(p + 2) & 0x3F);
    if (length == 4)
      c = (b0 & 0x07) << 18 | (byte(p + 1) & 0x3F) << 12 | (byte(p + 2) & 0x3F) << 6 | (byte(p + 3) & 0x3F);
    out.push_back(c);
    p += length;
  }
  return out;
}

void NormalizeTypography(std::vector<std::uint32_t>& code_points) {
  std::vector<std::uint32_t> out;
  out.reserve(code_points.size());
  for (const std::uint32_t c : code_points) {
    if (c == 0x2013 || c == 0x2014) out.push_back(0x2D);
    else if (c == 0x2018 || c == 0x2019) out.push_back(0x27);
    else if (c == 0x201C || c == 0x201D) out.push_back(0x22);
    else if (c == 0x2026) out.insert(out.end(), 3, 0x2E);
    else if (c == 0xFF08) out.push_back(0x28);
    else if (c == 0xFF09) out.push_back(0x29);
    else if (c >= 0xFF10 && c <= 0xFF19) out.push_back(c - 0xFF10 + 0x30);
    else if (c == 0xFF1A) out.push_back(0x3A);
    else out.push_back(c);
  }
  code_points = std::move(out);
}

std::string EncodeUtf8(const std::vector<std::uint32_t>& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const std::uint32_t c : code_points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string CapNonStarterRuns(std::string_view utf8, std::vector<std::size_t>* cuts) {
  constexpr std::string_view kJoinerUtf8 = "\xCD\x8F";
  std::string out;
  int run = 0;
  for (std::size_t p = 0; p < utf8.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])); };
    const std::uint32_t b0 = byte(p);
    std::size_t length = 1;
    std::uint32_t c = b0;
    if (b0 >= 0xC0 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF7) length = 4;
    if (length > utf8.size() - p) length = 1;  // cut by the end: copied as it is
    if (length > 1) {
      c = b0 & (0x7Fu >> length);
      for (std::size_t i = 1; i < length; ++i) c = c << 6 | (byte(p + i) & 0x3F);
    }
    if (length > 1 && is_non_starter(c)) {
      if (run == kMaxNonStarters) {
        if (out.empty()) out.assign(utf8.substr(0, p));
        out += kJoinerUtf8;
        if (cuts != nullptr) cuts->push_back(out.size());
        run = 0;
      }
      ++run;
    } else {
      run = 0;
    }
    if (!out.empty()) out.append(utf8.substr(p, length));
    p += length;
  }
  return out.empty() ? std::string(utf8) : out;
}

std::string PrepareTaskText(std::string_view text) {
  std::vector<std::uint32_t> code_points = DecodeUtf8(text);
  NormalizeTypography(code_points);
  // Control characters draw nothing: a tab is a space, a line feed ends a
  // line, the others are dropped.
  std::vector<std::uint32_t> shown;
  shown.reserve(code_points.size());
  for (const std::uint32_t c : code_points) {
    if (c == '\t') shown.push_back(' ');
    else if (c >= 0x20 || c == '\n') shown.push_back(c);
  }
  return CapNonStarterRuns(EncodeUtf8(shown));
}

ShapedText ShapeText(std::string_view text, const FontResolver& resolver) {
  ShapedText out;
  if (text.empty()) return out;
  out.code_points = DecodeUtf8(text);
  ShapeContext context{out, resolver};
  TolExtract::tv_bidi_direction direction = TolExtract::kBidiDetect;
  TolExtract::tv_bidi_fragment_text(nullptr, out.code_points.data(), out.code_points.size(), &direction,
                                    shape_bidi_fragment, &context, 0);
  return out;
}

LayoutLine MakeLayoutLine(std::vector<ShapedGlyph>::const_iterator first,
                          std::vector<ShapedGlyph>::const_iterator last, float size, float width) {
  std::vector<ShapedGlyph> glyphs(first, last);
  std::uint32_t top = 0;
  for (const ShapedGlyph& g : glyphs) top = std::max(top, g.level);
  for (std::uint32_t n = top; n >= 1; --n) {
    for (std::size_t i = 0; i < glyphs.size();) {
      if (glyphs[i].level < n) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < glyphs.size() && glyphs[j].level >= n) ++j;
      std::reverse(glyphs.begin() + static_cast<long>(i), glyphs.begin() + static_cast<long>(j));
      i = j;
    }
  }
  LayoutLine line;
  line.width = width;
  line.glyphs.reserve(glyphs.size());
  for (const ShapedGlyph& g : glyphs)
    line.glyphs.push_back({g.glyph_id, g.x_advance * size, g.y_advance * size, g.x_offset * size, g.y_offset * size,
                           &g.font->resource_name, g.font, g.cluster, g.text_begin, g.text_end, (g.level & 1) != 0, g.code,
                           g.ink_top * size, g.ink_bottom * size});
  return line;
}

std::vector<LayoutLine> BreakLines(const ShapedText& text, float size, float max_width) {
  const std::vector<std::uint32_t>& code_points = text.code_points;
  const std::vector<ShapedGlyph>& glyphs = text.glyphs;
  const auto code_point_of = [&](std::size_t i) {
    return glyphs[i].cluster < code_points.size() ? code_points[glyphs[i].cluster] : 0u;
  };
  // A space that is a cluster of one glyph: where a line may break. A space
  // carrying a mark draws ink and is kept.
  const auto is_break_space = [&](std::size_t i) {
    return code_point_of(i) == 0x20 && (i == 0 || glyphs[i - 1].cluster != glyphs[i].cluster) &&
           (i + 1 == glyphs.size() || glyphs[i + 1].cluster != glyphs[i].cluster);
  };
  std::vector<LayoutLine> lines;
  // The current line is glyphs [start, i), w its width. The last run of
  // break spaces after some glyph of the line is [space_begin, space_end),
  // the line's width before it w_space.
  std::size_t start = 0;
  float w = 0;
  bool have_space = false;
  std::size_t space_begin = 0;
  std::size_t space_end = 0;
  float width_before_space = 0;
  const auto finish = [&](std::size_t end, float width) {
    lines.push_back(MakeLayoutLine(glyphs.begin() + static_cast<long>(start), glyphs.begin() + static_cast<long>(end),
                                   size, width));
  };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const ShapedGlyph& g = glyphs[i];
    const float advance = g.x_advance * size;
    if (code_point_of(i) == 0x0A) {
      finish(i, w);
      start = i + 1;
      w = 0;
      have_space = false;
      continue;
    }
    if (is_break_space(i)) {
      // Spaces hang at the end of a line: they never make it overflow, and
      // a break drops them from both lines.
      if (i > start) {
        if (!have_space || space_end != i) {
          space_begin = i;
          width_before_space = w;
        }
        have_space = true;
        space_end = i + 1;
      }
      w += advance;
      continue;
    }
    // Only the first glyph of a cluster may start a line.
    const bool cluster_start = i == start || glyphs[i - 1].cluster != g.cluster;
    if (i == start || !cluster_start || advance + w <= max_width) {
      // fits, or cannot start a line
    } else if (!have_space) {
      finish(i, w);
      start = i;
      w = 0;
    } else {
      finish(space_begin, width_before_space);
      w = 0;
      for (std::size_t r = space_end; r < i; ++r) w += glyphs[r].x_advance * size;
      start = space_end;
      have_space = false;
    }
    w += advance;
  }
  if (start < glyphs.size()) finish(glyphs.size(), w);
  return lines;
}

std::vector<LayoutLine> LayoutText(std::string_view text, const FontResolver& resolver, float size, float max_width) {
  return BreakLines(ShapeText(text, resolver), size, max_width);
}

}  // namespace Tolvane
