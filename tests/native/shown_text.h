// Test helper: the strings a content stream shows (Tj, TJ, ' and "), read
// with the content tokenizer, and their decoding through a page's font maps
// the way text showing cuts and maps codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_types.h"
#include "interpreter/interpreter.h"

namespace tolvane_test {

// One string operand as it was shown, with the font resource name that was current at that point
// in the walk.
struct ShownString {
  std::string font;  // resource name selected by the last Tf
  std::vector<std::uint8_t> bytes;
};

struct ContentWalk {
  // Shown strings in content order; a TJ array adds one entry for each string element.
  std::vector<ShownString> strings;
  std::vector<std::string> xobjects;  // names drawn with Do, in order
};

// Bytes that can belong to an operator word: neither content white space nor a delimiter.
inline bool is_word_byte(std::uint8_t c) {
  return !TolExtract::IsContentWhiteSpace(c) && !TolExtract::IsContentDelimiter(c);
}

// Past the "EI" that ends inline image data starting at pos.
inline std::size_t skip_inline_image(std::span<const std::uint8_t> content, std::size_t pos) {
  auto space = [&](std::size_t i) { return i >= content.size() || TolExtract::IsContentWhiteSpace(content[i]); };
  for (std::size_t i = pos; i + 1 < content.size(); ++i)
    if (content[i] == 'E' && content[i + 1] == 'I' && (i == 0 || space(i - 1)) && space(i + 2)) return i + 2;
  return content.size();
}

inline ContentWalk walk_content(std::span<const std::uint8_t> content) {
  using TolExtract::ContentOperand;
  ContentWalk walk;
  std::vector<ContentOperand> operands;
  std::string font;
  std::size_t pos = 0;
  while (pos < content.size()) {
    ContentOperand operand;
    // A true result gives an operand to keep. Otherwise pos is at something that is not an
    // operand: an operator word, a delimiter or the end.
    if (TolExtract::next_content_token(content, pos, operand)) {
      operands.push_back(std::move(operand));
      continue;
    }
    if (pos >= content.size()) break;
    const std::size_t start = pos;
    while (pos < content.size() && is_word_byte(content[pos])) ++pos;
    // A byte that starts no word is skipped on its own, and the pending operands are dropped so
    // they cannot feed a later operator.
    if (pos == start) {
      ++pos;  // a stray delimiter
      operands.clear();
      continue;
    }
    const std::string_view op(reinterpret_cast<const char*>(content.data()) + start, pos - start);
    auto show = [&](const ContentOperand& o) {
      if (o.kind == ContentOperand::kString) walk.strings.push_back({font, o.bytes});
    };
    // Tf takes a name and a size, so the name is the second operand from the end: "/F1 12 Tf"
    // makes the font F1.
    if (op == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].kind == ContentOperand::kName) {
      font = operands[operands.size() - 2].name;
    } else if ((op == "Tj" || op == "'" || op == "\"") && !operands.empty()) {
      show(operands.back());
    } else if (op == "TJ" && !operands.empty() && operands.back().kind == ContentOperand::kArray) {
      for (const ContentOperand& e : operands.back().elements) show(e);
    } else if (op == "Do" && !operands.empty() && operands.back().kind == ContentOperand::kName) {
      walk.xobjects.push_back(operands.back().name);
    } else if (op == "ID") {
      // Inline image data is not tokenized: pos + 1 passes the byte after ID, and the scan resumes
      // after EI.
      pos = skip_inline_image(content, pos + 1);
    }
    // Every operator consumes its operands, whether or not it is one tracked here.
    operands.clear();
  }
  return walk;
}

// The maps of one font: the Unicode map, the codespace ranges, and a fixed code width that is used
// when no ranges are given.
struct FontTables {
  TolExtract::TolUnicodeMapPtr unicode;
  TolExtract::TolCodeSpaceListPtr codespace;
  int bytes_per_code = 1;
};

// Codes cut by the codespace ranges (longest first) or by bytes per code, and
// mapped through the Unicode map; an unmapped code stands for itself.
inline std::u32string decode_shown(std::span<const std::uint8_t> bytes, const FontTables& font) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // n is the most bytes the next code may take: the code width, at least 1, cut to the bytes
    // that remain.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(font.bytes_per_code, 1)),
                                                bytes.size() - i);
    auto value = [&](std::size_t k) {
      std::uint32_t v = 0;
      for (std::size_t j = 0; j < k; ++j) v = (v << 8) | bytes[i + j];
      return v;
    };
    std::uint32_t code = bytes[i];
    std::size_t length = 1;
    if (n >= 2 && font.codespace && !font.codespace->empty()) {
      // Tries lengths from n down to 1 and takes the first whose value falls in a range of that
      // byte count; if none fits, one byte is taken. For example, with a 2-byte range 0000 to
      // FFFF, the bytes 01 41 become code 0x0141.
      for (std::size_t k = n; k >= 1; --k) {
        const std::uint32_t v = value(k);
        bool match = false;
        for (const auto& r : *font.codespace)
          match = match || (static_cast<std::size_t>(r.byte_count) == k && r.low <= v && v <= r.high);
        if (match) {
          code = v;
          length = k;
          break;
        }
      }
    } else if (n >= 2) {
      code = value(n);
      length = n;
    }
    i += length;
    std::vector<int> points;
    if (font.unicode) {
      const auto it = font.unicode->find(static_cast<int>(code));
      if (it != font.unicode->end()) points = it->second;
    }
    bool control = false;
    for (int& p : points) {
      // Mapped values 8 to 13 become spaces. Any other value under 0x20 makes the whole mapping
      // fall back to the code itself.
      if (p >= 8 && p <= 13) p = ' ';
      if (p < 0x20) control = true;
    }
    if (points.empty() || control) points = {static_cast<int>(code)};
    // Zero, values past 0x10FFFF and surrogates are dropped rather than emitted.
    for (int p : points)
      if (p >= 1 && p <= 0x10FFFF && !(p >= 0xD800 && p <= 0xDFFF)) out.push_back(static_cast<char32_t>(p));
  }
  return out;
}

// Code points of UTF-8 text (not validated: the reference tools write valid
// UTF-8).
inline std::u32string from_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte, and a continuation or stray byte becomes a
    // one-byte point. A sequence cut short by the end of the text uses only the bytes that are
    // present.
    const int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    char32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// Each point is encoded in 1 to 4 bytes by its size; points are not checked for surrogates or
// range.
inline std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace tolvane_test
