// libFuzzer entry: the bytes as the ICC profile of an ICCBased space; when
// it is read as an RGB matrix/TRC profile, a few colours go through it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "interpreter/color_conversion.h"
#include "interpreter/color_space_types.h"
#include "interpreter/icc_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TolExtract::TolColorSpaceDef space;
  space.kind = TolExtract::color_kind::kIccBased;
  space.components = 3;
  TolExtract::parse_icc_rgb_profile(std::span(data, size), space);
  if (!space.has_icc_profile) return 0;
  static constexpr float kColours[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {1e-6f, 0.999f, 2}};
  for (const auto& colour : kColours) {
    std::uint32_t rgb = 0;
    TolExtract::color_values_to_rgb(space, colour, rgb);
  }
  return 0;
}
