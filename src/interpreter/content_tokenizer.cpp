// Content-stream operands. Arrays are read recursively to a bounded depth and
// a bounded count of elements; deeper arrays, and whatever follows once the
// count is spent, are skipped by counting brackets.
#include "interpreter/content_tokenizer.h"

#include <algorithm>
#include <string_view>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "interpreter/inline_image.h"

namespace TolExtract {

namespace {

std::string_view as_text(std::span<const std::uint8_t> content) {
  return {reinterpret_cast<const char*>(content.data()), content.size()};
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Skips a literal or hexadecimal string at pos, which holds "(" or a single "<".
std::size_t skip_string(std::string_view text, std::size_t pos) {
  if (text[pos] == '(')
    decode_literal_string(text, pos);
  else
    decode_hex_string(text, pos);
  return pos;
}

// Past the "]" that closes the array open `depth` levels deep at pos (1: the
// innermost array pos is in), strings and comments skipped; the end of the
// data when it is unterminated.
std::size_t skip_array_rest(std::span<const std::uint8_t> content, std::size_t pos, std::size_t depth) {
  const std::string_view text = as_text(content);
  while (pos < text.size()) {
    const char c = text[pos];
    const bool pair = pos + 1 < text.size() && text[pos + 1] == c;
    if (c == '%') {
      pos = skip_content_space(content, pos);
    } else if ((c == '<' || c == '>') && pair) {
      pos += 2;
    } else if (c == '(' || c == '<') {
      pos = skip_string(text, pos);
    } else {
      ++pos;
      if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        break;
      }
    }
  }
  return pos;
}

// Past the ">>" that closes the dictionary whose "<<" is at pos, or npos when
// the data ends first.
std::size_t dictionary_end(std::span<const std::uint8_t> content, std::size_t pos) {
  const std::string_view text = as_text(content);
  int depth = 1;
  pos += 2;
  while (pos < text.size()) {
    const char c = text[pos];
    const bool pair = pos + 1 < text.size() && text[pos + 1] == c;
    if (c == '%') {
      pos = skip_content_space(content, pos);
    } else if (c == '(') {
      pos = skip_string(text, pos);
    } else if (c == '<' && pair) {
      ++depth;
      pos += 2;
    } else if (c == '<') {
      pos = skip_string(text, pos);
    } else if (c == '>' && pair) {
      pos += 2;
      if (--depth == 0) return pos;
    } else {
      ++pos;
    }
  }
  return std::string_view::npos;
}

// The number at pos ([+-] digits and dots), moving pos past it. Read as
// parse_pdf_number reads it: digits up to the second dot, each run of them
// summed in an integer. Runs of more than 15 digits, which that sum could
// leave, are read by parse_pdf_number itself.
double read_number(std::span<const std::uint8_t> content, std::size_t& pos) {
  constexpr std::size_t kExactDigits = 15;
  static constexpr double kPowers[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // A local position, which the byte reads cannot alias.
  const std::uint8_t* const data = content.data();
  const std::size_t size = content.size();
  const std::size_t start = pos;
  std::size_t i = pos;
  const bool negative = data[i] == '-';
  if (negative || data[i] == '+') ++i;
  std::uint64_t whole = 0;
  const std::size_t whole_start = i;
  for (unsigned digit; i < size && (digit = static_cast<unsigned>(data[i]) - '0') < 10; ++i)
    whole = whole * 10 + digit;
  const std::size_t whole_digits = i - whole_start;
  // Both sums are below 2^53 when they are used, so the signed conversions
  // are exact. Negating is multiplying by -1 exactly.
  if (i >= size || data[i] != '.') {  // an integer, the most common kind
    pos = i;
    if (whole_digits > kExactDigits) return parse_pdf_number(as_text(content).substr(start, i - start));
    if (whole_digits == 0) return 0.0;
    const double value = static_cast<double>(static_cast<std::int64_t>(whole));
    return negative ? -value : value;
  }
  std::uint64_t fraction = 0;
  const std::size_t fraction_start = ++i;
  for (unsigned digit; i < size && (digit = static_cast<unsigned>(data[i]) - '0') < 10; ++i)
    fraction = fraction * 10 + digit;
  const std::size_t fraction_digits = i - fraction_start;
  while (i < size && (is_digit(data[i]) || data[i] == '.')) ++i;
  pos = i;
  if (whole_digits > kExactDigits || fraction_digits > kExactDigits)
    return parse_pdf_number(as_text(content).substr(start, i - start));
  // Adding a zero fraction to the non-negative whole part changes nothing.
  double value = static_cast<double>(static_cast<std::int64_t>(whole));
  if (fraction != 0) value += static_cast<double>(static_cast<std::int64_t>(fraction)) / kPowers[fraction_digits];
  return negative ? -value : value;
}

// What one operand may still hold: elements of its arrays at every depth.
// Elements its arrays drop go to spares, when given.
struct ElementBudget {
  std::size_t left = limits::kMaxContentArrayElements;
  std::vector<ContentOperand>* spares = nullptr;
};

// A spare keeps little: no elements, and strings of at most this many bytes.
constexpr std::size_t kSpareBytes = limits::kKeptOperandBytes / limits::kKeptOperandElements;

bool keeps_little(const ContentOperand& o) {
  return o.elements.capacity() == 0 && o.bytes.capacity() <= kSpareBytes && o.name.capacity() <= kSpareBytes &&
         o.raw.capacity() <= kSpareBytes;
}

bool is_number_start(std::uint8_t c) { return content_byte_class(c) & content_class::kNumberStart; }

// Drops the elements a scalar read into out left there: below the top level
// their storage too, so that what an operand keeps is bounded by what it holds.
void drop_elements(ContentOperand& out, int depth) {
  if (depth > 0)
    std::vector<ContentOperand>().swap(out.elements);
  else
    out.elements.clear();
}

// Readies out for a scalar: cleared in place, so that it keeps its capacity
// for the next operand.
inline void clear_scalar(ContentOperand& out, int depth) {
  out.kind = ContentOperand::kName;
  out.number = 0.0;
  out.name.clear();
  out.bytes.clear();
  out.raw.clear();
  if (out.elements.capacity() != 0) drop_elements(out, depth);
}

// The literal string whose "(" is at pos into bytes; one copy when it holds
// no escape and no nested parenthesis.
void read_literal(std::span<const std::uint8_t> content, std::size_t& pos, std::vector<std::uint8_t>& bytes) {
  const std::size_t size = content.size();
  std::size_t i = pos + 1;
  while (i < size && !(content_byte_class(content[i]) & content_class::kStringStop)) ++i;
  if (i < size && content[i] == ')') {
    bytes.assign(content.data() + pos + 1, content.data() + i);
    pos = i + 1;
    return;
  }
  decode_literal_string(as_text(content), pos, bytes);
}

bool read_operand(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out, int depth,
                  ElementBudget& budget);

void read_array(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out, int depth,
                ElementBudget& budget) {
  out.kind = ContentOperand::kArray;
  out.number = 0.0;
  out.name.clear();
  out.bytes.clear();
  out.raw.clear();
  const std::size_t size = content.size();
  std::size_t at = pos + 1;
  // Elements left from the operand's last use are read over, keeping their
  // strings' storage; those past the new count are dropped at the end.
  std::size_t count = 0;
  while (true) {
    at = skip_content_space(content, at);
    if (at >= size) break;
    const std::uint8_t c = content[at];
    if (c == ']') {
      ++at;
      break;
    }
    if (budget.left == 0) {
      // Out of elements: the rest of this array leaves none.
      at = skip_array_rest(content, at, 1);
      break;
    }
    if (c == '[' && depth + 1 >= limits::kMaxContentArrayDepth) {
      // Nested too deeply: the inner array leaves no element.
      at = skip_array_rest(content, at + 1, 1);
      continue;
    }
    --budget.left;  // taken before the element's own elements
    if (count == out.elements.size()) {
      if (out.elements.empty()) out.elements.reserve(16);  // a shown array's pieces, mostly
      if (budget.spares != nullptr && !budget.spares->empty()) {
        out.elements.push_back(std::move(budget.spares->back()));
        budget.spares->pop_back();
      } else {
        out.elements.emplace_back();
      }
    }
    ContentOperand& element = out.elements[count];
    // A shown array's strings and numbers are read here, the rest by
    // read_operand.
    if (c == '(') {
      clear_scalar(element, depth + 1);
      element.kind = ContentOperand::kString;
      read_literal(content, at, element.bytes);
      ++count;
    } else if (is_number_start(c)) {
      clear_scalar(element, depth + 1);
      element.kind = ContentOperand::kNumber;
      element.number = read_number(content, at);
      ++count;
    } else if (read_operand(content, at, element, depth + 1, budget)) {
      ++count;
    } else {
      ++budget.left;
      if (at < size) ++at;  // a word or stray delimiter inside the array
    }
  }
  pos = at;
  if (budget.spares != nullptr) {
    // Dropped elements that keep little are kept for the arrays read next,
    // a bounded number of them.
    std::vector<ContentOperand>& spares = *budget.spares;
    while (out.elements.size() > count) {
      if (spares.size() < limits::kKeptOperandElements && keeps_little(out.elements.back()))
        spares.push_back(std::move(out.elements.back()));
      out.elements.pop_back();
    }
  }
  out.elements.erase(out.elements.begin() + static_cast<std::ptrdiff_t>(count), out.elements.end());
}

bool read_operand(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out, int depth,
                  ElementBudget& budget) {
  pos = skip_content_space(content, pos);
  const std::size_t size = content.size();
  if (pos < size && content[pos] == '[') {
    // An array reads over its old elements.
    read_array(content, pos, out, depth, budget);
    return true;
  }
  clear_scalar(out, depth);
  if (pos >= size) return false;
  const std::uint8_t b = content[pos];
  const std::string_view text = as_text(content);

  if (b == '(') {
    out.kind = ContentOperand::kString;
    read_literal(content, pos, out.bytes);
    return true;
  }
  if (is_number_start(b)) {
    out.kind = ContentOperand::kNumber;
    out.number = read_number(content, pos);
    return true;
  }
  if (b == '/') {
    const std::size_t start = pos + 1;
    std::size_t end = start;
    while (end < size && !IsContentSeparator(content[end])) ++end;
    pos = end;
    out.kind = ContentOperand::kName;
    const std::string_view written = text.substr(start, end - start);
    if (written.find('#') == std::string_view::npos) {
      out.name.assign(written);
    } else {
      out.name = decode_name_escapes(written);
      out.raw.assign(written);
    }
    return true;
  }
  if (b == '<' && pos + 1 < size && content[pos + 1] == '<') {
    out.kind = ContentOperand::kDictionary;
    const std::size_t end = dictionary_end(content, pos);
    if (end == std::string_view::npos) {
      pos = size;
      return false;
    }
    out.raw.assign(text.substr(pos, end - pos));
    pos = end;
    return true;
  }
  if (b == '<') {
    out.kind = ContentOperand::kString;
    decode_hex_string(text, pos, out.bytes);
    return true;
  }
  return false;
}

}  // namespace

bool take_inline_image_data_start(std::span<const std::uint8_t> content, std::size_t& pos) {
  const std::size_t size = content.size();
  const auto separates = IsContentSeparator;
  if (pos + 1 >= size || content[pos] != 'I' || content[pos + 1] != 'D') return false;
  if (pos > 0 && !separates(content[pos - 1])) return false;
  if (pos + 2 < size && !separates(content[pos + 2])) return false;
  pos += 2;
  if (pos < size) {
    const std::uint8_t c = content[pos];
    if (c == 0 || c == '\t' || c == '\f' || c == ' ' || c == '\n') {
      ++pos;
    } else if (c == '\r') {
      ++pos;
      if (pos < size && content[pos] == '\n') ++pos;
    }
  }
  return true;
}

std::size_t skip_content_comment(std::span<const std::uint8_t> content, std::size_t pos) {
  while (pos < content.size() && content[pos] != '\n' && content[pos] != '\r') ++pos;
  return pos;
}

std::size_t skip_content_array(std::span<const std::uint8_t> content, std::size_t pos) {
  return pos < content.size() && content[pos] == '[' ? skip_array_rest(content, pos + 1, 1) : pos;
}

bool content_ends_cleanly(std::span<const std::uint8_t> content) {
  const std::string_view text = as_text(content);
  const std::size_t size = content.size();
  const auto separates = IsContentSeparator;
  std::size_t arrays = 0;
  std::size_t dictionaries = 0;
  std::size_t pos = 0;
  while (true) {
    pos = skip_content_space(content, pos);
    if (pos >= size) return arrays == 0 && dictionaries == 0;
    const char c = text[pos];
    const bool pair = pos + 1 < size && text[pos + 1] == c;
    if (c == '(') {
      int depth = 0;
      for (; pos < size; ++pos) {
        if (text[pos] == '\\') {
          ++pos;
        } else if (text[pos] == '(') {
          ++depth;
        } else if (text[pos] == ')' && --depth == 0) {
          break;
        }
      }
      if (pos >= size) return false;  // an open string
      ++pos;
    } else if (c == '<' && pair) {
      ++dictionaries;
      pos += 2;
    } else if (c == '>' && pair) {
      if (dictionaries > 0) --dictionaries;
      pos += 2;
    } else if (c == '<') {
      pos = text.find('>', pos);
      if (pos == std::string_view::npos) return false;  // an open hexadecimal string
      ++pos;
    } else if (c == '[') {
      ++arrays;
      ++pos;
    } else if (c == ']') {
      if (arrays > 0) --arrays;
      ++pos;
    } else if (c == '/' || !IsContentDelimiter(static_cast<std::uint8_t>(c))) {
      const std::size_t start = pos++;
      while (pos < size && !separates(content[pos])) ++pos;
      if (text.substr(start, pos - start) == "BI") {
        bool ended = false;
        pos = inline_image_end(content, pos, &ended);
        if (!ended) return false;  // an open inline image
      }
    } else {
      ++pos;  // a stray ")", ">", "{" or "}"
    }
  }
}

double read_content_number(std::span<const std::uint8_t> content, std::size_t& pos) {
  return read_number(content, pos);
}

bool next_content_token(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out) {
  ElementBudget budget;
  return read_operand(content, pos, out, 0, budget);
}

bool next_content_token(std::span<const std::uint8_t> content, std::size_t& pos, ContentOperand& out,
                        std::size_t& weight, std::vector<ContentOperand>& spares) {
  ElementBudget budget;
  budget.spares = &spares;
  const bool read = read_operand(content, pos, out, 0, budget);
  weight = 1 + (limits::kMaxContentArrayElements - budget.left);
  return read;
}

}  // namespace TolExtract
