// The charset of a CID-keyed CFF font in OpenType data. Inserted text shows
// such a font as a CIDFontType0 font whose codes are glyph ids; readers that
// follow the PDF format take a code as a CID and find its glyph through the
// charset (ISO 32000-1, 9.7.4.2), others take it as the glyph id. Both draw
// the same glyph only when each glyph's CID is its glyph id, which a subset
// keeping the font's own CIDs is not.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Tolvane {

enum class CidCharset {
  kNotCidKeyed,  // no charset of CIDs: glyphs are found by glyph id
  kGlyphIds,     // CID-keyed, every glyph's CID its glyph id
  kOther,        // CID-keyed, some glyph's CID another number
  kUnreadable,   // no OpenType CFF data, or its CFF cannot be read
};

CidCharset ReadCidCharset(std::span<const std::uint8_t> font);

// Rewrites the charset of CID-keyed OpenType CFF data in place so that every
// glyph's CID is its glyph id, keeping its format and size (a charset of
// ranges needs no more of them for that), and sets the table's and the
// file's checksums. True when every glyph's CID is now its glyph id (also
// when it was before, or the data is not CID-keyed); false, with the data
// unchanged, when it cannot be read.
bool SetCidsToGlyphIds(std::vector<std::uint8_t>& font);

}  // namespace Tolvane
