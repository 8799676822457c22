// The per-font tables and the page font maps (keyed by font resource name,
// without the slash) that the font getters fill and the layers above read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/code_maps.h"

namespace TolExtract {

struct TolCodeSpaceRange {
  int byte_count = 1;  // 1 to 4
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// Where the glyphs of a font with an embedded program put their ink; defined
// in font_programs.h.
class GlyphInkSource;

struct TolFontVerticalMetrics {
  float ascent = 0.8f;
  float descent = -0.2f;
  std::string font_name;
  int flags = 0;
  float weight = 400.0f;
  bool bold = false;
  bool italic = false;
  bool serif = false;
  bool monospace = false;
  int wmode = 0;  // 0 horizontal, 1 vertical
  // The ink of zero-width glyphs (marks), read from the embedded program
  // when first asked for; null when the font embeds none.
  std::shared_ptr<const GlyphInkSource> ink;
};

struct TolW2Metrics {
  float w1y = 0.0f;
  float vx = 0.0f;
  float vy = 0.0f;
};

// CID-to-glyph mapping of a CID font (/CIDToGIDMap); present false: none.
struct CidToGidMap {
  bool present = false;
  bool identity = false;             // glyph index = CID
  std::vector<std::uint16_t> gids;   // glyph index per CID from 0, when not identity
};

// Character code -> code points.
using TolUnicodeMap = TolIntMap<TolCodePoints>;
using TolUnicodeMapPtr = std::shared_ptr<const TolUnicodeMap>;
// Character code -> width in em fractions; key -1 default width (of codes
// the map lacks), key -2 italic mark.
struct TolWidthMap : TolIntMap<float> {
  using TolIntMap<float>::TolIntMap;
  TolWidthMap() = default;
  TolWidthMap(const TolIntMap<float>& map) : TolIntMap<float>(map) {}
  TolWidthMap(TolIntMap<float>&& map) noexcept : TolIntMap<float>(std::move(map)) {}
};
using TolWidthMapPtr = std::shared_ptr<const TolWidthMap>;
// Sorted by byte count (largest first), then low, then high.
using TolCodeSpaceList = std::vector<TolCodeSpaceRange>;
using TolCodeSpaceListPtr = std::shared_ptr<const TolCodeSpaceList>;
using TolFontMatrix = std::array<float, 6>;
// CID -> vertical metrics.
using TolW2Map = std::unordered_map<int, TolW2Metrics>;
using TolW2MapPtr = std::shared_ptr<const TolW2Map>;

// Page maps: font resource name -> per-font value.
using PageFontUnicodeMap = std::unordered_map<std::string, TolUnicodeMapPtr>;
using PageFontWidthMap = std::unordered_map<std::string, TolWidthMapPtr>;
using PageFontCodeBytesMap = std::unordered_map<std::string, int>;
using PageFontCodeSpaceMap = std::unordered_map<std::string, TolCodeSpaceListPtr>;
using PageFontMatrixMap = std::unordered_map<std::string, TolFontMatrix>;
using PageFontVerticalMetricsMap = std::unordered_map<std::string, TolFontVerticalMetrics>;
using PageFontW2Map = std::unordered_map<std::string, TolW2MapPtr>;
// Resource name -> font object number, names in ascending byte order.
using PageFontNameToId = std::map<std::string, int>;
// A font that an ExtGState sets (its /Font entry): the font's key in the
// page font maps and the size.
struct TolGsFont {
  std::string font;
  float size = 0.0f;
};
// ExtGState resource name -> the font it sets.
using PageExtGStateFontMap = std::unordered_map<std::string, TolGsFont>;

// Glyph name of each code 0..255 of a simple font (empty: none).
using SimpleGlyphNames = std::array<std::string, 256>;

}  // namespace TolExtract
