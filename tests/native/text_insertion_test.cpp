/*
 * Tests text insertion from the font objects it writes up to whole calls on small built PDFs. It
 * covers the font file streams, descriptors, CID fonts, ToUnicode CMaps and Type0 fonts, the JSON
 * request reader and its error messages, and InsertTextToMultiplePagesInternal itself. Helpers
 * load font files into FreeType faces, inflate zlib streams, and replay a content stream's Tf, Tm,
 * Tj and TJ operators into glyphs with their text matrices, so tests can check positions in
 * points. The fixture's FontFolder is filled with ADD_OR_FAIL before insert runs a call and keeps
 * its output, error and report in an Inserted, which reads objects and streams of the appended
 * update back. Inputs built with pages_pdf(..., 40) get new objects from 41, and the tests rely on
 * that numbering.
 */
#include "insert_text/text_insertion.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/stream_filters.h"
#include "fonts/fonts.h"
#include "insert_text/contents_splice.h"
#include "insert_text/font_objects.h"
#include "insert_text/font_pool.h"
#include "insert_text/page_requests.h"
#include "document/pdf_format.h"
#include "insert_text/text_layout.h"
#include "insertion_fonts.h"
#include "interpreter/content_tokenizer.h"
#include "insertion_pdfs.h"
#include "document/page_transform.h"

using namespace Tolvane;
using namespace tolvane_test::insertion;
using TolExtract::TolPdfDocument;
using tolvane_test::FontFolder;
using tolvane_test::insertion_font_files;
using tolvane_test::stream_object;

namespace {

// Returns the whole file as bytes; a path that cannot be opened yields an empty vector, which
// SystemFace takes as a missing font.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decompresses a zlib stream of unknown decoded size. The buffer starts at eight times the input,
// but at least 64 KiB, and grows fourfold each time uncompress reports Z_BUF_ERROR. For example,
// 10000 input bytes start at max(80000, 65536) = 80000, then 320000.
std::string inflate(const std::string& data) {
  std::string out(std::max<std::size_t>(data.size() * 8, 1 << 16), '\0');
  while (true) {
    uLongf size = static_cast<uLongf>(out.size());
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    if (status == Z_BUF_ERROR) {
      out.resize(out.size() * 4);
      continue;
    }
    // Any other status, such as corrupt data, throws, so a test fails on the exception rather than
    // comparing garbage.
    if (status != Z_OK) throw std::runtime_error("not a zlib stream");
    // uncompress left the decoded length in size, so the zero-filled tail is cut off.
    out.resize(size);
    return out;
  }
}

// A FreeType face over a system font file, released with the object.
class SystemFace {
 public:
  // The font name is looked up with at(), so it must be one that insertion_font_files() lists. A
  // listed file that is absent or unreadable leaves face_ null. The face reads bytes_ in place,
  // which is why bytes_ is declared first and is destroyed after the destructor has released the
  // face.
  explicit SystemFace(const std::string& font) : bytes_(read_file(insertion_font_files().at(font))) {
    FT_Init_FreeType(&library_);
    if (bytes_.empty() ||
        FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0)
      face_ = nullptr;
  }
  // The face is released before the FreeType library that owns it.
  ~SystemFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Face face() const { return face_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Declares a SystemFace in the caller's scope and ends the test with a failure when its face did
// not load, so the body can use name.face() unchecked. FAIL() returns, so this only works in
// functions returning void.
#define FACE_OR_FAIL(name, font)                               \
  SystemFace name(font);                                       \
  if (name.face() == nullptr) FAIL() << "system font missing (tools/setup.sh installs it): " << font

// One glyph as the content stream shows it.
struct Shown {
  // The resource name with its leading slash, as it stands before Tf.
  std::string font;
  // The font size operand of the last Tf.
  double size = 0;
  // Six values a b c d e f as given to Tm; e and f are the glyph origin, moved on by each glyph
  // shown.
  double m[6] = {};  // the text matrix
  // The two-byte code read big-endian from the shown string.
  unsigned glyph = 0;
};

// Every glyph a content stream shows through Tj and TJ, at the text matrix
// it is shown with; glyphs move on by the page's font widths (1000 when
// none are given) and TJ adjustments.
std::vector<Shown> shown_glyphs(const std::string& content, const TolExtract::PageFontWidthMap& widths = {}) {
  std::vector<Shown> out;
  // Acts as the text state: the font, size and matrix carry over from operator to operator, and
  // each shown glyph is copied into out with its code filled in.
  Shown current;
  std::vector<TolExtract::ContentOperand> operands;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // Looks up a code's width in the current font, with the slash stripped to match the map's keys.
  // A font or code missing from the map counts as 1.0. The width is multiplied by the size below,
  // so a width of 0.6 at size 12 advances 7.2 units.
  const auto width = [&](unsigned code) {
    const auto font = widths.find(current.font.substr(1));
    if (font == widths.end()) return 1.0;
    const auto w = font->second->find(static_cast<int>(code));
    return w != font->second->end() ? static_cast<double>(w->second) : 1.0;
  };
  // Splits the string into big-endian two-byte codes, as Identity-H encodes them; an odd trailing
  // byte is ignored. After each glyph, the origin moves by width times size along the matrix's
  // first column (m[0], m[1]), so a matrix with a = 0.5 halves every step.
  const auto show = [&](const std::vector<std::uint8_t>& codes) {
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
      current.glyph = static_cast<unsigned>(codes[i] << 8 | codes[i + 1]);
      out.push_back(current);
      const double tx = width(current.glyph) * current.size;
      current.m[4] += tx * current.m[0];
      current.m[5] += tx * current.m[1];
    }
  };
  // Operands pile up while next_content_token reads them. When it reads none, the bytes up to the
  // next whitespace or delimiter are taken as the operator.
  for (std::size_t pos = 0; pos < bytes.size();) {
    TolExtract::ContentOperand operand;
    if (TolExtract::next_content_token(bytes, pos, operand)) {
      operands.push_back(std::move(operand));
      continue;
    }
    const std::size_t start = pos;
    while (pos < bytes.size() && !TolExtract::IsContentWhiteSpace(bytes[pos]) &&
           !TolExtract::IsContentDelimiter(bytes[pos]))
      ++pos;
    // A lone whitespace or delimiter byte that no operand took is stepped over one byte at a time,
    // so the loop always advances.
    if (pos == start) {
      ++pos;
      continue;
    }
    const std::string op = content.substr(start, pos - start);
    // Only Tf, Tm, Tj and TJ are followed, so positions come solely from Tm and the advances
    // computed here. An operator with too few operands changes nothing.
    if (op == "Tf" && operands.size() >= 2) {
      current.font = "/" + operands[0].name;
      current.size = operands[1].number;
    } else if (op == "Tm" && operands.size() >= 6) {
      for (int i = 0; i < 6; ++i) current.m[i] = operands[static_cast<std::size_t>(i)].number;
    } else if (op == "Tj" && !operands.empty()) {
      show(operands.back().bytes);
    } else if (op == "TJ" && !operands.empty()) {
      // TJ arrays mix strings and numbers. A number n moves the origin by -n/1000 of the size, so
      // -500 at size 12 moves it 6 units forward.
      for (const TolExtract::ContentOperand& e : operands.back().elements) {
        if (e.kind == TolExtract::ContentOperand::kString) {
          show(e.bytes);
        } else {
          const double tx = -e.number / 1000 * current.size;
          current.m[4] += tx * current.m[0];
          current.m[5] += tx * current.m[1];
        }
      }
    }
    // Every operator, known or not, clears the operand stack, as content streams require.
    operands.clear();
  }
  return out;
}

// Sets only the text, the rectangle corners and the size; colour, style flags and font_family keep
// TolInsertTextTask's defaults.
TolInsertTextTask task_at(const std::string& text, float x0, float y0, float x1, float y1, float size = 12) {
  TolInsertTextTask t;
  t.text = text;
  t.x0 = x0;
  t.y0 = y0;
  t.x1 = x1;
  t.y1 = y1;
  t.size = size;
  return t;
}

// What one insertion call gave.
struct Inserted {
  // The PDF given to the call; its length marks where the appended update starts in out.
  std::string input;
  // The call's result, empty when the call wrote nothing.
  std::string out;
  std::string error;
  // The profiling text the call wrote to its report stream.
  std::string report;

  // Reads object id as the appended part of out writes it; tests take an empty string to mean the
  // update does not rewrite that object.
  std::string object(int id) const { return update_object(out, input.size(), id); }
  // The decoded data of a stream object of the result.
  std::string stream(int id) const {
    // Reopens the whole result each time, so the stream is decoded through its filters as a reader
    // of the output would see it.
    const auto doc = open_text(out);
    const TolExtract::TolPdfObject object = doc->read_obj(id);
    return str(TolExtract::decode_stream_or_raw(object.stream, object.dict, doc.get()));
  }
  // The glyphs a page's new stream shows, moved on by the fonts' widths.
  std::vector<Shown> glyphs(int content_id, int page = 0) const {
    // Widths come from the output's own font resources for that page, so advances use the fonts
    // the update added.
    return shown_glyphs(stream(content_id), get_page_font_width_map(*open_text(out), page));
  }
};

class TextInsertionTest : public ::testing::Test {
 protected:
  // Registers a font file under a name in the fixture's folder; false means the file is not
  // available.
  bool add(const std::string& font, const std::string& file) { return folder_.add(font, file); }

