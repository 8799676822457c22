/*
 * Reads content tokens through the interpreter's tokenizer and writes operands back in one
 * normalised form. ReadContentToken tries an operand first and falls back to a bare operator word.
 * Every operand writer puts a space in front, so writing operands and then calling
 * WriteOperatorLine gives lines like " 1 0 0 1 5 5 cm\n". Numbers pass through ToFiniteFloat
 * before formatting, so NaN and infinities never reach the output.
 */
#include "redact/content_lexer.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "document/pdf_format.h"

namespace tolvane {

using TolExtract::ContentOperand;
using TolExtract::IsContentDelimiter;
using TolExtract::IsContentWhiteSpace;

namespace {

// Any other tokenizer kind maps to kNone, which ReadContentOperand reports as no operand.
int token_kind(const ContentOperand& operand) {
  switch (operand.kind) {
    case ContentOperand::kNumber: return ContentToken::kNumber;
    case ContentOperand::kName: return ContentToken::kName;
    case ContentOperand::kString: return ContentToken::kString;
    case ContentOperand::kArray: return ContentToken::kArray;
    case ContentOperand::kDictionary: return ContentToken::kDictionary;
    default: return ContentToken::kNone;
  }
}

}  // namespace

bool ReadContentOperand(std::span<const std::uint8_t> data, std::size_t& pos, ContentToken& token) {
  // Reset first, so a failed read leaves no stale operator or operand behind.
  token = ContentToken{};
  if (!TolExtract::next_content_token(data, pos, token.operand)) return false;
  token.kind = token_kind(token.operand);
  return token.kind != ContentToken::kNone;
}

std::size_t ReadContentToken(std::span<const std::uint8_t> data, std::size_t pos, ContentToken& token) {
  token = ContentToken{};
  pos = TolExtract::skip_content_space(data, pos);
  if (pos >= data.size()) return data.size();
  if (ReadContentOperand(data, pos, token)) return pos;
  // Cleared again because the failed operand read may have filled part of the token.
  token = ContentToken{};
  // An unterminated dictionary leaves the position at the end.
  if (pos >= data.size()) return data.size();
  // A lone delimiter such as ']' is skipped by one byte and yields kNone, so a caller always moves
  // forward.
  if (IsContentDelimiter(data[pos])) return pos + 1;
  const std::size_t start = pos;
  while (pos < data.size() && !IsContentWhiteSpace(data[pos]) && !IsContentDelimiter(data[pos])) ++pos;
  token.kind = ContentToken::kOperator;
  token.op.assign(reinterpret_cast<const char*>(data.data()) + start, pos - start);
  return pos;
}

float ToFiniteFloat(double v) {
  // NaN fails both comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(v)) return 0.0f;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

std::string FormatCompactNumber(float x) {
  const double v = ToFiniteFloat(x);
  // Nine decimals, as printf's "%.9f" writes them in the C locale; a finite
  // float has at most 39 digits before the point.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 9);
  std::string text = error == std::errc() ? std::string(buffer, end) : TolExtract::FormatPdfText("%.9f", v);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A tiny negative value prints "-0.000000000" and trims to "-0", which is written as "0".
  if (text.empty() || text == "-0") return "0";
  return text;
}

void WriteNumberOperand(std::string& out, double v) {
  out += ' ';
  out += FormatCompactNumber(ToFiniteFloat(v));
}

void WriteHexString(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + 2 * bytes.size() + 2);
  out += '<';
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // High nibble first, so the byte 0x41 writes "41".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  out += '>';
}

void WriteContentOperand(std::string& out, const ContentOperand& operand) {
  switch (operand.kind) {
    case ContentOperand::kNumber:
      WriteNumberOperand(out, operand.number);
      break;
    case ContentOperand::kString:
      WriteHexString(out, {reinterpret_cast<const char*>(operand.bytes.data()), operand.bytes.size()});
      break;
    case ContentOperand::kName:
      out += " /";
      // The raw spelling is used when there is one, else the decoded name.
      out += operand.raw.empty() ? operand.name : operand.raw;
      break;
    case ContentOperand::kArray:
      out += " [";
      // Elements are written recursively, each with its own leading space, giving " [ 1 /A]".
      for (const ContentOperand& element : operand.elements) WriteContentOperand(out, element);
      out += ']';
      break;
    case ContentOperand::kDictionary:
      out += ' ';
      out += operand.raw;
      break;
    default:
      break;
  }
}

void WriteOperatorLine(std::string& out, std::string_view op) {
  out += ' ';
  out += op;
  out += '\n';
}

void WriteBareOperator(std::string& out, std::string_view op) {
  out += op;
  out += '\n';
}

}  // namespace tolvane
