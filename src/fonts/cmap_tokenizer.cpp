/*
 * Splits CMap text into tokens on demand: peek scans forward and buffers tokens in a deque, and
 * advance takes them off the front, remembering the last one as previous. Tokens are views into
 * the text given to the constructor, so that text must outlive the tokenizer and any token kept.
 * The scanner skips white space and % comments and yields brackets, "<<", ">>", whole hex strings,
 * literal strings when enabled, and runs of regular bytes. An unclosed hex string stops scanning
 * for good. The free functions then read a token as a decimal int or as hex bytes.
 */
#include "fonts/cmap_tokenizer.h"

#include <cstdint>

#include "document/scanners.h"
#include "fonts/fonts.h"

namespace TolExtract {
namespace {

// Longest literal token; a longer string is cut and scanning resumes inside it.
constexpr std::size_t kMaxLiteralToken = 4097;

// A byte that is not a hex digit gives -1, which makes decode_cmap_hex_bytes reject the whole
// token.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

CMapTokenizer::CMapTokenizer(std::string_view text, bool literal_strings)
    : text_(text), literal_strings_(literal_strings) {}

// ahead_[0] is the current token; when the text ends before i + 1 tokens are buffered, the tokens
// already scanned stay buffered for later calls.
std::string_view CMapTokenizer::peek(std::size_t i) {
  while (ahead_.size() <= i) {
    std::string_view token;
    if (!scan(token)) return {};
    ahead_.push_back(token);
  }
  return ahead_[i];
}

void CMapTokenizer::advance(std::size_t n) {
  for (; n > 0; --n) {
    std::string_view token = peek();
    // An empty peek means no tokens are left, so previous_ keeps the last real token.
    if (token.empty()) return;
    previous_ = token;
    ahead_.pop_front();
  }
}

bool CMapTokenizer::scan(std::string_view& token) {
  const std::size_t n = text_.size();
  while (!stopped_ && pos_ < n) {
    const std::size_t start = pos_;
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (is_white_space(c)) {
      ++pos_;
      continue;
    }
    if (c == '%') {
      while (pos_ < n && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      continue;
    }
    // Depth counting ends the token at the matching ")", and a backslash skips the byte after it,
    // so "(a\)b)" is one token; an unbalanced string runs to the end of the text or the length
    // cap.
    if (c == '(' && literal_strings_) {
      int depth = 0;
      while (pos_ < n && pos_ - start < kMaxLiteralToken) {
        const char b = text_[pos_++];
        if (b == '\\') {
          if (pos_ < n && pos_ - start < kMaxLiteralToken) ++pos_;
        } else if (b == '(') {
          ++depth;
        } else if (b == ')' && --depth == 0) {
          break;
        }
      }
      token = text_.substr(start, pos_ - start);
      return true;
    }
    if (c == '[' || c == ']' || (c == ')' && literal_strings_)) {
      token = text_.substr(pos_++, 1);
      return true;
    }
    if (c == '<' || c == '>') {
      // "<<" and ">>" are two-byte tokens; a single "<" starts a hex string.
      if (pos_ + 1 < n && text_[pos_ + 1] == static_cast<char>(c)) {
        pos_ += 2;
        token = text_.substr(start, 2);
        return true;
      }
      if (c == '>') {  // a lone ">" is not a token
        ++pos_;
        continue;
      }
      // A hex string runs to the first ">", white space included, so "<00 FF>" is one token.
      const std::size_t close = text_.find('>', pos_ + 1);
      if (close == std::string_view::npos) {
        stopped_ = true;  // an unclosed hex string ends the text
        return false;
      }
      pos_ = close + 1;
      token = text_.substr(start, pos_ - start);
      return true;
    }
    // A regular token stops before a delimiter without taking it, so the next scan starts on that
    // delimiter; its first byte is never a break byte, so the token is never empty.
    while (pos_ < n) {
      const unsigned char b = static_cast<unsigned char>(text_[pos_]);
      if (is_white_space(b) || b == '%' || b == '<' || b == '>' || b == '[' || b == ']') break;
      if (literal_strings_ && (b == '(' || b == ')')) break;
      ++pos_;
    }
    token = text_.substr(start, pos_ - start);
    return true;
  }
  return false;
}

bool is_cmap_hex_token(std::string_view token) {
  return token.size() >= 2 && token.front() == '<' && token.back() == '>';
}

bool parse_cmap_decimal_token(std::string_view token, int& value) {
  std::size_t end = 0;
  // The token must be used up whole, so "12abc" fails even though it starts with a number.
  const std::int64_t v = tv_strtol(token, &end, 10);
  if (end == 0 || end != token.size()) return false;
  // The scanner wraps around silently; more than ten significant digits can
  // never fit, whatever the wrapped value.
  std::size_t first = token.find_first_not_of("+-0");
  if (first != std::string_view::npos && token.size() - first > 10) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool decode_cmap_hex_bytes(std::string_view token, std::vector<std::uint8_t>& out) {
  out.clear();
  // "<<" and ">>" also pass the bracket test but are delimiters, not hex strings.
  if (token.size() < 2 || token.front() != '<' || token.back() != '>' || token == "<<" || token == ">>")
    return false;
  int pending = -1;
  for (unsigned char c : token.substr(1, token.size() - 2)) {
    if (is_white_space(c)) continue;
    const int d = hex_value(c);
    if (d < 0) return false;
    if (pending < 0) {
      pending = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(pending * 16 + d));
      pending = -1;
    }
  }
  // An odd count of digits pads the last one with zero: "<ABC>" gives 0xAB, 0xC0. "<>" gives no
  // bytes and so returns false.
  if (pending >= 0) out.push_back(static_cast<std::uint8_t>(pending * 16));
  return !out.empty();
}

}  // namespace TolExtract
