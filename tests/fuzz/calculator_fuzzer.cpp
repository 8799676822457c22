// libFuzzer entry: the bytes as the program of a PostScript calculator
// function, compiled and run on a few sets of inputs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "interpreter/calculator_function.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto program = TolExtract::CalculatorProgram::compile(std::span(data, size));
  if (!program) return 0;
  static const std::vector<std::vector<float>> kInputs = {
      {}, {0.5f}, {0.0f, 1.0f}, {1.0f, 0.25f, -0.0f}, {-3.0f, 7.5f, 1e30f, -3.4e38f}};
  for (const auto& inputs : kInputs) {
    for (int outputs : {1, 4}) program->run(inputs, outputs);
  }
  return 0;
}
