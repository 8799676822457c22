// Whole-document text and JSON: the same for any number of workers, and the
// pages' own outputs joined in page order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "extract/extract.h"
#include "font_fixtures.h"
#include "pdf_builder.h"
#include "test_support.h"

namespace {

using namespace TolExtract;

// Page objects at first, first + 2, ..., each with its content stream next,
// under a /Pages node 2: resources(i) and content(i) are page i's.
void add_page_tree(tolvane_test::PdfBuilder& b, int first, int count,
                   const std::function<std::string(int)>& resources, const std::function<std::string(int)>& content) {
  std::string kids;
  for (int i = 0; i < count; ++i) {
    const int page = first + 2 * i;
    b.add(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources(i) + " /Contents " +
                    std::to_string(page + 1) + " 0 R >>");
    b.add(page + 1, tolvane_test::stream_object(content(i)));
    kids += std::to_string(page) + " 0 R ";
  }
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
}

// Pages of text, an empty page and a page with a picture.
std::shared_ptr<TolPdfDocument> mixed_document(int pages) {
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add(4, tolvane_test::stream_object(std::string(12, '\x80'),
                                       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                       "/BitsPerComponent 8"));
  add_page_tree(
      b, 10, pages, [](int) { return std::string("<< /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >>"); },
      [](int i) -> std::string {
        if (i % 5 == 1) return "";
        if (i % 5 == 3) return "q 20 0 0 20 72 600 cm /Im1 Do Q BT /F1 11 Tf 72 500 Td (Below) Tj ET";
        return "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj 0 -14 Td (second line) Tj ET";
      });
  const std::string file = b.build();
  return TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
}

// The text and JSON of every page, read one page after another, joined as
// the workers join them.
std::pair<std::string, std::string> one_thread_text_and_json(const std::string& file, int pages) {
  const auto doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
  std::string text, json = "[";
  for (int i = 0; i < pages; ++i) {
    text += (i > 0 ? "\f" : "") + GetPagePlainText(doc, i, false);
    json += (i > 0 ? "," : "") + PageJsonText(AnalyzePage(doc, i), i, true, true);
  }
  return {text, json + "]"};
}

TEST(AllPages, WorkersGiveThePagesJoined) {
  for (int pages : {0, 1, 23}) {
    const auto doc = mixed_document(pages);
    ASSERT_TRUE(doc);
    std::string text, json = "[";
    for (int i = 0; i < pages; ++i) {
      if (i > 0) {
        text += "\f";
        json += ",";
      }
      text += GetPagePlainText(doc, i, false);
      json += PageJsonText(AnalyzePage(doc, i), i, true, true);
    }
    json += "]";
    if (pages == 23) EXPECT_NE(text.find("Page 22"), std::string::npos);
    for (int workers : {0, 1, 2, 8}) {
      EXPECT_EQ(AllPagesPlainText(doc, workers), text) << pages << " pages, " << workers << " workers";
      EXPECT_EQ(AllPagesJson(doc, true, true, workers), json) << pages << " pages, " << workers << " workers";
    }
  }
}

// Pages whose resources name many fonts, of which each page's content uses a
// few (by Tf, and by an ExtGState's /Font): workers that meet the same fonts
// at once read them as one thread does.
TEST(AllPages, WorkersShareTheFontsTheContentNames) {
  constexpr int kFonts = 30;
  constexpr int kPages = 40;
  const char* const faces[] = {"Helvetica", "Times-Bold", "Courier-Oblique", "Symbol"};
  const char* const encodings[] = {"/WinAnsiEncoding", "/MacRomanEncoding", "<< /Differences [65 /B /C] >>"};
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string names;
  for (int k = 0; k < kFonts; ++k) {
    names += "/F" + std::to_string(k) + " " + std::to_string(100 + k) + " 0 R ";
    b.add(100 + k, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + faces[k % 4] + " /Encoding " +
                       encodings[k % 3] + " >>");
  }
  b.add(3, "<< /Font << " + names + ">> /ExtGState << /GS1 << /Font [107 0 R 9] >> >> >>");
  add_page_tree(b, 10, kPages, [](int) { return std::string("3 0 R"); }, [](int i) {
    return "BT /F" + std::to_string(i % kFonts) + " 11 Tf 72 700 Td (Page " + std::to_string(i) + " ABC) Tj /F" +
           std::to_string(i * 7 % kFonts) + " 10 Tf 0 -20 Td (second ABC) Tj /GS1 gs 0 -20 Td (third ABC) Tj ET";
  });
  const std::string file = b.build();

  const auto [text, json] = one_thread_text_and_json(file, kPages);
  EXPECT_NE(text.find("Page 39"), std::string::npos);
  for (int workers : {2, 8}) {
    const auto doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
    EXPECT_EQ(AllPagesPlainText(doc, workers), text) << workers << " workers";
    EXPECT_EQ(AllPagesJson(doc, true, true, workers), json) << workers << " workers";
  }
}

// Fonts that embed programs, some sharing one: Type0 fonts whose widths come
// from the program as codes are shown, and simple TrueType fonts measured
// whole. Workers that meet them at once, each reading different fonts, give
// what one thread gives, on every try.
TEST(AllPages, WorkersShareEmbeddedFontPrograms) {
  const std::string ttf = tolvane_test::read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  const std::string serif = tolvane_test::read_file(tolvane_test::kDejaVuSerif);
  constexpr int kFonts = 12;
  constexpr int kPages = 36;
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(4, tolvane_test::stream_object(ttf, "", true));
  b.add(5, tolvane_test::stream_object(serif.empty() ? ttf : serif, "", true));
  std::string names;
  for (int k = 0; k < kFonts; ++k) {
    const int font = 100 + 3 * k;
    const std::string program = k % 3 == 2 ? "5" : "4";
    names += "/F" + std::to_string(k) + " " + std::to_string(font) + " 0 R ";
    b.add(font + 2, "<< /Type /FontDescriptor /FontName /X" + std::to_string(k) + " /Flags 32 /FontFile2 " +
                        program + " 0 R >>");
    if (k % 2 == 0) {
      b.add(font, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [" +
                      std::to_string(font + 1) + " 0 R] >>");
      b.add(font + 1, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDToGIDMap /Identity /W [36 [" +
                          std::to_string(400 + k) + "]] /FontDescriptor " + std::to_string(font + 2) + " 0 R >>");
    } else {
      b.add(font, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 65 /LastChar 66 /Widths [600 " +
                      std::to_string(500 + k) + "] /FontDescriptor " + std::to_string(font + 2) + " 0 R >>");
    }
  }
  b.add(3, "<< /Font << " + names + ">> >>");
  add_page_tree(b, 10, kPages, [](int) { return std::string("3 0 R"); }, [](int i) {
    const int a = i % kFonts;
    const int c = (i * 5 + 1) % kFonts;
    const auto show = [](int font) {
      return font % 2 == 0 ? std::string("<0024002500260027") + (font % 4 == 0 ? "0FA0" : "0044") + "> Tj "
                           : std::string("(ABCabc) Tj ");
    };
    return "BT /F" + std::to_string(a) + " 11 Tf 72 700 Td " + show(a) + "/F" + std::to_string(c) +
           " 10 Tf 0 -20 Td " + show(c) + "ET";
  });
  const std::string file = b.build();

  const auto [text, json] = one_thread_text_and_json(file, kPages);
  EXPECT_NE(text.find("ABCabc"), std::string::npos);
  EXPECT_NE(text.find("$%&'"), std::string::npos) << "the Type0 fonts' codes";
  for (int round = 0; round < 3; ++round)
    for (int workers : {2, 8}) {
      const auto doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
      EXPECT_EQ(AllPagesPlainText(doc, workers), text) << workers << " workers";
      EXPECT_EQ(AllPagesJson(doc, true, true, workers), json) << workers << " workers";
    }
}

// Pages that all draw one form with resources of its own (a font, a
// Separation space with a tint transform object, an Indexed space with a
// lookup stream) and an Indexed image: half with a resources dictionary each,
// half sharing one. Workers that build the form, image and colour-space maps
// of the same objects at once give what one thread gives, on every try.
TEST(AllPages, WorkersShareFormsAndColourSpaces) {
  constexpr int kPages = 24;
  tolvane_test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add(4, tolvane_test::stream_object(std::string(4, '\x01'),
                                       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                       "/ColorSpace [/Indexed /DeviceRGB 1 9 0 R]"));
  b.add(5, tolvane_test::stream_object("/CS1 cs 1 scn BT /F1 10 Tf 72 600 Td (In the form) Tj ET "
                                       "/CS0 cs 0.5 scn BT /F1 9 Tf 72 580 Td (Spot) Tj ET",
                                       "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources 6 0 R"));
  b.add(6, "<< /Font << /F1 3 0 R >> /ColorSpace 7 0 R >>");
  b.add(7, "<< /CS0 8 0 R /CS1 [/Indexed /DeviceRGB 1 9 0 R] >>");
  b.add(8, "[/Separation /Spot /DeviceCMYK 10 0 R]");
  b.add(9, tolvane_test::stream_object(std::string("\xff\x00\x00\x00\x80\xff", 6)));
  b.add(10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.5 0] /N 1 >>");
  const std::string shared = "<< /Font << /F1 3 0 R >> /XObject << /Fm0 5 0 R /Im1 4 0 R >> /ColorSpace 7 0 R >>";
  b.add(11, shared);
  add_page_tree(
      b, 20, kPages,
      [&shared](int i) {
        return i % 2 == 0 ? "11 0 R" : shared.substr(0, shared.size() - 2) + "/Page" + std::to_string(i) + " true >>";
      },
      [](int i) {
        return "/CS0 cs 0.7 scn BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i) +
               ") Tj ET q /Fm0 Do Q q 20 0 0 20 72 500 cm /Im1 Do Q";
      });
  const std::string file = b.build();

  const auto [text, json] = one_thread_text_and_json(file, kPages);
  EXPECT_NE(text.find("In the form"), std::string::npos);
  EXPECT_NE(text.find("Page 23"), std::string::npos);
  for (int attempt = 0; attempt < 10; ++attempt) {
    for (int workers : {2, 8}) {
      const auto text_doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
      EXPECT_EQ(AllPagesPlainText(text_doc, workers), text) << workers << " workers";
      const auto json_doc = TolPdfDocument::open_from_memory(tolvane_test::to_bytes(file));
      EXPECT_EQ(AllPagesJson(json_doc, true, true, workers), json) << workers << " workers";
    }
  }
}

}  // namespace