  // Opens the input fresh for each call and keeps the output, the error text and the report
  // together. The parameters are passed on in the order the call takes them: progress, threads,
  // then fit_spacing.
  Inserted insert(const std::string& pdf, const TextTaskMap& tasks, bool fit_spacing = false, int threads = 1,
                  const PageProgressCallback& progress = nullptr) {
    Inserted result;
    result.input = pdf;
    const auto doc = open_text(pdf);
    std::ostringstream report;
    result.out = str(InsertTextToMultiplePagesInternal(doc.get(), tasks, folder_.text(), progress, threads,
                                                       fit_spacing, &result.error, &report));
    result.report = report.str();
    return result;
  }

  // gtest builds a new fixture for each test, so every test starts with an empty folder and sees
  // only the fonts it adds.
  FontFolder folder_;
};

// The fixture counterpart of FACE_OR_FAIL; it calls the fixture's add, so it works only inside
// TEST_F bodies.
#define ADD_OR_FAIL(font, file) \
  if (!add(font, file)) FAIL() << "system font missing (tools/setup.sh installs it): " << font

// The width of a text laid out in the pool as a call would, at size 12.
float layout_width(const std::string& text, const std::string& fonts) {
  // The pool is loaded under InsertTextMutex and shaping runs under ShapingMutex, taken in that
  // order. A failed load gives 0.
  std::lock_guard insert_lock(InsertTextMutex);
  if (!LoadFontPool(fonts)) return 0;
  std::lock_guard shaping(ShapingMutex);
  TolInsertTextTask task;
  float width = 0;
  // The 1e9 limit keeps the text from being wrapped for width, and the widths of all lines
  // returned are summed.
  for (const LayoutLine& line : LayoutText(text, PlainFontResolver{task}, 12, 1e9f)) width += line.width;
  return width;
}

// Embedded whole, so without a subset tag.
const std::string kDejaVu = "/DejaVuSans";

// The BaseFont of a Type0 font object of the result.
std::string base_font_of(const std::string& type0) {
  // Takes the text between "/BaseFont /" (11 characters) and "-Identity-H", which is the font name
  // with any subset tag. For example, "/BaseFont /ABCDEF+X-Identity-H" gives "ABCDEF+X". Either
  // marker missing gives an empty string.
  const std::size_t at = type0.find("/BaseFont /");
  const std::size_t end = type0.find("-Identity-H", at);
  if (at == std::string::npos || end == std::string::npos) return {};
  return type0.substr(at + 11, end - at - 11);
}

// --- Font objects ------------------------------------------------------------------------

TEST(FontObjects, TrueTypeAndOpenTypeCff) {
  FACE_OR_FAIL(dejavu, "DejaVuSans");
  FACE_OR_FAIL(nimbus, "NimbusSans-Regular");
  FontCodes text;
  // A code table for a font that can map codes to any glyph, sized to the face's glyph count.
  // Glyph 36 is given a text so the ToUnicode map has an entry.
  text.Reset(true, static_cast<std::uint32_t>(dejavu.face()->num_glyphs));
  text.Assign(36, U"A");

  const FontProgram program = PrepareFontProgram(dejavu.bytes(), dejavu.face());
  // Numbered from 10, the five objects are the font file (10), descriptor (11), CID font (12),
  // ToUnicode stream (13) and Type0 font (14).
  const EmbeddedFontObjects tt = WriteFontObjects(program, 10, "DejaVuSans", text);
  ASSERT_EQ(tt.objects.size(), 5u);
  EXPECT_EQ(tt.objects.begin()->first, 10);
  const std::string& file = tt.objects.at(10);
  // Length1 carries the size of the uncompressed font, and the FontFile2 stream carries no
  // Subtype.
  EXPECT_NE(file.find(" /Length1 " + std::to_string(dejavu.bytes().size()) + " >>"), std::string::npos);
  EXPECT_EQ(file.find("/Subtype"), std::string::npos);
  // The data lies between "stream\n" and the last "\nendstream". Inflating it gives back the font
  // file byte for byte, so this font is embedded whole.
  const std::size_t data = file.find("stream\n") + 7;
  EXPECT_EQ(inflate(file.substr(data, file.rfind("\nendstream") - data)), str(dejavu.bytes()));
  EXPECT_NE(tt.objects.at(11).find("/FontFile2 10 0 R >>"), std::string::npos);
  // 2048 units per em: metrics scaled by 1000/2048 and cut toward zero.
  const FT_Face f = dejavu.face();
  // Truncation, not rounding: 1901 becomes trunc(928.2) = 928, and -483 becomes trunc(-235.8) =
  // -235.
  const auto scaled = [&](FT_Pos v) { return std::to_string(static_cast<long>(std::trunc(v * 1000.0 / 2048))); };
  ASSERT_EQ(f->units_per_EM, 2048);
  // The expected CapHeight is the scaled ascender, so the writer uses the ascender for both.
  EXPECT_NE(tt.objects.at(11).find("/FontBBox [" + scaled(f->bbox.xMin) + " " + scaled(f->bbox.yMin) + " " +
                                   scaled(f->bbox.xMax) + " " + scaled(f->bbox.yMax) + "] /ItalicAngle 0 /Ascent " +
                                   scaled(f->ascender) + " /Descent " + scaled(f->descender) + " /CapHeight " +
                                   scaled(f->ascender) + " "),
            std::string::npos)
      << tt.objects.at(11);
  const std::string& cid = tt.objects.at(12);
  EXPECT_NE(cid.find("/Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo"), std::string::npos);
  // With no code beyond the glyph ids, the CID font maps codes to glyphs by identity.
  EXPECT_NE(cid.find("] /CIDToGIDMap /Identity >>"), std::string::npos);
  // The whole Type0 object is fixed: the name plus "-Identity-H", the CID font 12 as its only
  // descendant, and ToUnicode 13.
  EXPECT_EQ(tt.objects.at(14),
            "14 0 obj\n<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans-Identity-H /Encoding "
            "/Identity-H /DescendantFonts [12 0 R] /ToUnicode 13 0 R >>\nendobj\n");

  // A CFF-flavoured OpenType font numbered from 1 with an empty code table. It goes in FontFile3
  // with Subtype /OpenType and no Length1, and its CIDFontType0 has no CIDToGIDMap.
  const EmbeddedFontObjects cff =
      WriteFontObjects(PrepareFontProgram(nimbus.bytes(), nimbus.face()), 1, "X+Nimbus", FontCodes{});
  EXPECT_NE(cff.objects.at(1).find(" /Subtype /OpenType >>"), std::string::npos);
  EXPECT_EQ(cff.objects.at(1).find("/Length1"), std::string::npos);
  EXPECT_NE(cff.objects.at(2).find("/FontFile3 1 0 R"), std::string::npos);
  EXPECT_NE(cff.objects.at(3).find("/CIDFontType0"), std::string::npos);
  EXPECT_EQ(cff.objects.at(3).find("/CIDToGIDMap"), std::string::npos);
}

TEST(FontObjects, WidthArrayCoversEveryGlyph) {
  FACE_OR_FAIL(dejavu, "DejaVuSans");
  FACE_OR_FAIL(nimbus, "NimbusSans-Regular");
  for (const SystemFace* face : {&dejavu, &nimbus}) {
    const FT_Face f = face->face();
    // Numbered from 1, object 3 is the CID font.
    const std::string cid = WriteFontObjects(PrepareFontProgram(face->bytes(), f), 1, "N", FontCodes{}).objects.at(3);
    // Keeps the text from the "[ " that opens the W array.
    const std::string w = cid.substr(cid.find("/W [ ") + 3);
    // Blocks of 1000 glyphs; a line break after every 20th width.
    const long glyphs = f->num_glyphs;
    // Each block of up to 1000 glyphs is written as "start [ widths ]". The first block follows "[
    // ", and each later one follows the previous block's "] \n".
    for (long block = 0; block < glyphs; block += 1000)
      EXPECT_NE(w.find((block == 0 ? "[ " : "] \n") + std::to_string(block) + " [ "), std::string::npos) << block;
    std::vector<long> widths;
    // Parses the numbers of the first block, between "0 [ " and the first "]".
    std::istringstream in(w.substr(w.find("0 [ ") + 4, w.find(']') - w.find("0 [ ") - 4));
    for (long v; in >> v;) widths.push_back(v);
    // The first block holds one width per glyph with no gaps: min(num_glyphs, 1000) of them.
    ASSERT_EQ(static_cast<long>(widths.size()), std::min(glyphs, 1000L));
    const FT_UInt a = FT_Get_Char_Index(f, 'a');
    FT_Load_Glyph(f, a, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    // Widths are rounded to nearest, unlike the truncated descriptor metrics. An advance of 1255
    // units at 2048 per em gives lround(612.8) = 613.
    EXPECT_EQ(widths[a], std::lround(f->glyph->metrics.horiAdvance * 1000.0 / f->units_per_EM));
    // The 20th width (index 19) is followed by a line break.
    const std::size_t twentieth = w.find(std::to_string(widths[19]) + " \n");
    EXPECT_NE(twentieth, std::string::npos);
  }
}

TEST(FontObjects, ToUnicodeBlocksAndSurrogates) {
  FontCodes text;
  // Room for 1000 glyphs; every entry below fits in two-byte codes.
  text.Reset(true, 1000);
  // Glyphs 1 to 250 each read as one letter from 0x40 + g % 26, so glyph 1 reads as 'A' (0x41).
  for (std::uint32_t g = 1; g <= 250; ++g) text.Assign(g, std::u32string(1, static_cast<char32_t>(0x40 + g % 26)));
  // A text beyond the Basic Multilingual Plane plus 'x', written below as a UTF-16 surrogate pair
  // followed by 0078.
  text.Assign(300, U"\U0001F600x");
  EXPECT_TRUE(text.Assign(301, U"").exact);  // a cluster's further glyph: an empty entry
  // A destination holds at most 512 bytes: a longer text is cut there, and
  // its code does not read as the text.
  EXPECT_FALSE(text.Assign(302, std::u32string(300, 'z')).exact);
  const std::string cmap = ToUnicodeCMap(text);
  EXPECT_EQ(cmap.rfind("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n", 0), 0u);
  // One codespace range covers every two-byte code, and bfchar entries start with glyph 1.
  EXPECT_NE(cmap.find("1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n100 beginbfchar\n<0001> <0041>\n"),
            std::string::npos);
  // The entries for 253 glyphs (1 to 250, 300, 301 and 302) come in blocks of at most 100: 100,
  // 100 and 53.
  std::vector<std::string> counts;
  // Reads the count that stands before each " beginbfchar" on its line.
  for (std::size_t at = cmap.find(" beginbfchar"); at != std::string::npos; at = cmap.find(" beginbfchar", at + 1))
    counts.push_back(cmap.substr(cmap.rfind('\n', at) + 1, at - cmap.rfind('\n', at) - 1));
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "53"}));
  // Code 012C is glyph 300.
  EXPECT_NE(cmap.find("<012C> <D83DDE000078>\n"), std::string::npos);
  EXPECT_NE(cmap.find("<012D> <>\n"), std::string::npos);
  // Glyph 302's 300 'z' characters are cut to 256 UTF-16 units, 512 bytes: 256 times "007A".
  EXPECT_NE(cmap.find("<012E> <" + [] {
    std::string z;
    for (int i = 0; i < 256; ++i) z += "007A";
    return z;
  }() + ">\n"),
            std::string::npos);
  EXPECT_TRUE(cmap.ends_with("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

  // An empty table still writes the codespace range but no bfchar blocks.
  const std::string empty = ToUnicodeCMap(FontCodes{});
  EXPECT_EQ(empty.find("bfchar"), std::string::npos);
  EXPECT_NE(empty.find("endcodespacerange\nendcmap\n"), std::string::npos);
}

// Each code stands for one glyph and one text; a glyph that must read as two
// texts gets a second code, above the glyph ids, where the font can map any
// code to any glyph, and is shown through a span otherwise.
TEST(FontObjects, CodesForGlyphsThatReadAsSeveralTexts) {
  // 100 glyphs, so codes 100 and up are free for second texts.
  FontCodes tt;
  tt.Reset(true, 100);
  const struct {
    std::uint32_t glyph;
    std::u32string text;
    std::uint32_t code;
    bool exact;
  } cases[] = {
      {7, U"(", 7, true},        // first text of glyph 7: its own id
      {7, U")", 100, true},      // the same glyph mirrored in a right-to-left run
      {7, U"(", 7, true},        // the same pair, the same code
      {8, U"\u05D5", 8, true},
      {8, U"\u05D5\u05B9", 101, true},
      {8, U"", 102, true},        // a further glyph of a cluster
      {0x10000, U"x", 0, false},  // no two-byte code
  };
  // Assign gives a glyph's own id for its first text, the same code again for a repeated pair, and
  // the next free code above the glyph ids for each new text. Glyph 0x10000 has no two-byte code,
  // so it gets code 0, marked not exact.
  for (const auto& c : cases) {
    const ShownCode shown = tt.Assign(c.glyph, c.text);
    EXPECT_EQ(shown.code, c.code) << c.glyph;
    EXPECT_EQ(shown.exact, c.exact) << c.glyph;
  }
  // Once a code above the glyph ids exists, codes no longer equal glyph ids.
  EXPECT_FALSE(tt.identity());
  // Code 101 was given to glyph 8's second text.
  EXPECT_EQ(tt.codes().at(101).glyph, 8u);

  FontCodes cff;
  // A font that cannot remap codes: a second text keeps the glyph's own code, is marked not exact,
  // and the table stays an identity.
  cff.Reset(false, 100);
  EXPECT_EQ(cff.Assign(7, U"(").code, 7u);
  const ShownCode second = cff.Assign(7, U")");
  EXPECT_EQ(second.code, 7u);
  EXPECT_FALSE(second.exact);
  EXPECT_TRUE(cff.identity());

  // Codes run out at 0xFFFF: further texts go through spans.
  FontCodes full;
  // With 0xFFFF glyphs, the only free code is 0xFFFF itself, the last two-byte code. A third text
  // for the same glyph finds none.
  full.Reset(true, 0xFFFF);
  EXPECT_EQ(full.Assign(1, U"a").code, 1u);
  EXPECT_EQ(full.Assign(1, U"b").code, 0xFFFFu);
  EXPECT_FALSE(full.Assign(1, U"c").exact);

  // Written out: the map of codes to glyphs, the widths of the second codes.
  FACE_OR_FAIL(dejavu, "DejaVuSans");
  const FT_Face f = dejavu.face();
  const auto glyphs = static_cast<std::uint32_t>(f->num_glyphs);
  FontCodes codes;
  codes.Reset(true, glyphs);
  // The first code above the glyph ids is the glyph count itself.
  const std::uint32_t paren = FT_Get_Char_Index(f, ')');
  codes.Assign(paren, U")");
  ASSERT_EQ(codes.Assign(paren, U"(").code, glyphs);
  const FontProgram program = PrepareFontProgram(dejavu.bytes(), f);
  const EmbeddedFontObjects font = WriteFontObjects(program, 10, "DejaVuSans", codes);
  // The extra code adds a sixth object, a CIDToGIDMap stream numbered 15.
  ASSERT_EQ(font.objects.size(), 6u);
  const std::string& cid = font.objects.at(12);
  EXPECT_NE(cid.find(" /CIDToGIDMap 15 0 R >>"), std::string::npos) << cid;
  // The W array ends with an entry for the extra code carrying the glyph's own width.
  EXPECT_NE(cid.find("] \n" + std::to_string(glyphs) + " [ " + std::to_string(program.widths[paren]) + " ] \n]"),
            std::string::npos)
      << cid.substr(cid.size() - 200);
  const std::string& map_object = font.objects.at(15);
  const std::size_t data = map_object.find("stream\n") + 7;
  const std::string map = inflate(map_object.substr(data, map_object.rfind("\nendstream") - data));
  // The map holds two big-endian bytes per code, for codes 0 to the glyph count.
  ASSERT_EQ(map.size(), 2u * (glyphs + 1));
  const auto entry = [&](std::uint32_t code) {
    return static_cast<unsigned>(static_cast<unsigned char>(map[2 * code])) << 8 |
           static_cast<unsigned char>(map[2 * code + 1]);
  };
  // Codes below the glyph count map to themselves, and the extra code maps to the glyph it was
  // given for.
  EXPECT_EQ(entry(paren), paren);
  EXPECT_EQ(entry(5), 5u);
  EXPECT_EQ(entry(glyphs), paren);
  // The extra code reads as "(" (0028) in the ToUnicode map.
  EXPECT_NE(ToUnicodeCMap(codes).find("<" + FormatPdfText("%04X", glyphs) + "> <0028>"), std::string::npos);
}

TEST(FontObjects, NamesAndHexStrings) {
  // A font embedded whole has no tag; a subset's tag comes from its data.
  EXPECT_EQ(BaseFontName(nullptr, true, true, 1, nullptr), "F_TLVBI_1");
  EXPECT_EQ(BaseFontName(nullptr, false, false, 0, nullptr), "F_TLVRN_0");
  const std::vector<std::uint8_t> one = {'O', 'T', 'T', 'O', 1}, other = {'O', 'T', 'T', 'O', 2};
  // The tag is six capital letters; the same data gives the same tag, and these two inputs give
  // different ones.
  const std::string tag = SubsetTag(one);
  EXPECT_TRUE(std::regex_match(tag, std::regex("[A-Z]{6}"))) << tag;
  EXPECT_EQ(SubsetTag(one), tag);
  EXPECT_NE(SubsetTag(other), tag);
  EXPECT_EQ(BaseFontName(nullptr, true, false, 0, &one), tag + "+F_TLVBN_0");
  // A resource name the pages have moves on to a numbered one.
  EXPECT_EQ(FontResourceKey("DejaVuSans", nullptr), "DejaVuSans");
  EXPECT_EQ(FontResourceKey("DejaVuSans", [](std::string_view n) { return n == "DejaVuSans"; }), "DejaVuSans-2");
  EXPECT_EQ(FontResourceKey("F", [](std::string_view n) { return n == "F" || n == "F-2"; }), "F-3");
  // Each byte that may not stand plainly in a name becomes '-', one dash per byte: blanks,
  // delimiters, '#', '%', DEL and bytes above 0x7E or below 0x21. That is why "\x7F\xC3\x01" gives
  // three dashes.
  EXPECT_EQ(PdfNameSafe("A B(C)<D>[E]{F}/G%H#I\x7F\xC3\x01J"), "A-B-C--D--E--F--G-H-I---J");

  // At least four upper-case hex digits, and more when the value needs them.
  EXPECT_EQ(create_hex_string_single(0x1A), "<001A>");
  EXPECT_EQ(create_hex_string_single(0x12345), "<12345>");
  // Each value becomes four hex digits; the digits are joined inside one pair of angle brackets.
  EXPECT_EQ(create_hex_string({1, 0xABCD}), "<0001ABCD>");
  EXPECT_EQ(create_hex_string({}), "<>");
}

TEST(FontObjects, DeflateRoundTrip) {
  // An empty input gives an empty result.
  EXPECT_TRUE(DeflateBytes({}).empty());
  std::string data;
  // Close to two million digits of text that compresses well.
  for (long i = 0; i < 300000; ++i) data += std::to_string(i * 7919 % 1000003);
  const std::vector<std::uint8_t> packed =
      DeflateBytes(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  EXPECT_LT(packed.size(), data.size());
  EXPECT_EQ(inflate(str(packed)), data);
}

// --- Requests -------------------------------------------------------------------------------

TEST(TextRequest, ReadsTasks) {
  // The array form: each index is a page number, and each element is that page's list of tasks.
  const TextTaskMap tasks = ReadTextInsertionRequest(
      R"([[{"text": "a", "rect": [1, 2, 3, 4], "color": [0, 0, 0]}],
          [{"text": "hi", "rect": [0.5, 2, 3, 4], "size": 7, "color": [1.9, true, 255, 7],
            "bold": true, "italic": true, "multiline": true, "font_family": "Deja Vu", "extra": null}]])");
  ASSERT_EQ(tasks.size(), 2u);
  const TolInsertTextTask& a = tasks.at(0).at(0);
  EXPECT_EQ(a.text, "a");
  // Size defaults to 12 when not given.
  EXPECT_EQ((std::vector<float>{a.x0, a.y0, a.x1, a.y1, a.size}), (std::vector<float>{1, 2, 3, 4, 12}));
  EXPECT_FALSE(a.bold || a.italic || a.multiline);
  // font_family defaults to empty, and an unknown member such as "extra" is ignored.
  EXPECT_EQ(a.font_family, "");
  const TolInsertTextTask& b = tasks.at(1).at(0);
  EXPECT_EQ(b.text, "hi");
  EXPECT_EQ((std::vector<float>{b.x0, b.size}), (std::vector<float>{0.5f, 7}));
  // 1.9 is cut to 1, true reads as 1, and a fourth colour value is ignored.
  EXPECT_EQ((std::vector<std::uint32_t>{b.r, b.g, b.b}), (std::vector<std::uint32_t>{1, 1, 255}));
  EXPECT_TRUE(b.bold && b.italic && b.multiline);
  EXPECT_EQ(b.font_family, "Deja Vu");

  // Corners in either order, as rectangle insertion reads them; colours held
  // to 0..255 as there.
  const TolInsertTextTask c =
      ReadTextInsertionRequest(R"({"0": [{"text": "c", "rect": [372, 160, 72, 100], "color": [300, -5, 1e10]}]})")
          .at(0)
          .at(0);
  // Corners given as (372, 160, 72, 100) are ordered so that x0 < x1 and y0 < y1.
  EXPECT_EQ((std::vector<float>{c.x0, c.y0, c.x1, c.y1}), (std::vector<float>{72, 100, 372, 160}));
  // 300 is held to 255, -5 to 0, and 1e10 to 255.
  EXPECT_EQ((std::vector<std::uint32_t>{c.r, c.g, c.b}), (std::vector<std::uint32_t>{255, 0, 255}));
  const TolInsertRectTask drawn =
      ReadRectInsertionRequest(R"({"0": [{"rect": [372, 160, 72, 100], "pad": 0, "color": [300, -5, 1e10]}]})").at(0).at(0);
  EXPECT_EQ((std::vector<float>{drawn.x0, drawn.y0, drawn.x1, drawn.y1}), (std::vector<float>{72, 100, 372, 160}));
  EXPECT_EQ((std::vector<std::uint32_t>{drawn.r, drawn.g, drawn.b}), (std::vector<std::uint32_t>{255, 0, 255}));

  // "02" names page 2; a page without tasks is still listed.
  const TextTaskMap padded =
      ReadTextInsertionRequest(R"({"02": [{"text": "x", "rect": [0,0,1,1], "color": [9,0,0]}], "3": null})");
  EXPECT_EQ(padded.at(2).size(), 1u);
  EXPECT_TRUE(padded.at(3).empty());
  // null and an empty object both give an empty map.
  EXPECT_TRUE(ReadTextInsertionRequest("null").empty());
  EXPECT_TRUE(ReadTextInsertionRequest("{}").empty());
}

// Every error keeps the prefix and names the page key, the task and the
// member that is wrong; page keys are plain decimal numbers; a task that
// cannot draw anything whatever the page is refused here.
TEST(TextRequest, ErrorsNameTheTaskAndMember) {
  // Each expected message is matched as a substring of the error, so a shorter one checks only
  // part of the text.
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {"{", "JSON parse error: [json.exception.parse_error.101]"},
      {"true", "JSON parse error: the request must be an object keyed by page number, an array or null, not true"},
      {R"({"0": [5]})", R"(JSON parse error: page "0", task 0: a task must be an object, not 5)"},
      {R"({"0": [{"color": [0, 0, 0]}]})", R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers)"},
      {R"({"0": [{"rect": [0, 0, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not [0,0,1])"},
      {R"({"0": [{"rect": "x", "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not "x")"},
      {R"({"0": [{"rect": [true, 0, 1, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not [true,0,1,1])"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": "12", "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "size" must be a number, not "12")"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": null, "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "size" must be a number, not null)"},
      {R"({"0": [{"rect": [0, 0, 1, 1]}]})", R"(JSON parse error: page "0", task 0: "color" must be a list of three numbers)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "color": [0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "color" must be a list of three numbers, not [0,0])"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0], "bold": 1}]})",
       R"(JSON parse error: page "0", task 0: "bold" must be true or false, not 1)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0], "font_family": null}]})",
       R"(JSON parse error: page "0", task 0: "font_family" must be a string, not null)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0], "text": 7}]})",
       R"(JSON parse error: page "0", task 0: "text" must be a string, not 7)"},
      {R"({"0": [{"rect": [0, 0, 1e39, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" holds 1e+39, beyond single precision)"},
      {R"({"3": [{"text": "a", "rect": [0, 0, 1, 1], "color": [0, 0, 0]}, {"rect": [0, 0, 1, 1], "color": [0, 0, "x"]}]})",
       R"(JSON parse error: page "3", task 1: "color" must be a list of three numbers, not [0,0,"x"])"},
      // Nothing could be drawn.
      {R"({"0": [{"rect": [72, 100, 72, 200], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" [72,100,72,200] has no area)"},
      {R"({"0": [{"rect": [0, 5, 1, 5], "color": [0, 0, 0]}]})", R"(task 0: "rect" [0,5,1,5] has no area)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": 0, "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "size" must be a positive number, not 0)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": -12, "color": [0, 0, 0]}]})", R"("size" must be a positive number, not -12)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": 1e-30, "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "size" 1e-30 is written as 0: too small to draw)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "size": 0.0004, "color": [0, 0, 0]}]})", R"("size" 0.0004 is written as 0)"},
      {R"({"0": [{"rect": [0, 0, 1, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "text" is missing: the task draws nothing)"},
      {R"({"0": [{"text": "", "rect": [0, 0, 1, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "text" is empty: the task draws nothing)"},
      {R"({"0": [{"text": "a", "rect": [0, 0, 1, 1, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "rect" must be a list of four numbers, not [0,0,1,1,1])"},
      // A page named twice, a member given twice, wherever they are.
      {R"({"0": [], "00": []})", R"(JSON parse error: page keys "0" and "00" both name page 0)"},
      {R"({"0": [], "1": [], "0": []})", R"(JSON parse error: page key "0" is given twice)"},
      {R"({"0": [{"text": "a", "text": "b", "rect": [0, 0, 1, 1], "color": [0, 0, 0]}]})",
       R"(JSON parse error: page "0", task 0: "text" is given twice)"},
      {R"([[{"text": "a", "extra": {"k": [{"x": 1, "x": 2}]}}]])",
       R"(JSON parse error: page "0", task 0: "extra": member "x" is given twice)"},
      // Parser errors say where they are.
      {R"({"0": [{"text": "a"}, {"text": "\ud800", "rect": [0, 0, 1, 1]}]})",
       R"(JSON parse error: page "0", task 1: "text": [json.exception.parse_error.101] parse error at line 1, column 39)"},
      {R"({"0": [{"text": "a", "rect": [0, 0, 1, 1], "color": [0, 0, 0]}, 7x]})",
       R"(JSON parse error: page "0": [json.exception.parse_error.101] parse error at line 1, column 66)"},
      // Nesting is bounded; the refusal names the member.
      {R"({"0": [{"text": "a", "rect": [0, 0, 1, 1], "color": [0, 0, 0], "deep": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}]})",
       R"(JSON parse error: page "0", task 0: "deep" nests deeper than 64 levels)"},
      // Page keys: plain non-negative decimal integers only.
      {R"({"x": []})", R"(JSON parse error: page key "x" is not a page number (a non-negative decimal integer))"},
      {R"({"1e3": []})", R"(JSON parse error: page key "1e3" is not a page number)"},
      {R"({"1.9": []})", R"(JSON parse error: page key "1.9" is not a page number)"},
      {R"({"+1": []})", R"(JSON parse error: page key "+1" is not a page number)"},
      {R"({"-1": []})", R"(JSON parse error: page key "-1" is not a page number)"},
      {R"({"0x": []})", R"(JSON parse error: page key "0x" is not a page number)"},
      {R"({" 2": []})", R"(JSON parse error: page key " 2" is not a page number)"},
      {R"({"": []})", R"(JSON parse error: page key "" is not a page number)"},
      {R"({"2147483648": []})", R"(JSON parse error: page key "2147483648" is out of range)"},
      // Bytes that are not UTF-8 reach the message escaped, after the place.
      {"{\"0\": [{\"text\": \"\xFF\"}]}", "JSON parse error: page \"0\", task 0: \"text\": [json.exception.parse_error.101]"},
      {"{\"\xC3\xA9\\u00e9\": []}", "JSON parse error: page key \"\xC3\xA9\xC3\xA9\" is not a page number"},
  };
  // Every request must throw std::runtime_error.
  for (const auto& c : cases) {
    try {
      ReadTextInsertionRequest(c.request);
      // Reached only when the request was accepted; the failure names it.
      ADD_FAILURE() << c.request;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("JSON parse error: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.request << "\n" << what;
      // ValidUtf8 leaves valid text unchanged, so equality shows that even messages about invalid
      // input bytes hold only valid UTF-8.
      EXPECT_EQ(ValidUtf8(what), what);
    }
  }
}

