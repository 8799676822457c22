// Redaction internals: the content lexer and writer, the rewriter's text
// state, glyph boxes and adjustments, marked content, inline images and
// forms, and the update with its form copies and blanked stream data.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "interpreter/pdf_interpreter.h"
#include "interpreter/xobject_types.h"
#include "pdf_builder.h"
#include "redact/redact.h"
#include "test_support.h"
#include "document_internals.h"

using tolvane::FormatCompactNumber;
using tolvane::RedactContentStream;
using tolvane::RedactFontMaps;
using tolvane::RedactionContext;
using tolvane::RewriteState;
using tolvane::ShowPiece;
using tolvane::SplitShowString;
using TolExtract::Rect;
using TolExtract::TolFormXObject;
using TolExtract::TolFormXObjectMap;
using TolExtract::TolFormXObjectMapPtr;

namespace {

// Wraps a width map in the shared const pointer that PageFontWidthMap entries hold, so the
// literals below can build one map per font.
std::shared_ptr<const TolExtract::TolWidthMap> widths(TolExtract::TolWidthMap map) {
  return std::make_shared<const TolExtract::TolWidthMap>(std::move(map));
}

// F1: one byte a code, A 0.5, B 0.6, C 0.5, space 0.25 em wide. F2: two bytes
// a code, same widths. V1: two-byte vertical font, 1 em wide.
struct Fonts {
  // F1 and F2 have the same widths, keyed by character code. V1 has one entry, stored under key
  // -1.
  TolExtract::PageFontWidthMap width_map{
      {"F1", widths({{0x41, 0.5f}, {0x42, 0.6f}, {0x43, 0.5f}, {32, 0.25f}})},
      {"F2", widths({{0x41, 0.5f}, {0x42, 0.6f}, {0x43, 0.5f}, {32, 0.25f}})},
      {"V1", widths({{-1, 1.0f}})}};
  // Sets how many bytes each code reads: F1 one, F2 and V1 two. This is why the F2 and V1 strings
  // below are written as byte pairs.
  TolExtract::PageFontCodeBytesMap code_bytes{{"F1", 1}, {"F2", 2}, {"V1", 2}};
  // Left empty, so no font here has a codespace map.
  TolExtract::PageFontCodeSpaceMap codespace;
  // Only V1 gets vertical metrics, and their writing mode 1 makes its glyphs advance down the
  // page.
  TolExtract::PageFontVerticalMetricsMap vertical{{"V1", [] {
                                                      TolExtract::TolFontVerticalMetrics v;
                                                      v.wmode = 1;
                                                      return v;
                                                    }()}};
  TolExtract::PageFontW2Map w2;

