// The text structure of one page as the text extractor builds it: blocks of
// lines of characters, and image blocks. Coordinates are in the page's
// default user space (PDF units, y upwards).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/page_transform.h"
#include "document/pdf_document.h"
#include "interpreter/graphics_state.h"

namespace TolExtract {

class TolTextExtractor;
struct TolPage;

// A font name shared by every character set in that font, so that a page
// holds each name once however many glyphs use it. Reads like a string. One
// pointer wide: a page holds one per character.
class FontName {
 public:
  FontName() = default;
  explicit FontName(std::string name) : rep_(new Rep{{1}, std::move(name)}) {}
  FontName(const FontName& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  FontName(FontName&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  FontName& operator=(const FontName& other) noexcept {
    FontName copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  FontName& operator=(FontName&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~FontName() {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  }

  const std::string& str() const { return rep_ != nullptr ? rep_->name : empty_name(); }
  operator std::string_view() const { return str(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const FontName& a, const FontName& b) { return a.rep_ == b.rep_ || a.str() == b.str(); }
  friend bool operator==(const FontName& a, std::string_view b) { return a.str() == b; }

 private:
  // The text extractor holds one reference to each of its page's names and
  // takes the references of the characters it sets in a name all at once:
  // a page's characters then cost no atomic operation each while built.
  friend class TolTextExtractor;
  friend void DropFontNames(TolPage& page);
  // Sets this (empty) name to other's without taking a reference.
  void share_uncounted(const FontName& other) noexcept { rep_ = other.rep_; }
  // Takes count references at once.
  void take_references(long count) const noexcept {
    if (rep_ != nullptr && count > 0) rep_->refs.fetch_add(count, std::memory_order_relaxed);
  }

  struct Rep {
    std::atomic<long> refs;
    const std::string name;
  };
  static const std::string& empty_name() {
    static const std::string empty;
    return empty;
  }
  // Lets go of count references at once.
  static void release(Rep* rep, long count) noexcept {
    if (rep != nullptr && rep->refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete rep;
  }
  Rep* rep_ = nullptr;
};

// Corners of a character: top and bottom at its start and end points.
struct TextQuad {
  TextPoint ul, ur, ll, lr;
};

// Where a shown glyph lies: the start and end of its advance, where its box
// ends (the end less the spacing after it), and its top and bottom edges as
// offsets from those points. Its quad runs from start to box_end between the
// edges; a character's quad is its glyph's.
struct GlyphExtent {
  TextPoint start, end, box_end, top, bottom;
  TextQuad quad() const;
};
// The extent of a glyph from its matrix (glyph space at its origin, through
// the CTM), writing mode, advance and spacing in em, ascender and descender.
// Text extraction and redaction both place glyph boxes with it.
GlyphExtent ShownGlyphExtent(const AffineMatrix& m, int wmode, float advance, float spacing, float ascender,
                             float descender);
// The box around a quad's four corners.
Rect QuadBounds(const TextQuad& q);

// Laid out small: a page holds one for every character it shows.
struct TextChar {
  int c = 0;  // Unicode code point
  std::uint32_t color : 24 = 0;  // 0xRRGGBB
  std::uint32_t italic : 1 = 0;
  std::uint32_t serif : 1 = 0;
  std::uint32_t monospace : 1 = 0;
  // Fills the word, so that a copy takes the word whole instead of keeping
  // bits of the one it overwrites.
  std::uint32_t unused_bits : 5 = 0;
  // while building: 0 left-to-right, 1 right-to-left, 3 right-to-left drawn
  // left-to-right; after a line is reordered: its resolved embedding level
  std::int8_t bidi = 0;
  std::uint8_t bold = 0;
  std::uint8_t synthetic = 0;  // 1 for a space the extractor inserted
  // 1 for a mark drawn on its own, attached to the character before it; 2 for
  // a further code point of the glyph before (a mark among them too)
  std::uint8_t attached = 0;
  float size = 0;  // effective size: square root of the rendering matrix's determinant
  float ascender = 0.8f;  // em fractions
  float descender = -0.2f;
  TextPoint origin;
  TextQuad quad;
  FontName font;
};

// A zero-width mark's ink along the line from its origin, as its font
// program draws it: for the character at index in its line.
struct MarkInk {
  std::uint32_t index = 0;
  float from = 0, to = 0;
};

struct TextLine {
  Rect bbox;
  TextPoint dir;  // unit advance direction of the line's first character
  int wmode = 0;  // 0 horizontal, 1 vertical
  std::uint8_t hyphen_end = 0;  // 1 when the line ends in a hyphen that breaks a word the next line goes on with
  std::vector<TextChar> chars;
  // The ink of the line's marks that have it known, by index; kept only
  // while the page is built.
  std::vector<MarkInk> inks;
};

struct TextBlock {
  int type = 0;  // 0 text, 1 image
  Rect bbox;
  std::vector<TextLine> lines;  // empty for an image block
  // Image blocks only.
  std::string image;  // "data:image/png;base64,..." or empty
  std::string ext;
  int width = 0;
  int height = 0;
  std::string color_space;
  std::vector<float> decode;
};

struct TolPage {
  int page_number = 0;
  float width = 0;
  float height = 0;
  std::vector<TextBlock> blocks;
};

// Empties the font names of a page's characters, with one atomic step for
// each run of characters in the same name rather than one for each
// character: for a page about to go.
void DropFontNames(TolPage& page);

// Appends the UTF-8 form of a code point; nothing outside U+0001 to
// U+10FFFF. A surrogate code point is written as U+FFFD, so the text is
// always valid UTF-8.
void AppendCodePointUtf8(std::string& out, int code);

// The same in running text, where U+2028 and U+2029 become "\n". ASCII,
// most text, is appended here without a call.
inline void AppendRunningTextUtf8(std::string& out, int code) {
  if (code > 0 && code < 0x80)
    out += static_cast<char>(code);
  else
    AppendCodePointUtf8(out, code == 0x2028 || code == 0x2029 ? 0x0A : code);
}

// True for a further code point of a glyph that is not a nonspacing mark
// (the second "f" of a ligature "ffi"): it sits at the pen after its glyph,
// where the next glyph starts, so it is never taken for a copy of that
// glyph, nor that glyph for a copy of it.
bool IsFurtherCodePoint(const TextChar& ch);

// True for the hyphens that join a word broken at a line end: U+002D and
// U+00AD. Other dashes end a line like any character.
bool IsJoiningHyphen(int code);

}  // namespace TolExtract
