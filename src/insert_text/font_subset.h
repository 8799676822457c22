// OpenType CFF fonts are embedded as subsets of the glyphs a call draws: the
// shaper's glyph ids are what the subset holds, so every glyph reached by
// composition, a ligature, a contextual form or a mirrored bracket is in it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <hb.h>

namespace Tolvane {

struct FontSubset {
  std::vector<std::uint8_t> bytes;
  // Glyph id in the source -> glyph id in the subset, for every glyph asked for.
  std::unordered_map<std::uint32_t, std::uint32_t> new_ids;
};

// The glyphs of source, with .notdef, and without layout tables (embedded
// fonts are drawn glyph by glyph, never shaped again); a CID-keyed CFF
// subset with each glyph's CID its glyph id. None when the subsetter fails
// or leaves out a glyph asked for.
std::optional<FontSubset> SubsetFontGlyphs(hb_face_t* source, const std::vector<std::uint32_t>& glyphs);

}  // namespace Tolvane