  // The returned maps are pointers into this object, so a Fonts must outlive every use of them.
  // Every holder below is static for that reason.
  RedactFontMaps maps() const { return {&width_map, &code_bytes, &codespace, &vertical, &w2}; }
};

// Copies the rewriter's byte output into a string so EXPECT_EQ can compare it with literals and
// print it.
std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// A view over the string's own bytes, with no copy, so it is valid only while the string lives.
// Strings with embedded NUL keep their full length here.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Rewrites one page content stream under the identity matrix with the static fonts and returns the
// new bytes. A fresh context is used unless the caller passes one, so tests can read its counters
// and copied streams afterwards. Either way the given zones replace the context's zones.
std::string rewrite(std::string_view content, std::vector<Rect> zones = {}, const TolFormXObjectMapPtr& forms = {},
                    RedactionContext* shared = nullptr) {
  static const Fonts fonts;
  RedactionContext local;
  // The reference lets both cases share the code below; a shared context collects streams and
  // counts across the call.
  RedactionContext& context = shared != nullptr ? *shared : local;
  context.zones = std::move(zones);
  return as_string(
      RedactContentStream(bytes_of(content), TolExtract::kIdentityMatrix, fonts.maps(), forms, context, 0).content);
}

// --- Lexer and writer ------------------------------------------------------------------

TEST(RedactionWriter, CompactNumbers) {
  // FormatCompactNumber writes plain decimals with no exponent. Negative zero, values that round
  // to zero and NaN come out as "0". Infinities write as the largest finite float, so +infinity
  // and 1e30f both give their exact integer digits.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {12.0f, "12"},
      {0.0f, "0"},
      {-1.5f, "-1.5"},
      {0.1f, "0.100000001"},
      {-0.0f, "0"},
      {-1e-10f, "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "340282346638528859811704183484516925440"},
      {-std::numeric_limits<float>::infinity(), "-340282346638528859811704183484516925440"},
      {1e30f, "1000000015047466219876688855040"},
  };
  // The streamed value names the failing case when an expectation does not hold.
  for (const auto& c : cases) EXPECT_EQ(FormatCompactNumber(c.value), c.text) << c.value;
  // Every float writes as printf's nine decimals, trimmed: a spread of
  // magnitudes and the neighbours of each.
  for (int e = -40; e <= 38; ++e) {
    // The four bases put the digits at varied positions in each power of ten. With 9.9999999f and
    // e = 38 the product overflows to infinity and is skipped.
    for (const float base : {1.0f, 1.2345678f, 7.0f / 3.0f, 9.9999999f}) {
      float v = base * std::pow(10.0f, static_cast<float>(e));
      if (!std::isfinite(v)) continue;
      // Checks v and the next two larger floats, so neighbouring values that differ only in the
      // last decimals must each print on their own.
      for (int step = 0; step < 3; ++step, v = std::nextafter(v, INFINITY)) {
        for (const float x : {v, -v}) {
          char buffer[128];
          // The reference is printf's rounding of the exact double value to nine decimals.
          std::snprintf(buffer, sizeof buffer, "%.9f", static_cast<double>(x));
          std::string want = buffer;
          while (want.back() == '0') want.pop_back();
          // After the zeros are trimmed, a lone point goes too: "12.000000000" becomes "12." and
          // then "12".
          if (want.back() == '.') want.pop_back();
          // Tiny negatives print as "-0.000000000" and trim to "-0", which the writer gives as
          // "0".
          if (want == "-0") want = "0";
          EXPECT_EQ(FormatCompactNumber(x), want) << x;
        }
      }
    }
  }
}

// The writer puts every operator on its own line, with each operand after a space. Strings are
// decoded and rewritten as hex, an odd hex digit count is padded with 0, and numbers go through
// FormatCompactNumber. Anything the writer cannot parse as an operand is dropped.
TEST(RedactionWriter, EveryOperandWrittenInOneForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1 0 0 1 50 50 cm", " 1 0 0 1 50 50 cm\n"},
      {"0.1 w", " 0.100000001 w\n"},
      {"(\\(\\101\\n) x", "<28410A> x\n"},  // escapes decoded, hex written
      {"<4 1a> x", "<41A0> x\n"},
      {"() x", "<> x\n"},
      {"/A#20B x", " /A#20B x\n"},  // name escapes kept as they stand
      {"<< /K (a>>b) /D <</E 1>> >> x", " << /K (a>>b) /D <</E 1>> >> x\n"},
      {"[1 true 2 [/N]] x", " [ 1 2 [ /N]] x\n"},  // bare words in arrays dropped
      {"- . x", " 0 0 x\n"},
      {"1.2.3 x", " 1.200000048 x\n"},
      {"-0.0000000001 x", " 0 x\n"},
      {"1000000000000000000000000000000000000000000000000 x", " 340282346638528859811704183484516925440 x\n"},
      {") ] } > x", " x\n"},                   // stray delimiters dropped
      {"1 % comment\n2 x % to the end", " 1 2 x\n"},
      {"BT 1 2 ET 3 T*", "BT\nET\nT*\n"},  // operands of BT, ET and T* never written
      {"q Q Q", " q\n Q\n Q\n"},          // Q with nothing saved changes nothing
      {"1 2 << /A 1 x", ""},               // an unterminated dictionary takes the rest
      {"1 2", ""},                          // operands without an operator
      {"", ""},
  };
  // Each input runs with no zones, so these outputs come from lexing and writing alone.
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

// --- Text --------------------------------------------------------------------------------

TEST(RedactionRewriter, ShowsBecomeTJArrays) {
  // Every show becomes a TJ array of hex strings, and empty shows are dropped. A ' becomes T* and
  // then the show. A " first writes its word and character spacing as Tw and Tc ("1 2" gives 1 Tw,
  // 2 Tc), then T*. Shows whose operands have the wrong type are copied as they were.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"BT /F1 10 Tf (AB) Tj ET", "BT\n /F1 10 Tf\n[<4142>] TJ\nET\n"},
      {"BT /F1 10 Tf () Tj [] TJ ET", "BT\n /F1 10 Tf\nET\n"},
      {"BT /F1 10 Tf [(A) -20.5 (B)] TJ ET", "BT\n /F1 10 Tf\n[<41> -20.5 <42>] TJ\nET\n"},
      {"BT /F1 10 Tf 12 TL (A) ' ET", "BT\n /F1 10 Tf\n 12 TL\nT*\n[<41>] TJ\nET\n"},
      {"BT /F1 10 Tf 1 2 (A) \" ET", "BT\n /F1 10 Tf\n 1 Tw\n 2 Tc\nT*\n[<41>] TJ\nET\n"},
      {"BT 5 Tj /N TJ 1 \" ET", "BT\n 5 Tj\n /N TJ\n 1 \"\nET\n"},  // unusable operands kept
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

// Size 10 at the origin: A covers x 0..5, B 5..11, C 11..16; y -2..8.
RewriteState state_with(const char* font, float size = 10.0f) {
  // The static maps and context are shared by every state this helper builds.
  static const Fonts fonts;
  static RedactionContext context;
  RewriteState state;
  state.font_size = size;
  // The font is looked up by resource name in the test fonts. The name decides the code length and
  // whether boxing is vertical.
  state.font = tolvane::SelectRewriteFont(fonts.maps(), font, context);
  return state;
}

// Renders pieces as in a TJ array: adjustments as numbers, kept bytes in parentheses and left raw,
// for example "(A) -600 (C)".
std::string pieces_text(const std::vector<ShowPiece>& pieces) {
  std::string out;
  for (const ShowPiece& p : pieces) {
    if (!out.empty()) out += ' ';
    out += p.kind == ShowPiece::kAdjustment ? FormatCompactNumber(p.number) : "(" + p.bytes + ")";
  }
  return out;
}

TEST(RedactionRewriter, RemovedGlyphsBecomeAdjustments) {
  const struct {
    const char* name;
    const char* font;
    std::string bytes;
    Rect zone;
    float char_spacing, word_spacing, size;
    std::string pieces;
  } cases[] = {
      {"middle glyph", "F1", "ABC", {6, 0, 10, 5}, 0, 0, 10, "(A) -600 (C)"},
      {"last glyph", "F1", "ABC", {12, 0, 15, 5}, 0, 0, 10, "(AB) -500"},
      {"every glyph", "F1", "ABC", {0, 0, 16, 5}, 0, 0, 10, "-1600"},
      {"shrunk box touches the zone's edge", "F1", "A", {4.5f, 0, 6, 1}, 0, 0, 10, "-500"},
      {"zone only in the outer tenth", "F1", "A", {4.6f, 0, 6, 1}, 0, 0, 10, "(A)"},
      {"character spacing", "F1", "AB", {6, 0, 10, 5}, 1, 0, 10, "(A) -700"},
      {"word spacing on the one-byte space", "F1", "A B", {5.2f, 0, 6.5f, 1}, 0, 2, 10, "(A) -450 (B)"},
      {"no word spacing on a two-byte 0x0020", "F2", std::string("\0A\0 \0B", 6), {5.2f, 0, 6.5f, 1}, 0, 2, 10,
       std::string("(\0A) -250 (\0B)", 14)},
      {"font size 0", "F1", "AB", {-1, -1, 1, 1}, 1, 0, 0, "-3100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewriteState state = state_with(c.font, c.size);
    state.char_spacing = c.char_spacing;
    state.word_spacing = c.word_spacing;
    std::size_t removed = 0;
    const std::vector<Rect> zones{c.zone};
    // Each case sees only its own zone. The removed count is filled in but not checked here.
    const auto pieces = SplitShowString(bytes_of(c.bytes), state, zones, &removed);
    EXPECT_EQ(pieces_text(pieces), c.pieces);
  }
}

// In the first check, zone 6..10 removes B from (AB). In the third check, at 50 % scaling B covers
// x 2.5..5.5, so zone 3..5 removes only B, and its adjustment stays -600 because TJ numbers are
// scaled by Tz as well.
TEST(RedactionRewriter, AdjustmentKeepsTheGlyphsAfterInPlace) {
  // The adjustment of a string's last glyph goes before the array's number,
  // so the next string starts where it did.
  EXPECT_EQ(rewrite("BT /F1 10 Tf [(AB) -100 (C)] TJ ET", {{6, 0, 10, 5}}),
            "BT\n /F1 10 Tf\n[<41> -600 -100 <43>] TJ\nET\n");
  // A ' string that loses every glyph still moves the text position.
  EXPECT_EQ(rewrite("BT /F1 10 Tf (ABC) ' (A) Tj ET", {{0, 0, 16, 5}}),
            "BT\n /F1 10 Tf\nT*\n[-1600] TJ\n[<41>] TJ\nET\n");
  // Horizontal scaling divides out: the adjustment is the same at 50 %.
  EXPECT_EQ(rewrite("BT /F1 10 Tf 50 Tz (ABC) Tj ET", {{3, 0, 5, 5}}), "BT\n /F1 10 Tf\n 50 Tz\n[<41> -600 <43>] TJ\nET\n");
}

TEST(RedactionRewriter, VerticalFontsBoxAlongTheVerticalAxis) {
  // 1 em glyphs at size 10 down from y 100, boxed as text extraction boxes
  // them (from the origin, 0.88 em below the pen, one em up): the second
  // covers y 81.2..91.2, the third 71.2..81.2.
  RewriteState state = state_with("V1");
  // The text matrix is a translation to (0, 100). Its last two entries are the pen position that
  // the show advances.
  state.tm = {1, 0, 0, 1, 0, 100};
  // The zone spans y 83..88, which lies inside the second glyph's box only.
  const std::vector<Rect> zones{{-1, 83, 1, 88}};
  const std::string bytes("\0A\0A\0A", 6);
  // In vertical mode a positive number moves the pen down, so 1000 stands in for the one removed 1
  // em glyph.
  EXPECT_EQ(pieces_text(SplitShowString(bytes_of(bytes), state, zones)), std::string("(\0A) 1000 (\0A)", 14));
  // Three 1 em glyphs at size 10 move the pen down 30, from 100 to 70, and x stays at 0.
  EXPECT_FLOAT_EQ(state.tm[5], 70.0f);
  EXPECT_FLOAT_EQ(state.tm[4], 0.0f);
  // A zone beside the column meets nothing, one across its middle everything.
  RewriteState beside = state_with("V1");
  // This state starts at the origin with the default matrix, and the zone starts at x 6, clear of
  // the column of glyphs.
  EXPECT_EQ(pieces_text(SplitShowString(bytes_of(bytes), beside, std::vector<Rect>{{6, -50, 20, 50}})),
            std::string("(\0A\0A\0A)", 8));
}

TEST(RedactionRewriter, TextIsFoundWhereverReadersDrawIt) {
  // One zone covering far more than any glyph here, so every show reachable by the rewriter loses
  // all its glyphs.
  const std::vector<Rect> all{{-1000, -1000, 1000, 1000}};
  const struct {
    const char* name;
    std::string in;
    const char* out;
  } cases[] = {
      {"Q does not end the text object", "q BT Q /F1 10 Tf (ABC) Tj ET", " q\nBT\n Q\n /F1 10 Tf\n[-1600] TJ\nET\n"},
      {"a show outside BT", "/F1 10 Tf (ABC) Tj", " /F1 10 Tf\n[-1600] TJ\n"},
      {"NUL is white space", std::string("BT\0/F1 10 Tf\0(ABC)Tj\0ET", 23), "BT\n /F1 10 Tf\n[-1600] TJ\nET\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in, all), c.out) << c.name;
}

// Property lists named from the resources; nothing else.
struct PropertyLists final : tolvane::RedactionResources {
  // Property list text by resource name, returned by property_list.
  std::map<std::string, std::string> lists;
  const TolFormXObject* soft_mask_group(int, const std::string&, const TolFormXObject&) override { return nullptr; }
  const tolvane::TilingPattern* tiling_pattern(int, const std::string&, const TolFormXObject&) override {
    return nullptr;
  }
  // Returns a pointer into the map, which stays valid while this object lives, or null for a name
  // that is not listed.
  const std::string* property_list(int, const std::string& name) override {
    const auto it = lists.find(name);
    return it == lists.end() ? nullptr : &it->second;
  }
  bool has_entry(int, tolvane::ResourceKind, const std::string&) override { return false; }
  bool image_mask(int, const std::string&) override { return false; }
  // Reports each object as its own resources owner.
  int resources_owner(int object, int) override { return object; }
};

// Zone 6..10 removes B from every (AB) show. When a marked-content sequence loses glyphs, its
// /ActualText, /Alt and /E entries are dropped while /MCID stays, and the pair {0, MCID} is
// recorded in marked_losses. A BDC with only a dictionary gets the tag /Span. /P0 is replaced by
// its listed dictionary. /OC /L1 is kept as a name because its list has none of those entries.
TEST(RedactionRewriter, ReplacementTextGoesWithRemovedGlyphs) {
  const std::vector<Rect> b_only{{6, 0, 10, 5}};
  PropertyLists lists;
  lists.lists = {{"P0", "<< /ActualText (B) /MCID 4 >>"}, {"L1", "<< /Type /OCG /Name (L1) >>"}};
  const struct {
    const char* in;
    const char* out;
    std::set<std::pair<int, int>> losses;
  } cases[] = {
      // BDC keeps its property list, /MCID included, without the entries.
      {"/Span << /ActualText (B) >> BDC BT /F1 10 Tf (AB) Tj ET EMC",
       " /Span << >> BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n", {}},
      {"/Figure << /Alt (x) /MCID 7 >> BDC /P BMC BT /F1 10 Tf (AB) Tj ET EMC EMC",
       " /Figure << /MCID 7 >> BDC\n /P BMC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n EMC\n", {{0, 7}}},
      {"<< /E (x) >> BDC BT /F1 10 Tf (AB) Tj ET", " /Span << >> BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n", {}},
      // Keys compared decoded.
      {"/Span << /Actual#54ext (B) /MCID 2 >> BDC BT /F1 10 Tf (AB) Tj ET EMC",
       " /Span << /MCID 2 >> BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n", {{0, 2}}},
      // Nothing removed inside: the entry stays.
      {"/Span << /ActualText (A) /MCID 1 >> BDC BT /F1 10 Tf (A) Tj ET EMC BT (AB) Tj ET",
       " /Span << /ActualText (A) /MCID 1 >> BDC\nBT\n /F1 10 Tf\n[<41>] TJ\nET\n EMC\nBT\n[<41> -600] TJ\nET\n",
       {}},
      // Properties named from the resources are read there; written inline.
      {"/Span /P0 BDC BT /F1 10 Tf (AB) Tj ET EMC", " /Span << /MCID 4 >> BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n",
       {{0, 4}}},
      {"/OC /L1 BDC BT /F1 10 Tf (AB) Tj ET EMC", " /OC /L1 BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n", {}},
      {"/P << /MCID 3 >> BDC BT /F1 10 Tf (AB) Tj ET EMC", " /P << /MCID 3 >> BDC\nBT\n /F1 10 Tf\n[<41> -600] TJ\nET\n EMC\n",
       {{0, 3}}},
  };
  for (const auto& c : cases) {
    // A fresh context per case, so marked_losses holds only this case's entries.
    RedactionContext context;
    context.resources = &lists;
    EXPECT_EQ(rewrite(c.in, b_only, {}, &context), c.out) << c.in;
    EXPECT_EQ(context.marked_losses, c.losses) << c.in;
  }
}

// Each BI..EI is copied whole as one line, so image data is never lexed as operators. An EI with
// no white space before it does not end the data. Unfiltered data is skipped for its own length:
// /W 8 /H 1 at 8 bits is 8 bytes, "ab EI cd", after the single white space that follows ID.
// ASCII85 data runs to its ~>. Without EI or ID, the rest is copied.
TEST(RedactionRewriter, InlineImagesCopiedWhole) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"EI inside the data without white space before it", "q BI /W 4 /H 1 /CS /G /BPC 8 ID abEIcd EI Q",
       " q\n BI /W 4 /H 1 /CS /G /BPC 8 ID abEIcd EI\n Q\n"},
      {"a line break keeps the next operator apart", "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI\rT*",
       "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI\nT*\n"},
      {"unfiltered data holding \" EI \" runs for its own length", "BI /W 8 /H 1 /CS /G /BPC 8 ID ab EI cd EI BT",
       "BI /W 8 /H 1 /CS /G /BPC 8 ID ab EI cd EI\nBT\n"},
      {"ASCII85 data runs to its ~>", "BI /F [/A85] /W 1 /H 1 ID \n EI ~>\nEI ET", "BI /F [/A85] /W 1 /H 1 ID \n EI ~>\nEI\nET\n"},
      {"no EI", "BI /W 1 ID abc", "BI /W 1 ID abc\n"},
      {"no ID", "BI /W 1", "BI /W 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.name;
}

TEST(RedactionRewriter, OperandsPilingUpAreBounded) {
  std::string content;
  // Five thousand arrays with no operator between them pile up as operands of the final x.
  for (int i = 0; i < 5000; ++i) content += "[1 2 3] ";
  content += "x";
  const std::string out = rewrite(content);
  // The output stays under 10 KiB, so only a bounded number of the piled operands are written. The
  // last array always survives, just before x.
  EXPECT_LT(out.size(), 1024u * 10);
  EXPECT_TRUE(out.ends_with(" [ 1 2 3] x\n"));
}

// --- Forms -----------------------------------------------------------------------------

TolFormXObject form(std::string content, int number, TolExtract::AffineMatrix matrix = TolExtract::kIdentityMatrix,
                    TolFormXObjectMapPtr nested = {}) {
  // Static because the copied maps come from one Fonts that lives for the whole test run.
  static const Fonts fonts;
  TolFormXObject f;
  // The form's content is a shared copy of the string's bytes, as the interpreter's form type
  // holds it.
  f.content = std::make_shared<const std::vector<std::uint8_t>>(content.begin(), content.end());
  auto form_fonts = std::make_shared<TolExtract::TolFormFonts>();
  form_fonts->width_maps = fonts.width_map;
  form_fonts->code_bytes = fonts.code_bytes;
  // The form takes only widths and code lengths. It has no vertical metrics, so its text is boxed
  // horizontally.
  f.fonts = std::move(form_fonts);
  f.matrix = matrix;
  f.object_number = number;
  f.nested_forms = std::move(nested);
  return f;
}

TEST(RedactionRewriter, EachPlacementThatLosesGlyphsGetsItsOwnCopy) {
  auto forms = std::make_shared<TolFormXObjectMap>();
  // Object 7, drawn shifted 100 to the right, so its A covers x 100..105, B 105..111 and C
  // 111..116, over y -2..8.
  forms->emplace("Fm0", form("BT /F1 10 Tf (ABC) Tj ET", 7, {1, 0, 0, 1, 100, 0}));
  const auto copies = [](const RedactionContext& context) {
    std::vector<std::string> out;
    // Lists each copied stream as object number and content, in the order the rewriter produced
    // them.
    for (const auto& s : context.streams) out.push_back(std::to_string(s.object) + ": " + as_string(s.content));
    return out;
  };
  {
    // Two placements, each losing another glyph: two copies under new names.
    RedactionContext context;
    // Both zones act on every placement. The first placement meets only zone 106..110, losing B
    // (-600). The second, 5 lower, covers y -7..3: zone 106..110 still meets B, and zone 100..104,
    // -7..-4 meets A, so it loses both (-1100).
    const std::string page = rewrite("/Fm0 Do 1 0 0 1 0 -5 cm /Fm0 Do /Im0 Do",
                                     {{106, 0, 110, 5}, {100, -7, 104, -4}}, forms, &context);
    // Copies get the name with _r and a count. /Im0 is not in the form map and passes through
    // unchanged.
    EXPECT_EQ(page, " /Fm0_r1 Do\n 1 0 0 1 0 -5 cm\n /Fm0_r2 Do\n /Im0 Do\n");
    EXPECT_EQ(copies(context), (std::vector<std::string>{"7: BT\n /F1 10 Tf\n[<41> -600 <43>] TJ\nET\n",
                                                         "7: BT\n /F1 10 Tf\n[-1100 <43>] TJ\nET\n"}));
    EXPECT_EQ(context.form_runs, 2);
    EXPECT_EQ(context.shows_with_removals, 2u);
  }
  {
    // One placement meets a zone, the other keeps the original.
    RedactionContext context;
    const std::string page = rewrite("/Fm0 Do 1 0 0 1 0 -50 cm /Fm0 Do", {{106, 0, 110, 5}}, forms, &context);
    EXPECT_EQ(page, " /Fm0_r1 Do\n 1 0 0 1 0 -50 cm\n /Fm0 Do\n");
    EXPECT_EQ(copies(context), (std::vector<std::string>{"7: BT\n /F1 10 Tf\n[<41> -600 <43>] TJ\nET\n"}));
  }
  {
    // The only placement: the copy takes the original's name.
    RedactionContext context;
    // With the only placement rewritten, the copy needs no new name, and no links are recorded for
    // it.
    EXPECT_EQ(rewrite("/Fm0 Do", {{106, 0, 110, 5}}, forms, &context), " /Fm0 Do\n");
    ASSERT_EQ(context.streams.size(), 1u);
    EXPECT_EQ(context.streams[0].links.size(), 0u);
  }
  {
    // Nothing lost: no copy.
    RedactionContext context;
    // Zone 0..1 lies left of the shifted form's glyphs, so no placement loses anything.
    EXPECT_EQ(rewrite("/Fm0 Do /Fm0 Do", {{0, 0, 1, 1}}, forms, &context), " /Fm0 Do\n /Fm0 Do\n");
    EXPECT_TRUE(context.streams.empty());
  }
}

TEST(RedactionRewriter, FormsBeyondTheLimitsGoWhenTheyMayReachAZone) {
  // A chain of 40 forms, each showing A and drawing the next.
  TolFormXObjectMapPtr next;
  // Built from the deepest level up, so each map's form can hold the next map. At the end, next is
  // the top map, with object 1.
  for (int level = 40; level >= 1; --level) {
    auto map = std::make_shared<TolFormXObjectMap>();
    map->emplace("X", form("BT /F1 10 Tf (A) Tj ET /X Do", level, TolExtract::kIdentityMatrix, next));
    next = map;
  }
  // This zone meets A at every level, since every form draws with the identity matrix.
  const std::vector<Rect> zone{{0, 0, 1, 1}};
  for (const bool known_box : {false, true}) {
    SCOPED_TRACE(known_box);
    RedactionContext context;
    // Gives every form a known box at 500..600, far from the zone.
    if (known_box) context.form_box = [](int) { return std::optional<Rect>(Rect{500, 500, 600, 600}); };
    rewrite("/X Do", zone, next, &context);
    // Forms run down to depth 32, as the interpreter runs them.
    ASSERT_EQ(context.streams.size(), 32u);
    // At depth 32 the /X Do that would go deeper is kept only when the form's box is known to miss
    // the zone; otherwise that draw is dropped and counted.
    EXPECT_EQ(context.streams[0].object, 32);  // the deepest is done first
    const std::string deepest = as_string(context.streams[0].content);
    EXPECT_EQ(deepest.find("/X Do") != std::string::npos, known_box) << deepest;
    EXPECT_EQ(context.dropped_forms, known_box ? 0u : 1u);
  }

  // Every draw of a form drawn 2,500 times is rewritten, as the interpreter
  // runs every one; past the page's budget of work, a form that may reach a
  // zone goes.
  auto forms = std::make_shared<TolFormXObjectMap>();
  forms->emplace("Fm0", form("BT /F1 10 Tf (A) Tj ET", 9));
  std::string page;
  for (int i = 0; i < 2500; ++i) page += "/Fm0 Do ";
  RedactionContext context;
  rewrite(page, zone, forms, &context);
  EXPECT_EQ(context.form_runs, 2500);
  EXPECT_EQ(context.dropped_forms, 0u);
  auto large = std::make_shared<TolFormXObjectMap>();
  // The form's 40,000 leading spaces make each run costly enough to exhaust the page's budget well
  // before 2,500 draws.
  large->emplace("Fm0", form(std::string(40000, ' ') + "BT /F1 10 Tf (A) Tj ET", 9));
  RedactionContext spent;
  rewrite(page, zone, large, &spent);
  EXPECT_GT(spent.form_runs, 0);
  EXPECT_LT(spent.form_runs, 2500);
  // Every draw that was not run is dropped, because this form's text can reach the zone.
  EXPECT_EQ(spent.dropped_forms, 2500u - static_cast<unsigned>(spent.form_runs));
}

// --- The update ------------------------------------------------------------------------

TEST(RedactionUpdate, ReferencesInText) {
  const struct {
    const char* text;
    bool exhaustive;
    std::vector<int> numbers;
  } cases[] = {
      {"<</A 5 0 R/B[6 0 R 7 1 R]>>", false, {5, 6, 7}},
      {"/Fm12 0 R 3 0 R", false, {3}},
      {"(4 0 R) <3 0 R> 8 0 R % 9 0 R", false, {8}},
      {"(4 0 R) 8 0 R", true, {4, 8}},
      {"(unbalanced 4 0 R", false, {}},
      {"(unbalanced 4 0 R", true, {4}},
      {"0 0 R 1 -1 R 2 0 RR 99999999999 0 R 1.0 0 R", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> found;
    // The callback's two size_t arguments are ignored here; only the object numbers are collected.
    tolvane::ForEachReference(c.text, c.exhaustive, [&](std::size_t, std::size_t, int n) { found.push_back(n); });
    EXPECT_EQ(found, c.numbers) << c.text;
  }
}

// Two pages drawing Fm0 (object 10), which draws Fm1 (11) from its own
// resources; the pages share one resources object (9).
std::string shared_form_document() {
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources 9 0 R >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources 9 0 R >>");
  // The third argument is true for page 3's content and for Fm0. The test later searches for their
  // deflate_bytes form, so they are stored compressed.
  b.add(5, tolvane_test::stream_object("/Fm0 Do", "", true));
  b.add(6, tolvane_test::stream_object("/Fm0 Do"));
  b.add(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(9, "<< /Font << /F1 8 0 R >> /XObject << /Fm0 10 0 R >> >>");
  b.add(10, tolvane_test::stream_object("/Fm1 Do BT /F1 10 Tf (SECRET) Tj ET",
                                        "/Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Fm1 11 0 R >> "
                                        "/Font << /F1 8 0 R >> >>",
                                        true));
  b.add(11, tolvane_test::stream_object("BT /F1 10 Tf 0 50 Td (HIDDEN) Tj ET",
                                        "/Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 8 0 R >> >>"));
  return b.build();
}

// Maps each page index to one zone covering the whole 200 × 200 media box.
std::map<int, std::vector<tolvane::TolRedactZone_TopDown>> whole_page(std::initializer_list<int> pages) {
  std::map<int, std::vector<tolvane::TolRedactZone_TopDown>> out;
  for (const int p : pages) out[p] = {{0, 0, 200, 200}};
  return out;
}

TEST(RedactionUpdate, EachRedactedPageDrawsItsOwnFormCopies) {
  const std::string file = shared_form_document();
  auto doc = TolExtract::TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
  const auto pages = tolvane::RedactPages(*doc, whole_page({0}));
  ASSERT_EQ(pages.size(), 1u);
  // The three streams are the page's content, the copy of Fm0 and the copy of Fm1, because text is
  // removed at both form levels.
  EXPECT_EQ(pages[0].streams.size(), 3u);
  const auto out = tolvane::WriteRedactionUpdate(*doc, pages);
  ASSERT_FALSE(out.empty());
  const std::string text = as_string(out);
  // The writer keeps the original bytes as a prefix and appends the update, so everything after
  // file.size() is new.
  const std::string update = text.substr(file.size());
  // The page's new content is 12, the copies 13 (of Fm0) and 14 (of Fm1):
  // the page and the copy of Fm0 point at the copies.
  const auto object = [&](const std::string& all, int number) {
    // rfind takes the last definition of the object, so an object redefined in the update is read
    // from the update rather than from the original.
    const std::size_t at = all.rfind("\n" + std::to_string(number) + " 0 obj\n");
    return at == std::string::npos ? std::string() : all.substr(at, all.find("endobj", at) - at);
  };
  EXPECT_NE(object(text, 3).find("/Contents 12 0 R"), std::string::npos) << update;
  EXPECT_NE(object(text, 3).find("/XObject << /Fm0 13 0 R >>"), std::string::npos) << update;
  EXPECT_NE(object(text, 13).find("/XObject << /Fm1 14 0 R >>"), std::string::npos) << update;
  // The copy of Fm0 is written without a /Filter, so its content is stored unfiltered.
  EXPECT_EQ(object(text, 13).find("/Filter"), std::string::npos) << update;
  EXPECT_EQ(update.find("SECRET"), std::string::npos);
  EXPECT_EQ(update.find("HIDDEN"), std::string::npos);
  // Page 4 was not requested, so its page object is not redefined.
  EXPECT_EQ(update.find("\n4 0 obj"), std::string::npos);
  // The second page still draws the original forms, whose data stays; the
  // first page's old content is drawn by nothing and is blanked.
  const std::string input_part = text.substr(0, file.size());
  // Searches only the original bytes: page 3's old compressed content no longer appears there,
  // while the streams page 4 still draws keep their data.
  EXPECT_EQ(input_part.find(tolvane_test::deflate_bytes("/Fm0 Do")), std::string::npos);
  EXPECT_NE(input_part.find("(HIDDEN)"), std::string::npos);
  EXPECT_NE(input_part.find("6 0 obj\n<< /Length 7 >>\nstream\n/Fm0 Do"), std::string::npos);

  // Both pages: each gets its own copies, and the originals are blanked.
  const auto both = tolvane::WriteRedactionUpdate(*doc, tolvane::RedactPages(*doc, whole_page({0, 1})));
  const std::string all = as_string(both);
  EXPECT_EQ(all.find("(HIDDEN)"), std::string::npos);
  EXPECT_EQ(all.find(tolvane_test::deflate_bytes("/Fm1 Do BT /F1 10 Tf (SECRET) Tj ET")), std::string::npos);
  // With both pages, the numbering goes on after the first set: page 4 gets content 15 and its own
  // copies 16 and 17.
  EXPECT_NE(object(all, 4).find("/Contents 15 0 R"), std::string::npos);
  EXPECT_NE(object(all, 4).find("/XObject << /Fm0 16 0 R >>"), std::string::npos);
  EXPECT_NE(object(all, 16).find("/XObject << /Fm1 17 0 R >>"), std::string::npos);
  // The same request gives the same bytes.
  EXPECT_EQ(tolvane::WriteRedactionUpdate(*doc, tolvane::RedactPages(*doc, whole_page({0, 1}))), both);
}

// Address space this process has mapped, in bytes.
rlim_t mapped_bytes() {
  // The first field of /proc/self/statm is the process's total size in pages, and multiplying by
  // the page size gives bytes. The function returns 0 if the file cannot be read.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

TEST(RedactionWorkers, AFailingPageRaisesOnceEveryWorkerHasStopped) {
  // The sanitizer reserves terabytes of shadow memory: no address-space limit.
  if (tolvane_test::kAddressSanitizer) GTEST_SKIP() << "address-space limit needs a plain build";
  // Page 2 shows a 30 MB string of letters: rewriting it takes twice the
  // 128 MB the child may add, so its worker fails while the others go on.
  std::string letters(30u << 20, 'A');
  // A fixed linear congruential sequence fills the letters, the same on every run.
  unsigned x = 1;
  for (char& c : letters) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('A' + (x >> 16) % 26);
  }
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 200 200] >>");
  for (int page = 3; page <= 6; ++page)
    b.add(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 4) + " 0 R >>");
  for (int content = 7; content <= 10; ++content)
    b.add(content, tolvane_test::stream_object(content == 9 ? "BT (" + letters + ") Tj ET" : "BT (AB) Tj ET", "", true));
  const std::string file = b.build();
  // The 30 MB buffer is freed before the fork. The child still holds the built file.
  letters = {};
  const pid_t pid = fork();
  if (pid == 0) {
    // If the child hangs, the alarm's signal kills it, and the parent's WIFEXITED check then
    // fails.
    alarm(120);
    auto doc = TolExtract::TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
    // The limit is measured after the document is open, so only the redaction's own growth counts
    // against the extra 128 MiB.
    const rlimit limit{mapped_bytes() + (rlim_t{128} << 20), mapped_bytes() + (rlim_t{128} << 20)};
    setrlimit(RLIMIT_AS, &limit);
    try {
      tolvane::RedactPages(*doc, whole_page({0, 1, 2, 3}));
    } catch (const std::bad_alloc&) {
      // _exit ends the child without running destructors or the test framework's exit handlers.
      // Exit code 3 means a bad_alloc reached the caller, and 4 any other exception.
      _exit(3);
    } catch (...) {
      _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // Success requires exactly a bad_alloc out of RedactPages, not a crash, another exception or a
  // normal return.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(RedactionUpdate, NothingToWrite) {
  const std::string file = shared_form_document();
  auto doc = TolExtract::TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
  EXPECT_TRUE(tolvane::WriteRedactionUpdate(*doc, {}).empty());
  // The document has two pages, so index 5 names none and nothing is written.
  EXPECT_TRUE(tolvane::WriteRedactionUpdate(*doc, {{5, {}, {}}}).empty());  // no such page
  // Marking the document encrypted through the internals makes even a valid page request write
  // nothing.
  TolExtract::TolPdfDocumentInternals::encrypted(*doc) = true;
  EXPECT_TRUE(tolvane::WriteRedactionUpdate(*doc, {{0, {}, {}}}).empty());
}

}  // namespace
