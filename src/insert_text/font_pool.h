// The process-wide pool of fonts that text insertion sets text in: every
// usable TrueType and OpenType file of a folder, loaded once, filed by style,
// with its Unicode coverage and a name key for lookups by family.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace Tolvane {

// Byte c is 1 when the font's charmap has code point c.
using CoverageTable = std::vector<std::uint8_t>;
inline constexpr std::uint32_t kCoverageSize = 0x110000;

// One loaded font file. Owns its bytes, faces and HarfBuzz fonts; movable, not
// copyable (a moved-from slot releases nothing).
struct FontSlot {
  FontSlot() = default;
  ~FontSlot();
  FontSlot(FontSlot&& other) noexcept;
  FontSlot& operator=(FontSlot&& other) noexcept;
  FontSlot(const FontSlot&) = delete;
  FontSlot& operator=(const FontSlot&) = delete;

  // The face reads from this memory, so the bytes live as long as the slot.
  std::vector<std::uint8_t> file_bytes;
  FT_Face face = nullptr;
  hb_font_t* hb_font = nullptr;
  // Set by the insertion call that embeds the slot: "/" + BaseFont and the
  // object number of its Type0 font.
  std::string resource_name;
  int type0_object_id = -1;
  // Per call: chosen by the recording resolver, with the code points it
  // resolved here and the text each glyph stands for (the first text
  // recorded for a glyph id stays).
  bool used = false;
  std::string name_key;
  bool bold = false;
  bool italic = false;
  std::unordered_set<std::uint32_t> used_code_points;
  std::map<std::uint32_t, std::vector<std::uint32_t>> glyph_text;
  // Shared read-only with the pool's coverage tables.
  std::shared_ptr<const CoverageTable> coverage;
  // Per call: the data embedded (subset or whole file) and a face and font
  // over it; layout shapes with embedded_hb_font when there is one.
  std::vector<std::uint8_t> embedded_bytes;
  FT_Face embedded_face = nullptr;
  hb_font_t* embedded_hb_font = nullptr;

  bool Covers(std::uint32_t code_point) const {
    return code_point < kCoverageSize && coverage && (*coverage)[code_point] != 0;
  }
  // Clears the per-call fields: recorded code points and glyph texts,
  // embedded data, face and font, and the used flag.
  void ResetPerCall();

 private:
  void Release();
};

// Pools and tables are indexed [bold][italic].
template <class T>
using StyleArray = std::array<std::array<T, 2>, 2>;

struct FontPool {
  StyleArray<std::vector<FontSlot>> pools;
  // Entry k of a style is slot k's coverage, filed when a load completes.
  StyleArray<std::vector<std::shared_ptr<const CoverageTable>>> coverage_tables;
  // The folder text of the last load that found a font.
  std::optional<std::string> loaded_fonts_dir;
  // Created by the first load and never closed.
  FT_Library ft_library = nullptr;
};

// The one pool of the process. Every change and lookup happens under
// InsertTextMutex.
FontPool& GetFontPool();

// Held for the whole of a text insertion call.
extern std::mutex InsertTextMutex;
// Held around every layout of text into glyphs and the whole of a text width
// measurement.
extern std::mutex ShapingMutex;

struct FontStyle {
  bool bold = false;
  bool italic = false;
};

// Regular, italic, bold, bold italic.
inline constexpr std::array<FontStyle, 4> kFixedStyleOrder = {
    FontStyle{false, false}, FontStyle{false, true}, FontStyle{true, false}, FontStyle{true, true}};

// The wanted style first, then the other three in the fixed order.
std::array<FontStyle, 4> StyleOrderFrom(bool bold, bool italic);

// Makes the pool ready for one insertion call; true when a font is
// available. The same folder text as the last successful load keeps the
// slots (each reset for the call); any other text reloads, from fonts_dir
// and, when that yields no font, from the first built-in folder that does.
bool LoadFontPool(const std::string& fonts_dir);

// The line LoadFontPool writes to standard error when no folder yields a font.
std::string MissingFontsMessage(const std::string& fonts_dir);

// Appends every usable .ttf and .otf file of the folder (not recursive), in
// sorted name order, to the pool.
void ScanFontDirectory(const std::string& folder, FT_Library library);

// Subset prefix and one style suffix removed, ASCII letters and digits kept,
// lower-cased.
std::string NormalizeFontName(std::string_view name);

// A slot of the style whose name key equals key, else the first whose name
// key contains key or, being at least 4 characters long, is contained in it.
FontSlot* FindFontByName(bool bold, bool italic, std::string_view key);

// As FindFontByName among the slots that cover every code point (all of
// them for an empty list).
FontSlot* FindFontByNameWithCoverage(const std::vector<std::uint32_t>& code_points, bool bold, bool italic,
                                     std::string_view key);

}  // namespace Tolvane