// --- The pipeline -----------------------------------------------------------------------------

TEST_F(TextInsertionTest, ObjectNumbersContentAndReport) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // Three pages; only the first has contents of its own, a "BT ET" stream, object 12.
  const std::string pdf = pages_pdf({with_contents("12 0 R"), kPage, kPage}, {{12, stream_object("BT ET")}}, 40);
  TolInsertTextTask hi = task_at("Hi", 100, 100, 300, 130);
  // Blue at full value, written below as "0.000 0.000 1.000 rg".
  hi.b = 255;
  const Inserted r = insert(pdf, {{2, {hi}}, {0, {hi}}});
  // The input is kept byte for byte at the head of the output: the call appends an update.
  ASSERT_EQ(r.out.substr(0, pdf.size()), pdf);
  EXPECT_EQ(r.error, "");
  // The font 41..45, q and Q 46 and 47, the pages' streams 48 and 49 in page order.
  EXPECT_NE(r.object(45).find("/BaseFont /DejaVuSans-Identity-H"), std::string::npos);
  // The q and Q streams wrap the page's old content, so any state it leaves set does not reach the
  // new text.
  EXPECT_EQ(r.object(46), "46 0 obj\n<< /Length 3 >>\nstream\n\nq\n\nendstream\nendobj\n");
  EXPECT_EQ(r.object(47), "47 0 obj\n<< /Length 3 >>\nstream\n\nQ\n\nendstream\nendobj\n");
  // A page that had contents gets an array: q, the old stream, Q, then the new stream.
  EXPECT_EQ(r.object(3), "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents [ 46 0 R 12 0 R 47 0 R 48 0 R ]  "
                         "/Resources << /Font << /DejaVuSans 45 0 R >> >> >>\nendobj\n");
  // A page without contents gets just its new stream.
  EXPECT_EQ(r.object(5), "5 0 obj\n<< /Type /Page /Parent 2 0 R  /Resources << /Font << /DejaVuSans 45 0 R "
                         ">> >>  /Contents 49 0 R >>\nendobj\n");
  EXPECT_EQ(r.object(4), "");  // no tasks: left alone
  EXPECT_EQ(r.object(50), "");

  // One Tf, then a Tm and a Tj per glyph: "H" at the rectangle's left, the
  // em square centred in the rectangle's height.
  const std::string content = r.stream(48);
  EXPECT_EQ(content, r.stream(49));
  // Before BT, the stream resets the text state operators (Tc, Tw, Tz, TL, Tr, Ts). It then sets
  // the colour and the font once, and places the first glyph at x = 100.
  EXPECT_EQ(content.rfind("q\n0 Tc 0 Tw 100 Tz 0 TL 0 Tr 0 Ts\nBT\n0.000 0.000 1.000 rg\n/DejaVuSans 12.000 Tf\n"
                          "1.0000 0 0.0000 1 100.000 ",
                          0),
            0u)
      << content;
  EXPECT_TRUE(content.ends_with(" Tj\nET\nQ\n")) << content;
  const std::vector<Shown> glyphs = r.glyphs(48);
  ASSERT_EQ(glyphs.size(), 2u);
  SystemFace dejavu("DejaVuSans");
  EXPECT_EQ(glyphs[0].glyph, FT_Get_Char_Index(dejavu.face(), 'H'));
  EXPECT_EQ(glyphs[1].glyph, FT_Get_Char_Index(dejavu.face(), 'i'));
  const double ascent = static_cast<double>(dejavu.face()->ascender) / dejavu.face()->units_per_EM;
  // The em square is centred in a 30-unit-high rectangle at size 12, so its top lies at 100 + (30
  // - 12) / 2 = 109 from the page top. The baseline sits one ascent lower. An ascent of 0.9 em
  // would give 792 - (109 + 10.8) = 672.2.
  EXPECT_NEAR(glyphs[0].m[5], 792 - (100 + 9 + ascent * 12), 0.002);
  // The second glyph starts after the width of "H" laid out alone.
  EXPECT_NEAR(glyphs[1].m[4], 100 + layout_width("H", folder_.text()), 0.002);

  // The report lists five timings, one per stage.
  EXPECT_TRUE(std::regex_match(r.report, std::regex("Text Insert Profiling:\n  Font Resolve: \\S+s\n  Font Subset : "
                                                    "\\S+s\n  Pages Loop  : \\S+s\n  Dict Update : \\S+s\n  Save "
                                                    "Increm : \\S+s\n")))
      << r.report;
}

