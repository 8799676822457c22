// The per-font tables and page font maps; declared with the document's caches.
#pragma once

#include "document/resource_types.h"

#include <array>
#include <string>

namespace TolExtract {

// Glyph name of each code 0..255 of a simple font (empty: none).
using SimpleGlyphNames = std::array<std::string, 256>;

}  // namespace TolExtract
