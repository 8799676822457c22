// Numbers after dictionary keys and the /W and /W2 arrays of CID fonts. Every
// number from the file is range-checked before it becomes an int or a float,
// and a range of CIDs is cut to a bounded count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/font_metrics.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign and digits, saturated to the int range; 0 without digits.
std::int64_t leading_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) value = std::min(kCap, value * 10 + (text[i] - '0'));
  value = negative ? -value : value;
  return std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// The token's number / 1000; false when it is not finite.
bool thousandths(std::string_view token, float& out) {
  const double value = parse_pdf_number(token) / 1000.0;
  if (!std::isfinite(value)) return false;
  out = finite_to_float(value);
  return true;
}

bool is_cid(std::int64_t cid) { return cid >= 0 && cid <= std::numeric_limits<int>::max(); }

}  // namespace

double number_after_key(std::string_view text, std::string_view key, double default_value) {
  const std::size_t at = find_key(text, key);
  if (at == npos) return default_value;
  const std::size_t pos = skip_white_space(text, at + key.size());
  if (pos >= text.size()) return default_value;
  std::size_t end = 0;
  const double value = parse_pdf_number(text.substr(pos), &end);
  return end == 0 ? default_value : value;
}

int char_code_after_key(std::string_view text, std::string_view key) {
  const std::size_t at = find_key(text, key);
  if (at == npos) return -1;
  const std::size_t pos = skip_white_space(text, at + key.size());
  if (pos >= text.size()) return -1;
  return static_cast<int>(leading_integer(text.substr(pos)));
}

float scale_type3_width(float width, float x_scale) { return width * x_scale; }

float finite_to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

namespace {

// One token of a /W or /W2 array: "[", "]", or a number (an optional sign and
// the longest run of digits and "." after it; a lone sign is a token too).
// Every other byte is skipped on its own.
struct WidthArrayToken {
  enum class Kind { Open, Close, Number } kind;
  std::string_view text;
};

// Tokens of one /W or /W2 array, cut on demand with a lookahead of a few
// tokens. The array's budget is spent here: the tokens end once
// limits::kMaxWidthArrayElements have been read, or once the entries have
// stored limits::kMaxWidthArrayCodes codes.
class WidthTokens {
 public:
  explicit WidthTokens(std::string_view text) : text_(text) {}

  // The token k places ahead (k < kLookahead), or null past the end.
  const WidthArrayToken* peek(std::size_t k = 0) {
    while (buffered_ <= k && cut_next()) {
    }
    return k < buffered_ ? &buffer_[(first_ + k) % kLookahead] : nullptr;
  }
  void advance(std::size_t n = 1) {
    for (; n > 0 && peek(0) != nullptr; --n) {
      first_ = (first_ + 1) % kLookahead;
      --buffered_;
    }
  }
  // Codes an entry may still store; storing spends them.
  std::int64_t codes_left() const { return codes_left_; }
  void spend_codes(std::int64_t n) {
    codes_left_ -= n;
    if (codes_left_ <= 0) exhausted_ = true;
  }

  static constexpr std::size_t kLookahead = 5;

 private:
  bool cut_next() {
    if (exhausted_ || read_ >= limits::kMaxWidthArrayElements) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      WidthArrayToken token{WidthArrayToken::Kind::Number, {}};
      if (c == '[' || c == ']') {
        token = {c == '[' ? WidthArrayToken::Kind::Open : WidthArrayToken::Kind::Close, text_.substr(pos_, 1)};
        ++pos_;
      } else if (c == '+' || c == '-' || c == '.' || is_digit(c)) {
        const std::size_t start = pos_;
        if (c == '+' || c == '-') ++pos_;
        while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '.')) ++pos_;
        token.text = text_.substr(start, pos_ - start);
      } else {
        ++pos_;  // white space, names, the R of references
        continue;
      }
      buffer_[(first_ + buffered_) % kLookahead] = token;
      ++buffered_;
      ++read_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  WidthArrayToken buffer_[kLookahead] = {};
  std::size_t first_ = 0;
  std::size_t buffered_ = 0;
  std::size_t read_ = 0;
  std::int64_t codes_left_ = limits::kMaxWidthArrayCodes;
  bool exhausted_ = false;
};

