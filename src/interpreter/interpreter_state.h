// The state of one interpreter run that text showing shares with the
// operators: the graphics state, the flags q does not save, the marked-content
// replacement texts and the sink the run reports to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interpreter/content_sink.h"
#include "interpreter/graphics_state.h"

namespace TolExtract {


// A font's codespace ranges merged per byte count, so that whether a code of
// k bytes falls in some range is one binary search however many ranges the
// font declares.
class CodespaceIndex {
 public:
  explicit CodespaceIndex(const TolCodeSpaceList& ranges);
  // Some range of byte count bytes (1 to 4) holds value.
  bool contains(int bytes, std::uint32_t value) const;

 private:
  std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, 4> merged_;  // by byte count - 1
};

// One character code of a shown string.
struct ShownCode {
  std::uint32_t value = 0;
  std::size_t length = 1;  // in bytes
};

// The code at i of a shown string: the longest prefix of at most
// bytes_per_code bytes that a range of index holds, else one byte; without an
// index, bytes_per_code bytes.
ShownCode next_shown_code(int bytes_per_code, const CodespaceIndex* index, std::span<const std::uint8_t> bytes,
                          std::size_t i);
// A code's horizontal width in em: its entry, else the map's default (key
// -1), else default_width (0.33 for the space).
float code_width(const TolWidthMap* widths, float default_width, std::uint32_t code);
// The width of a code the map lacks: its default (key -1), else default_width.
float missing_code_width(const TolWidthMap* widths, float default_width);
// A code's vertical metrics: its entry, else the map's default (key -1), else
// those that default_width gives.
TolW2Metrics code_vertical_metrics(const TolW2Map* w2, float default_width, std::uint32_t code);

// Td, TD, T* and the line moves of ' and ": the line matrix moved by
// (tx, ty) in its own space, and the text matrix set to it.
void MoveTextLine(AffineMatrix& tlm, AffineMatrix& tm, float tx, float ty);
// A number of a TJ array: the text position moved back by number
// thousandths of the font size, along the writing direction (scaled
// horizontally by Tz, percent).
void MoveByAdjustment(AffineMatrix& tm, double number, float font_size, float horizontal_scaling, int wmode);

// One code of a shown string as placed.
struct GlyphPlacement {
  AffineMatrix trm{};  // glyph space at the glyph's origin, through the CTM
  float width = 0;     // em: the code's width, or its vertical advance w1y
  float advance = 0;   // em: width with character and word spacing over the font size
  float spacing = 0;   // em: the part of a horizontal advance that is spacing
  float spacing_move = 0;  // text space: character and word spacing the position moves by
};

// The text state the codes of one string are placed with: text and current
// matrices, font size, horizontal scaling (percent), character and word
// spacing, rise and writing mode. Text showing and redaction both place
// glyphs with it.
class TextPlacement {
 public:
  TextPlacement(const AffineMatrix& tm, const AffineMatrix& ctm, float size, float horizontal_scaling,
                float char_spacing, float word_spacing, float rise, int wmode);
  // Places code, whose horizontal width (em) is width, or whose vertical
  // metrics are vertical in vertical writing, at text position (x, y), and
  // moves the position past it.
  GlyphPlacement place(const ShownCode& code, float width, const TolW2Metrics& vertical, float& x, float& y) const;
  int wmode() const { return wmode_; }

 private:
  AffineMatrix tm_;
  AffineMatrix ctm_;
  AffineMatrix linear_;  // a glyph's matrix without its origin
  float size_;
  float th_;
  float char_spacing_;
  float word_spacing_;
  float rise_;
  int wmode_;
};

// The em of a simple font from its widths (GraphicsState::em_scale), worked
// out once per width map on each thread.
float font_em_scale(const TolWidthMapPtr& widths);

// The text state a glyph is reported with, kept for glyphs whose report
// waits for the end of their marked-content sequence.
struct GlyphStyle {
  std::string font_name;
  float font_size = 12;
  std::uint32_t color = 0;
  bool bold = false, italic = false, serif = true, monospace = false;
  int wmode = 0;
  float ascent = 0.8f, descent = -0.2f, em_scale = 1.0f;
};

// A glyph shown while replacement text (/ActualText) is pending: the whole
// replacement is matched against all the glyphs of its sequence when the
// sequence ends.
struct PendingGlyph {
  std::vector<std::uint32_t> code_points;  // as the font maps its code, the first one set
  float advance = 0;  // em
  float spacing = 0;  // em
  AffineMatrix trm{};
  bool outside = false;
  GlyphInk ink;
  std::shared_ptr<const GlyphStyle> style;
};

// The code a font's Unicode map gives one code point alone (the smallest
// such code), for replacement text that no glyph shows; each map is read
// once per page run, while the maps the run uses live.
class CodesOfText {
 public:
  // The code of cp in unicode: a code mapped to cp alone, else cp itself
  // when the map has no entry for it (an unmapped code shows its own value);
  // none when cp is another code's text only in part.
  std::optional<std::uint32_t> code(const TolUnicodeMap* unicode, std::uint32_t cp);
  void clear() { by_map_.clear(); }

