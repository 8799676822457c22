// libFuzzer entry: the bytes as an embedded font program, shared by a simple
// font and a Type0 font of one page; the program kind follows its first
// bytes (OpenType, CFF, Type 1, else TrueType). The page's font maps are
// read, its text analysed, and Unicode recovered from the program. Then the
// bytes as a font file that text insertion embeds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "extract/extract.h"
#include "fonts/fonts.h"
#include "fuzz_pdf.h"
#include "insert_text/cff_charset.h"
#include "insert_text/font_files.h"

namespace {

struct Kind {
  const char* simple;      // the simple font's /Subtype
  const char* descendant;  // the CID font's /Subtype
  const char* file_key;    // the descriptor's key for the program
  const char* subtype;     // the program stream's /Subtype, or ""
};

Kind kind_of(std::string_view program) {
  if (program.starts_with("OTTO")) return {"Type1", "CIDFontType0", "FontFile3", "/Subtype /OpenType"};
  if (program.size() >= 2 && program[0] == 1 && program[1] == 0)
    return {"Type1", "CIDFontType0", "FontFile3", "/Subtype /Type1C"};
  if (program.starts_with("%!") || program.starts_with("\x80\x01")) return {"Type1", "CIDFontType0", "FontFile", ""};
  return {"TrueType", "CIDFontType2", "FontFile2", ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string program(reinterpret_cast<const char*>(data), size);
  const Kind kind = kind_of(program);
  const std::string descriptor = std::string("<< /Type /FontDescriptor /FontName /Fuzz /Flags 4 ") +
                                 "/FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 " +
                                 "/CapHeight 700 /StemV 80 /" + kind.file_key + " 9 0 R >>";
  const std::vector<std::uint8_t> pdf = tolvane_fuzz::build_pdf({
      {"<< /Type /Catalog /Pages 2 0 R >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
       " /Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>"},
      {"", true, "BT /F1 12 Tf 10 700 Td (ABC abc fi) Tj /F2 12 Tf 0 -20 Td <0001000200030004> Tj ET"},
      {std::string("<< /Type /Font /Subtype /") + kind.simple +
       " /BaseFont /Fuzz /FirstChar 32 /LastChar 34 /Widths [250 333 0] /FontDescriptor 6 0 R"
       " /Encoding << /Differences [65 /A /uni00E9 /g3] >> >>"},
      {descriptor},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Fuzz /Encoding /Identity-H /DescendantFonts [8 0 R] >>"},
      {std::string("<< /Type /Font /Subtype /") + kind.descendant +
       " /BaseFont /Fuzz /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
       " /FontDescriptor 6 0 R /CIDToGIDMap /Identity /DW 1000 >>"},
      {std::string(kind.subtype) + " /Length1 " + std::to_string(size), true, program},
  });
  const std::shared_ptr<TolExtract::TolPdfDocument> doc = TolExtract::TolPdfDocument::open_from_memory(pdf);
  get_page_font_width_map(*doc, 0);
  get_page_font_vertical_metrics_map(*doc, 0);
  const TolExtract::PageFontUnicodeMap unicode = get_page_font_unicode_map(*doc, 0);
  TolExtract::AnalyzePage(doc, 0);
  // Recovery for the simple font only: for the Type0 font it walks all
  // 65,536 codes, whatever the program.
  TolExtract::TolUnicodeMap map;
  TolExtract::fill_missing_unicode_from_freetype(*doc, doc->read_obj(5), map, {{65, "A"}, {66, "uni00E9"}});
  for (const int id : {5, 7}) TolExtract::patch_font_unicode_map_lazily(*doc, id);

  // The same bytes as a font file of text insertion: a collection's first
  // face taken out, and a CID-keyed CFF charset read and rewritten.
  std::vector<std::uint8_t> file(data, data + size);
  if (Tolvane::TakeFirstFaceOfCollection(file)) {
    Tolvane::ReadCidCharset(file);
    Tolvane::SetCidsToGlyphIds(file);
  }
  return 0;
}
