/*
 * Compiles a type 4 calculator program into a flat instruction list and runs it. Compiler reads
 * tokens from the raw bytes, compiles each nested { } block into a list of its own and, on if or
 * ifelse, splices the waiting blocks into the enclosing list behind a conditional jump and a plain
 * jump, whose targets it rebases to absolute indices. run pushes the inputs onto a Machine, a
 * stack of fixed depth, and hands each instruction to step, which pops typed Values, pushes
 * results and may move the program counter forward. Any failed step, or a boolean or non-finite
 * result, makes the whole evaluation empty.
 */
#include "interpreter/calculator_function.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/pdf_chars.h"
#include "document/safety_limits.h"

namespace TolExtract {

// The first three are made by the compiler: kPush carries an Instruction's value and the two jumps
// carry an absolute target; each of the others has one word in operators().
enum class CalculatorProgram::Op : std::uint8_t {
  kPush, kJumpIfFalse, kJump,
  kAbs, kAdd, kAtan, kCeiling, kCos, kCvi, kCvr, kDiv, kExp, kFloor, kIdiv, kLn, kLog, kMod, kMul, kNeg,
  kRound, kSin, kSqrt, kSub, kTruncate,
  kAnd, kBitshift, kEq, kFalse, kGe, kGt, kLe, kLt, kNe, kNot, kOr, kTrue, kXor,
  kCopy, kDup, kExch, kIndex, kPop, kRoll,
};

namespace {

using Op = CalculatorProgram::Op;
using Instruction = CalculatorProgram::Instruction;

// Built once on first use. The keys view string literals, so a lookup with a token view needs no
// copy; if and ifelse are not here because block handles them.
const std::unordered_map<std::string_view, Op>& operators() {
  static const std::unordered_map<std::string_view, Op> table = {
      {"abs", Op::kAbs},       {"add", Op::kAdd},     {"atan", Op::kAtan},         {"ceiling", Op::kCeiling},
      {"cos", Op::kCos},       {"cvi", Op::kCvi},     {"cvr", Op::kCvr},           {"div", Op::kDiv},
      {"exp", Op::kExp},       {"floor", Op::kFloor}, {"idiv", Op::kIdiv},         {"ln", Op::kLn},
      {"log", Op::kLog},       {"mod", Op::kMod},     {"mul", Op::kMul},           {"neg", Op::kNeg},
      {"round", Op::kRound},   {"sin", Op::kSin},     {"sqrt", Op::kSqrt},         {"sub", Op::kSub},
      {"truncate", Op::kTruncate}, {"and", Op::kAnd}, {"bitshift", Op::kBitshift}, {"eq", Op::kEq},
      {"false", Op::kFalse},   {"ge", Op::kGe},       {"gt", Op::kGt},             {"le", Op::kLe},
      {"lt", Op::kLt},         {"ne", Op::kNe},       {"not", Op::kNot},           {"or", Op::kOr},
      {"true", Op::kTrue},     {"xor", Op::kXor},     {"copy", Op::kCopy},         {"dup", Op::kDup},
      {"exch", Op::kExch},     {"index", Op::kIndex}, {"pop", Op::kPop},           {"roll", Op::kRoll},
  };
  return table;
}

// Reads the program text token by token into code, a block at a time.
class Compiler {
 public:
  // Tokens are views into text_, so the bytes must outlive the compiler and the tokens it returns.
  explicit Compiler(std::span<const std::uint8_t> text) : text_(text) {}

  bool program(std::vector<Instruction>& code) {
    // A program must open with a brace; white space and comments before it are skipped by next.
    if (next() != "{") return false;
    if (!block(code, 1)) return false;
    // Anything after the outer block is ignored, as other readers do.
    return true;
  }

