// The process-wide pool of fonts that text insertion sets text in: every
// usable TrueType and OpenType file of a folder, loaded once, filed by style,
// with its Unicode coverage and a name key for lookups by family.
#pragma once

#include <array>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "insert_text/font_codes.h"
#include "insert_text/font_files.h"
#include "insert_text/font_objects.h"

namespace Tolvane {

// The code points a font's charmap has: a 256-bit set for each block of 256
// code points the font has any of, a few kilobytes for most fonts.
class Coverage {
 public:
  void Add(std::uint32_t c);
  bool Has(std::uint32_t c) const {
    const std::uint32_t block = c >> 8;
    if (block >= index_.size() || index_[block] == 0) return false;
    return (bits_[index_[block] - 1u][(c >> 6) & 3u] >> (c & 63u) & 1u) != 0;
  }

 private:
  std::vector<std::uint16_t> index_;  // block -> 1 + its place in bits_, 0 for none
  std::vector<std::array<std::uint64_t, 4>> bits_;
};

inline constexpr std::uint32_t kCoverageSize = 0x110000;

// Whether a font draws each code point of a text, fed in order, as the
// shaper will draw it: a combining mark that the font's charmap lacks is
// still drawn when it composes with the letter before it (and the marks
// composed into that so far) into a code point the font has, as happens to
// decomposed text.
class DrawnCodePoints {
 public:
  explicit DrawnCodePoints(const Coverage& coverage) : coverage_(coverage) {}
  bool Next(std::uint32_t c);

 private:
  const Coverage& coverage_;
  std::uint32_t composed_ = 0;  // the last starter with the marks composed into it
};

// One font file of the pool. What a lookup needs (style, name key, coverage)
// is read when the folder is scanned; the file's bytes, face and HarfBuzz
// font are loaded when the slot is first chosen, and kept, as is what
// embedding it costs to prepare. Owns its bytes, faces and HarfBuzz objects;
// movable, not copyable (a moved-from slot releases nothing).
struct FontSlot {
  FontSlot() = default;
  ~FontSlot();
  FontSlot(FontSlot&& other) noexcept;
  FontSlot& operator=(FontSlot&& other) noexcept;
  FontSlot(const FontSlot&) = delete;
  FontSlot& operator=(const FontSlot&) = delete;

  std::filesystem::path path;
  // The face reads from this memory, so the bytes live as long as the slot.
  std::vector<std::uint8_t> file_bytes;
  FT_Face face = nullptr;
  hb_font_t* hb_font = nullptr;
  // Set by the insertion call that embeds the slot: "/" + BaseFont and the
  // object number of its Type0 font.
  std::string resource_name;
  int type0_object_id = -1;
  // Per call: chosen by the recording resolver, and the codes the embedded
  // font shows.
  bool used = false;
  std::string name_key;
  bool bold = false;
  bool italic = false;
  // The face's weight (100 thin .. 400 regular .. 700 bold .. 900 black) and
  // width (1 ultra-condensed .. 5 normal .. 9 ultra-expanded), from its OS/2
  // table, else from its style.
  int weight = 400;
  int width = 5;
  FontCodes codes;
  // Shared read-only with the pool's coverage tables.
  std::shared_ptr<const Coverage> coverage;
  // Per call: the program embedded (a subset or the whole file), whose glyph
  // ids the call's content shows.
  std::shared_ptr<const FontProgram> embedded;
  // The whole file's program, prepared by the first call that embeds it whole.
  std::shared_ptr<const FontProgram> whole_program;

  // Ink of each glyph measured so far: top and bottom in em.
  std::unordered_map<std::uint32_t, std::pair<float, float>> ink;

  bool Covers(std::uint32_t code_point) const { return coverage && coverage->Has(code_point); }
  // The glyph's ink top and bottom in em, measured once; the slot is loaded.
  std::pair<float, float> InkExtents(std::uint32_t glyph);
  // Reads the file and opens its face and HarfBuzz font, once; false when
  // the file can no longer be read or opened.
  bool Load(FT_Library library);
  // A HarfBuzz face over the file's bytes for the subsetter, made once; the
  // slot is loaded.
  hb_face_t* SubsetSource();
  // Clears the per-call fields: the codes, the embedded program and the used
  // flag.
  void ResetPerCall();

 private:
  void Release();

  hb_face_t* subset_source_ = nullptr;
};

// Pools and tables are indexed [bold][italic].
template <class T>
using StyleArray = std::array<std::array<T, 2>, 2>;

struct FontPool {
  StyleArray<std::vector<FontSlot>> pools;
  // Entry k of a style is slot k's coverage, filed when a load completes.
  StyleArray<std::vector<std::shared_ptr<const Coverage>>> coverage_tables;
  // What the last load that found a font read: the folder's real path and
  // its font files; a later call reuses the slots only while both are the
  // same.
  std::optional<std::filesystem::path> loaded_folder;
  std::vector<FontFileStamp> loaded_listing;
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

// The styles a wanted style falls back to, in order: the wanted one; then
// those a synthetic bold or italic can make it from (bold italic: bold,
// then italic, then regular; bold or italic: regular); then the rest in the
// fixed order.
std::array<FontStyle, 4> StyleOrderFrom(bool bold, bool italic);

// The weight a style names: 700 for bold, 400 otherwise.
int StyleWeight(bool bold);

// Makes the pool ready for one insertion call; true when a font is
// available. A folder whose real path and font files (names, sizes,
// modification times) are those of the last successful load keeps the slots
// (each reset for the call); anything else reloads. A given fonts_dir is the
// only folder tried; an empty one tries the built-in folders in turn.
bool LoadFontPool(const std::string& fonts_dir);

// The line LoadFontPool writes to standard error when no folder yields a font.
std::string MissingFontsMessage(const std::string& fonts_dir);

// Appends every usable .ttf and .otf file of the folder (not recursive) to
// the pool; each style's slots are then ranked by closeness to normal width
// and to the weight the style names (the heavier first when two are as
// close), files of equal rank in name order, so that the first slot of a
// family is the face the style asks for whatever order the folder lists.
void ScanFontDirectory(const std::string& folder, FT_Library library);
// The same for the files of a listing of the folder.
void ScanFontFiles(const std::filesystem::path& folder, const std::vector<FontFileStamp>& files, FT_Library library);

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
