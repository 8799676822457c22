// Test fixtures: documents of a few pages with given resources, content and
// objects, and the text a page shows decoded through its font maps.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "pdf_builder.h"
#include "shown_text.h"

namespace tolvane_test {

struct PageSpec {
  std::string content;    // content stream text
  std::string resources;  // page entries such as "/Resources << ... >>"; may be empty
};

// Catalog 1, pages node 2 (with pages_extra in its dictionary), page k at
// object 3 + k with its content at 50 + k; the caller's objects from 100 up.
inline std::shared_ptr<TolExtract::TolPdfDocument> pages_document(const std::vector<PageSpec>& pages,
                                                                  const std::map<int, std::string>& objects,
                                                                  const std::string& pages_extra = "") {
  if (pages.size() > 47) throw std::logic_error("too many fixture pages");
  PdfBuilder b;
  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const int page = 3 + static_cast<int>(k);
    const int content = 50 + static_cast<int>(k);
    kids += std::to_string(page) + " 0 R ";
    b.add(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(content) +
                    " 0 R " + pages[k].resources + " >>");
    b.add(content, stream_object(pages[k].content));
  }
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " " + pages_extra +
               " >>");
  for (const auto& [id, body] : objects) b.add(id, body);
  return TolExtract::TolPdfDocument::open_from_memory(to_bytes(b.build()));
}

// Every string the page shows, decoded through the page's font maps and
// joined in content order.
inline std::string page_text(TolExtract::TolPdfDocument& doc, int page) {
  const auto unicode = get_page_font_unicode_map(doc, page);
  const auto codespace = get_page_font_codespace_map(doc, page);
  const auto bytes = get_page_font_code_bytes_map(doc, page);
  const std::vector<std::uint8_t> content = doc.get_page_content(page);
  std::u32string text;
  for (const ShownString& s : walk_content(content).strings) {
    FontTables font;
    if (auto it = unicode.find(s.font); it != unicode.end()) font.unicode = it->second;
    if (auto it = codespace.find(s.font); it != codespace.end()) font.codespace = it->second;
    if (auto it = bytes.find(s.font); it != bytes.end()) font.bytes_per_code = it->second;
    text += decode_shown(s.bytes, font);
  }
  return to_utf8(text);
}

}  // namespace tolvane_test
