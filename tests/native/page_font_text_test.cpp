// Pages whose shown strings, cut by codespace or bytes per code and mapped
// through the page's font maps, give known text: one page per kind of font.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "page_fixtures.h"
#include "test_support.h"

using namespace TolExtract;
using tolvane_test::PageSpec;
using tolvane_test::stream_object;

namespace {

std::string cmap(std::string_view codespace, std::string_view entries) {
  return stream_object(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test def /CMapType 2 def\n1 begincodespacerange " +
      std::string(codespace) + " endcodespacerange\n" + std::string(entries) +
      "\nendcmap CMapName currentdict /CMap defineresource pop end end");
}

std::string cid_font(std::string_view registry, std::string_view ordering) {
  return "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (" +
         std::string(registry) + ") /Ordering (" + std::string(ordering) + ") /Supplement 0 >> >>";
}

std::string fonts(std::string_view entries) { return "/Resources << /Font << " + std::string(entries) + " >> >>"; }

class PageFontText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::map<int, std::string> objects = {
        // TrueType with ToUnicode.
        {100, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /FirstChar 1 /LastChar 3 "
              "/Widths [500 500 500] /ToUnicode 101 0 R >>"},
        {101, cmap("<00> <FF>", "2 beginbfchar <01> <0048> <02> <0069> endbfchar\n"
                                "1 beginbfrange <03> <03> <0021> endbfrange")},
        // Type0 Identity-H with ToUnicode.
        {110, "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Noto /Encoding /Identity-H "
              "/DescendantFonts [111 0 R] /ToUnicode 112 0 R >>"},
        {111, cid_font("Adobe", "Identity")},
        {112, cmap("<0000> <FFFF>", "1 beginbfchar <0024> <0416> endbfchar\n"
                                    "1 beginbfrange <0030> <0031> <0061> endbfrange")},
        // Type0 with a predefined UCS2 CMap and no ToUnicode: codes are Unicode.
        {120, "<< /Type /Font /Subtype /Type0 /BaseFont /STSong /Encoding /UniGB-UCS2-H "
              "/DescendantFonts [121 0 R] >>"},
        {121, cid_font("Adobe", "GB1")},
        // Type0 Identity-H without ToUnicode: the collection's CMap.
        {125, "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H "
              "/DescendantFonts [126 0 R] >>"},
        {126, cid_font("Adobe", "Japan1")},
        // Type3 with /Differences.
        {130, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 750 750] "
              "/CharProcs << >> /Encoding << /Type /Encoding /Differences [1 /H /i /exclam] >> "
              "/FirstChar 1 /LastChar 3 /Widths [500 500 500] >>"},
        // WinAnsi with /Differences.
        {140, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
              "/Differences [65 /B /A 200 /uni0416] >> >>"},
        // TeX math fonts without ToUnicode.
        {150, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI10 /FirstChar 0 /LastChar 127 >>"},
        {151, "<< /Type /Font /Subtype /Type1 /BaseFont /GHIJKL+CMSY10 >>"},
        // A referenced /Font dictionary.
        {160, "<< /F1 100 0 R >>"},
    };
    const std::string hi = "BT /F1 12 Tf (\001\002\003) Tj ET";
    const std::vector<PageSpec> pages = {
        {hi, fonts("/F1 100 0 R")},
        {"BT /F2 12 Tf <00240030> Tj [<0031> -200 <0024>] TJ ET", fonts("/F2 110 0 R")},
        {"BT /F3 12 Tf <4E2D6587> Tj ET", fonts("/F3 120 0 R")},
        {"BT /F3 12 Tf <00220023> Tj ET", fonts("/F3 125 0 R")},
        {"BT /T3 1 Tf (\001\002\003) Tj ET", fonts("/T3 130 0 R")},
        {"BT /F4 12 Tf (AB\200\310) Tj (\223x\224) ' ET", fonts("/F4 140 0 R")},
        {"BT /M1 10 Tf (\013\014=) Tj /M2 10 Tf 1 2 <0003> \" ET", fonts("/M1 150 0 R /M2 151 0 R")},
        {hi, "/Resources << /Font 160 0 R >>"},
        {hi, ""},  // inherits the pages node's resources
    };
    doc_ = tolvane_test::pages_document(pages, objects, fonts("/F1 100 0 R"));
  }
  static void TearDownTestSuite() { doc_.reset(); }

  static std::shared_ptr<TolPdfDocument> doc_;
};

std::shared_ptr<TolPdfDocument> PageFontText::doc_;

