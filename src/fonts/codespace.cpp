// Codespace ranges of a CMap: how many bytes each character code takes.
#include <algorithm>

#include "document/safety_limits.h"
#include "fonts/cmap_tokenizer.h"
#include "fonts/fonts.h"

namespace TolExtract {

// Every "begincodespacerange" in the text is read; its count is the token before the keyword, so
// "2 begincodespacerange" reads two pairs, and a keyword without a positive count is skipped.
TolCodeSpaceList parse_cmap_codespace_ranges(std::span<const std::uint8_t> data) {
  TolCodeSpaceList ranges;
  CMapTokenizer t(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), false);
  std::vector<std::uint8_t> low, high;
  while (!t.peek().empty()) {
    int count = 0;
    if (t.peek() != "begincodespacerange" || !parse_cmap_decimal_token(t.previous(), count) || count <= 0) {
      t.advance();
      continue;
    }
    t.advance();
    // The end keyword is not looked for: a count larger than the block takes
    // pairs from whatever follows it.
    const int pairs = std::min(count, limits::kMaxCMapBlockEntries);
    for (int p = 0; p < pairs; ++p) {
      while (!t.peek().empty() && !is_cmap_hex_token(t.peek())) t.advance();
      if (t.peek().empty() || t.peek(1).empty()) break;
      const bool ok = decode_cmap_hex_bytes(t.peek(0), low) && decode_cmap_hex_bytes(t.peek(1), high);
      t.advance(2);
      // A pair is dropped when either string fails to decode, their lengths differ, or they exceed
      // the four bytes a uint32 holds.
      if (!ok || low.size() != high.size() || low.size() > 4) continue;
      if (ranges.size() >= limits::kMaxCodespaceRanges) continue;
      TolCodeSpaceRange range;
      range.byte_count = static_cast<int>(low.size());
      // Bytes pack big-endian: <8140> gives 0x8140.
      for (std::size_t i = 0; i < low.size(); ++i) {
        range.low = (range.low << 8) | low[i];
        range.high = (range.high << 8) | high[i];
      }
      ranges.push_back(range);
    }
  }
  sort_codespace_ranges(ranges);
  return ranges;
}

// Longer codes sort first, then by low and high, so two-byte ranges come before one-byte ranges.
void sort_codespace_ranges(TolCodeSpaceList& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const TolCodeSpaceRange& a, const TolCodeSpaceRange& b) {
    if (a.byte_count != b.byte_count) return a.byte_count > b.byte_count;
    if (a.low != b.low) return a.low < b.low;
    return a.high < b.high;
  });
}

}  // namespace TolExtract
