// Font programs through FreeType: the embedded program of a font, widths
// measured from it, character codes to glyph indices, and the files on disk
// that stand in for the standard 14 fonts.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/font_types.h"
#include "fonts/freetype_library.h"

namespace TolExtract {

class TolPdfDocument;
struct TolPdfObject;

// --- Font programs, loaded and measured once --------------------------------------

struct CachedFreetypeData;

// One font program: an embedded program (kept by its document, by stream
// object number) or a standard font's file (kept by the process, by path).
// What is measured from it is kept with it, so that every font using the
// program shares one load and one measurement.
struct TolFontProgram {
  TolSharedBytes bytes;  // empty: there is no program
  bool opens = false;    // FreeType opens a face from the bytes

  std::mutex lock;  // guards what follows
  // Advance / units per em by glyph index, filled as glyphs are measured;
  // NaN: not measured yet, -infinity: the glyph does not load.
  std::vector<float> advances;
  // The face's ascent and descent over all its glyphs, once measured.
  bool extent_measured = false;
  float ascent = 0.0f;
  float descent = 0.0f;
  // Glyph tables for Unicode recovery, once built.
  std::shared_ptr<const CachedFreetypeData> glyph_tables;
  // The program's built-in encoding (Type 1 and CFF), once read; null when
  // it has none.
  bool builtin_encoding_read = false;
  std::shared_ptr<const SimpleGlyphNames> builtin_encoding;
  // Glyphs loaded so far to find where marks draw their ink.
  std::size_t ink_loads = 0;
};
using TolFontProgramPtr = std::shared_ptr<TolFontProgram>;

// The first of /FontFile2, /FontFile, /FontFile3 that the descriptor
// references: its stream decoded (raw when decoding gives nothing), loaded
// once per document. Null when there is no such stream.
TolFontProgramPtr embedded_font_program(TolPdfDocument& doc, std::string_view descriptor);
// The same; when this call loads the program, opened gets the face (on this
// thread's library) that showed it opens, as open_program_face would give it.
TolFontProgramPtr embedded_font_program(TolPdfDocument& doc, std::string_view descriptor, FontProgramFace& opened);
// The object number of the program a font descriptor names (/FontFile2,
// /FontFile, /FontFile3), or -1.
int font_program_stream_id(std::string_view descriptor);
// The program of that stream, as embedded_font_program gives it.
TolFontProgramPtr font_program_of_stream(TolPdfDocument& doc, int id, FontProgramFace& opened);
// The first file of resolve_standard_font_files(font_name) that FreeType
// opens, read once per process; null when none opens.
TolFontProgramPtr standard_font_program(std::string_view font_name);
// A face over the program's bytes (index 0); empty when it does not open.
FontProgramFace open_program_face(FT_Library library, const TolFontProgram& program);
// The calling thread's face over the program, with the Unicode charmap
// selected when it has one, kept for the thread's next use of the program
// (a few programs per thread, the oldest closed first). opened, when given
// and holding a face this thread opened over the program, becomes that face
// instead of a new one. Valid until the thread asks for a face over another
// program; null when no face opens.
FT_Face thread_program_face(const TolFontProgramPtr& program, FontProgramFace* opened = nullptr);
// Programs loaded in this process so far: embedded programs decoded and
// standard-font files read.
std::size_t font_program_load_count();
// The glyph names of a simple font's built-in encoding as its embedded Type 1
// or CFF program gives it (the face's Adobe charmap), read once per program;
// null when the font embeds no such program. descriptor: the font
// descriptor's dictionary text.
std::shared_ptr<const SimpleGlyphNames> embedded_builtin_encoding(TolPdfDocument& doc, std::string_view descriptor);

// Adds, for codes 0..255 of a simple font that widths lacks, the advance of
// the glyph behind the code in the font's embedded program (advance / units
// per em). unicode is the font's code-to-Unicode map, or null. Codes already
// present are never changed.
void widths_from_font_program(TolPdfDocument& doc, const TolPdfObject& font, const TolUnicodeMap* unicode,
                              TolWidthMap& widths);

// Glyph index of a code (0: none). For simple fonts the face's current charmap
// is tried first, then the others; the charmap that was selected is restored.
FT_UInt code_to_glyph_index(bool type0, const CidToGidMap& map, FT_Face face, int code);

// --- Ink of zero-width glyphs ------------------------------------------------------

// Where the glyphs of one font with an embedded program put their ink along
// the advance: marks have no width, and the program alone says over which
// letter they are drawn. The program is read the first time a code is asked
// for and each code's ink kept. The document must outlive the source.
class GlyphInkSource {
 public:
  // Null when the font's descriptor names no embedded program.
  static std::shared_ptr<const GlyphInkSource> of_font(TolPdfDocument& doc, const TolPdfObject& font);