 private:
  // The next token: "{", "}" or a word; empty at the end.
  std::string_view next() {
    // White space and % comments, which run to the end of their line, are skipped before each
    // token.
    while (pos_ < text_.size()) {
      const std::uint8_t c = text_[pos_];
      if (is_pdf_hex_white_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= text_.size()) return {};
    const auto* data = reinterpret_cast<const char*>(text_.data());
    // A brace is a token of its own even without space around it, so "{1 add}" splits into {, 1,
    // add and }.
    if (text_[pos_] == '{' || text_[pos_] == '}') return {data + pos_++, 1};
    const std::size_t start = pos_;
    // A word runs up to white space, a brace or the start of a comment.
    while (pos_ < text_.size() && !is_pdf_hex_white_space(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != '}' &&
           text_[pos_] != '%')
      ++pos_;
    return {data + start, pos_ - start};
  }

  bool emit(std::vector<Instruction>& code, Instruction in) {
    // Caps one instruction list; code spliced by if or ifelse is checked against the same cap
    // separately.
    if (code.size() >= limits::kMaxCalculatorOps) return false;
    code.push_back(in);
    return true;
  }

  // The items of a block up to its "}", with the block's own { } if and
  // { } { } ifelse compiled to jumps.
  bool block(std::vector<Instruction>& code, int depth) {
    // Depth 1 is the outer block, and each nested { } adds one.
    if (depth > limits::kMaxCalculatorNesting) return false;
    // Blocks read but not yet consumed by if or ifelse: their code.
    std::vector<std::vector<Instruction>> pending;
    while (true) {
      const std::string_view token = next();
      // Reaching the end of the text before the block's } fails.
      if (token.empty()) return false;
      // A block that was read but not consumed by if or ifelse makes the program fail.
      if (token == "}") return pending.empty();
      if (token == "{") {
        // At most two blocks may wait, as ifelse consumes two; a third fails.
        if (pending.size() == 2) return false;
        pending.emplace_back();
        // A nested block compiles into its own list, with jump targets counted from that list's
        // start.
        if (!block(pending.back(), depth + 1)) return false;
        continue;
      }
      if (token == "if" || token == "ifelse") {
        const std::size_t blocks = token == "if" ? 1 : 2;
        // if takes exactly one waiting block and ifelse exactly two; any other count fails.
        if (pending.size() != blocks) return false;
        const std::size_t base = code.size();
        const std::size_t first = pending[0].size();
        const std::size_t second = blocks == 2 ? pending[1].size() : 0;
        const std::size_t total = 1 + first + (blocks == 2 ? 1 + second : 0);
        if (base + total > limits::kMaxCalculatorOps) return false;
        // A jump past the first block when false; after it, a jump past the
        // second.
        const std::size_t else_at = base + 1 + first + (blocks == 2 ? 1 : 0);
        // For { 1 } { 2 } ifelse at base 0: first 1, second 1, total 4, else_at 3, giving 0
        // JumpIfFalse 3, 1 push 1, 2 Jump 4, 3 push 2, where 4 is the next free index. For if,
        // else_at is the end of the first block.
        code.push_back({Op::kJumpIfFalse, 0, false, static_cast<std::uint32_t>(else_at)});
        code.insert(code.end(), pending[0].begin(), pending[0].end());
        if (blocks == 2) {
          code.push_back({Op::kJump, 0, false, static_cast<std::uint32_t>(base + total)});
          code.insert(code.end(), pending[1].begin(), pending[1].end());
        }
        // Jumps inside the blocks were counted from each block's start.
        for (std::size_t i = base + 1; i < base + total; ++i) {
          // Each copied jump adds its block's new start: base + 1 for the first block, base + 2 +
          // first for the second.
          const bool in_first = i < base + 1 + first;
          const std::size_t offset = in_first ? base + 1 : base + 2 + first;
          if (i == base + 1 + first && blocks == 2) continue;  // the jump just written
          if (code[i].op == Op::kJump || code[i].op == Op::kJumpIfFalse)
            code[i].jump += static_cast<std::uint32_t>(offset);
        }
        pending.clear();
        continue;
      }
      // An operator or number may not follow a waiting block; only another block, if or ifelse
      // may.
      if (!pending.empty()) return false;
      if (const auto it = operators().find(token); it != operators().end()) {
        if (!emit(code, {it->second})) return false;
        continue;
      }
      // A number: an integer or a real.
      const std::string word(token);
      // The copy gives strtod a terminated string.
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      // The whole token must parse; words strtod reads as infinity or NaN fail too.
      if (end != word.c_str() + word.size() || !std::isfinite(value)) return false;
      // A push is integer only when written without '.' or an exponent and inside the 32-bit
      // range, so 3000000000 is pushed as a real.
      const bool integer = word.find_first_of(".eE") == std::string::npos;
      if (!emit(code, {Op::kPush, value, integer && std::fabs(value) < 2147483648.0})) return false;
    }
  }

  std::span<const std::uint8_t> text_;
  std::size_t pos_ = 0;
};

// A stack value: a real, an integer or a boolean.
struct Value {
  // A boolean is held as 1.0 or 0.0 in v.
  enum Type : std::uint8_t { kReal, kInt, kBool };
  double v = 0;
  Type type = kReal;
};

// Stack of fixed depth: push fails when it is full and pop when it is empty, so no evaluation
// grows past limits::kMaxCalculatorStack.
class Machine {
 public:
  bool push(Value v) {
    if (size_ >= limits::kMaxCalculatorStack) return false;
    stack_[size_++] = v;
    return true;
  }
  bool pop(Value& v) {
    if (size_ == 0) return false;
    v = stack_[--size_];
    return true;
  }
  // Pops a real or an integer; a boolean fails the step.
  bool number(double& v) {
    Value x;
    if (!pop(x) || x.type == Value::kBool) return false;
    v = x.v;
    return true;
  }
  std::size_t size() const { return size_; }
  Value& at(std::size_t i) { return stack_[i]; }
  void drop(std::size_t n) { size_ -= n; }

 private:
  Value stack_[limits::kMaxCalculatorStack];
  std::size_t size_ = 0;
};

Value real(double v) { return {v, Value::kReal}; }
Value integer(double v) { return {v, Value::kInt}; }
Value boolean(bool b) { return {b ? 1.0 : 0.0, Value::kBool}; }

// An integer result, or a real when it leaves the 32-bit range.
Value int_or_real(double v) { return std::fabs(v) < 2147483648.0 ? integer(v) : real(v); }

// Runs one instruction; false fails the whole evaluation. pc is in's index, and a jump sets it one
// short of its target because run's loop adds one after each step; a target equal to the code size
// ends the program.
bool step(Machine& m, const Instruction& in, std::size_t& pc) {
  Value a, b;
  double x, y;
  switch (in.op) {
    case Op::kPush: return m.push(in.integer ? integer(in.value) : real(in.value));
    case Op::kJumpIfFalse:
      if (!m.pop(a) || a.type != Value::kBool) return false;
      if (a.v == 0) pc = in.jump - 1;
      return true;
    case Op::kJump: pc = in.jump - 1; return true;
    case Op::kAbs:
      if (!m.pop(a) || a.type == Value::kBool) return false;
      return m.push(a.type == Value::kInt ? int_or_real(std::fabs(a.v)) : real(std::fabs(a.v)));
    case Op::kNeg:
      if (!m.pop(a) || a.type == Value::kBool) return false;
      return m.push(a.type == Value::kInt ? int_or_real(-a.v) : real(-a.v));
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul: {
      // b is the top value and a the one below, so 5 2 sub gives 3. Two integers give an integer
      // unless the result leaves the 32-bit range: 2147483647 1 add pushes the real 2147483648.
      if (!m.pop(b) || !m.pop(a) || a.type == Value::kBool || b.type == Value::kBool) return false;
      const double r = in.op == Op::kAdd ? a.v + b.v : in.op == Op::kSub ? a.v - b.v : a.v * b.v;
      return m.push(a.type == Value::kInt && b.type == Value::kInt ? int_or_real(r) : real(r));
    }
    case Op::kDiv:
      // Always a real, so 4 2 div gives 2.0; a zero divisor fails.
      if (!m.number(y) || !m.number(x) || y == 0) return false;
      return m.push(real(x / y));
    case Op::kIdiv:
    case Op::kMod:
      // Integers only. Both truncate toward zero, so -7 2 idiv gives -3 and -7 2 mod gives -1,
      // with the dividend's sign.
      if (!m.pop(b) || !m.pop(a) || a.type != Value::kInt || b.type != Value::kInt || b.v == 0) return false;
      return m.push(integer(in.op == Op::kIdiv ? std::trunc(a.v / b.v) : std::fmod(a.v, b.v)));
    case Op::kAtan: {
      if (!m.number(x) || !m.number(y)) return false;  // num den atan
      if (x == 0 && y == 0) return false;
      // Degrees in [0, 360): -1 0 atan takes atan2(-1, 0) = -90 and pushes 270.
      double angle = std::atan2(y, x) * 180.0 / M_PI;
      if (angle < 0) angle += 360.0;
      return m.push(real(angle));
    }
    case Op::kCeiling:
    case Op::kFloor:
    case Op::kRound:
    case Op::kTruncate: {
      if (!m.pop(a) || a.type == Value::kBool) return false;
      // An integer comes back unchanged; a real stays real, and round takes halves upward, so -2.5
      // round gives -2.0.
      if (a.type == Value::kInt) return m.push(a);
      const double r = in.op == Op::kCeiling ? std::ceil(a.v)
                       : in.op == Op::kFloor ? std::floor(a.v)
                       : in.op == Op::kRound ? std::floor(a.v + 0.5)
                                             : std::trunc(a.v);
      return m.push(real(r));
    }
    case Op::kCos:
    case Op::kSin:
      if (!m.number(x)) return false;
      // Angles are in degrees.
      x = x * M_PI / 180.0;
      return m.push(real(in.op == Op::kCos ? std::cos(x) : std::sin(x)));
    case Op::kCvi:
      if (!m.number(x)) return false;
      x = std::trunc(x);
      // Values outside the 32-bit range fail rather than wrap.
      if (!(std::fabs(x) < 2147483648.0)) return false;
      return m.push(integer(x));
    case Op::kCvr:
      if (!m.number(x)) return false;
      return m.push(real(x));
    case Op::kExp:
      // base exponent exp; a non-finite result, such as from -8 0.5 exp, fails.
      if (!m.number(y) || !m.number(x)) return false;
      x = std::pow(x, y);
      return std::isfinite(x) && m.push(real(x));
    case Op::kLn:
    case Op::kLog:
      if (!m.number(x) || !(x > 0)) return false;
      return m.push(real(in.op == Op::kLn ? std::log(x) : std::log10(x)));
    case Op::kSqrt:
      if (!m.number(x) || x < 0) return false;
      return m.push(real(std::sqrt(x)));
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor: {
      // Both operands must be booleans or both integers: booleans combine logically, integers
      // bitwise with the result cut to 32 bits.
      if (!m.pop(b) || !m.pop(a) || a.type != b.type || a.type == Value::kReal) return false;
      const auto l = static_cast<std::int64_t>(a.v), r = static_cast<std::int64_t>(b.v);
      const std::int64_t v = in.op == Op::kAnd ? (l & r) : in.op == Op::kOr ? (l | r) : (l ^ r);
      return m.push(a.type == Value::kBool ? boolean(v != 0) : integer(static_cast<double>(static_cast<std::int32_t>(v))));
    }
    case Op::kNot:
      if (!m.pop(a) || a.type == Value::kReal) return false;
      if (a.type == Value::kBool) return m.push(boolean(a.v == 0));
      // An integer is complemented in 32 bits, so 5 not gives -6.
      return m.push(integer(static_cast<double>(~static_cast<std::int32_t>(a.v))));
    case Op::kBitshift: {
      if (!m.pop(b) || !m.pop(a) || a.type != Value::kInt || b.type != Value::kInt) return false;
      // The value shifts as an unsigned 32-bit word: positive counts shift left, negative counts
      // right with zero fill, so -8 -1 bitshift gives 2147483644; counts of 32 or more either way
      // give 0.
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(a.v));
      const auto shift = static_cast<std::int64_t>(b.v);
      std::uint32_t r = 0;
      if (shift >= 0 && shift < 32) r = v << shift;
      if (shift < 0 && shift > -32) r = v >> -shift;
      return m.push(integer(static_cast<double>(static_cast<std::int32_t>(r))));
    }
    case Op::kEq:
    case Op::kNe: {
      // Booleans compare only with booleans; integers and reals compare by value, so 1 1.0 eq is
      // true.
      if (!m.pop(b) || !m.pop(a) || (a.type == Value::kBool) != (b.type == Value::kBool)) return false;
      return m.push(boolean((a.v == b.v) == (in.op == Op::kEq)));
    }
    case Op::kGe:
    case Op::kGt:
    case Op::kLe:
    case Op::kLt:
      if (!m.number(y) || !m.number(x)) return false;
      return m.push(boolean(in.op == Op::kGe ? x >= y : in.op == Op::kGt ? x > y : in.op == Op::kLe ? x <= y : x < y));
    case Op::kTrue: return m.push(boolean(true));
    case Op::kFalse: return m.push(boolean(false));
    case Op::kDup:
      if (m.size() == 0) return false;
      return m.push(m.at(m.size() - 1));
    case Op::kExch:
      if (m.size() < 2) return false;
      std::swap(m.at(m.size() - 1), m.at(m.size() - 2));
      return true;
    case Op::kPop: return m.pop(a);
    case Op::kCopy: {
      // n copy repeats the top n values in order; 0 copy is allowed, and n above the stack depth
      // fails.
      if (!m.pop(a) || a.type != Value::kInt || a.v < 0 || a.v > static_cast<double>(m.size())) return false;
      const auto n = static_cast<std::size_t>(a.v);
      const std::size_t from = m.size() - n;
      for (std::size_t i = 0; i < n; ++i)
        if (!m.push(m.at(from + i))) return false;
      return true;
    }
    case Op::kIndex: {
      // 0 index duplicates the top; the index must name a value still on the stack after the count
      // is popped.
      if (!m.pop(a) || a.type != Value::kInt || a.v < 0 || a.v >= static_cast<double>(m.size())) return false;
      return m.push(m.at(m.size() - 1 - static_cast<std::size_t>(a.v)));
    }
    case Op::kRoll: {
      if (!m.pop(b) || !m.pop(a) || a.type != Value::kInt || b.type != Value::kInt || a.v < 0 ||
          a.v > static_cast<double>(m.size()))
        return false;
      const auto n = static_cast<std::size_t>(a.v);
      if (n == 0) return true;
      // j is brought into [0, n): with a b c on top, 3 1 roll gives c a b, and 3 -1 roll (j 2)
      // gives b c a.
      auto j = static_cast<std::int64_t>(std::fmod(b.v, static_cast<double>(n)));
      if (j < 0) j += static_cast<std::int64_t>(n);
      Value* first = &m.at(m.size() - n);
      std::rotate(first, first + (n - static_cast<std::size_t>(j)), first + n);
      return true;
    }
  }
  return false;
}

}  // namespace

// An empty program "{ }" compiles to no instructions, and run then returns the top input values.
std::optional<CalculatorProgram> CalculatorProgram::compile(std::span<const std::uint8_t> text) {
  CalculatorProgram program;
  Compiler compiler(text);
  if (!compiler.program(program.code_)) return std::nullopt;
  return program;
}

std::vector<float> CalculatorProgram::run(std::span<const float> inputs, int outputs) const {
  Machine m;
  // Inputs go on as reals, the first deepest; more inputs than the stack holds fail.
  for (float v : inputs)
    if (!m.push(real(v))) return {};
  // Jumps only go forward, so no instruction runs twice: the program's
  // length is the evaluation's budget.
  for (std::size_t pc = 0; pc < code_.size(); ++pc)
    if (!step(m, code_[pc], pc)) return {};
  // outputs below 1, or fewer values left than asked for, give an empty result.
  if (outputs < 1 || m.size() < static_cast<std::size_t>(outputs)) return {};
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(outputs));
  // The top outputs values, deepest first: with 1 2 3 on the stack and outputs 2, the result is 2,
  // 3.
  const std::size_t first = m.size() - static_cast<std::size_t>(outputs);
  for (std::size_t i = 0; i < static_cast<std::size_t>(outputs); ++i) {
    const Value& v = m.at(first + i);
    if (v.type == Value::kBool || !std::isfinite(v.v)) return {};
    // Clamping keeps each value inside float's range, so the narrowing cannot overflow to
    // infinity.
    out.push_back(static_cast<float>(std::clamp(v.v, -3.4e38, 3.4e38)));
  }
  return out;
}

}  // namespace TolExtract