TEST_F(TextInsertionTest, OpenTypeCffIsSubsetWithGlyphsThatAgree) {
  ADD_OR_FAIL("Cantarell-Regular", "Cantarell-Regular.otf");
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // "fi", "ff" and "ffi" can be shaped into ligatures, and the glyphs shown must still read back
  // as these letters.
  TolInsertTextTask latin = task_at("stuff fi office", 10, 10, 400, 40);
  latin.font_family = "Cantarell";
  // A right-to-left word with no family set, so it is drawn with the other font added.
  TolInsertTextTask hebrew = task_at("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 10, 50, 400, 80);
  const std::string pdf = pages_pdf({kPage}, {}, 40);
  const Inserted r = insert(pdf, {{0, {latin, hebrew}}});
  ASSERT_EQ(r.error, "");

  // Cantarell 41..45 first (regular, earlier file), DejaVu Sans 46..50, the
  // second regular font, so the second tag.
  const std::vector<std::uint8_t> whole_cff = read_file(insertion_font_files().at("Cantarell-Regular"));
  // The Cantarell file stream is a subset: it keeps the OTTO signature and is under half the
  // original size.
  const std::string subset = r.stream(41);
  EXPECT_EQ(subset.rfind("OTTO", 0), 0u);
  EXPECT_LT(subset.size(), whole_cff.size() / 2);
  EXPECT_NE(r.object(41).find("/Subtype /OpenType"), std::string::npos);
  // The other font is embedded whole.
  EXPECT_EQ(r.stream(46), str(read_file(insertion_font_files().at("DejaVuSans"))));

  // Read back through the document's own font tables: every glyph shown has
  // its text and a width, and the glyphs spell the inserted text.
  const auto doc = open_text(r.out);
  const auto unicode = get_page_font_unicode_map(*doc, 0);
  const auto widths = get_page_font_width_map(*doc, 0);
  // After ten font objects and the q and Q streams, the page's new content is object 53.
  const std::vector<Shown> glyphs = r.glyphs(53);
  std::map<std::string, std::u32string> text;
  for (const Shown& g : glyphs) {
    const std::string font = g.font.substr(1);
    ASSERT_TRUE(unicode.count(font) && widths.count(font)) << font;
    const auto values = unicode.at(font)->find(static_cast<int>(g.glyph));
    ASSERT_NE(values, unicode.at(font)->end()) << font << " " << g.glyph;
    // Every shown code's text is appended per font, in the order drawn.
    for (const int c : values->second) text[font].push_back(static_cast<char32_t>(c));
    const auto width = widths.at(font)->find(static_cast<int>(g.glyph));
    ASSERT_NE(width, widths.at(font)->end());
    EXPECT_GT(width->second, 0) << font << " " << g.glyph;
  }
  // Object 45 is Cantarell's Type0 font; its name carries a six-letter subset tag.
  const std::string cantarell = base_font_of(r.object(45));
  EXPECT_TRUE(std::regex_match(cantarell, std::regex("[A-Z]{6}\\+Cantarell-Regular"))) << cantarell;
  EXPECT_EQ(base_font_of(r.object(50)), "DejaVuSans");
  EXPECT_EQ(text[cantarell], U"stuff fi office");
  EXPECT_EQ(text["DejaVuSans"], U"\u05DD\u05D5\u05DC\u05E9");  // drawn left to right

  // The subset's own glyphs: the same advances as the widths written.
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  // Loading the subset with FreeType checks that each code shown is a glyph of the subset and that
  // its advance, in em units, matches the width the document gives it.
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(subset.data()),
                               static_cast<FT_Long>(subset.size()), 0, &face),
            0);
  for (const Shown& g : glyphs) {
    if (g.font != "/" + cantarell) continue;
    ASSERT_LT(static_cast<long>(g.glyph), face->num_glyphs);
    FT_Load_Glyph(face, g.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    EXPECT_NEAR(widths.at(cantarell)->at(static_cast<int>(g.glyph)),
                face->glyph->metrics.horiAdvance / static_cast<double>(face->units_per_EM), 0.001);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST_F(TextInsertionTest, FontResourcesWhereverThePageHasThem) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // The entry the new font takes in every case; object 45 is its Type0 font.
  const std::string entry = kDejaVu + " 45 0 R ";
  const struct {
    const char* label;
    std::string page;
    std::map<int, std::string> objects;
    std::string pages_extra;
    // The object whose rewritten text must hold expect.
    int rewritten;       // the object that takes the fonts
    std::string expect;  // part of its text
    // Whether the page still sees the F1 font it had.
    bool had_f1;         // the page sees /F1 too
  } cases[] = {
      {"inherited", kPage, {}, "/Resources << /Font << /F1 9 0 R >> >> ", 2,
       "/Resources << /Font << /F1 9 0 R " + entry + ">> >> >>", true},
      {"indirect font dictionary", "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>",
       {{7, "<< /Font 8 0 R >>"}, {8, "<< /F1 9 0 R >>"}}, "", 8, "8 0 obj\n<< /F1 9 0 R " + entry + ">>\nendobj\n", true},
      {"indirect resources", "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>",
       {{7, "<< /ProcSet [/PDF] /Font << /F1 9 0 R >> >>"}}, "", 7,
       "7 0 obj\n<< /ProcSet [/PDF] /Font << /F1 9 0 R " + entry + ">> >>\nendobj\n", true},
      {"own resources without fonts", "<< /Type /Page /Parent 2 0 R /Resources << /ProcSet [/PDF] >> >>", {}, "", 3,
       "/Resources << /ProcSet [/PDF]  /Font << " + entry + ">> >> ", false},
      {"font entry that is null", "<< /Type /Page /Parent 2 0 R /Resources << /Font null >> >>", {}, "", 3,
       "/Resources << /Font << " + entry + ">> >> ", false},
      {"null resources, inherited ones", "<< /Type /Page /Parent 2 0 R /Resources null >>", {},
       "/Resources << >> ", 2, "/Resources <<  /Font << " + entry + ">> >> >>", false},
      {"none anywhere", kPage, {}, "", 3, " /Resources << /Font << " + entry + ">> >> ", false},
      {"parent cycle", "<< /Type /Page /Parent 20 0 R >>", {{20, "<< /Parent 21 0 R >>"}, {21, "<< /Parent 20 0 R >>"}},
       "", 3, " /Resources << /Font << " + entry + ">> >> ", false},
      // Resources that cannot take the fonts give way to the page's own;
      // whatever of them is readable stays.
      {"resources object missing", "<< /Type /Page /Parent 2 0 R /Resources 99 0 R >>", {}, "", 3,
       "/Parent 2 0 R /Resources << /Font << " + entry + ">> >> ", false},
      {"resources object no dictionary", "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>", {{7, "[1 2]"}}, "", 3,
       "/Parent 2 0 R /Resources << /Font << " + entry + ">> >> ", false},
      {"inherited resources missing", kPage, {}, "/Resources 99 0 R ", 3, " /Resources << /Font << " + entry + ">> >> ",
       false},
      {"font entry a number that is no reference", "<< /Type /Page /Parent 2 0 R /Resources << /Font 9 >> >>", {}, "", 3,
       "/Resources << /Font << " + entry + ">> >> ", false},
      {"font dictionary missing", "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>",
       {{7, "<< /ProcSet [/PDF] /Font 88 0 R >>"}}, "", 7,
       "7 0 obj\n<< /ProcSet [/PDF] /Font << " + entry + ">> >>\nendobj\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<int, std::string> objects = c.objects;
    // Every case has object 9, a Type1 font that F1 names where a case refers to it.
    objects[9] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // pages_extra adds entries to the page's parent node, object 2, from which the page inherits.
    const std::string pdf = pages_pdf({c.page}, objects, 40, c.pages_extra);
    const Inserted r = insert(pdf, {{0, {task_at("a", 10, 10, 100, 40)}}});
    ASSERT_EQ(r.error, "");
    const std::string rewritten = r.object(c.rewritten);
    EXPECT_NE(rewritten.find(c.expect), std::string::npos) << rewritten;
    EXPECT_EQ(r.object(9), "");  // the Helvetica font is never taken for a font dictionary
    // The page sees the new font beside the ones it had.
    const auto fonts = get_page_font_name_to_id(*open_text(r.out), 0);
    EXPECT_EQ(fonts.count(kDejaVu.substr(1)), 1u);
    EXPECT_EQ(fonts.count("F1"), c.had_f1 ? 1u : 0u);
  }
}

TEST_F(TextInsertionTest, NamesNeverRepeatAFontOfThePage) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // The page already names a font as the call would.
  const std::string pdf = pages_pdf({"<< /Type /Page /Parent 2 0 R /Resources << /Font << " + kDejaVu +
                                     " 9 0 R >> >> >>"},
                                    {{9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}, 40);
  // The page already uses the name DejaVuSans for another font, so the new one is keyed
  // DejaVuSans-2.
  const Inserted first = insert(pdf, {{0, {task_at("one", 10, 10, 200, 40)}}});
  EXPECT_NE(first.object(3).find(kDejaVu + " 9 0 R /DejaVuSans-2 45 0 R >>"), std::string::npos)
      << first.object(3);
  EXPECT_EQ(base_font_of(first.object(45)), "DejaVuSans");

  // A second call on the result keeps the first call's font and text.
  const Inserted second = insert(first.out, {{0, {task_at("two", 10, 50, 200, 80)}}});
  const auto doc = open_text(second.out);
  const auto fonts = get_page_font_name_to_id(*doc, 0);
  ASSERT_EQ(fonts.count("DejaVuSans-2"), 1u);
  ASSERT_EQ(fonts.count("DejaVuSans-3"), 1u);
  EXPECT_EQ(fonts.at("DejaVuSans-2"), 45);
  const std::string content = str(doc->get_page_content(0));
  EXPECT_NE(content.find("/DejaVuSans-2 12.000 Tf"), std::string::npos);
  EXPECT_NE(content.find("/DejaVuSans-3 12.000 Tf"), std::string::npos);
}

TEST_F(TextInsertionTest, FittingWrappingAndStyles) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  const std::string pdf = pages_pdf({kPage}, {}, 40);
  // The width at size 12; the rectangle below is half of it.
  const float width = layout_width("Fitting text", folder_.text());
  ASSERT_GT(width, 0);
  const TolInsertTextTask wide = task_at("Fitting text", 10, 10, 10 + width / 2, 40);

  // Set at half the size, or squeezed to half the width.
  Inserted r = insert(pdf, {{0, {wide}}});
  std::vector<Shown> g = r.glyphs(48);
  ASSERT_FALSE(g.empty());
  // Without fit_spacing, the size halves to 6 and the matrix keeps a = 1.
  EXPECT_NEAR(g[0].size, 6, 0.001);
  EXPECT_EQ(g[0].m[0], 1);
  // With fit_spacing, the size stays 12 and the matrix squeezes x by half (a = 0.5).
  r = insert(pdf, {{0, {wide}}}, true);
  g = r.glyphs(48);
  EXPECT_NEAR(g[0].size, 12, 0.001);
  EXPECT_NE(r.stream(48).find("\n0.5000 0 0.0000 1 10.000 "), std::string::npos) << r.stream(48);
  // The last glyph starts one "t" before the end of the text, and all spacing is halved.
  EXPECT_NEAR(g.back().m[4] - g[0].m[4], (width - layout_width("t", folder_.text())) / 2, 0.01);

  // A line feed makes two lines; the wider sets the size.
  TolInsertTextTask two = task_at("Fitting\ntext", 10, 10, 10 + width / 2, 60);
  g = insert(pdf, {{0, {two}}}).glyphs(48);
  // The wider line decides the scale. If "Fitting" were 40 wide against a box 35 wide, the size
  // would be 12 × 35 / 40 = 10.5.
  EXPECT_NEAR(g[0].size, 12 * (width / 2) / layout_width("Fitting", folder_.text()), 0.01);

  // Wrapped text that overflows the height is set smaller until its lines'
  // ink fits: baselines 1.2 sizes apart, all of them inside the rectangle.
  const float wrap_width = layout_width("aaa b", folder_.text());
  TolInsertTextTask wrapped = task_at("aaa bbb ccc ddd", 10, 10, 10 + wrap_width, 30);
  wrapped.multiline = true;
  g = insert(pdf, {{0, {wrapped}}}).glyphs(48);
  ASSERT_FALSE(g.empty());
  std::vector<double> baselines;
  // A new line starts where the baseline moves by more than 0.01.
  for (const Shown& s : g)
    if (baselines.empty() || std::fabs(s.m[5] - baselines.back()) > 0.01) baselines.push_back(s.m[5]);
  const double size = g[0].size;
  EXPECT_LT(size, 12);
  ASSERT_GE(baselines.size(), 2u);
  // Consecutive baselines lie 1.2 times the final size apart.
  for (std::size_t k = 1; k < baselines.size(); ++k) EXPECT_NEAR(baselines[k - 1] - baselines[k], 1.2 * size, 0.002);
  // The ink: "b" reaches highest, nothing goes below the baseline.
  SystemFace dejavu("DejaVuSans");
  FT_Load_Glyph(dejavu.face(), FT_Get_Char_Index(dejavu.face(), 'b'), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
  const double b_top = static_cast<double>(dejavu.face()->glyph->metrics.horiBearingY) / dejavu.face()->units_per_EM;
  // In top-down units, the top of the first line's "b" stays at or below the rectangle's top edge
  // (10), and the last baseline stays at or above its bottom edge (30).
  EXPECT_GE(792 - baselines.front() - b_top * size, 10 - 0.01);
  EXPECT_LE(792 - baselines.back(), 30 + 0.01);

  // Synthetic bold and italic with a regular font; a colour of 300 is drawn as 255.
  TolInsertTextTask styled = task_at("a", 10, 10, 100, 40);
  styled.bold = true;
  styled.italic = true;
  styled.r = 300;
  const std::string content = insert(pdf, {{0, {styled}}}).stream(48);
  // Synthetic bold strokes as well as fills (2 Tr) in the fill colour, with a line width of 0.36,
  // which is 0.03 of the size 12.
  EXPECT_NE(content.find("BT\n1.000 0.000 0.000 rg\n2 Tr\n1.000 0.000 0.000 RG\n0.3600 w\n"), std::string::npos)
      << content;
  // Synthetic italic slants through the matrix's c value, 0.2125.
  EXPECT_NE(content.find("\n1.0000 0 0.2125 1 10.000 "), std::string::npos) << content;
  // The text render mode is reset before ET.
  EXPECT_NE(content.find("Tj\n0 Tr\nET\n"), std::string::npos) << content;
}

TEST_F(TextInsertionTest, RealBoldFontNeedsNoStroke) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  ADD_OR_FAIL("DejaVuSans-Bold", "DejaVuSans-Bold.ttf");
  TolInsertTextTask bold = task_at("a", 10, 10, 100, 40);
  bold.bold = true;
  // Both styles are in the folder, and the bold task takes the bold face.
  const Inserted r = insert(pages_pdf({kPage}, {}, 40), {{0, {bold}}});
  // Only the bold font is used: it is the first of its style.
  const std::string content = r.stream(48);
  EXPECT_EQ(content.find("2 Tr"), std::string::npos) << content;
  EXPECT_EQ(content.find(" w\n"), std::string::npos) << content;
  EXPECT_NE(content.find("/DejaVuSans-Bold 12.000 Tf"), std::string::npos) << content;
}

TEST_F(TextInsertionTest, RightToLeftMarksAndEmptyRectangles) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  const std::string pdf = pages_pdf({kPage}, {}, 40);
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const float width = layout_width(hebrew, folder_.text());
  // Seven glyphs: four for the right-to-left word and three for "abc".
  Inserted r = insert(pdf, {{0, {task_at(hebrew, 100, 10, 300, 40), task_at("abc", 100, 50, 300, 80)}}});
  std::vector<Shown> g = r.glyphs(48);
  ASSERT_EQ(g.size(), 7u);
  // The right-to-left line ends at the rectangle's right edge, 300.
  EXPECT_NEAR(g[0].m[4], 300 - width, 0.002);  // right aligned
  EXPECT_NEAR(g[4].m[4], 100, 0.002);         // left aligned

  // A mark that HarfBuzz moves down (the shadda-fatha glyph, 200 units of
  // 2048) lands below its base, not above it.
  const std::string arabic = "\xD8\xA8\xD9\x91\xD9\x8E";  // beh, shadda, fatha
  g = insert(pdf, {{0, {task_at(arabic, 100, 10, 300, 40, 10)}}}).glyphs(48);
  ASSERT_EQ(g.size(), 2u);
  SystemFace dejavu("DejaVuSans");
  const unsigned beh = FT_Get_Char_Index(dejavu.face(), 0x0628);
  const Shown& base = g[0].glyph == beh ? g[0] : g[1];
  const Shown& mark = g[0].glyph == beh ? g[1] : g[0];
  ASSERT_EQ(base.glyph, beh);
  // The offset is 200 units of 2048 at size 10, about 0.977 below the base.
  EXPECT_NEAR(base.m[5] - mark.m[5], 10 * 200.0 / 2048, 0.002);

  // No width or height, or off the page: nothing is written, and the error
  // names the task.
  const struct {
    TolInsertTextTask task;
    const char* error;
  } refused[] = {
      {task_at("x", 10, 10, 10, 40), "page \"0\", task 1 draws nothing: its rectangle has no area"},
      {task_at("y", 10, 40, 20, 30), "page \"0\", task 1 draws nothing: its rectangle has no area"},
      {task_at("z", 612, 10, 700, 40),
       "page \"0\", task 1 draws nothing: its rectangle [612, 10, 700, 40] lies off the page [0, 0, 612, 792]"},
      {task_at("z", 10, -40, 100, 0), "page \"0\", task 1 draws nothing: its rectangle [10, -40, 100, 0] lies off"},
  };
  for (const auto& c : refused) {
    // One refused task stops the whole call: nothing is written, and no report is made, though
    // task 0 could be drawn.
    r = insert(pdf, {{0, {task_at("fine", 10, 10, 100, 40), c.task}}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    EXPECT_EQ(r.report, "");
  }
}

TEST_F(TextInsertionTest, GlyphsStandUprightOnRotatedPages) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // -90 is given alongside 270.
  for (const int rotate : {0, 90, 180, 270, -90}) {
    SCOPED_TRACE(rotate);
    const std::string page = "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotate) + " >>";
    TolInsertTextTask task = task_at("ab", 20, 30, 200, 60);
    task.italic = true;
    // Italic, with fit_spacing on.
    const Inserted r = insert(pages_pdf({page}, {}, 40), {{0, {task}}}, true);
    const std::vector<Shown> g = r.glyphs(48);
    ASSERT_EQ(g.size(), 2u);
    TolExtract::PageGeometry geometry;
    geometry.media_box = geometry.crop_box = {0, 0, 612, 792};
    geometry.rotate = rotate;
    // The page matrix maps the page's own space to top-down coordinates for that rotation.
    const tolvane::PageMatrix p = tolvane::PageMatrixFromGeometry(geometry);
    // Text space's x runs along the top-down x axis, its y up the page (top-down -y), slanted.
    const auto linear = [&](double x, double y) { return std::pair(p[0] * x + p[2] * y, p[1] * x + p[3] * y); };
    const auto [ax, ay] = linear(g[0].m[0], g[0].m[1]);
    const auto [cx, cy] = linear(g[0].m[2], g[0].m[3]);
    // Whatever the rotation, text x maps to (1, 0) and text y to (0.2125, -1): the glyphs stand
    // upright with the italic slant.
    EXPECT_NEAR(ax, 1, 1e-4);
    EXPECT_NEAR(ay, 0, 1e-4);
    EXPECT_NEAR(cx, 0.2125, 1e-4);
    EXPECT_NEAR(cy, -1, 1e-4);
    // The first glyph starts at the rectangle's left edge, the second after it.
    const tolvane::PagePoint first = tolvane::MapPagePoint(p, g[0].m[4], g[0].m[5]);
    const tolvane::PagePoint second = tolvane::MapPagePoint(p, g[1].m[4], g[1].m[5]);
    EXPECT_NEAR(first.x, 20, 0.01);
    EXPECT_NEAR(second.x, 20 + layout_width("a", folder_.text()), 0.01);
    EXPECT_NEAR(second.y, first.y, 0.01);
  }
}

TEST_F(TextInsertionTest, ContentsArraysOfOnePageOrShared) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // Pages 0 and 1 show array 30; page 2 alone shows array 31.
  const std::string pdf =
      pages_pdf({with_contents("30 0 R"), with_contents("30 0 R"), with_contents("31 0 R")},
                {{30, "[10 0 R]"}, {31, "[11 0 R]"}, {10, stream_object("0 g")}, {11, stream_object("1 g")}}, 40);
  // Tasks for pages 0 and 2 only; page 1 shares array 30 with page 0.
  const TolInsertTextTask hi = task_at("Hi", 10, 10, 200, 40);
  const Inserted r = insert(pdf, {{0, {hi}}, {2, {hi}}});
  // The shared array is copied into page 0; page 2's own array is rewritten.
  EXPECT_EQ(r.object(30), "");
  EXPECT_NE(r.object(3).find("/Contents [ 46 0 R 10 0 R 47 0 R 48 0 R ]"), std::string::npos) << r.object(3);
  // Array 31 belongs to page 2 alone, so it is rewritten in place and the page keeps referring to
  // it.
  EXPECT_EQ(r.object(31), "31 0 obj\n[ 46 0 R 11 0 R 47 0 R 49 0 R ]\nendobj\n");
  EXPECT_NE(r.object(5).find("/Contents 31 0 R"), std::string::npos) << r.object(5);
  // Page 1 shows its old content only.
  EXPECT_EQ(r.object(4), "");
  const auto doc = open_text(r.out);
  // Page 1 shows only its old stream, which draws no text.
  EXPECT_EQ(str(doc->get_page_content(1)).find("Tj"), std::string::npos);
  for (const int page : {0, 2}) EXPECT_NE(str(doc->get_page_content(page)).find("Tj"), std::string::npos) << page;
}