TEST_F(PageFontText, EveryPageGivesItsText) {
  const char* const expected[] = {
      "Hi!",           // TrueType with ToUnicode
      "ЖabЖ",          // Type0 Identity-H with ToUnicode
      "中文",          // UCS2 CMap, no ToUnicode
      "AB",            // Adobe-Japan1 CIDs through the collection map
      "Hi!",           // Type3 with /Differences
      "BA€Ж“x”",       // WinAnsi with /Differences
      "αβ/−∗",         // OML and OMS maps (0x3D is the slash of CMMI)
      "Hi!",           // referenced /Font dictionary
      "Hi!",           // inherited resources
  };
  ASSERT_EQ(doc_->count_pages(), std::size(expected));
  for (int page = 0; page < static_cast<int>(std::size(expected)); ++page)
    EXPECT_EQ(tolvane_test::page_text(*doc_, page), expected[page]) << "page " << page;
}

TEST_F(PageFontText, CodeLengthsFollowTheFont) {
  EXPECT_EQ(get_page_font_code_bytes_map(*doc_, 0).at("F1"), 1);
  EXPECT_EQ(get_page_font_code_bytes_map(*doc_, 1).at("F2"), 2);
  EXPECT_EQ(get_page_font_code_bytes_map(*doc_, 2).at("F3"), 2);
  EXPECT_EQ(get_page_font_code_bytes_map(*doc_, 4).at("T3"), 1);
  EXPECT_FALSE(get_page_font_codespace_map(*doc_, 0).contains("F1"));
  ASSERT_TRUE(get_page_font_codespace_map(*doc_, 2).contains("F3"));
  EXPECT_EQ(get_page_font_codespace_map(*doc_, 2).at("F3")->size(), 2u);  // UniGB-UCS2-H's own ranges
}

// Type0 fonts on predefined CMaps of legacy encodings: one-byte and two-byte
// codes mixed in one string, decoded through the CMap's CIDs, as pdftotext
// decodes them. For GBK, pdftotext gives the full-width forms of the Latin
// letters (its CID table for Adobe-GB1 differs there from the collection's
// UCS-2 CMap used here), so letters are compared without their width.
TEST(PredefinedCMapText, GbkAndShiftJisAgreeWithPdftotext) {
  if (tolvane_test::command_output("command -v pdftotext").value_or("").empty())
    FAIL() << "pdftotext is not installed (tools/setup.sh installs it)";
  struct Case {
    std::string encoding;
    std::string ordering;
    std::string shown;     // literal string bytes
    std::string expected;  // UTF-8
  };
  const Case cases[] = {
      {"GBK-EUC-H", "GB1", "Hello World \xD6\xD0\xCE\xC4", "Hello World 中文"},
      {"90ms-RKSJ-H", "Japan1", "Hello \x93\xFA\x96\x7B\x8C\xEA \xB1\xB2", "Hello 日本語 ｱｲ"},
      {"90ms-RKSJ-V", "Japan1", "\x93\xFA\x96\x7B", "日本"},
  };
  // Full-width ASCII to ASCII, and white space dropped.
  auto folded = [](const std::string& utf8) {
    std::u32string out;
    for (char32_t c : tolvane_test::from_utf8(utf8)) {
      if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFF01 - 0x21;
      if (c > 0x20 && c != 0x3000 && c != 0x2002) out.push_back(c);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::map<int, std::string> objects = {
        {100, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /" + c.encoding + " /DescendantFonts [101 0 R] >>"},
        {101, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering (" +
                  c.ordering + ") /Supplement 4 >> /FontDescriptor 102 0 R >>"},
        {102, "<< /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
              "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"},
    };
    const std::vector<PageSpec> pages = {{"BT /F1 12 Tf 10 50 Td (" + c.shown + ") Tj ET", fonts("/F1 100 0 R")}};
    auto doc = tolvane_test::pages_document(pages, objects);
    const std::string ours = tolvane_test::page_text(*doc, 0);
    EXPECT_EQ(folded(ours), folded(c.expected));

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tolvane-predefined-" + c.encoding + ".pdf");
    {
      std::ofstream out(file, std::ios::binary);
      const std::vector<std::uint8_t> bytes(doc->bytes().begin(), doc->bytes().end());
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string poppler =
        tolvane_test::command_output("pdftotext -q -raw -enc UTF-8 " + tolvane_test::shell_quote(file.string()) + " -")
            .value_or("");
    std::filesystem::remove(file);
    EXPECT_EQ(folded(ours), folded(poppler)) << ours << " / " << poppler;
  }
}

}  // namespace
