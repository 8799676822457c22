// Small documents and update readers for the insertion writers' tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "pdf_builder.h"

namespace tolvane_test::insertion {

inline std::shared_ptr<TolExtract::TolPdfDocument> open_text(const std::string& pdf) {
  return TolExtract::TolPdfDocument::open_from_memory(to_bytes(pdf));
}

inline std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Catalog 1, pages node 2, the given pages from 3 on; objects from 10 on are
// the caller's. highest pads the file with an object of that number.
// pages_extra goes into the pages node's dictionary.
inline std::string pages_pdf(const std::vector<std::string>& page_dicts,
                             const std::map<int, std::string>& objects = {}, int highest = 0,
                             const std::string& pages_extra = "") {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < page_dicts.size(); ++k) {
    kids += std::to_string(3 + k) + " 0 R ";
    b.add(static_cast<int>(3 + k), page_dicts[k]);
  }
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_dicts.size()) +
               " /MediaBox [0 0 612 792] " + pages_extra + ">>");
  for (const auto& [id, body] : objects) b.add(id, body);
  if (highest > 0) b.add(highest, "null");
  return b.build();
}

inline const std::string kPage = "<< /Type /Page /Parent 2 0 R >>";

inline std::string with_contents(const std::string& contents) {
  return "<< /Type /Page /Parent 2 0 R /Contents " + contents + " >>";
}

// The text of object id as the update wrote it, from its header to endobj.
inline std::string update_object(const std::string& out, std::size_t input_size, int id) {
  const std::string header = "\n" + std::to_string(id) + " 0 obj\n";
  const std::size_t at = out.find(header, input_size - 1);
  if (at == std::string::npos) return {};
  return out.substr(at + 1, out.find("endobj\n", at) + 7 - at - 1);
}

}  // namespace tolvane_test::insertion
