// Content streams as the redaction rewriter reads and writes them: tokens
// read with the content interpreter's operand reader (so both see the same
// operands and operator words), and one normalised way of writing them back:
// numbers in a compact fixed-point form, strings as upper-case hex strings,
// dictionaries verbatim, one operator per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "interpreter/content_tokenizer.h"

namespace tolvane {

struct ContentToken {
  enum Kind : int { kNone = 0, kOperator = 1, kNumber = 2, kString = 3, kName = 4, kArray = 5, kDictionary = 6 };

  int kind = kNone;
  std::string op;                       // kOperator: the operator word
  TolExtract::ContentOperand operand;   // kNumber .. kDictionary
};

// Reads the token at pos (after white space and comments) into token and
// returns the position after it. A stray delimiter is consumed and yields
// kNone, as does the end of the data.
std::size_t ReadContentToken(std::span<const std::uint8_t> data, std::size_t pos, ContentToken& token);

// An operand at pos: true when one was read into token, pos moved past it.
bool ReadContentOperand(std::span<const std::uint8_t> data, std::size_t& pos, ContentToken& token);

// The number's text: the single-precision value printed with nine decimals,
// trailing zeros and a trailing point removed, "0" for anything that prints
// as zero. NaN is written 0 and infinities as the largest finite float, so
// the output is always a valid PDF number.
std::string FormatCompactNumber(float x);
// The value as the float nearest to it, NaN as 0 and values beyond the float
// range as the largest finite float of their sign.
float ToFiniteFloat(double v);

// Writers: each appends to out.
void WriteNumberOperand(std::string& out, double v);          // " " + compact number
void WriteHexString(std::string& out, std::string_view bytes);  // "<4142>"
void WriteContentOperand(std::string& out, const TolExtract::ContentOperand& operand);
void WriteOperatorLine(std::string& out, std::string_view op);  // " op\n"
void WriteBareOperator(std::string& out, std::string_view op);  // "op\n"

}  // namespace tolvane
