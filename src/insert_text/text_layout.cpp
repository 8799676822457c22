#include "insert_text/text_layout.h"

#include <algorithm>
#include <memory>

#include <hb.h>

#include "unicode/bidi.h"
#include "unicode/ucdn.h"

namespace Tolvane {

namespace {

constexpr int kScriptCommon = 0;
constexpr int kScriptInherited = 40;

bool joins_any_script(int script) { return script == kScriptCommon || script == kScriptInherited; }

// Blanks and line ends stay in the font run around them whatever the font has.
bool stays_in_font_run(std::uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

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

// Records, for each cluster of the run, the code points from the cluster to
// the next cluster in logical order (to the end of the run for the last) as
// the text of the cluster's first glyph. The other glyphs of a cluster (marks
// shaped apart from their base, say) record nothing, so no text is given
// twice; a glyph id that has a text keeps it.
void record_glyph_text(FontSlot& slot, const std::vector<std::uint32_t>& text, const hb_glyph_info_t* infos,
                       unsigned count, bool right_to_left, std::size_t run_end) {
  // Logical order walks the buffer backwards for a right-to-left run, which
  // the shaper returns in visual order.
  const auto at = [&](unsigned k) -> const hb_glyph_info_t& { return infos[right_to_left ? count - 1 - k : k]; };
  for (unsigned k = 0; k < count; ++k) {
    const std::uint32_t cluster = at(k).cluster;
    if (k > 0 && at(k - 1).cluster == cluster) continue;
    unsigned next = k + 1;
    while (next < count && at(next).cluster == cluster) ++next;
    std::size_t end = run_end;
    if (next < count && at(next).cluster > cluster && at(next).cluster <= run_end) end = at(next).cluster;
    if (cluster >= run_end) end = static_cast<std::size_t>(cluster) + 1;
    if (end > text.size()) end = text.size();
    if (cluster >= end) continue;
    slot.glyph_text.try_emplace(at(k).codepoint, text.begin() + cluster, text.begin() + static_cast<long>(end));
  }
}

void shape_font_run(LayoutContext& c, FontSlot& slot, std::size_t begin, std::size_t end, int level) {
  hb_font_t* font = slot.embedded_hb_font != nullptr ? slot.embedded_hb_font : slot.hb_font;
  if (font == nullptr) return;
  // Released on every path, an allocation failure below included.
  const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owner(hb_buffer_create(), hb_buffer_destroy);
  hb_buffer_t* buffer = owner.get();
  hb_buffer_add_utf32(buffer, c.code_points.data(), static_cast<int>(c.code_points.size()),
                      static_cast<unsigned>(begin), static_cast<int>(end - begin));
  hb_buffer_guess_segment_properties(buffer);
  const bool right_to_left = (level & 1) != 0;
  hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(font, buffer, nullptr, 0);

  unsigned upem = hb_face_get_upem(hb_font_get_face(font));
  if (upem == 0) upem = 1000;
  const float scale = c.size / (static_cast<float>(upem) * 64.0f);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  c.glyphs.reserve(c.glyphs.size() + count);
  for (unsigned k = 0; k < count; ++k) {
    const unsigned i = right_to_left ? count - 1 - k : k;
    PlacedGlyph g;
    g.glyph_id = infos[i].codepoint;
    g.x_advance = static_cast<float>(positions[i].x_advance) * scale;
    g.y_advance = static_cast<float>(positions[i].y_advance) * scale;
    g.x_offset = static_cast<float>(positions[i].x_offset) * scale;
    g.y_offset = static_cast<float>(positions[i].y_offset) * scale;
    g.level = static_cast<std::uint32_t>(level);
    g.cluster = infos[i].cluster;
    g.resource_name = &slot.resource_name;
    g.font = &slot;
    c.glyphs.push_back(g);
  }
  record_glyph_text(slot, c.code_points, infos, count, right_to_left, end);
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

std::string PrepareTaskText(std::string_view text) {
  std::vector<std::uint32_t> code_points = DecodeUtf8(text);
  NormalizeTypography(code_points);
  std::string out = EncodeUtf8(code_points);
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

void ShapeBidiFragment(const std::uint32_t* fragment, std::size_t length, int level, int, void* context) {
  LayoutContext& c = *static_cast<LayoutContext*>(context);
  const std::size_t begin = static_cast<std::size_t>(fragment - c.code_points.data());
  const std::size_t end = std::min(begin + length, c.code_points.size());
  for (std::size_t run = begin; run < end;) {
    const std::size_t run_end = script_run_end(c.code_points, run, end);
    for (std::size_t p = run; p < run_end;) {
      FontSlot* slot = c.resolver ? c.resolver(std::vector<std::uint32_t>(c.code_points.begin() + static_cast<long>(p),
                                                                         c.code_points.begin() + static_cast<long>(run_end)))
                                  : nullptr;
      if (slot == nullptr) return;  // an empty pool: nothing can be shaped
      std::size_t e = p + 1;
      while (e < run_end && (stays_in_font_run(c.code_points[e]) || slot->Covers(c.code_points[e]))) ++e;
      shape_font_run(c, *slot, p, e, level);
      p = e;
    }
    run = run_end;
  }
}

LayoutLine MakeLayoutLine(std::vector<PlacedGlyph>::const_iterator first,
                          std::vector<PlacedGlyph>::const_iterator last, float width) {
  std::vector<PlacedGlyph> glyphs(first, last);
  std::uint32_t top = 0;
  for (const PlacedGlyph& g : glyphs) top = std::max(top, g.level);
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
  for (const PlacedGlyph& g : glyphs)
    line.glyphs.push_back({g.glyph_id, g.x_advance, g.y_advance, g.x_offset, g.y_offset, g.resource_name, g.font});
  return line;
}

std::vector<LayoutLine> LayoutText(std::string_view text, const FontResolver& resolver, float size, float max_width) {
  if (text.empty()) return {};
  const std::vector<std::uint32_t> code_points = DecodeUtf8(text);
  std::vector<PlacedGlyph> glyphs;
  LayoutContext context{code_points, glyphs, resolver, size};
  TolExtract::tv_bidi_direction direction = TolExtract::kBidiDetect;
  TolExtract::tv_bidi_fragment_text(nullptr, code_points.data(), code_points.size(), &direction, ShapeBidiFragment,
                                    &context, 0);

  std::vector<LayoutLine> lines;
  std::vector<PlacedGlyph> line;
  float w = 0;
  bool have_space = false;
  std::size_t space = 0;
  float width_before_space = 0;
  for (const PlacedGlyph& g : glyphs) {
    const std::uint32_t c = g.cluster < code_points.size() ? code_points[g.cluster] : 0;
    if (c == 0x0A) {
      lines.push_back(MakeLayoutLine(line.begin(), line.end(), w));
      line.clear();
      w = 0;
      have_space = false;
      continue;
    }
    if (c == 0x20) {
      have_space = true;
      space = line.size();
      width_before_space = w;
    }
    if (line.empty() || g.x_advance + w <= max_width) {
      line.push_back(g);
    } else if (!have_space) {
      lines.push_back(MakeLayoutLine(line.begin(), line.end(), w));
      line.assign(1, g);
      w = 0;
    } else if (space == line.size()) {
      // g is the space itself: the line ends before it and it starts the next.
      lines.push_back(MakeLayoutLine(line.begin(), line.end(), width_before_space));
      line.assign(1, g);
      w = 0;
      have_space = false;
    } else {
      const auto after = line.begin() + static_cast<long>(space) + 1;
      lines.push_back(MakeLayoutLine(line.begin(), after, width_before_space + line[space].x_advance));
      std::vector<PlacedGlyph> rest(after, line.end());
      w = 0;
      for (const PlacedGlyph& r : rest) w += r.x_advance;
      line = std::move(rest);
      line.push_back(g);
      have_space = false;
    }
    w += g.x_advance;
  }
  if (!line.empty()) lines.push_back(MakeLayoutLine(line.begin(), line.end(), w));
  return lines;
}

}  // namespace Tolvane