TEST_F(TextInsertionTest, NumbersOfAnySizeAreWrittenWhole) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  const std::string pdf = pages_pdf({"<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}, {}, 40);
  // From the page's corner: text set wholly off the page is refused.
  TolInsertTextTask huge = task_at("a\nb", 0, 0, 3e38f, 3e38f, 3e38f);
  huge.bold = true;
  huge.italic = true;
  huge.r = 0xFFFFFFFF;  // drawn as 255
  const Inserted inserted = insert(pdf, {{0, {huge}}}, true);
  ASSERT_EQ(inserted.error, "");
  const std::string content = inserted.stream(48);
  // The colour is held to 255, and synthetic bold still strokes.
  EXPECT_NE(content.find("BT\n1.000 0.000 0.000 rg\n2 Tr\n"), std::string::npos) << content;
  // Every operand line holds its whole operator and finite numbers.
  std::istringstream lines(content);
  int matrices = 0;
  // Each line ends in one of the operators the writer uses. Tm lines have six operands, and every
  // numeric operand parses whole to a finite value of at most 3.5e38.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    const std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    ASSERT_FALSE(w.empty());
    const std::string& op = w.back();
    EXPECT_TRUE(op == "q" || op == "Q" || op == "Ts" || op == "BT" || op == "ET" || op == "rg" || op == "RG" ||
                op == "Tr" || op == "w" || op == "Tf" || op == "Tm" || op == "Tj")
        << line;
    // This line holds several operators, so it is skipped.
    if (line == "0 Tc 0 Tw 100 Tz 0 TL 0 Tr 0 Ts") continue;
    matrices += op == "Tm" ? 1 : 0;
    if (op == "Tm") ASSERT_EQ(w.size(), 7u) << line;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      // Names and hex strings are not numbers.
      if (w[i][0] == '/' || w[i][0] == '<') continue;
      std::size_t used = 0;
      const double v = std::stod(w[i], &used);
      EXPECT_EQ(used, w[i].size()) << line;
      EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 3.5e38) << line;
    }
  }
  // One Tm per glyph, one for "a" and one for "b".
  EXPECT_EQ(matrices, 2);
}

