/*
 * Finds where an inline image's data and its EI keyword end in a content stream. inline_image_end
 * reads the BI dictionary token by token, and note_entry records what it needs in an
 * InlineImageDict until the data start. data_end then predicts where the data ends from /L, from
 * the first filter's end-of-data marker, or from the raw sample size. end_keyword_at checks that
 * EI stands at that point, and find_end_keyword scans for the first plausible EI as the fallback.
 */
#include "interpreter/inline_image.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "document/inflate.h"
#include "document/safety_limits.h"
#include "interpreter/content_tokenizer.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_separator(std::uint8_t c) { return IsContentWhiteSpace(c) || IsContentDelimiter(c); }

// Views the bytes as chars without copying, so that find can search the raw content.
std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What the dictionary of an inline image tells of where its data ends.
struct InlineImageDict {
  std::string filter;  // the first filter's name
  // It is -1 when the entry is absent or is no usable number, while 0 is a real length for empty
  // data.
  std::int64_t length = -1;  // /L
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bits = 0;
  std::int64_t components = 0;
  bool mask = false;
};

// The count comes from a colour space name, abbreviated or full, or from the first name of an
// array such as an /Indexed one. Indexed counts one because each sample is an index. Anything
// else, such as a named resource, gives 0 and leaves the raw size unknown.
std::int64_t components_of(const ContentOperand& cs) {
  const std::string_view name = cs.kind == ContentOperand::kName ? std::string_view(cs.name)
                                : cs.kind == ContentOperand::kArray && !cs.elements.empty() &&
                                          cs.elements[0].kind == ContentOperand::kName
                                    ? std::string_view(cs.elements[0].name)
                                    : std::string_view();
  if (name == "G" || name == "DeviceGray" || name == "I" || name == "Indexed") return 1;
  if (name == "RGB" || name == "DeviceRGB") return 3;
  if (name == "CMYK" || name == "DeviceCMYK") return 4;
  return 0;
}

void note_entry(InlineImageDict& dict, std::string_view key, const ContentOperand& value, std::string_view word) {
  // Negative numbers, numbers of 1e9 or more and non-numbers give -1. Keeping every factor below
  // 1e9 lets data_end multiply them in 64 bits.
  const auto number = [&]() -> std::int64_t {
    return value.kind == ContentOperand::kNumber && value.number >= 0 && value.number < 1e9
               ? static_cast<std::int64_t>(value.number)
               : -1;
  };
  if (key == "F" || key == "Filter") {
    if (value.kind == ContentOperand::kName) dict.filter = value.name;
    if (value.kind == ContentOperand::kArray && !value.elements.empty() &&
        value.elements[0].kind == ContentOperand::kName)
      dict.filter = value.elements[0].name;
  } else if (key == "L" || key == "Length") {
    dict.length = number();
  } else if (key == "W" || key == "Width") {
    // Width, height and depth clamp -1 to 0, which data_end treats as unknown.
    dict.width = std::max<std::int64_t>(number(), 0);
  } else if (key == "H" || key == "Height") {
    dict.height = std::max<std::int64_t>(number(), 0);
  } else if (key == "BPC" || key == "BitsPerComponent") {
    dict.bits = std::max<std::int64_t>(number(), 0);
  } else if (key == "CS" || key == "ColorSpace") {
    dict.components = components_of(value);
  } else if (key == "IM" || key == "ImageMask") {
    // The /IM value is read from word, the raw text that inline_image_end keeps for a token the
    // tokenizer does not return as an operand.
    dict.mask = word == "true";
  }
}

// Length of RunLength data up to and including its end-of-data byte (128);
// npos when the data ends first.
std::size_t run_length_end(std::span<const std::uint8_t> data) {
  // A length byte n below 128 is followed by n + 1 literal bytes, and one above 128 by a single
  // repeated byte. For example, 3 skips 5 bytes and 200 skips 2.
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint8_t n = data[i];
    if (n == 128) return i + 1;
    i += n < 128 ? std::size_t{n} + 2 : 2;
  }
  return npos;
}

