// Font programs through FreeType: the embedded program of a font, widths
// measured from it, character codes to glyph indices, and the files on disk
// that stand in for the standard 14 fonts.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_types.h"
#include "fonts/freetype_library.h"

namespace TolExtract {

class TolPdfDocument;
struct TolPdfObject;

// Bytes of the first of /FontFile2, /FontFile, /FontFile3 that the descriptor
// references (decoded, or raw when decoding gives nothing); empty when that
// object has no stream.
std::vector<std::uint8_t> embedded_font_program(TolPdfDocument& doc, std::string_view descriptor);

// Adds, for codes that widths lacks, the advance of the glyph behind the code
// in the font's embedded program (advance / units per em). unicode is the
// font's code-to-Unicode map, or null. Codes already present are never changed.
void widths_from_font_program(TolPdfDocument& doc, const TolPdfObject& font, const TolUnicodeMap* unicode,
                              TolWidthMap& widths);

// Glyph index of a code (0: none). For simple fonts the face's current charmap
// is tried first, then the others; the charmap that was selected is restored.
FT_UInt code_to_glyph_index(bool type0, const CidToGidMap& map, FT_Face face, int code);

// Files that may stand in for a font of the standard 14, in the order to try:
// the URW file of its family under resources/fonts/urw/ in the working folder
// and up to five parents, then Windows TrueType files.
std::vector<std::string> resolve_standard_font_files(std::string_view font_name);
// Appends "resources/fonts/urw/<file>" preceded by "", "../", ... "../../../../../".
void urw_font_search_dirs(std::vector<std::string>& out, std::string_view file_name);
// Appends folder + file name.
void append_windows_font_path(std::vector<std::string>& out, std::string_view folder, std::string_view file_name);

// The first candidate of resolve_standard_font_files that opens; empty when none.
FontProgramFace open_standard_font_face(FT_Library library, std::string_view font_name);

}  // namespace TolExtract