TEST_F(TextInsertionTest, NothingToDoNoFontsAndNoWriter) {
  const std::string pdf = pages_pdf({kPage}, {}, 40);
  const TextTaskMap one = {{0, {task_at("a", 10, 10, 100, 40)}}};
  // No fonts anywhere: nothing written, and the reason.
  Inserted r = insert(pdf, one);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.error, MissingFontsMessage(folder_.text()));
  EXPECT_EQ(r.report, "");

  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  // Nothing asked for: nothing written, and no error.
  for (const TextTaskMap& nothing : {TextTaskMap{}, TextTaskMap{{0, {}}}, TextTaskMap{{0, {}}, {3, {}}}}) {
    r = insert(pdf, nothing);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.report, "");
  }
  // Text asked for on pages the document does not have: refused, as
  // rectangle insertion refuses it.
  r = insert(pdf, TextTaskMap{{1, one.at(0)}, {-1, one.at(0)}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.error, kNoDrawablePageError);
  EXPECT_EQ(r.report, "");
  // A null document gives an empty result.
  EXPECT_TRUE(InsertTextToMultiplePages(nullptr, one, folder_.text(), nullptr, 1).empty());

  // Pages outside the document, and pages without tasks, are passed over.
  TextTaskMap mixed = one;
  mixed[7] = one.at(0);
  mixed[1] = {};
  r = insert(pdf, mixed);
  EXPECT_NE(r.object(48), "");
  EXPECT_EQ(r.object(49), "");

  // A document whose writer refuses (encrypted: an update would need its key).
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, kPage);
  b.add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
  tolvane_test::PdfBuilder::Options options;
  options.trailer_extra = "/Encrypt 9 0 R /ID [<01> <01>]";
  r = insert(b.build(options), one);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.error.rfind("Text insertion could not write its update", 0), 0u) << r.error;
  // The report is still written, since the stages before the write ran.
  EXPECT_NE(r.report, "");
}

