#include "extract/text_outputs.h"

#include <cstddef>
#include <vector>

#include "extract/page_view.h"

namespace TolExtract {

std::string BlockText(const TextBlock& block) {
  std::string out;
  for (const TextLine& line : block.lines) {
    for (const TextChar& ch : line.chars) AppendRunningTextUtf8(out, ch.c);
    out += '\n';
  }
  return out;
}

std::string PagePlainText(const AnalyzedPage& page, bool sort) {
  std::string out;
  const PageViewTransform view = PageViewTransform::for_page(page);
  const std::vector<BlockOrderEntry> order = OrderPageBlocks(page, view, sort);
  // Room for each character as one byte and a break after each line.
  std::size_t chars = order.size();
  for (const BlockOrderEntry& entry : order)
    for (const TextLine& line : entry.block->lines) chars += line.chars.size() + 1;
  out.reserve(chars);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TextBlock& block = *order[i].block;
    if (block.type != 0) continue;
    const std::vector<TextLine>& lines = block.lines;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const TextLine& line = lines[j];
      // Only a line that another line of the block follows is joined: a
      // dash on the block's last line has nothing to join and stays.
      const bool joined = line.hyphen_end && j + 1 < lines.size();
      const std::size_t n = line.chars.size();
      for (std::size_t k = 0; k < n; ++k) {
        const int c = line.chars[k].c;
        if (joined && k + 1 == n && IsJoiningHyphen(c)) continue;
        AppendRunningTextUtf8(out, c);
      }
      if (j + 1 < lines.size() && !line.hyphen_end) out += '\n';
    }
    if (i + 1 < order.size()) out += '\n';
  }
  return out;
}

std::string GetPagePlainText(const std::shared_ptr<TolPdfDocument>& doc, int page_index, bool sort) {
  AnalyzedPage page = AnalyzePage(doc, page_index, kLayoutOnly);
  std::string text = PagePlainText(page, sort);
  DropFontNames(page.page);
  return text;
}

}  // namespace TolExtract
