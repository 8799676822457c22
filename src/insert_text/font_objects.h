// The objects that embed one font of a text insertion call: a Type0 font
// with the Identity-H encoding over one CID font whose CIDs are glyph ids,
// the font program, a font descriptor, a width array and a ToUnicode CMap
// made from the text each glyph stands for.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "insert_text/font_codes.h"

namespace Tolvane {

struct EmbeddedFontObjects {
  std::map<int, std::string> objects;  // number -> complete object text
};

// A font program ready to embed: what its objects take from the data and
// its face, which stays the same for the same data. A font embedded whole
// keeps one for as long as its file is in the pool.
struct FontProgram {
  bool cff = false;                    // OpenType with CFF outlines
  std::size_t length = 0;              // bytes before compression
  std::vector<std::uint8_t> deflated;  // the data as the font file stream holds it
  std::vector<long> widths;            // advance of each glyph id, thousandths of an em
  std::string width_blocks;            // the /W blocks of those widths
  long bbox[4] = {};                   // font bounding box, thousandths of an em
  long ascent = 0;
  long descent = 0;
};

// True for OpenType data with CFF outlines (the file starts with "OTTO").
bool IsOpenTypeCff(std::span<const std::uint8_t> font_bytes);

// The program of font_bytes, whose face (opened over the same data) gives
// metrics and widths.
FontProgram PrepareFontProgram(std::span<const std::uint8_t> font_bytes, FT_Face face);

// Objects first_id .. first_id + 4: font file, descriptor, CID font,
// ToUnicode stream, Type0 font; and first_id + 5, the CID font's
// /CIDToGIDMap, when a code is not its own glyph id. codes gives the codes
// shown, their glyphs and texts.
EmbeddedFontObjects WriteFontObjects(const FontProgram& program, int first_id, std::string_view base_font,
                                     const FontCodes& codes);

// The ToUnicode CMap text of the codes, written as two-byte codes: each
// code's text, an empty text for codes that stand for none.
std::string ToUnicodeCMap(const FontCodes& codes);

// UTF-16 of the code points as upper-case hexadecimal, cut before the code
// point that would pass max_units code units; code points above U+10FFFF
// are left out.
std::string Utf16Hex(const std::uint32_t* begin, const std::uint32_t* end, std::size_t max_units = SIZE_MAX);
std::string Utf16Hex(std::u32string_view text, std::size_t max_units = SIZE_MAX);

// A zlib stream of the bytes at the default level, as /FlateDecode expects;
// the input unchanged when zlib cannot start.
std::vector<std::uint8_t> DeflateBytes(std::span<const std::uint8_t> bytes);

// The text with every byte that a PDF name cannot hold as it is (white
// space, controls, bytes above 0x7E, delimiters, "%" and the escape "#")
// replaced by "-". Names are still written through PdfName.
std::string PdfNameSafe(std::string_view text);

// The six capital letters of a subset's tag, derived from its data: two
// different subsets get different names, the same subset the same name.
std::string SubsetTag(std::span<const std::uint8_t> subset_bytes);

// BaseFont of a font embedded in a call: the face's PostScript name (or
// "F_TLV" + style letters + "_" + index when it has none), every byte that a
// PDF name cannot hold as it is replaced by "-"; for a subset, its tag and
// "+" before it. A font embedded whole gets no tag.
std::string BaseFontName(FT_Face face, bool bold, bool italic, int index,
                         const std::vector<std::uint8_t>* subset_bytes);

// The font's resource name on the pages (without "/"): the BaseFont, or, while
// taken(name) holds, the BaseFont followed by "-2", "-3", ..., so that it
// never repeats a font resource the pages already have.
std::string FontResourceKey(std::string_view base_font, const std::function<bool(std::string_view)>& taken);

// "<" + the glyph id in upper-case hexadecimal, four digits at least, + ">".
std::string create_hex_string_single(std::uint32_t glyph);
// The same for a list of glyph ids in one string; "<>" for none.
std::string create_hex_string(const std::vector<std::uint32_t>& glyphs);

}  // namespace Tolvane
