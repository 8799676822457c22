// The codes an embedded font of one insertion call shows. Each code stands
// for one glyph and one text, so that every code the content shows reads
// back through the ToUnicode map as exactly the text it draws: a glyph that
// must read as two texts (a mirrored bracket, a letter drawn alone and with
// a mark, two code points sharing a glyph) gets two codes, mapped to the same
// glyph. Where a font cannot carry a second code for a glyph, the glyph is
// shown with its first code and the text goes into a marked-content span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace Tolvane {

// A ToUnicode destination holds at most 512 bytes (ISO 32000-1, 9.10.3):
// 256 UTF-16 code units. A longer text is shown through a span.
inline constexpr std::size_t kMaxToUnicodeUnits = 256;

struct ShownCode {
  std::uint32_t code = 0;
  // False when the code's ToUnicode text is not the text asked for: the
  // writer then gives the text as /ActualText.
  bool exact = true;
};

class FontCodes {
 public:
  struct Entry {
    std::uint32_t glyph = 0;
    std::u32string text;
  };

  // Codes of a font with glyph_count glyphs. With any_code, a code may name
  // any glyph (a TrueType font's /CIDToGIDMap); otherwise a code is its
  // glyph id (CFF fonts, whose CIDs are glyph ids).
  void Reset(bool any_code, std::uint32_t glyph_count);

  // The code that shows glyph as text; the same pair always gets the same
  // code. Glyph ids above 0xFFFF have no two-byte code, and a text longer
  // than a ToUnicode entry holds cannot be read from one: both are inexact.
  ShownCode Assign(std::uint32_t glyph, std::u32string_view text);

  // Code -> glyph and text, ascending.
  const std::map<std::uint32_t, Entry>& codes() const { return codes_; }
  // True when every code is its own glyph id.
  bool identity() const { return identity_; }

 private:
  bool any_code_ = false;
  std::uint32_t next_free_ = 0;
  bool identity_ = true;
  std::map<std::uint32_t, Entry> codes_;
  std::map<std::pair<std::uint32_t, std::u32string>, std::uint32_t, std::less<>> by_pair_;
};

}  // namespace Tolvane
