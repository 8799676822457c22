// The fonts of a form's own resources: a font reads the same from a form as
// from a page, whichever of them met it first, on one thread or several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/pdf_document.h"
#include "document/scanners.h"
#include "font_fixtures.h"
#include "font_maps.h"
#include "fonts/fonts.h"
#include "page_fixtures.h"
#include "pdf_builder.h"
#include "shown_text.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using namespace tolvane_test;

namespace {

// The strings of content decoded through the maps.
std::string decode(std::string_view content, const FontMaps& maps) {
  // Each shown string is decoded with the tables of the font that was set when it was shown
  // (s.font), so a font switch inside one BT block changes tables mid-text. The code points are
  // gathered as UTF-32 and converted to UTF-8 once at the end. For example, "BT /F1 12 Tf (A) Tj
  // ET" with F1 mapping code 65 to U+0041 gives "A".
  std::u32string text;
  for (const ShownString& s : walk_content(to_bytes(content)).strings)
    text += decode_shown(s.bytes, tables_of(maps, s.font));
  return to_utf8(text);
}

// Every table of one font under resource name F1, in a form's maps or a
// page's.
struct FontKinds {
  // A copy of the F1 table, so comparisons below are by value and not by which object the maps
  // point at.
  TolUnicodeMap unicode;
  TolWidthMap widths;
  // 0 means the maps had no byte count for F1; a real font reads 1 or 2 here.
  int code_bytes = 0;
  // Empty optional means no entry or a null entry, which is kept apart from a present but empty
  // list; same_ranges relies on that difference.
  std::optional<TolCodeSpaceList> codespace;
  // Value-initialised, so an absent matrix compares equal across form and page rather than holding
  // indeterminate numbers.
  TolFontMatrix matrix{};
  TolFontVerticalMetrics metrics;
  // Empty when the font has no /W2 table.
  std::optional<TolW2Map> w2;
};

// The unicode, widths, codespace and w2 maps hold pointer-like entries that are checked and
// dereferenced, while code_bytes, matrices and metrics hold plain values. A missing key or null
// entry leaves the field at its default, so an absent table and a default table read the same
// here.
FontKinds kinds_of(const FontMaps& maps) {
  FontKinds k;
  if (auto it = maps.unicode.find("F1"); it != maps.unicode.end() && it->second) k.unicode = *it->second;
  if (auto it = maps.widths.find("F1"); it != maps.widths.end() && it->second) k.widths = *it->second;
  if (auto it = maps.code_bytes.find("F1"); it != maps.code_bytes.end()) k.code_bytes = it->second;
  if (auto it = maps.codespace.find("F1"); it != maps.codespace.end() && it->second) k.codespace = *it->second;
  if (auto it = maps.matrices.find("F1"); it != maps.matrices.end()) k.matrix = it->second;
  if (auto it = maps.metrics.find("F1"); it != maps.metrics.end()) k.metrics = it->second;
  if (auto it = maps.w2.find("F1"); it != maps.w2.end() && it->second) k.w2 = *it->second;
  return k;
}

// Floats are compared exactly because both sides should come from one reading of the same
// dictionary. The ink entry is compared only by whether it is null, not by what it points at.
bool same_metrics(const TolFontVerticalMetrics& a, const TolFontVerticalMetrics& b) {
  return a.ascent == b.ascent && a.descent == b.descent && a.font_name == b.font_name && a.flags == b.flags &&
         a.weight == b.weight && a.bold == b.bold && a.italic == b.italic && a.serif == b.serif &&
         a.monospace == b.monospace && a.wmode == b.wmode && (a.ink == nullptr) == (b.ink == nullptr);
}

// With equal sizes and unique map keys, finding every key of a in b is enough to prove both maps
// have the same CIDs.
bool same_w2(const TolW2Map& a, const TolW2Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [cid, m] : a) {
    const auto it = b.find(cid);
    if (it == b.end() || it->second.w1y != m.w1y || it->second.vx != m.vx || it->second.vy != m.vy) return false;
  }
  return true;
}

// Names object 10 as F1 inline, the same name kinds_of reads.
const std::string kFormResources = "<< /Font << /F1 10 0 R >> >>";

// Font object 10 as the loader sees it in a form, in a document where no page
// names it.
FontKinds form_kinds(const std::string& font, std::map<int, std::string> objects) {
  // Overrides any object 10 the row supplies. objects is taken by value, so the caller's row is
  // left unchanged.
  objects[10] = font;
  // No page lists the font, so the only path to object 10 is the form's resources below.
  auto doc = font_document({}, objects);
  // No inherited maps are passed, so the result holds only what the form's resources produce.
  return kinds_of(load_form_fonts(*doc, kFormResources));
}

// The same font as the page getters see it.
FontKinds page_kinds(const std::string& font, const std::map<int, std::string>& objects) {
  // kinds_of reads only F1, so the checks can pass only if the page font sits under that name.
  auto doc = one_font_document(font, objects);
  return kinds_of(page_font_maps(*doc, 0));
}

