// The text extractor: turns the characters and images that the content
// interpreter reports for one page, in drawing order, into text blocks of
// lines of characters, and image blocks. finish_page computes the boxes and
// puts right-to-left lines into reading order; get_text renders a finished
// page as plain text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "extract/overprint_index.h"
#include "extract/text_page.h"
#include "interpreter/content_sink.h"
#include "interpreter/xobject_types.h"

namespace TolExtract {

class TolTextExtractor : public ContentSink {
 public:
  // A sink without image_pixels makes image blocks without their picture.
  explicit TolTextExtractor(SinkNeeds needs = {});
  TolTextExtractor(const TolTextExtractor&) = delete;
  TolTextExtractor& operator=(const TolTextExtractor&) = delete;
  ~TolTextExtractor() override;

  SinkNeeds needs() const override { return needs_; }

  // Starts a page: drops every block and resets the builder. Virtual so
  // that a test can record a page's calls.
  virtual void begin_page(float width, float height);

  // A BT operator: an indented next line may start a new block.
  void begin_text_object() override;

  // One code point of a shown glyph. The advance is in em units along the
  // first column (a, b) of the matrix; the size is used only when the matrix
  // is degenerate; a glyph's further code points have advance 0.
  void show_glyph(const ShownGlyph& glyph) override;

  // An image XObject drawn over its box: an image block with the picture as
  // a PNG data URI (without it when the sink needs no pixels). Nothing for an
  // image without data.
  void draw_image(const ShownImage& image) override;

  // Line and block boxes, right-to-left lines in reading order, text blocks
  // without lines dropped; returns a copy of the blocks.
  TolPage finish_page();
  // The same, handing the blocks over instead of copying them; the
  // extractor then holds nothing of the page.
  TolPage take_page();

  // The blocks built so far, as they stand before finish_page.
  const std::vector<TextBlock>& blocks() const { return blocks_; }

  // The page as UTF-8 text: lines joined by "\n" (a line ending in a joined
  // hyphen runs into the next without its dash), blocks separated by "\n".
  static std::string get_text(const TolPage& page);

 private:
  enum class Kind { kFirst = 1, kContinuation = -1 };
  struct Glyph;
  using Location = OverprintIndex::Location;

  void add_char_imp(int c, Kind kind, float advance, float spacing, const ShownGlyph& shown, int rtl);
  bool merge_overprint_glyph(const Glyph& g);
  void attach(const Glyph& g);
  void place(const Glyph& g);
  void start_block();
  void start_line(const Glyph& g);
  // A finished line keeps no spare room: its characters are moved to room
  // of their number, and the line's former room is kept for the next line.
  void give_back_room(std::vector<TextChar>& chars);
  // A character without its font name: append sets it.
  TextChar make_char(const Glyph& g, int c, int bidi) const;
  // Appends to the current line, in font number font; with the glyph whose
  // ink the character keeps, when it has one.
  void append(TextChar&& ch, int font, const Glyph* ink = nullptr);
  // Takes the references of the font names set in characters since the last
  // call: before any character of blocks_ goes, and before the page is
  // handed over.
  void count_font_references();
  int font_id(std::string_view font);
  void finish_line(TextLine& line);
  // Line and block boxes and order of the page built so far.
  void finish_blocks();
  // Joins each line of right-to-left text that a producer drew in pieces
  // (words apart, spaces and punctuation later in another font) with the
  // line before it when it lies on that line's baseline, within or next to
  // its extent; spaces go into the gaps no drawn space fills.
  static void join_split_lines(TextBlock& block);

  TextBlock* cur_block();
  TextLine* cur_line();

  // Settings, fixed.
  const SinkNeeds needs_;
  const bool no_synthetic_spaces_ = false;
  const bool keep_ligatures_ = false;
  const bool keep_whitespace_variants_ = false;
  const bool merge_overprint_ = true;
  const bool dehyphenate_ = true;

  int page_number_ = 0;
  float width_ = 0;
  float height_ = 0;
  std::vector<TextBlock> blocks_;

  // Builder state.
  bool has_last_char_line_ = false;
  Location last_char_line_;  // block and line of the most recent character
  int last_code_ = 32;
  std::size_t last_line_size_ = 0;  // characters of the last line finished
  std::vector<TextChar> spare_chars_;  // empty room a finished line gave back
  int last_mode_ = 0;
  TextPoint pen_;
  TextPoint prev_origin_;
  // The current line's extent along its direction, in page units.
  float line_from_ = 0, line_to_ = 0;
  TextPoint line_start_;
  bool new_text_obj_ = true;
  bool line_starts_with_bullet_ = false;
  bool suppress_continuation_ = true;

  // What a character's geometry takes from its matrix's linear part and
  // writing mode alone, kept from the last character: a string's characters
  // share it.
  struct Linear {
    float matrix[4] = {};
    int wmode = -1;
    float det_root = 0;  // square root of the determinant's magnitude
    float length2 = 0;   // squared length of the advance direction
    TextPoint u;         // unit advance direction, or (0, 0)
  };
  Linear linear_;

  // The page's font names, each held once; a font's number is its index.
  std::vector<FontName> fonts_;
  // For each font, the characters set in it whose reference is not taken yet.
  std::vector<long> uncounted_;
  std::unordered_map<std::string_view, int> font_ids_;  // views into fonts_
  // The fonts last asked for, the latest first: text that switches among a
  // few fonts (formulas, emphasis) finds them without hashing.
  struct RecentFont {
    std::string_view name;  // held by fonts_
    int id = -1;
  };
  static constexpr int kRecentFonts = 4;
  RecentFont recent_fonts_[kRecentFonts];

  OverprintIndex overprint_;

  // The picture of each image record drawn on the page, made once and held
  // by the block of its first draw. Its samples are held so that their
  // address, part of the key, stays theirs while the page lasts.
  struct Picture {
    int width = 0;
    int height = 0;
    std::size_t block = 0;  // index in blocks_ of the first draw
    DeferredBytes::BytesPtr samples;
  };
  struct PictureKeyHash {
    std::size_t operator()(const std::pair<const void*, const void*>& key) const {
      return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
    }
  };
  std::unordered_map<std::pair<const void*, const void*>, Picture, PictureKeyHash> pictures_;
};

}  // namespace TolExtract