 private:
  std::unordered_map<const TolUnicodeMap*, std::unordered_map<std::uint32_t, std::uint32_t>> by_map_;
};

// The work budgets of one page run, shared by its form runs on the thread,
// and what the run keeps for all of them.
struct PageBudget {
  PageBudget() { reset(); }

  std::uint64_t bytes_left = 0;
  std::uint64_t glyphs_left = 0;
  // Content streams run so far, by their first byte: a stream adds to the
  // budgets at its first run only.
  std::unordered_set<const std::uint8_t*> streams;
  CodesOfText codes_of_text;

  // Starts the budgets of a page run.
  void reset();
  // Takes a run of content at a depth of forms (0 for the page) from the
  // budget; false when it is spent.
  bool take_run(std::span<const std::uint8_t> content, int depth);
  // Takes one shown code; false when the glyph budget is spent.
  bool take_glyph() {
    if (glyphs_left == 0) return false;
    --glyphs_left;
    return true;
  }
};

// glyph_outside_clip for glyph after glyph: what depends on the matrix's
// linear part and the font's ascent and descent alone is worked out again
// only when they change.
class GlyphClipTest {
 public:
  bool outside(const AffineMatrix& m, int wmode, const Rect& clip, float advance, float ascent, float descent);

 private:
  bool known_ = false;
  bool usable_ = false;
  int wmode_ = 0;
  std::array<float, 6> key_{};
  float nx_ = 0, ny_ = 0, up_ = 0, down_ = 0;
  bool finite_normal_ = false;  // nx_ and ny_ are numbers
};

struct InterpreterState {
  InterpreterState(ContentSink& out, PageBudget& page_budget) : sink(out), needs(out.needs()), budget(page_budget) {}

  GraphicsState gs;
  // Set by Tf with bold and italic, but outside what q saves.
  bool serif = true;
  bool monospace = false;
  // /ActualText replacement texts of open marked-content sequences, innermost
  // last; an empty entry holds nothing pending.
  std::vector<std::vector<std::uint32_t>> actual_text;
  // Glyphs shown under the innermost pending replacement text, not yet
  // reported (at most limits::kMaxPendingGlyphs).
  std::vector<PendingGlyph> pending_glyphs;
  ContentSink& sink;
  const SinkNeeds needs;
  PageBudget& budget;

  // Index of the current font's ranges, built once per range list and run.
  const CodespaceIndex* codespace_index();

  // What the maps of the fonts shown lately give one-byte codes, each looked
  // up once per run and maps: text shows a few codes again and again, and
  // formulas switch among a few fonts.
  class ByteCodes {
   public:
    // Takes the table of these maps, or starts one over (the least recently
    // used of a few) for them.
    void use(const TolUnicodeMap* unicode, const TolWidthMap* widths, float default_width);
    // The font's Unicode entry for code, or null.
    const TolCodePoints* unicode_entry(std::uint8_t code);
    // The one code point the font's entry for code gives once cleaned, or
    // -1 (no entry, an empty one, or one that gives several or none).
    int single_code_point(std::uint8_t code);
    // code_width for code.
    float width(std::uint8_t code);

   private:
    static constexpr std::uint8_t kUnicodeKnown = 1, kWidthKnown = 2, kSingleKnown = 4;
    static constexpr std::size_t kTables = 8;
    struct Table {
      const TolUnicodeMap* unicode = nullptr;
      const TolWidthMap* widths = nullptr;
      float default_width = 0.0f;
      std::uint64_t last_use = 0;
      std::array<std::uint8_t, 256> known{};
      std::array<const TolCodePoints*, 256> entries{};
      std::array<float, 256> widths_of{};
      std::array<int, 256> singles{};
      bool holds(const TolUnicodeMap* u, const TolWidthMap* w, float d) const;
    };
    std::vector<Table> tables_;
    std::size_t current_ = 0;
    std::uint64_t uses_ = 0;
  };
  ByteCodes byte_codes;
  // The code points of the code being shown, kept from string to string.
  std::vector<int> code_points;
  // Kept from string to string: the strings of a TJ array share a matrix.
  GlyphClipTest clip_test;

 private:
  std::unordered_map<const TolCodeSpaceList*, std::unique_ptr<CodespaceIndex>> codespace_indexes_;
};

}  // namespace TolExtract