bool is_kind(const WidthArrayToken* token, WidthArrayToken::Kind kind) {
  return token != nullptr && token->kind == kind;
}

// CIDs first..last (none when last < first), cut to non-negative codes, to
// one range's cap and to what the array may still store.
template <class Store>
void store_cid_range(WidthTokens& tokens, std::int64_t first, std::int64_t last, Store&& store) {
  const std::int64_t lo = std::max<std::int64_t>(first, 0);
  const std::int64_t count = std::min({last - lo + 1, limits::kMaxWidthRangeCodes, tokens.codes_left()});
  for (std::int64_t k = 0; k < count; ++k) store(static_cast<int>(lo + k));
  if (count > 0) tokens.spend_codes(count);
}

// One CID of a list; a CID past the int range is left out but still spends.
template <class Store>
void store_cid(WidthTokens& tokens, std::int64_t cid, Store&& store) {
  if (tokens.codes_left() <= 0) return;
  if (is_cid(cid)) store(static_cast<int>(cid));
  tokens.spend_codes(1);
}

}  // namespace

void apply_cid_w_array(std::string_view text, TolWidthMap& widths) {
  using Kind = WidthArrayToken::Kind;
  WidthTokens tokens(text);
  while (const WidthArrayToken* head = tokens.peek()) {
    if (head->kind != Kind::Number) {
      tokens.advance();
      continue;
    }
    const std::int64_t first = leading_integer(head->text);
    const WidthArrayToken* next = tokens.peek(1);
    if (next == nullptr) return;
    if (next->kind == Kind::Open) {
      tokens.advance(2);
      std::int64_t cid = first;
      for (const WidthArrayToken* t = tokens.peek(); t != nullptr && t->kind != Kind::Close; t = tokens.peek()) {
        if (t->kind == Kind::Number) {
          float w = 0;
          if (thousandths(t->text, w)) store_cid(tokens, cid, [&](int c) { widths[c] = w; });
          ++cid;
        }
        tokens.advance();
      }
      if (tokens.peek() == nullptr) return;
      tokens.advance();  // the list's "]"
      continue;
    }
    const WidthArrayToken* value = tokens.peek(2);
    if (value == nullptr) return;
    const std::int64_t second = leading_integer(next->text);
    float w = 0;
    if (thousandths(value->text, w))
      store_cid_range(tokens, std::min(first, second), std::max(first, second), [&](int cid) { widths[cid] = w; });
    tokens.advance(3);
  }
}

void parse_cid_w2_array(std::string_view text, TolW2Map& out) {
  using Kind = WidthArrayToken::Kind;
  WidthTokens tokens(text);
  // Any token reads as a value; one without a finite number reads as 0.
  auto value = [&](std::size_t k) {
    float v = 0;
    return thousandths(tokens.peek(k)->text, v) ? v : 0.0f;
  };
  auto metrics = [&](std::size_t k) { return TolW2Metrics{value(k), value(k + 1), value(k + 2)}; };
  while (const WidthArrayToken* head = tokens.peek()) {
    if (head->kind != Kind::Number) {
      tokens.advance();
      continue;
    }
    if (is_kind(tokens.peek(1), Kind::Open)) {
      std::int64_t cid = leading_integer(head->text);
      tokens.advance(2);
      for (; tokens.peek(2) != nullptr && tokens.peek()->kind != Kind::Close; tokens.advance(3), ++cid) {
        const TolW2Metrics m = metrics(0);
        store_cid(tokens, cid, [&](int c) { out[c] = m; });
      }
      if (is_kind(tokens.peek(), Kind::Close)) tokens.advance();
      continue;
    }
    if (tokens.peek(4) != nullptr) {
      const TolW2Metrics m = metrics(2);
      store_cid_range(tokens, leading_integer(head->text), leading_integer(tokens.peek(1)->text),
                      [&](int cid) { out[cid] = m; });
      tokens.advance(5);
      continue;
    }
    tokens.advance();
  }
}

}  // namespace TolExtract