  GlyphInkSource(TolPdfDocument& doc, std::string descriptor, int descendant_id, bool type0)
      : doc_(doc), descriptor_(std::move(descriptor)), descendant_id_(descendant_id), type0_(type0) {}

  // Left and right end (em, from the origin along the advance) of the ink of
  // the glyph that code shows, or of code_point's glyph when the code names
  // none; false when there is no such glyph, it draws nothing, or the
  // program's budget of glyph loads is spent.
  bool extent(int code, int code_point, float& from, float& to) const;

 private:
  void load() const;  // needs lock_

  TolPdfDocument& doc_;
  const std::string descriptor_;
  const int descendant_id_;  // 0: none
  const bool type0_;

  mutable std::mutex lock_;  // before the program's lock; guards what follows
  mutable bool loaded_ = false;
  mutable TolFontProgramPtr program_;
  mutable CidToGidMap map_;
  mutable std::unordered_map<int, std::pair<float, float>> by_code_;  // from > to: no ink
};

// Files that may stand in for a font of the standard 14, in the order to try:
// the URW file of its family in the module's own folder of standard-font
// files, then under resources/fonts/urw/ in the working folder and up to five
// parents, then Windows TrueType files.
std::vector<std::string> resolve_standard_font_files(std::string_view font_name);
// The module's own folder of standard-font files, ending in "/": the folder
// tolvane_core_resources/fonts/urw/ beside the file the module was loaded
// from. Empty when it could not be found.
const std::string& standard_font_folder();
// Puts the module's folder elsewhere (empty: none). For tests; not to be
// called while fonts are being read.
void set_standard_font_folder(std::string folder);
// Appends "resources/fonts/urw/<file>" preceded by "", "../", ... "../../../../../".
void urw_font_search_dirs(std::vector<std::string>& out, std::string_view file_name);
// Appends folder + file name.
void append_windows_font_path(std::vector<std::string>& out, std::string_view folder, std::string_view file_name);


// --- Glyph tables for Unicode recovery -------------------------------------------

// Glyph index -> code point, and glyph name -> glyph index.
using GlyphToUnicode = std::unordered_map<unsigned, int>;
using GlyphNameTable = std::unordered_map<std::string, unsigned>;

// What one font program yields for Unicode recovery; read-only once stored.
struct CachedFreetypeData {
  std::shared_ptr<const GlyphToUnicode> glyph_to_unicode;
  std::shared_ptr<const GlyphNameTable> glyph_names;
  bool standard_file = false;  // the face came from a standard font file, not the program
};

// Walks the face's current charmap into glyph_to_unicode (codes 1..0x10FFFF;
// the first code met for a glyph wins) and, when the face has glyph names,
// records every name in glyph_names and gives glyphs still without a code
// point the glyph list's value of their name.
void reverse_freetype_charmap(FT_Face face, GlyphToUnicode& glyph_to_unicode, GlyphNameTable& glyph_names);

// FNV-1a 64 of the program bytes, xor FNV-1a 64 of the base name when that is
// not empty.
std::uint64_t freetype_cache_key(std::span<const std::uint8_t> program, std::string_view base_name);
// The process-wide cache entry for exactly these program bytes and base name
// (a key match alone is not enough), or null.
std::shared_ptr<const CachedFreetypeData> find_cached_freetype_data(std::span<const std::uint8_t> program,
                                                                    std::string_view base_name);
// Stores data for these program bytes and base name, replacing an entry for
// the same bytes and name. Nothing is stored once the cache holds
// limits::kMaxFreetypeCacheProgramBytes of programs.
void store_cached_freetype_data(std::vector<std::uint8_t> program, std::string base_name,
                                std::shared_ptr<const CachedFreetypeData> data);

}  // namespace TolExtract
