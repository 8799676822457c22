// RGB matrix/TRC ICC profiles: the colorant matrix and the three tone curves
// ("curv" tags and "para" tags of function type 0). Every offset and size is
// checked against the profile in 64-bit arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "interpreter/color_space_types.h"

namespace TolExtract {

// Sets kind 5, 3 components, has_icc_profile, icc_matrix and tone_curves of
// space when bytes hold a usable RGB matrix/TRC profile; otherwise space is
// left as it was.
void parse_icc_rgb_profile(std::span<const std::uint8_t> bytes, TolColorSpaceDef& space);
// The tone curve of the tag at offset with the declared size; false for a
// tag that does not fit the profile or that is neither "curv" nor a "para"
// of function type 0. curve is reset to identity first.
bool parse_icc_curve(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size,
                     ToneCurve& curve);
// X, Y, Z of an "XYZ " tag.
std::optional<std::array<float, 3>> read_icc_xyz_tag(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                                     std::uint64_t size);

}  // namespace TolExtract