// The width of code, NaN when the map lacks it.
float width(const TolWidthMap& widths, int code) {
  // NaN compares unequal to every value, so a missing code makes EXPECT_FLOAT_EQ fail instead of
  // matching a 0 default.
  const auto it = widths.find(code);
  return it == widths.end() ? NAN : it->second;
}

// Both absent counts as equal. Ranges are compared by position, so an expected list must follow
// the loader's order. For example, the vertical CMap row expects the 2-byte range before the
// 1-byte one, although its stream lists <00> <80> first.
bool same_ranges(const std::optional<TolCodeSpaceList>& a, const std::optional<TolCodeSpaceList>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if ((*a)[i].byte_count != (*b)[i].byte_count || (*a)[i].low != (*b)[i].low || (*a)[i].high != (*b)[i].high)
      return false;
  return true;
}

// The descriptor points its program at object 12, so each caller must also supply object 12. extra
// is spliced in just before the closing >>.
std::string embedded_truetype_descriptor(const std::string& extra) {
  return "<< /Type /FontDescriptor /FontName /DejaVuSans /FontFile2 12 0 R " + extra + " >>";
}

}  // namespace

// Every table of a font is the same from a form as from a page, for each
// shape of font that the two once read by rules of their own; where those
// rules differed, the widths are those PDFium, MuPDF and poppler place the
// glyphs with. A font that is not Type0 has no codespace ranges either way
// (the form's empty list stands for none), and no /W2 either way.
TEST(FormFontLoader, AFontReadsTheSameFromAFormAsFromAPage) {
  // This may be empty when the font file cannot be read. Rows with needs_program are then skipped
  // at the loop below instead of failing.
  const std::string dejavu = read_file(kDejaVuSans);
  struct Row {
    std::string name;
    std::string font;
    std::map<int, std::string> objects;
    std::function<void(const FontKinds& k)> check;
    // Set for rows whose checks depend on widths or metrics measured from the embedded program.
    bool needs_program = false;
  };
  // A ToUnicode that maps every single-byte code to U+FFFD.
  std::string all_replacement = "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 256 beginbfchar\n";
  // The longest entry, "<FF> <FFFD>\n", is 12 characters plus the terminator, so 32 bytes is
  // enough.
  char entry[32];
  for (int code = 0; code < 256; ++code) {
    // %02X writes two uppercase hex digits, so codes 0..255 become <00>..<FF>.
    std::snprintf(entry, sizeof entry, "<%02X> <FFFD>\n", code);
    all_replacement += entry;
  }
  all_replacement += "endbfchar endcmap";
  // A stream CMap that declares /WMode 1 and one 2-byte range. The row that uses it expects the
  // range to be taken but the writing mode to stay horizontal.
  const std::string cmap_v =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-V def /WMode 1 def "
      "1 begincodespacerange <0000> <FFFF> endcodespacerange endcmap end end";
  // Each row is loaded once through a form and once through a page. Its check runs on both, and
  // then every table is compared across the two.
  const Row rows[] = {
      // Widths.
      {"a code outside /Widths takes /MissingWidth, not the program's advance",
       "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 65 /Widths [600] "
       "/FontDescriptor 11 0 R >>",
       {{11, embedded_truetype_descriptor("/Ascent 900 /Descent -200 /MissingWidth 250")},
        {12, stream_object(dejavu)}},
       [](const FontKinds& k) {
         // Widths are stored in thousandths of text space: 600 becomes 0.6. Code 66 lies outside
         // /FirstChar../LastChar, so it gets no entry. Key -1 holds the fallback width:
         // /MissingWidth 250 becomes 0.25.
         EXPECT_FLOAT_EQ(width(k.widths, 65), 0.6f);
         EXPECT_FALSE(k.widths.contains(66));
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.25f);
       },
       true},
      {"without /MissingWidth, 0",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [600] >>", {},
       [](const FontKinds& k) {
         EXPECT_FALSE(k.widths.contains(66));
         // With no /MissingWidth, the fallback under key -1 is 0 and not a built-in Helvetica
         // width.
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.0f);
       }},
      {"a font without /Widths measures its program",
       "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 11 0 R >>",
       {{11, embedded_truetype_descriptor("")}, {12, stream_object(dejavu)}},
       [](const FontKinds& k) {
         // With no /Widths array, code 66 still has a width, which can only come from measuring
         // the program.
         EXPECT_TRUE(k.widths.contains(66));
         EXPECT_NE(k.metrics.ascent, 0.718f);  // not the family default
       },
       true},
      {"Type0 decided by /Subtype, then by an Identity-H encoding",
       "<< /Type /Font /BaseFont /Helvetica /Encoding /Identity-H >>", {},
       [](const FontKinds& k) {
         // With no /Subtype, the Identity-H encoding makes the font a 2-byte CID font. It has no
         // descendant, so no widths are listed.
         EXPECT_TRUE(k.widths.empty());  // a CID font without widths
         EXPECT_EQ(k.code_bytes, 2);
       }},
      {"/Widths without /FirstChar starts at code 0",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600] >>", {},
       [](const FontKinds& k) {
         // /FirstChar defaults to 0, so [500 600] fill codes 0 and 1, and code 65 is not filled
         // from the array.
         EXPECT_FLOAT_EQ(width(k.widths, 0), 0.5f);
         EXPECT_FLOAT_EQ(width(k.widths, 1), 0.6f);
         EXPECT_FALSE(k.widths.contains(65));
       }},
      {"zero and negative widths are kept",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 34 /Widths [0 500 -100] >>",
       {},
       [](const FontKinds& k) {
         // The widths are scaled but not clamped: 0 stays 0.0, and -100 becomes -0.1.
         EXPECT_FLOAT_EQ(width(k.widths, 32), 0.0f);
         EXPECT_FLOAT_EQ(width(k.widths, 33), 0.5f);
         EXPECT_FLOAT_EQ(width(k.widths, 34), -0.1f);
       }},
      {"italic names are marked",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique >>", {},
       [](const FontKinds& k) {
         EXPECT_FLOAT_EQ(width(k.widths, -2), 1.0f);
         // With no /Widths, code 110 ('n') takes its width from built-in metrics: 556/1000.
         EXPECT_FLOAT_EQ(width(k.widths, 'n'), 0.556f);
       }},
      {"a default width of 0 stays, /W2 is read",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {{11, "<< /Type /Font /Subtype /CIDFontType2 /DW 0 /W [1 [500]] /W2 [1 [-900 250 880]] >>"}},
       [](const FontKinds& k) {
         // /DW 0 stays 0 under key -1 rather than falling back. /W [1 [500]] gives CID 1 a width
         // of 0.5, and /W2 [1 [-900 250 880]] stores its first number scaled as w1y, -0.9.
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.0f);
         EXPECT_FLOAT_EQ(width(k.widths, 1), 0.5f);
         ASSERT_TRUE(k.w2.has_value());
         EXPECT_FLOAT_EQ(k.w2->at(1).w1y, -0.9f);
       }},
      {"a descendant written inline",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
       "/Subtype /CIDFontType2 /DW 500 /W [1 [250]] /FontDescriptor 11 0 R >>] >>",
       {{11, "<< /Type /FontDescriptor /Ascent 905 /Descent -212 /Flags 4 >>"}},
       [](const FontKinds& k) {
         // The inline descendant is read like a referenced one: /DW 500 gives 0.5 under key -1,
         // and /W gives CID 1 a width of 0.25. The descriptor it references supplies an ascent of
         // 905/1000.
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.5f);
         EXPECT_FLOAT_EQ(width(k.widths, 1), 0.25f);
         EXPECT_FLOAT_EQ(k.metrics.ascent, 0.905f);
         EXPECT_TRUE(k.metrics.serif);
       }},
      {"Type3 width scale from the first number of the matrix",
       "<< /Type /Font /Subtype /Type3 /FontMatrix [0.002 0 0 0.002 0] /FirstChar 65 /LastChar 65 "
       "/Widths [500] >>",
       {},
       [](const FontKinds& k) {
         // Type3 widths scale by the matrix's first number instead of 1/1000: 500 × 0.002 = 1.0.
         EXPECT_FLOAT_EQ(width(k.widths, 65), 1.0f);
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.0f);
       }},
      // Vertical metrics.
      {"name, flags, weight and style",
       "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldItalicMT /FontDescriptor 11 0 R >>",
       {{11, "<< /Type /FontDescriptor /Flags 262145 /FontWeight 700 /Ascent 905 /Descent -212 >>"}},
       [](const FontKinds& k) {
         // 905 and -212 are divided by 1000. The six-letter subset tag ABCDEF+ is dropped from the
         // name.
         EXPECT_FLOAT_EQ(k.metrics.ascent, 0.905f);
         EXPECT_FLOAT_EQ(k.metrics.descent, -0.212f);
         EXPECT_EQ(k.metrics.font_name, "Arial-BoldItalicMT");
         // 262145 is 262144 + 1, the ForceBold and FixedPitch bits of the PDF descriptor flags;
         // bold and monospace are expected with it.
         EXPECT_EQ(k.metrics.flags, 262145);
         EXPECT_FLOAT_EQ(k.metrics.weight, 700.0f);
         EXPECT_TRUE(k.metrics.bold && k.metrics.italic && k.metrics.monospace);
         EXPECT_FALSE(k.metrics.serif);
       }},
      {"a Type0 font takes its descendant's descriptor flags, and escapes in its name are decoded",
       "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF#2BTimes#2DItalic /Encoding /Identity-H "
       "/DescendantFonts [11 0 R] >>",
       {{11, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 12 0 R >>"},
        {12, "<< /Type /FontDescriptor /Flags 1 /FontWeight 800 >>"}},
       [](const FontKinds& k) {
         // The PDF name escapes #2B and #2D stand for '+' and '-'. ABCDEF#2BTimes#2DItalic reads
         // as ABCDEF+Times-Italic, and the subset tag is then dropped.
         EXPECT_EQ(k.metrics.font_name, "Times-Italic");
         EXPECT_TRUE(k.metrics.bold && k.metrics.italic && k.metrics.serif && k.metrics.monospace);
       }},
      {"Type3 box through the font matrix",
       "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 -200 1000 800] >>", {},
       [](const FontKinds& k) {
         // The box goes through the matrix: 800 × 0.001 = 0.8 and -200 × 0.001 = -0.2.
         EXPECT_FLOAT_EQ(k.metrics.ascent, 0.8f);
         EXPECT_FLOAT_EQ(k.metrics.descent, -0.2f);
       }},
      {"an encoding stream's /BaseEncoding sets no writing mode",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 11 0 R /DescendantFonts [12 0 R] >>",
       {{11, stream_object(cmap_v, "/Type /CMap /CMapName /Test-V /BaseEncoding /Identity-V")},
        {12, "<< /Type /Font /Subtype /CIDFontType0 >>"}},
       [](const FontKinds& k) {
         // The writing mode stays 0 even though the stream says /WMode 1 def and names Identity-V
         // as its base. The codespace range is still read from the stream.
         EXPECT_EQ(k.metrics.wmode, 0);
         EXPECT_TRUE(same_ranges(k.codespace, TolCodeSpaceList{{2, 0x0000, 0xFFFF}}));
       }},
      // Decoding.
      {"a predefined CMap decodes through its CIDs",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniGB-UCS2-H /DescendantFonts [11 0 R] >>",
       {{11, "<< /Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) "
             "/Supplement 2 >> >>"}},
       [](const FontKinds& k) { EXPECT_EQ(k.unicode.at(0x4E2D), std::vector<int>{0x4E2D}); }},
      {"Type3 fallback before the symbolic codes",
       "<< /Type /Font /Subtype /Type3 /BaseFont /CMMI10 /FontMatrix [0.001 0 0 0.001 0 0] /ToUnicode 11 0 R >>",
       {{11, stream_object(all_replacement)}},
       [](const FontKinds& k) {
         // The ToUnicode stream maps every code to U+FFFD, yet these codes are expected to decode
         // to other values, so those replacement entries are not what the table ends up with.
         EXPECT_EQ(k.unicode.at(0x3D), std::vector<int>{0x3D});  // not the OML U+002F
         EXPECT_EQ(k.unicode.at(0x0B), std::vector<int>{0x03B1});
       }},
      {"a simple font reads one byte per code whatever its /Encoding names",
       "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /Identity-H >>", {},
       [](const FontKinds& k) { EXPECT_EQ(k.code_bytes, 1); }},
      {"unreadable font object", "", {},
       [](const FontKinds& k) {
         // An empty font string still yields full tables: identity Unicode, 1-byte codes, the
         // identity matrix and a fixed width for code 65.
         EXPECT_EQ(k.unicode.at(65), std::vector<int>{65});
         EXPECT_EQ(k.code_bytes, 1);
         EXPECT_EQ(k.matrix, (TolFontMatrix{1, 0, 0, 1, 0, 0}));
         EXPECT_FLOAT_EQ(width(k.widths, 65), 0.667f);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Skips only rows that need the embedded program and only when it could not be read.
    if (row.needs_program && dejavu.empty()) continue;
    // Each row builds two separate documents, so neither reading can reuse the other's caches.
    const FontKinds form = form_kinds(row.font, row.objects);
    const FontKinds page = page_kinds(row.font, row.objects);
    row.check(form);
    row.check(page);
    EXPECT_EQ(form.unicode, page.unicode);
    EXPECT_EQ(form.widths, page.widths);
    EXPECT_EQ(form.code_bytes, page.code_bytes);
    // value_or turns an absent page list into an empty one, so it can match the form's empty list.
    EXPECT_TRUE(same_ranges(form.codespace, page.codespace.value_or(TolCodeSpaceList{})));
    EXPECT_EQ(form.matrix, page.matrix);
    EXPECT_TRUE(same_metrics(form.metrics, page.metrics));
    EXPECT_EQ(form.w2.has_value(), page.w2.has_value());
    // The contents are compared only when both sides have /W2. The line above already requires
    // them to agree on having one.
    if (form.w2 && page.w2) EXPECT_TRUE(same_w2(*form.w2, *page.w2));
  }
}

// The inherited page maps must come back unchanged for each resources string. The cases are: empty
// text, no /Font, an empty /Font, a /Font reference to an empty dictionary (12), a reference to an
// object that is not supplied (99), and a /Font entry whose value is a name rather than a font
// object.
TEST(FormFontLoader, ResourcesWithoutFontsLeaveTheMapsAlone) {
  // The page names object 10 as F1. Object 11 is a font dictionary naming F9, used at the end of
  // this test, and object 12 is an empty dictionary.
  auto doc = font_document({{"F1", 10}}, {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                          {11, "<< /F9 10 0 R >>"},
                                          {12, "<< >>"}});
  const FontMaps inherited = page_font_maps(*doc, 0);
  for (std::string resources : {"", "<< /ProcSet [/PDF /Text] >>", "<< /Font << >> >>", "<< /Font 12 0 R >>",
                                "<< /Font 99 0 R >>", "<< /Font << /F2 /Helvetica >> >>"}) {
    SCOPED_TRACE(resources);
    const FontMaps maps = load_form_fonts(*doc, resources, inherited);
    EXPECT_EQ(maps.unicode, inherited.unicode);
    EXPECT_EQ(maps.widths, inherited.widths);
    EXPECT_EQ(maps.code_bytes, inherited.code_bytes);
    EXPECT_EQ(maps.codespace, inherited.codespace);
    // Matrices and metrics are compared by size only.
    EXPECT_EQ(maps.matrices.size(), inherited.matrices.size());
    EXPECT_EQ(maps.metrics.size(), inherited.metrics.size());
  }
  // /Font by reference gives the same entries as /Font inline.
  EXPECT_TRUE(load_form_fonts(*doc, "<< /Font 11 0 R >>").unicode.contains("F9"));
}

// The page names F1 (Helvetica) and F3; the form has its own F1, a font with
// /Differences, and F2, a Type0 font.
TEST(FormFontLoader, FormFontsReplaceAndExtendThePageFonts) {
  // Object 102 redefines code 65 as /alpha. Object 103 is a 2-byte font whose ToUnicode sends
  // <0102> to U+0416. Object 106 is the form, with its own F1 and F2.
  const std::map<int, std::string> objects = {
      {100, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {101, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
      {102, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 65 /LastChar 65 /Widths [900] "
            "/Encoding << /Differences [65 /alpha] >> >>"},
      {103, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [104 0 R] "
            "/ToUnicode 105 0 R >>"},
      {104, "<< /Type /Font /Subtype /CIDFontType2 /DW 1000 >>"},
      {105, stream_object("begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar "
                          "<0102> <0416> endbfchar endcmap")},
      {106, stream_object("BT /F1 12 Tf (A) Tj /F2 12 Tf <0102> Tj /F3 12 Tf (A) Tj ET",
                          "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 102 0 R "
                          "/F2 103 0 R >> >>")},
  };
  auto doc = pages_document(
      {{"BT /F1 12 Tf (A) Tj ET /X0 Do", "/Resources << /Font << /F1 100 0 R /F3 101 0 R >> /XObject << /X0 106 0 R >> >>"}},
      objects);
  const FontMaps page = page_font_maps(*doc, 0);
  // read_obj(106).dict is the form stream's dictionary text. Its inline /Resources dictionary is
  // cut out next.
  const std::string form_resources = doc->read_obj(106).dict;
  std::string resources;
  inline_dict_after_key(form_resources, "/Resources", resources);
  // Passing the page maps lets F3, which only the page names, reach the form.
  const FontMaps form = load_form_fonts(*doc, resources, page);

  EXPECT_EQ(decode("BT /F1 12 Tf (A) Tj ET", page), "A");
  // The form's F1 turns A into alpha through /Differences, F2 turns <0102> into U+0416, and F3 is
  // still the page's Courier, giving A.
  EXPECT_EQ(decode("BT /F1 12 Tf (A) Tj /F2 12 Tf <0102> Tj /F3 12 Tf (A) Tj ET", form), "\u03B1\u0416A");
  // F1 is the form's font in all six maps; F3 is still the page's.
  EXPECT_EQ(form.unicode.at("F1"), font_caches(*doc).font_unicode_cache.at(102));
  EXPECT_EQ(form.widths.at("F1"), font_caches(*doc).font_width_cache.at(102));
  // 900/1000, from the form font's /Widths.
  EXPECT_FLOAT_EQ(form.widths.at("F1")->at(65), 0.9f);
  EXPECT_EQ(form.code_bytes.at("F1"), 1);
  // A simple font has a codespace entry, and it is an empty list.
  EXPECT_TRUE(form.codespace.at("F1")->empty());
  EXPECT_FLOAT_EQ(form.metrics.at("F1").ascent, font_caches(*doc).font_vertical_metrics_cache.at(102).ascent);
  // F2 reads 2-byte codes through one range.
  EXPECT_EQ(form.code_bytes.at("F2"), 2);
  EXPECT_EQ(form.codespace.at("F2")->size(), 1u);
  EXPECT_EQ(form.unicode.at("F3"), page.unicode.at("F3"));
  EXPECT_EQ(form.widths.at("F3"), page.widths.at("F3"));
  // The page's own maps and cached values are untouched.
  EXPECT_EQ(page_font_maps(*doc, 0).unicode.at("F1"), page.unicode.at("F1"));
  EXPECT_EQ(font_caches(*doc).font_unicode_cache.at(100), page.unicode.at("F1"));
}

// A font whose Unicode map a page getter cached, but not its widths or
// metrics: the form gets the font's own widths and metrics, never the ones it
// inherited under the same name.
TEST(FormFontLoader, KindsMissingFromTheCachesAreComputed) {
  // Page 0 names Courier as F1, and page 1 names Times as F7. Only page 0's maps are passed to the
  // form below.
  auto doc = pages_document(
      {{"", "/Resources << /Font << /F1 100 0 R >> >>"}, {"", "/Resources << /Font << /F7 101 0 R >> >>"}},
      {{100, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
       {101, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}});
  const FontMaps page = page_font_maps(*doc, 0);
  // Reading only the Unicode map of page 1 caches object 101's Unicode table, as the next two
  // lines check, and not its metrics.
  get_page_font_unicode_map(*doc, 1);
  ASSERT_TRUE(font_caches(*doc).font_unicode_cache.contains(101));
  ASSERT_FALSE(font_caches(*doc).font_vertical_metrics_cache.contains(101));
  // The form reuses the name F1 for object 101. Its metrics and widths must therefore be computed
  // for Times rather than copied from the inherited Courier entry.
  const FontMaps form = load_form_fonts(*doc, "<< /Font << /F1 101 0 R >> >>", page);
  EXPECT_FLOAT_EQ(form.metrics.at("F1").ascent, 0.683f);  // Times, not the inherited Courier
  // Code 109 ('m') gets a width of 778/1000 from Times.
  EXPECT_FLOAT_EQ(form.widths.at("F1")->at('m'), 0.778f);
  EXPECT_EQ(form.unicode.at("F1"), font_caches(*doc).font_unicode_cache.at(101));
}

// Checked through a form alone, against fixed expected values.
TEST(FormFontLoader, FontsOfTheirOwnKind) {
  struct Row {
    std::string name;
    std::string font;
    std::map<int, std::string> objects;
    std::function<void(const FontKinds&)> check;
  };
  const Row rows[] = {
      {"Identity-V",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [11 0 R] >>",
       {{11, "<< /Type /Font /Subtype /CIDFontType0 >>"}},
       [](const FontKinds& k) {
         // Identity-V gives one 2-byte range over all codes, 2-byte reading and vertical writing
         // mode 1.
         EXPECT_TRUE(same_ranges(k.codespace, TolCodeSpaceList{{2, 0x0000, 0xFFFF}}));
         EXPECT_EQ(k.code_bytes, 2);
         EXPECT_EQ(k.metrics.wmode, 1);
       }},
      {"vertical CMap stream without a -V base encoding",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 11 0 R /DescendantFonts [12 0 R] >>",
       {{11, stream_object("begincmap /WMode 1 def 2 begincodespacerange <00> <80> <8140> <9FFC> "
                           "endcodespacerange endcmap",
                           "/Type /CMap /CMapName /Test-V")},
        {12, "<< /Type /Font /Subtype /CIDFontType0 >>"}},
       [](const FontKinds& k) {
         // Both stream ranges are kept, with the 2-byte range listed first. The writing mode below
         // stays 0 despite /WMode 1 def, because the encoding is not a -V base.
         EXPECT_TRUE(same_ranges(k.codespace, TolCodeSpaceList{{2, 0x8140, 0x9FFC}, {1, 0x00, 0x80}}));
         EXPECT_EQ(k.code_bytes, 2);
         EXPECT_EQ(k.metrics.wmode, 0);
       }},
      {"standard 14 widths for every code",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", {},
       [](const FontKinds& k) {
         // With no /Widths, a standard font gets 256 entries in all. 'A' (65) is 722/1000.
         EXPECT_EQ(k.widths.size(), 256u);
         EXPECT_FLOAT_EQ(width(k.widths, 65), 0.722f);
       }},
      {"unreadable font object", "", {},
       [](const FontKinds& k) {
         // An empty font object yields a full 256-entry identity table, so text in it still
         // decodes.
         EXPECT_EQ(k.unicode.size(), 256u);
         EXPECT_EQ(k.unicode.at(65), std::vector<int>{65});
         EXPECT_EQ(k.code_bytes, 1);
         EXPECT_TRUE(same_ranges(k.codespace, TolCodeSpaceList{}));
         EXPECT_EQ(k.matrix, (TolFontMatrix{1, 0, 0, 1, 0, 0}));
         EXPECT_EQ(k.widths.size(), 256u);
         EXPECT_FLOAT_EQ(width(k.widths, 65), 0.667f);
       }},
      {"Type3 with a matrix",
       "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 -0.001 0 0] /FontBBox [0 -200 1000 800] "
       "/FirstChar 65 /LastChar 66 /Widths [600 700] >>",
       {},
       [](const FontKinds& k) {
         // The widths are scaled by 0.001. The negative y scale flips the box: 800 × -0.001 = -0.8
         // and -200 × -0.001 = 0.2, so the larger value, 0.2, becomes the ascent.
         EXPECT_FLOAT_EQ(width(k.widths, 65), 0.6f);
         EXPECT_FLOAT_EQ(width(k.widths, 66), 0.7f);
         EXPECT_FLOAT_EQ(width(k.widths, -1), 0.0f);
         EXPECT_FLOAT_EQ(k.metrics.ascent, 0.2f);
         EXPECT_FLOAT_EQ(k.metrics.descent, -0.8f);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Unlike the first test, only the form reading is checked.
    row.check(form_kinds(row.font, row.objects));
  }
}

// Numbers from the file that do not fit: no hang, no overflow, widths only
// for codes 0..255 and key -1, every width finite.
TEST(FormFontLoader, OutOfRangeNumbers) {
  // Fonts with char ranges, widths or a matrix outside int and float range. Only the Type0 entry
  // reaches descendant 11, and its /DW and /W are just as out of range.
  const std::string fonts[] = {
      "<< /Subtype /Type1 /FirstChar 2147483647 /LastChar -5 /Widths [500 600] >>",
      "<< /Subtype /Type1 /FirstChar 1e300 /LastChar 1e300 /Widths [500] >>",
      "<< /Subtype /Type1 /FirstChar -1e300 /LastChar 99999999999999999999 /Widths [1e400 -1e400 5e300 7] >>",
      "<< /Subtype /Type1 /FirstChar 250 /Widths [1 2 3 4 5 6 7 8 9 10 11 12] >>",
      "<< /Subtype /Type3 /FirstChar 0 /LastChar 2147483647 /Widths [1 2 3] /FontMatrix [1e300 0 0 1 0 0] >>",
      "<< /Subtype /Type3 /FirstChar 2147483647 /LastChar 2147483647 /Widths [1 2 3] >>",
      "<< /Subtype /Type0 /DescendantFonts [11 0 R] >>",
  };
  for (const std::string& font : fonts) {
    SCOPED_TRACE(font);
    // Every font gets the same object 11. The fonts other than Type0 never refer to it.
    const FontKinds k = form_kinds(font, {{11, "<< /DW 1e999 /W [0 2147483647 1 -5 [1e500]] >>"}});
    for (const auto& [code, width] : k.widths) {
      EXPECT_TRUE(std::isfinite(width)) << code;
      // The code bound is checked only for fonts that are not Type0. CID widths may use keys above
      // 255.
      if (font.find("Type0") == std::string::npos) EXPECT_TRUE(code >= -1 && code <= 255) << code;
    }
    // Every font keeps a fallback width under key -1, however its numbers failed.
    EXPECT_TRUE(k.widths.contains(-1));
  }
  // fonts[3] starts at 250 and has no /LastChar. Codes 250..255 take widths 1..6, so code 255 gets
  // 6/1000 = 0.006, and the six remaining widths are dropped.
  EXPECT_FLOAT_EQ(width(form_kinds(fonts[3], {}).widths, 255), 0.006f);
}

// Page 0 draws a form whose resources name font 20 as F2 and font 22 as F3;
// page 1 shows the same fonts directly as F1 and F4. Whichever order pages
// and forms are served in, on one thread or several, the form and the page
// hold the same tables of each font (one value per font object), and both
// texts decode alike.
TEST(FormFontLoader, PagesAndFormsGetOneReadingWhateverTheOrder) {
  // Maps the 2-byte codes 0103 and 0104 to X and Y.
  const std::string tounicode = "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar "
                                "<0103> <0058> <0104> <0059> endbfchar endcmap";
  const std::map<int, std::string> objects = {
      // A TrueType font with a named descriptor and a zero width; a CID font
      // whose dictionary lacks /Subtype.
      {20, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldMT /FirstChar 65 /LastChar 66 "
           "/Widths [0 722] /FontDescriptor 21 0 R >>"},
      {21, "<< /Type /FontDescriptor /Flags 262176 /Ascent 905 /Descent -212 >>"},
      {22, "<< /Type /Font /BaseFont /X /Encoding /Identity-H /ToUnicode 23 0 R >>"},
      {23, stream_object(tounicode)},
      {30, stream_object("BT /F2 9 Tf (AB) Tj /F3 9 Tf <01030104> Tj ET",
                         "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources 31 0 R")},
      {31, "<< /Font << /F2 20 0 R /F3 22 0 R >> >>"},
  };
  // The same bytes as the page content, shown through the form's names F2 and F3.
  const std::string form_content = "BT /F2 9 Tf (AB) Tj /F3 9 Tf <01030104> Tj ET";
  const std::string page_content = "BT /F1 9 Tf (AB) Tj /F4 9 Tf <01030104> Tj ET";
  // Page 0 has no fonts of its own and only draws the form. Page 1 names the fonts directly.
  const std::vector<PageSpec> pages = {
      {"/X0 Do", "/Resources << /XObject << /X0 30 0 R >> >>"},
      {page_content, "/Resources << /Font << /F1 20 0 R /F4 22 0 R >> >>"},
  };
  // Written inline here, while the form's own /Resources reaches the same fonts through object 31.
  const std::string form_resources = "<< /Font << /F2 20 0 R /F3 22 0 R >> >>";

  // A separate document supplies expected values that no order below can affect.
  auto reference_doc = pages_document(pages, objects);
  const FontMaps reference = page_font_maps(*reference_doc, 1);
  const std::string reference_text = decode(page_content, reference);
  // AB comes through F1's simple encoding, and XY through F4's ToUnicode.
  EXPECT_EQ(reference_text, "ABXY");

  // Dereferences before comparing, because reference comes from another document and only its
  // contents can match.
  auto check_page = [&](const FontMaps& got) {
    EXPECT_EQ(decode(page_content, got), reference_text);
    for (const char* name : {"F1", "F4"}) {
      EXPECT_EQ(*got.unicode.at(name), *reference.unicode.at(name)) << name;
      EXPECT_EQ(*got.widths.at(name), *reference.widths.at(name)) << name;
      EXPECT_EQ(got.code_bytes.at(name), reference.code_bytes.at(name)) << name;
      EXPECT_EQ(got.metrics.at(name).font_name, reference.metrics.at(name).font_name) << name;
      EXPECT_EQ(got.metrics.at(name).bold, reference.metrics.at(name).bold) << name;
      EXPECT_FLOAT_EQ(got.metrics.at(name).ascent, reference.metrics.at(name).ascent) << name;
    }
  };
  EXPECT_EQ(reference.metrics.at("F1").font_name, "Arial-BoldMT");

  // The form's F2 and F3 are the page's F1 and F4: the same shared maps.
  auto check_form = [&](const FontMaps& form, const FontMaps& page) {
    EXPECT_EQ(decode(form_content, form), reference_text);
    for (const auto& [in_form, on_page] : {std::pair<const char*, const char*>{"F2", "F1"}, {"F3", "F4"}}) {
      EXPECT_EQ(form.unicode.at(in_form), page.unicode.at(on_page)) << in_form;
      EXPECT_EQ(form.widths.at(in_form), page.widths.at(on_page)) << in_form;
      EXPECT_EQ(form.code_bytes.at(in_form), page.code_bytes.at(on_page)) << in_form;
      EXPECT_TRUE(same_metrics(form.metrics.at(in_form), page.metrics.at(on_page))) << in_form;
    }
  };
  {
    SCOPED_TRACE("form first");
    auto doc = pages_document(pages, objects);
    // The form is loaded before any font of page 1 has been read. Page 0's maps are inherited but
    // name no fonts.
    const FontMaps form = load_form_fonts(*doc, form_resources, page_font_maps(*doc, 0));
    const FontMaps page = page_font_maps(*doc, 1);
    check_page(page);
    check_form(form, page);
  }
  {
    SCOPED_TRACE("page first");
    auto doc = pages_document(pages, objects);
    const FontMaps page = page_font_maps(*doc, 1);
    check_page(page);
    // Here page 1 has filled the caches before the form is loaded.
    check_form(load_form_fonts(*doc, form_resources, page_font_maps(*doc, 0)), page);
  }
  {
    SCOPED_TRACE("threads");
    auto doc = pages_document(pages, objects);
    // Eight slots, each written by one thread only, so the vectors need no lock.
    std::vector<FontMaps> page_results(8);
    std::vector<std::string> form_texts(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < page_results.size(); ++t)
      threads.emplace_back([&, t] {
        // Even threads load the form before reading the page, odd threads after it, so both orders
        // run at the same time.
        if (t % 2 == 0) form_texts[t] = decode(form_content, load_form_fonts(*doc, form_resources));
        page_results[t] = page_font_maps(*doc, 1);
        if (t % 2 == 1) form_texts[t] = decode(form_content, load_form_fonts(*doc, form_resources));
      });
    // All threads must finish before their results are read.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < page_results.size(); ++t) {
      check_page(page_results[t]);
      EXPECT_EQ(form_texts[t], reference_text);
    }
    // Loaded after every thread has finished, it must still share tables with the page maps a
    // thread built.
    check_form(load_form_fonts(*doc, form_resources), page_results[0]);
  }
}
