// libFuzzer entry: a PDF function dictionary and, after the keyword "stream"
// and a newline, the bytes of its stream (a sampled function's table or a
// calculator's program); read as the tint transform of a Separation space
// into RGB and as one of as many outputs as it names, and evaluated at a few
// points, as one input and as several.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "interpreter/color_conversion.h"
#include "interpreter/color_space_types.h"
#include "interpreter/pdf_function.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kStream = "stream\n";
  const std::size_t split = text.find(kStream);
  const std::string_view dict = text.substr(0, split);
  std::span<const std::uint8_t> bytes;
  if (split != std::string_view::npos) bytes = std::span(data, size).subspan(split + kStream.size());

  static constexpr float kPoints[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 3.4e38f};
  static constexpr float kInputs[] = {0.2f, 0.7f, 1.0f, 0.0f};
  for (const auto [inputs, outputs] : {std::pair{1, 3}, std::pair{0, 0}}) {
    TolExtract::TolColorSpaceDef space;
    space.kind = TolExtract::color_kind::kSeparation;
    space.base_kind = TolExtract::color_kind::kRgb;
    space.base_components = 3;
    space.components = 1;
    if (!TolExtract::parse_pdf_function(dict, bytes, inputs, outputs, space)) continue;
    for (float x : kPoints) {
      TolExtract::evaluate_pdf_function(space.function, x);
      std::uint32_t rgb = 0;
      TolExtract::color_values_to_rgb(space, std::span(&x, 1), rgb);
    }
    TolExtract::evaluate_pdf_function(space.function, kInputs);
  }
  return 0;
}
