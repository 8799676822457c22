// Small PDFs for the fuzz targets that feed one piece of a document to a
// parser: the pieces are wrapped in a file with a valid cross-reference
// table, so that each input costs a parse of a few hundred bytes around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TolExtract {
class TolPdfDocument;
}

namespace tolvane_fuzz {

// One object: its dictionary (or other value) and, for a stream, its data.
struct FuzzObject {
  std::string value;
  bool has_stream = false;
  std::string data;
};

// A file holding objects 1..n in order, with /Root 1 0 R.
std::vector<std::uint8_t> build_pdf(const std::vector<FuzzObject>& objects);

// A one-page document whose page resources name fonts of each kind (simple
// standard, Type0 horizontal and vertical, Type 3), a form, an image,
// colour spaces and an ExtGState; its page content is content.
std::vector<std::uint8_t> resource_pdf(std::string_view content);

// That document with an empty page content, opened once per process.
TolExtract::TolPdfDocument& resource_document();

}  // namespace tolvane_fuzz
