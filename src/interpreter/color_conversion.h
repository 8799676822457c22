// Colours as packed 0xRRGGBB: the operands of sc, scn, SC and SCN in the
// current colour space, component vectors of a kind, and CMYK values. A
// display approximation: device spaces by fixed formulas, Lab and RGB ICC
// profiles through D50 XYZ to sRGB, spot colours through their tint transform
// or a fixed fallback, everything else by the number of operands.
#pragma once

#include <cstdint>
#include <span>

#include "interpreter/color_space_types.h"
#include "interpreter/content_tokenizer.h"

namespace TolExtract {

// A component in 0..1 as a byte: clamped to [0, 1] (a non-finite value counts
// as 0), times 255, rounded half away from zero.
std::uint32_t color_channel_byte(double value);
// CMYK to RGB; pure black (c, m, y at most 1e-6, k at least 0.999) gives the
// warm near-black 0x231F20.
std::uint32_t cmyk_to_rgb(float c, float m, float y, float k);
// The components of the kind as a colour; space gives the Lab white point and
// the ICC data. False, with out untouched, when the components do not fit.
bool color_components_to_rgb(int kind, std::span<const float> components, const TolColorSpaceDef& space,
                             std::uint32_t& out);
// Numbers given in space as a colour; false, with out untouched, only when
// there is no number. An Indexed space with a palette looks the first up.
bool color_values_to_rgb(const TolColorSpaceDef& space, std::span<const float> numbers, std::uint32_t& out);
// The numbers among the operands (names and other operands skipped) as a
// colour of space; out is untouched only when there is no number.
void color_operands_to_rgb(const TolColorSpaceDef& space, std::span<const ContentOperand> operands,
                           std::uint32_t& out);

}  // namespace TolExtract
