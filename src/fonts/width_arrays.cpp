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

// CIDs lo..hi (any order) cut to non-negative codes and to the range cap.
template <class Store>
void for_cid_range(std::int64_t first, std::int64_t last, Store&& store) {
  std::int64_t lo = std::max<std::int64_t>(first, 0);
  const std::int64_t hi = std::min(last, lo + limits::kMaxWidthRangeCodes - 1);
  for (std::int64_t cid = lo; cid <= hi; ++cid) store(static_cast<int>(cid));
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

int truncated_int_after_key(std::string_view text, std::string_view key, int default_value) {
  const double value = number_after_key(text, key, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value)) return default_value;
  return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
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

std::vector<WidthArrayToken> tokenize_width_array(std::string_view text) {
  std::vector<WidthArrayToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '[' || c == ']') {
      tokens.push_back({c == '[' ? WidthArrayToken::Kind::Open : WidthArrayToken::Kind::Close, text.substr(i, 1)});
      ++i;
    } else if (c == '+' || c == '-' || c == '.' || is_digit(c)) {
      const std::size_t start = i;
      if (c == '+' || c == '-') ++i;
      while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) ++i;
      tokens.push_back({WidthArrayToken::Kind::Number, text.substr(start, i - start)});
    } else {
      ++i;  // white space, names, the R of references
    }
  }
  return tokens;
}

void apply_cid_w_array(std::string_view text, TolWidthMap& widths) {
  using Kind = WidthArrayToken::Kind;
  const std::vector<WidthArrayToken> tokens = tokenize_width_array(text);
  const std::size_t n = tokens.size();
  std::size_t i = 0;
  while (i < n) {
    if (tokens[i].kind != Kind::Number) {
      ++i;
      continue;
    }
    const std::int64_t first = leading_integer(tokens[i].text);
    if (i + 1 >= n) return;
    if (tokens[i + 1].kind == Kind::Open) {
      std::int64_t cid = first;
      std::size_t j = i + 2;
      for (; j < n && tokens[j].kind != Kind::Close; ++j) {
        if (tokens[j].kind == Kind::Open) continue;
        float w = 0;
        if (is_cid(cid) && thousandths(tokens[j].text, w)) widths[static_cast<int>(cid)] = w;
        ++cid;
      }
      if (j >= n) return;
      i = j + 1;
      continue;
    }
    if (i + 2 >= n) return;
    const std::int64_t second = leading_integer(tokens[i + 1].text);
    float w = 0;
    if (thousandths(tokens[i + 2].text, w))
      for_cid_range(std::min(first, second), std::max(first, second), [&](int cid) { widths[cid] = w; });
    i += 3;
  }
}

void parse_cid_w2_array(std::string_view text, TolW2Map& out) {
  using Kind = WidthArrayToken::Kind;
  const std::vector<WidthArrayToken> tokens = tokenize_width_array(text);
  const std::size_t n = tokens.size();
  // Any token reads as a value; one without a finite number reads as 0.
  auto value = [&](std::size_t k) {
    float v = 0;
    return thousandths(tokens[k].text, v) ? v : 0.0f;
  };
  auto metrics = [&](std::size_t k) { return TolW2Metrics{value(k), value(k + 1), value(k + 2)}; };
  std::size_t i = 0;
  while (i < n) {
    if (tokens[i].kind != Kind::Number) {
      ++i;
      continue;
    }
    if (i + 1 < n && tokens[i + 1].kind == Kind::Open) {
      std::int64_t cid = leading_integer(tokens[i].text);
      std::size_t j = i + 2;
      for (; j + 2 < n && tokens[j].kind != Kind::Close; j += 3, ++cid)
        if (is_cid(cid)) out[static_cast<int>(cid)] = metrics(j);
      if (j < n && tokens[j].kind == Kind::Close) ++j;
      i = j;
      continue;
    }
    if (i + 4 < n) {
      const TolW2Metrics m = metrics(i + 2);
      for_cid_range(leading_integer(tokens[i].text), leading_integer(tokens[i + 1].text),
                    [&](int cid) { out[cid] = m; });
      i += 5;
      continue;
    }
    ++i;
  }
}

}  // namespace TolExtract
