/*
 * Builds small PDF files in memory from an ordered list of objects, with a classic cross-reference
 * table and a trailer whose /Root is object 1. resource_pdf fills that builder with a fixed
 * one-page document whose references depend on each entry's position, and resource_document opens
 * that document with empty content once, on its first call, and hands out the same instance
 * afterwards.
 */
#include "fuzz_pdf.h"

#include <cstdio>

#include "document/pdf_document.h"

namespace tolvane_fuzz {

std::vector<std::uint8_t> build_pdf(const std::vector<FuzzObject>& objects) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object header, because each cross-reference entry must point
    // at the "n 0 obj" line itself.
    offsets.push_back(out.size());
    const FuzzObject& obj = objects[i];
    out += std::to_string(i + 1) + " 0 obj\n";
    if (obj.has_stream) {
      // For a stream, value is the body of the dictionary without its brackets, since /Length is
      // appended here from the data's size.
      out += "<< " + obj.value + " /Length " + std::to_string(obj.data.size()) + " >>\nstream\n";
      out += obj.data;
      out += "\nendstream";
    } else {
      out += obj.value;
    }
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The subsection starts at object 0, the free entry, so it counts objects.size() + 1.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes; offset 15 gives "0000000015 00000 n \n", and 24 bytes
    // leave room for the terminating null.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

std::vector<std::uint8_t> resource_pdf(std::string_view content) {
  // Entry k becomes object k + 1, so every "N 0 R" below names the entry at position N.
  return build_pdf({
      {"<< /Type /Catalog /Pages 2 0 R >>"},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources 5 0 R >>"},
      {"", true, std::string(content)},
      {"<< /Font << /F1 6 0 R /F2 7 0 R /F3 9 0 R /F4 10 0 R >> /XObject << /Fm1 12 0 R /Im1 13 0 R >>"
       " /ColorSpace << /CS1 /DeviceCMYK /CS2 [/Indexed /DeviceRGB 1 <000000FF8000>] >>"
       " /ExtGState << /GS1 << /CA 0.5 /Font [6 0 R 9] >> >> >>"},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B /fi] >> >>"},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [8 0 R] >>"},
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) /Ordering "
       "(Identity) /Supplement 0 >> /W [1 [500 600] 10 20 700] /W2 [1 [-900 250 880]] >>"},
      {"<< /Type /Font /Subtype /Type0 /BaseFont /CidV /Encoding /Identity-V /DescendantFonts [8 0 R] >>"},
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
       " /CharProcs << /a 11 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
       " /Widths [1000] >>"},
      {"", true, "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"},
      {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 6 0 R >> >>", true,
       "BT /F1 10 Tf 5 5 Td (form) Tj ET"},
      {"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", true,
       std::string(12, '\x80')},
  });
}

TolExtract::TolPdfDocument& resource_document() {
  static const std::shared_ptr<TolExtract::TolPdfDocument> doc = [] {
    const std::vector<std::uint8_t> bytes = resource_pdf("");
    return TolExtract::TolPdfDocument::open_from_memory(bytes);
  }();
  return *doc;
}

}  // namespace tolvane_fuzz