TEST_F(TextInsertionTest, WorkersAgreeAndFailuresComeBackAfterJoining) {
  ADD_OR_FAIL("DejaVuSans", "DejaVuSans.ttf");
  ADD_OR_FAIL("Cantarell-Regular", "Cantarell-Regular.otf");
  std::vector<std::string> pages(6, kPage);
  const std::string pdf = pages_pdf(pages, {}, 40);
  TextTaskMap tasks;
  // Each page mixes Latin and Hebrew text, so several fonts are in use.
  for (int p = 0; p < 6; ++p)
    tasks[p] = {task_at("page " + std::to_string(p) + " \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D stuff", 10, 10, 80, 40)};

  std::vector<std::pair<int, int>> calls;
  std::mutex calls_lock;
  // With one thread, progress is reported once per page, in order, with the total of 6.
  const Inserted alone = insert(pdf, tasks, false, 1, [&](int done, int total) {
    std::lock_guard lock(calls_lock);
    calls.emplace_back(done, total);
  });
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
  // Four threads, and 0 threads, give output identical byte for byte to one thread.
  EXPECT_EQ(insert(pdf, tasks, false, 4).out, alone.out);
  EXPECT_EQ(insert(pdf, tasks, false, 0).out, alone.out);

  // A failing page: every worker stops and is joined, the call raises, and
  // the next call runs.
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    try {
      insert(pdf, tasks, false, threads, [](int done, int) {
        if (done == 2) throw std::runtime_error("boom");
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Text insertion failed: boom");
    }
    // A call after the failure gives the same output, so the failed call left nothing behind.
    EXPECT_EQ(insert(pdf, tasks, false, threads).out, alone.out);
  }

  // The pool keeps nothing of a call but its fonts' names.
  std::lock_guard lock(InsertTextMutex);
  // Every slot of every style is unused, has no codes, and holds no embedded objects.
  for (const FontStyle s : kFixedStyleOrder)
    for (const FontSlot& slot : GetFontPool().pools[s.bold][s.italic]) {
      EXPECT_FALSE(slot.used);
      EXPECT_TRUE(slot.codes.codes().empty());
      EXPECT_EQ(slot.embedded, nullptr);
    }
}

}  // namespace