// Where the data ends by what the dictionary says: npos when it says
// nothing usable.
std::size_t data_end(std::span<const std::uint8_t> content, std::size_t data, const InlineImageDict& dict) {
  // available is the content left after the data start, and an /L beyond it counts as unusable.
  const std::size_t available = content.size() - data;
  if (dict.length >= 0)
    return static_cast<std::uint64_t>(dict.length) <= available ? data + static_cast<std::size_t>(dict.length)
                                                                 : npos;
  const std::string_view text = bytes_text(content);
  const std::string_view filter = dict.filter;
  // ASCII85 data ends after "~>", and ASCIIHex data after ">".
  if (filter == "A85" || filter == "ASCII85Decode") {
    const std::size_t end = text.find("~>", data);
    return end == npos ? npos : end + 2;
  }
  if (filter == "AHx" || filter == "ASCIIHexDecode") {
    const std::size_t end = text.find('>', data);
    return end == npos ? npos : end + 1;
  }
  if (filter == "Fl" || filter == "FlateDecode") {
    const std::size_t length =
        deflate_stream_length(content.subspan(data), limits::kMaxInlineImageInflatedBytes);
    return length == 0 ? npos : data + length;
  }
  if (filter == "RL" || filter == "RunLengthDecode") {
    const std::size_t length = run_length_end(content.subspan(data));
    return length == npos ? npos : data + length;
  }
  // Any other filter gives no predictable end, so the keyword search decides.
  if (!filter.empty()) return npos;
  // A mask is one 1-bit component, whatever BPC and CS say.
  const std::int64_t bits = dict.mask ? 1 : dict.bits;
  const std::int64_t components = dict.mask ? 1 : dict.components;
  if (dict.width <= 0 || dict.height <= 0 || bits <= 0 || bits > 16 || components <= 0) return npos;
  // Each factor is below 1e9: the product of the row and the height fits.
  const std::int64_t row = (dict.width * components * bits + 7) / 8;
  // The check works by division, so row * height is computed only once it is known to fit in what
  // is left.
  if (row > static_cast<std::int64_t>(available) ||
      dict.height > static_cast<std::int64_t>(available) / std::max<std::int64_t>(row, 1))
    return npos;
  return data + static_cast<std::size_t>(row * dict.height);
}

// Past an "EI" at pos after white space; npos when none stands there.
std::size_t end_keyword_at(std::span<const std::uint8_t> content, std::size_t pos) {
  // Only white space may stand between the data's end and EI, and an EI at the very end of content
  // counts.
  const std::size_t size = content.size();
  while (pos < size && IsContentWhiteSpace(content[pos])) ++pos;
  if (pos + 1 < size && content[pos] == 'E' && content[pos + 1] == 'I' &&
      (pos + 2 >= size || is_separator(content[pos + 2])))
    return pos + 2;
  return npos;
}

// The first "EI" at or after from that has white space before it and white
// space, a delimiter or the end after it; npos when there is none.
std::size_t find_end_keyword(std::span<const std::uint8_t> content, std::size_t from) {
  const std::size_t size = content.size();
  // Starting at index 1 or later means the byte before i always exists, so an EI at the very start
  // of content never matches.
  for (std::size_t i = std::max<std::size_t>(from, 1); i + 1 < size; ++i) {
    if (content[i] == 'E' && content[i + 1] == 'I' && IsContentWhiteSpace(content[i - 1]) &&
        (i + 2 >= size || is_separator(content[i + 2])))
      return i + 2;
  }
  return npos;
}

}  // namespace

std::size_t inline_image_end(std::span<const std::uint8_t> content, std::size_t pos, bool* ended, bool* mask) {
  const std::size_t size = content.size();
  // The outputs are reset first, so every return leaves them defined.
  if (ended != nullptr) *ended = false;
  if (mask != nullptr) *mask = false;
  InlineImageDict dict;
  std::string key;
  while (true) {
    pos = skip_content_space(content, pos);
    // A dictionary that runs to the end of content gives size, with ended false.
    if (pos >= size) return size;
    if (take_inline_image_data_start(content, pos)) {
      if (mask != nullptr) *mask = dict.mask;
      break;
    }
    ContentOperand value;
    std::string_view word;
    // An unreadable token is taken as a word up to the next separator, and at least one byte, so
    // the loop always advances.
    if (!next_content_token(content, pos, value)) {
      if (pos >= size) return size;
      const std::size_t start = pos;
      while (pos < size && !is_separator(content[pos])) ++pos;
      if (pos == start) ++pos;
      word = bytes_text(content.subspan(start, pos - start));
      value = ContentOperand{};
      value.kind = -1;
    }
    // A name key pairs with the next token. A name that follows a key is noted as that key's
    // value, not taken as a new key, and a value with no key before it is dropped.
    if (key.empty() && value.kind == ContentOperand::kName) {
      key = value.name;
    } else {
      if (!key.empty()) note_entry(dict, key, value, word);
      key.clear();
    }
  }
  if (const std::size_t end = data_end(content, pos, dict); end != npos) {
    // The predicted end is used only when EI follows it after white space.
    std::size_t after = end_keyword_at(content, end);
    // The stated end was wrong: the first "EI" after it, then from the start.
    if (after == npos) after = find_end_keyword(content, end);
    if (after != npos) {
      if (ended != nullptr) *ended = true;
      return after;
    }
  }
  // When no prediction leads to an EI, the search starts from the data's start.
  const std::size_t first = find_end_keyword(content, pos);
  // With no EI anywhere, the rest of content is taken as the image and ended stays false.
  if (first == npos) return size;
  if (ended != nullptr) *ended = true;
  return first;
}

}  // namespace TolExtract
