// PostScript calculator functions (type 4, ISO 32000-1, 7.10.5): a program
// of numbers, operators and if/ifelse blocks, compiled once into a flat list
// with forward jumps and run per evaluation on a stack of limited depth.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace TolExtract {

class CalculatorProgram {
 public:
  // The program text "{ ... }"; nullopt when it does not parse, uses an
  // unknown operator, nests blocks deeper than limits::kMaxCalculatorNesting
  // or holds more than limits::kMaxCalculatorOps items.
  static std::optional<CalculatorProgram> compile(std::span<const std::uint8_t> text);

  // Runs the program on the inputs; the top `outputs` values left on the
  // stack, in stack order. Empty when the program fails (stack under- or
  // overflow, a type error, division by zero) or leaves too few values.
  std::vector<float> run(std::span<const float> inputs, int outputs) const;

  enum class Op : std::uint8_t;
  struct Instruction {
    Op op;
    double value = 0;        // a number
    bool integer = false;    // written as an integer
    std::uint32_t jump = 0;  // target of a jump
  };

 private:
  std::vector<Instruction> code_;
};

}  // namespace TolExtract
