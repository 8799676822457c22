/*
 * Turns colour operands in a PDF colour space into a packed 0xRRGGBB value. color_values_to_rgb
 * first resolves the space: an Indexed palette lookup, a Pattern's base kind, an ICCBased space
 * without a three-component profile taken as gray, RGB or CMYK by its component count, and
 * Separation or DeviceN tints run through their function into the alternate.
 * color_components_to_rgb then converts by kind, with Lab and profiled ICC going through D50 XYZ
 * and sRGB encoding. Anything it rejects falls back to gray, RGB or CMYK chosen from the number
 * count.
 */
#include "interpreter/color_conversion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "interpreter/pdf_function.h"

namespace TolExtract {

using namespace color_kind;

namespace {

// Each channel is a byte 0..255, so red lands in bits 16..23.
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }

// Multiplying the byte by 0x010101 repeats it in all three channels: 0.5 gives 128 and so
// 0x808080.
std::uint32_t gray_color(float v) { return color_channel_byte(v) * 0x010101u; }

std::uint32_t rgb_color(float r, float g, float b) {
  return pack(color_channel_byte(r), color_channel_byte(g), color_channel_byte(b));
}

// NaN and infinities become 0 instead of passing through std::clamp.
float clamp_unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// sRGB transfer of a linear value.
double srgb_encode(double v) {
  // Negative and NaN linear values encode as 0; values above 1 take the power curve and are
  // clamped later by color_channel_byte.
  if (!(v > 0)) return 0.0;
  if (v < 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// D50 XYZ through the D50-adapted sRGB matrix.
std::uint32_t xyz_to_rgb(float x, float y, float z) {
  const float r = 3.133856f * x - 1.6168667f * y - 0.4906146f * z;
  const float g = -0.9787684f * x + 1.9161415f * y + 0.033454f * z;
  const float b = 0.0719453f * x - 0.2289914f * y + 1.4052427f * z;
  return pack(color_channel_byte(srgb_encode(r)), color_channel_byte(srgb_encode(g)),
              color_channel_byte(srgb_encode(b)));
}

std::uint32_t lab_to_rgb(float l, float a, float b, const TolColorSpaceDef& space) {
  const auto& wp = space.white_point;
  // A white point with any non-positive component falls back to D50: 0.9642, 1, 0.8249.
  const bool custom_white = wp[0] > 0 && wp[1] > 0 && wp[2] > 0;
  const float xw = custom_white ? wp[0] : 0.9642f;
  const float yw = custom_white ? wp[1] : 1.0f;
  const float zw = custom_white ? wp[2] : 0.8249f;
  l = std::min(l, 100.0f);
  if (!(l > 0)) l = 0;
  a = std::clamp(a, -128.0f, 127.0f);
  b = std::clamp(b, -128.0f, 127.0f);
  // L 100 with a and b 0 gives fy 1, so every ratio is 1 and XYZ is the white point, which the
  // matrix turns into 0xFFFFFF for the D50 default.
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  auto ratio = [](float f) {
    const float cube = f * f * f;
    // Inverse of the CIE f: cubes above 216/24389 are used as they are, smaller values take the
    // linear segment.
    return cube > 0.008856452f ? cube : (116.0f * f - 16.0f) / 903.2963f;
  };
  return xyz_to_rgb(ratio(fx) * xw, ratio(fy) * yw, ratio(fz) * zw);
}

float apply_tone_curve(const ToneCurve& curve, float v) {
  // Type 2 interpolates a sampled table linearly over v in [0, 1]: table 0, 0.5, 1 at v 0.75 gives
  // pos 1.5 and the value 0.75; a single entry is a constant.
  if (curve.type == 2 && !curve.table.empty()) {
    const std::size_t t = curve.table.size();
    if (t == 1) return clamp_unit(curve.table[0]);
    const float pos = static_cast<float>(t - 1) * v;
    const auto i0 = std::min(t - 1, static_cast<std::size_t>(std::floor(pos)));
    const std::size_t i1 = std::min(t - 1, i0 + 1);
    return clamp_unit(curve.table[i0] + (curve.table[i1] - curve.table[i0]) * (pos - static_cast<float>(i0)));
  }
  if (curve.type == 1) {
    // Type 1 is a power curve, with a non-positive gamma taken as 1; any other type leaves v as it
    // is.
    const double gamma = curve.gamma > 0 ? curve.gamma : 1.0;
    return clamp_unit(static_cast<float>(std::pow(static_cast<double>(v), gamma)));
  }
  return v;
}

std::uint32_t icc_to_rgb(std::span<const float> rgb, const TolColorSpaceDef& space) {
  float c[3];
  // Reads the first three components, which callers ensure exist, each clamped to [0, 1] before
  // its channel's curve.
  for (int i = 0; i < 3; ++i) c[i] = apply_tone_curve(space.tone_curves[i], clamp_unit(rgb[i]));
  // icc_matrix is read row by row, each row giving one of X, Y and Z from the curved channels.
  const auto& m = space.icc_matrix;
  return xyz_to_rgb(m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
                    m[6] * c[0] + m[7] * c[1] + m[8] * c[2]);
}

// A colour from the numbers alone: gray, RGB or CMYK by their count.
std::uint32_t color_by_count(std::span<const float> n) {
  // Callers pass at least one number; two numbers are read as a gray from the first.
  if (n.size() >= 4) return cmyk_to_rgb(n[0], n[1], n[2], n[3]);
  if (n.size() == 3) return rgb_color(n[0], n[1], n[2]);
  return gray_color(n[0]);
}

// Kind of the outputs of a tint transform when the space names no alternate.
int kind_for_output_count(std::size_t outputs) {
  // Two outputs, or none, give kNone, which color_components_to_rgb rejects.
  if (outputs == 1) return kGray;
  if (outputs == 3) return kRgb;
  if (outputs > 3) return kCmyk;
  return kNone;
}

}  // namespace

std::uint32_t color_channel_byte(double value) {
  // 0.5 gives floor(128.0) = 128; NaN and infinities give 0.
  if (!std::isfinite(value)) return 0;
  value = std::clamp(value, 0.0, 1.0);
  return static_cast<std::uint32_t>(std::floor(value * 255.0 + 0.5));
}

std::uint32_t cmyk_to_rgb(float c, float m, float y, float k) {
  c = clamp_unit(c);
  m = clamp_unit(m);
  y = clamp_unit(y);
  k = clamp_unit(k);
  // Pure black (no C, M or Y and K near 1) maps to the fixed value 0x231F20; other colours
  // subtract each ink plus black from 1, so C 0.2 with K 0.3 gives red 0.5.
  if (c <= 1e-6f && m <= 1e-6f && y <= 1e-6f && k >= 0.999f) return 0x231F20;
  return rgb_color(1.0f - std::min(1.0f, c + k), 1.0f - std::min(1.0f, m + k), 1.0f - std::min(1.0f, y + k));
}

bool color_components_to_rgb(int kind, std::span<const float> components, const TolColorSpaceDef& space,
                             std::uint32_t& out) {
  const std::size_t n = components.size();
  // Within each device kind, too few components fall back to fewer channels; Lab needs three.
  if (n == 0) return false;
  const float* v = components.data();
  switch (kind) {
    case kGray:
      out = gray_color(v[0]);
      return true;
    case kRgb:
      out = n >= 3 ? rgb_color(v[0], v[1], v[2]) : gray_color(v[0]);
      return true;
    case kCmyk:
      out = n >= 4 ? cmyk_to_rgb(v[0], v[1], v[2], v[3]) : n == 3 ? rgb_color(v[0], v[1], v[2]) : gray_color(v[0]);
      return true;
    case kLab:
      if (n < 3) return false;
      out = lab_to_rgb(v[0], v[1], v[2], space);
      return true;
    case kIccBased:
      // A profile needs three components; without one, the declared component count picks CMYK,
      // RGB or gray.
      if (space.has_icc_profile) {
        if (n < 3) return false;
        out = icc_to_rgb(components, space);
        return true;
      }
      if (space.components == 4 && n >= 4) {
        out = cmyk_to_rgb(v[0], v[1], v[2], v[3]);
        return true;
      }
      if (space.components == 3 && n >= 3) {
        out = rgb_color(v[0], v[1], v[2]);
        return true;
      }
      if (space.components == 1) {
        out = gray_color(v[0]);
        return true;
      }
      return false;
    // Indexed, Separation, DeviceN, Pattern and unknown kinds fail here; color_values_to_rgb
    // resolves them before.
    default:
      return false;
  }
}

bool color_values_to_rgb(const TolColorSpaceDef& space, std::span<const float> numbers, std::uint32_t& out) {
  if (numbers.empty()) return false;
  int kind = space.kind;
  if (kind == kIndexed && space.palette && !space.palette->empty()) {
    // The index rounded and limited to the palette (ISO 32000-1, 8.6.6.3).
    const float index = std::isfinite(numbers[0]) ? std::round(numbers[0]) : 0.0f;
    const auto last = static_cast<float>(space.palette->size() - 1);
    out = (*space.palette)[static_cast<std::size_t>(std::clamp(index, 0.0f, last))];
    return true;
  }
  if (kind == kPattern && space.base_kind != 0) kind = space.base_kind;
  // A profile is used only with exactly three components; other ICC spaces convert as device
  // colour by their count.
  if (kind == kIccBased && !(space.has_icc_profile && space.components == 3)) {
    switch (space.components) {
      case 1: kind = kGray; break;
      case 3: kind = kRgb; break;
      case 4: kind = kCmyk; break;
      default: break;
    }
  }

  if (kind == kSeparation || kind == kDeviceN) {
    if (space.function.valid) {
      const std::vector<float> outputs = evaluate_pdf_function(space.function, numbers);
      if (!outputs.empty()) {
        // Outputs convert in the alternate kind when one is given, otherwise in the kind their
        // count suggests, in a space built by init_color_space_def for that kind.
        const int target = space.base_kind != 0 ? space.base_kind : kind_for_output_count(outputs.size());
        const int count = space.base_components >= 1 ? space.base_components : static_cast<int>(outputs.size());
        if (color_components_to_rgb(target, outputs, init_color_space_def(target, count), out)) return true;
      }
    }
    // Without a usable transform a single tint goes on the alternate's black:
    // tint 1 is full colorant.
    if (numbers.size() == 1) {
      const float t = numbers[0];
      // A gray alternate inverts the tint, so tint 0.25 becomes gray 0.75.
      if (space.base_kind == kGray) {
        const float gray[1] = {1.0f - t};
        if (color_components_to_rgb(kGray, gray, space, out)) return true;
      } else if (space.base_kind == kCmyk) {
        const float cmyk[4] = {0, 0, 0, t};
        if (color_components_to_rgb(kCmyk, cmyk, space, out)) return true;
      }
    }
  }

  // Separation, DeviceN and an Indexed space with an empty palette convert the numbers directly in
  // their base kind.
  const bool has_base = kind == kSeparation || kind == kDeviceN || kind == kIndexed;
  const int conversion = has_base && space.base_kind != 0 ? space.base_kind : kind;
  if (color_components_to_rgb(conversion, numbers, space, out)) return true;
  // Last resort: it always succeeds, choosing gray, RGB or CMYK from the number count.
  out = color_by_count(numbers);
  return true;
}

void color_operands_to_rgb(const TolColorSpaceDef& space, std::span<const ContentOperand> operands,
                           std::uint32_t& out) {
  std::vector<float> numbers;
  // Non-number operands are skipped; with none, out stays as it was, since color_values_to_rgb
  // fails on empty input.
  for (const ContentOperand& operand : operands)
    if (operand.kind == ContentOperand::kNumber) numbers.push_back(number_to_float(operand.number));
  color_values_to_rgb(space, numbers, out);
}

}  // namespace TolExtract
