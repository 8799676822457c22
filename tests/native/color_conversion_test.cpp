// Colour conversion to 0xRRGGBB: the channel rule, CMYK, component vectors of
// every kind, and colour operands in every kind of space.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "icc_fixtures.h"
#include "interpreter/interpreter.h"

namespace {

using namespace TolExtract;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The byte is the value times 255, rounded and clamped to 0..255: 0.5 gives 127.5, rounded to 128,
// and 0.002 gives 0.51, rounded to 1. Every non-finite value maps to 0, +infinity included.
TEST(ColorConversion, ChannelRule) {
  const std::pair<double, std::uint32_t> cases[] = {
      {0.0, 0},   {1.0, 255}, {0.5, 128}, {0.002, 1}, {-0.5, 0}, {1.5, 255},
      {kNaN, 0},  {kInf, 0},  {-kInf, 0},
  };
  for (const auto& [value, byte] : cases) EXPECT_EQ(color_channel_byte(value), byte) << value;
}

// Inks add rather than multiply: cyan 0.6 with black 0.6 gives red 1-min(1, 1.2) = 0, and green
// and blue 1-0.6 = 0.4, which is 0x66. Black of 0.999 with no other ink is still the rich black
// 0x231F20, while 0.998 gives 0x010101. A cyan of 1e-6 still counts as none, while 1e-5 leaves the
// rich-black case and gives 0x000000. Inks are clamped (2 as 1, -1 as 0), and a NaN or infinite
// ink counts as 0.
TEST(ColorConversion, Cmyk) {
  struct Case {
    float c, m, y, k;
    std::uint32_t rgb;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 0x231F20},      {0, 0, 0, 0.999f, 0x231F20}, {0, 0, 0, 0.998f, 0x010101},
      {1, 0, 0, 0, 0x00FFFF},      {0.6f, 0, 0, 0.6f, 0x006666}, {0, 0, 0, 0, 0xFFFFFF},
      {1e-6f, 0, 0, 1, 0x231F20},  {1e-5f, 0, 0, 1, 0x000000},  {2, -1, 0, 0, 0x00FFFF},
      {NAN, 0, 0, 1, 0x231F20},    {0, INFINITY, 0, 0, 0xFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cmyk_to_rgb(c.c, c.m, c.y, c.k), c.rgb) << c.c << " " << c.m << " " << c.y << " " << c.k;
}

// Builds a three-component ICC-based space and fills it from a test RGB profile made with the
// given curve tag; parse_icc_rgb_profile's result is not checked.
TolColorSpaceDef profile_space(const std::string& curve) {
  TolColorSpaceDef space = init_color_space_def(color_kind::kIccBased, 3);
  parse_icc_rgb_profile(tolvane_test::bytes_of(tolvane_test::rgb_profile(curve)), space);
  return space;
}

TEST(ColorConversion, Components) {
  // The case names below show what each kind number stands for; the spaces matter only for Lab and
  // ICC kinds.
  const TolColorSpaceDef plain = init_color_space_def(0, 0);
  // Lab white (L 100) lands on this white point and not on pure white, so it gives 0xEBFFFF.
  TolColorSpaceDef white_point = init_color_space_def(4, 3);
  white_point.white_point = {0.9505f, 1.0f, 1.089f};
  // A one-entry curve, an empty curve and a two-entry table from 0 to 0xFFFF. The last two must
  // agree, turning linear 0.5 into sRGB 0.735, which is 0xBC.
  const TolColorSpaceDef gamma = profile_space(tolvane_test::curv_tag({0x0233}));
  const TolColorSpaceDef linear = profile_space(tolvane_test::curv_tag({}));
  const TolColorSpaceDef table = profile_space(tolvane_test::curv_tag({0, 0xFFFF}));
  // ICC spaces with no parsed profile fall back on their component count: 4 as CMYK, 3 as RGB, 1
  // as gray, and 2 fails.
  const TolColorSpaceDef icc4 = init_color_space_def(5, 4);
  const TolColorSpaceDef icc3 = init_color_space_def(5, 3);
  const TolColorSpaceDef icc1 = init_color_space_def(5, 1);
  const TolColorSpaceDef icc2 = init_color_space_def(5, 2);
  // No case expects this as a colour, so it marks the cases where conversion must fail.
  constexpr std::uint32_t kFails = 0xDEADBEEF;

  struct Case {
    const char* what;
    int kind;
    std::vector<float> components;
    // A reference to one of the spaces above, which outlive the cases array.
    const TolColorSpaceDef& space;
    std::uint32_t rgb;  // kFails: no conversion
  };
  // Extra components are ignored and some short vectors fall back. One component reads as gray in
  // RGB and CMYK, two in RGB as gray from the first, and three in CMYK as RGB. Lab a is clamped,
  // so 200 gives the same colour as 127.
  const Case cases[] = {
      {"gray", 1, {0.5f}, plain, 0x808080},
      {"gray, extra components", 1, {0.2f, 0.9f}, plain, 0x333333},
      {"RGB", 2, {0.2f, 0.4f, 0.6f}, plain, 0x336699},
      {"RGB, one component", 2, {0.2f}, plain, 0x333333},
      {"RGB, two components", 2, {0.2f, 0.9f}, plain, 0x333333},
      {"CMYK", 3, {1, 0, 0, 0}, plain, 0x00FFFF},
      {"CMYK, pure black", 3, {0, 0, 0, 1}, plain, 0x231F20},
      {"CMYK, three components", 3, {0.2f, 0.4f, 0.6f}, plain, 0x336699},
      {"CMYK, one component", 3, {0.2f}, plain, 0x333333},
      {"Lab white", 4, {100, 0, 0}, plain, 0xFFFFFF},
      {"Lab black", 4, {0, 0, 0}, plain, 0x000000},
      {"Lab L 50", 4, {50, 0, 0}, plain, 0x777777},
      {"Lab L beyond 100", 4, {150, 0, 0}, plain, 0xFFFFFF},
      {"Lab negative L", 4, {-5, 0, 0}, plain, 0x000000},
      {"Lab a 200 as 127", 4, {50, 200, 0}, plain, 0xFF007E},
      {"Lab a 127", 4, {50, 127, 0}, plain, 0xFF007E},
      {"Lab own white point", 4, {100, 0, 0}, white_point, 0xEBFFFF},
      {"Lab, two components", 4, {100, 0}, plain, kFails},
      {"ICC profile white", 5, {1, 1, 1}, gamma, 0xFFFFFF},
      {"ICC profile red", 5, {1, 0, 0}, gamma, 0xFF0000},
      {"ICC profile green", 5, {0, 1, 0}, gamma, 0x00FF00},
      {"ICC profile blue", 5, {0, 0, 1}, gamma, 0x0000FF},
      {"ICC profile black", 5, {0, 0, 0}, gamma, 0x000000},
      {"ICC components clamped", 5, {2, -1, 0}, gamma, 0xFF0000},
      // Linear light 0.5 is sRGB 0.735.
      {"ICC identity curves", 5, {0.5f, 0.5f, 0.5f}, linear, 0xBCBCBC},
      {"ICC two-entry table curves", 5, {0.5f, 0.5f, 0.5f}, table, 0xBCBCBC},
      {"ICC profile, two components", 5, {1, 1}, gamma, kFails},
      {"ICC 4 without profile", 5, {1, 0, 0, 0}, icc4, 0x00FFFF},
      {"ICC 4, three components", 5, {1, 0, 0}, icc4, kFails},
      {"ICC 3 without profile", 5, {0.2f, 0.4f, 0.6f}, icc3, 0x336699},
      {"ICC 3, two components", 5, {0.2f, 0.4f}, icc3, kFails},
      {"ICC 1", 5, {0.2f}, icc1, 0x333333},
      {"ICC 2", 5, {0.2f, 0.4f}, icc2, kFails},
      {"none", 0, {0.2f, 0.4f, 0.6f}, plain, kFails},
      {"Separation", 6, {1}, plain, kFails},
      {"Indexed", 8, {1}, plain, kFails},
      {"gray, no components", 1, {}, plain, kFails},
      {"RGB, no components", 2, {}, plain, kFails},
  };
  for (const Case& c : cases) {
    // Starting from kFails lets the second check also prove that a failing call leaves out
    // untouched.
    std::uint32_t out = kFails;
    const bool ok = color_components_to_rgb(c.kind, c.components, c.space, out);
    EXPECT_EQ(ok, c.rgb != kFails) << c.what;
    EXPECT_EQ(out, c.rgb) << c.what << std::hex << " got " << out;
  }
}

using Operand = std::variant<double, std::string>;

// Numbers become number operands; strings set only the name field, as the pattern-name operands
// need.
std::vector<ContentOperand> operands(const std::vector<Operand>& values) {
  std::vector<ContentOperand> out;
  for (const Operand& v : values) {
    ContentOperand op;
    if (const double* number = std::get_if<double>(&v)) {
      op.kind = ContentOperand::kNumber;
      op.number = *number;
    } else {
      op.name = std::get<std::string>(v);
    }
    out.push_back(op);
  }
  return out;
}

// Parses with no resources and dereferences the result directly, so every text passed here must
// parse.
TolColorSpaceDef space_of(const std::string& text) { return *parse_color_space_def(text, nullptr, {}); }

TEST(ColorConversion, Operands) {
  // The value every case starts from; a case expects it where the operands give no colour, such as
  // a pattern name alone or no operands.
  constexpr std::uint32_t kUnchanged = 0xABCDEF;
  // A type 2 function with N 1 going from no ink at tint 0 to C 0, M 0.2, Y 0.9, K 0.1 at tint 1.
  // The case using it must equal cmyk_to_rgb of those inks.
  const std::string to_cmyk = "<< /FunctionType 2 /C0 [0 0 0 0] /C1 [0 0.2 0.9 0.1] /N 1 >>";
  struct Case {
    const char* what;
    TolColorSpaceDef space;
    std::vector<Operand> ops;
    std::uint32_t rgb;
  };
  // With no function, a Separation uses its alternate with the tint as ink, so tint 1 over gray is
  // black and over CMYK the rich black. For spaces of no known kind the operand count decides: 1
  // gray, 3 RGB, 5 read as CMYK from the first four. In the stitching case, 0.75 falls in the
  // second part, encoded to 0.5, whose function gives gray 0.25, which is 0x40.
  const Case cases[] = {
      {"gray space", space_of("/DeviceGray"), {0.5}, 0x808080},
      {"RGB space", space_of("/DeviceRGB"), {0.2, 0.4, 0.6}, 0x336699},
      {"CMYK space", space_of("/DeviceCMYK"), {0.0, 0.0, 0.0, 1.0}, 0x231F20},
      {"Lab space", space_of("/Lab"), {100.0, 0.0, 0.0}, 0xFFFFFF},
      {"pattern name only", space_of("[/Pattern /DeviceRGB]"), {"P1"}, kUnchanged},
      {"no operands", space_of("/DeviceRGB"), {}, kUnchanged},
      {"pattern over RGB", space_of("[/Pattern /DeviceRGB]"), {0.2, 0.4, 0.6, "P1"}, 0x336699},
      {"uncoloured pattern, no base", space_of("/Pattern"), {0.2, 0.4, 0.6, "P1"}, 0x336699},
      {"separation, gray alternate, tint 1", space_of("[/Separation /S /DeviceGray]"), {1.0}, 0x000000},
      {"separation, gray alternate, tint 0", space_of("[/Separation /S /DeviceGray]"), {0.0}, 0xFFFFFF},
      {"separation, CMYK alternate, tint 1", space_of("[/Separation /S /DeviceCMYK]"), {1.0}, 0x231F20},
      {"separation, CMYK alternate, tint 0", space_of("[/Separation /S /DeviceCMYK]"), {0.0}, 0xFFFFFF},
      {"separation through its function", space_of("[/Separation /S /DeviceCMYK " + to_cmyk + "]"), {1.0},
       cmyk_to_rgb(0, 0.2f, 0.9f, 0.1f)},
      {"separation, RGB outputs, no alternate",
       space_of("[/Separation /S /Unknown << /FunctionType 2 /C0 [0 0 0] /C1 [1 0 0] >>]"), {1.0}, 0xFF0000},
      {"separation, Lab alternate", space_of("[/Separation /S /Lab << /FunctionType 2 /C1 [100 0 0] >>]"), {1.0},
       0xFFFFFF},
      {"separation, two outputs, no alternate",
       space_of("[/Separation /S /Unknown << /FunctionType 2 /C0 [0 0] /C1 [1 1] >>]"), {0.2}, 0x333333},
      {"separation, RGB alternate, no function", space_of("[/Separation /S /DeviceRGB]"), {0.2}, 0x333333},
      // Two tints and no transform: CMYK from too few components is gray.
      {"DeviceN, CMYK alternate, two tints", space_of("[/DeviceN [/A /B] /DeviceCMYK]"), {0.0, 0.0}, 0x000000},
      {"ICC 4 without profile", init_color_space_def(5, 4), {0.0, 0.0, 0.0, 1.0}, 0x231F20},
      {"ICC 2 falls to the count", space_of("[/ICCBased << /N 2 >>]"), {0.2, 0.9}, 0x333333},
      {"none, 1 operand", space_of("/Unknown"), {0.2}, 0x333333},
      {"none, 3 operands", space_of("/Unknown"), {0.2, 0.4, 0.6}, 0x336699},
      {"none, 4 operands", space_of("/Unknown"), {1.0, 0.0, 0.0, 0.0, 0.5}, 0x00FFFF},
      // Palettes looked up, their entries converted through the base space;
      // the index rounded and limited to the palette.
      {"indexed over gray, 0", space_of("[/Indexed /DeviceGray 1 <00FF>]"), {0.0}, 0x000000},
      {"indexed over gray, 1", space_of("[/Indexed /DeviceGray 1 <00FF>]"), {1.0}, 0xFFFFFF},
      {"indexed over RGB, 1", space_of("[/Indexed /DeviceRGB 1 <FF0000 00FF00>]"), {1.2}, 0x00FF00},
      {"indexed over RGB, beyond", space_of("[/Indexed /DeviceRGB 1 <FF0000 00FF00>]"), {9.0}, 0x00FF00},
      {"indexed over RGB, below", space_of("[/Indexed /DeviceRGB 1 <FF0000 00FF00>]"), {-2.0}, 0xFF0000},
      {"indexed over CMYK", space_of("[/Indexed /DeviceCMYK 1 <00000000 FF000000>]"), {1.0}, 0x00FFFF},
      {"indexed over ICC gray", space_of("[/Indexed [/ICCBased << /N 1 >>] 0 (\\200)]"), {0.0}, 0x808080},
      {"indexed over Lab", space_of("[/Indexed /Lab 0 <FF8080>]"), {0.0}, 0xFFFFFE},
      {"indexed, short palette", space_of("[/Indexed /DeviceRGB 3 <FF0000 00FF>]"), {3.0}, 0xFF0000},
      {"separation through a stitching function",
       space_of("[/Separation /S /DeviceGray << /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 "
                "/C0 [1] /C1 [0.5] >> << /FunctionType 2 /C0 [0.5] /C1 [0] >>] /Bounds [0.5] /Encode [0 1 0 1] >>]"),
       {0.75}, 0x404040},
      {"indexed over RGB, 0", space_of("[/Indexed /DeviceRGB 7 <>]"), {0.0}, 0x000000},
      {"indexed over RGB, 7", space_of("[/Indexed /DeviceRGB 7 <>]"), {7.0}, 0xFFFFFF},
      {"operands beyond float range", space_of("/DeviceRGB"), {1e300, -1e300, kInf}, 0xFF00FF},
  };
  for (const Case& c : cases) {
    // Resetting out for each case lets the kUnchanged cases prove the call wrote nothing.
    std::uint32_t out = kUnchanged;
    color_operands_to_rgb(c.space, operands(c.ops), out);
    EXPECT_EQ(out, c.rgb) << c.what << std::hex << " got " << out;
  }

  // A 5-component ICC space without a profile converts by count: CMYK.
  TolColorSpaceDef icc5 = init_color_space_def(5, 5);
  // out is not reset below. Each expected value differs from the one before it, so a call that
  // writes nothing still fails its check.
  std::uint32_t out = 0;
  color_operands_to_rgb(icc5, operands({1.0, 0.0, 0.0, 0.0, 0.0}), out);
  EXPECT_EQ(out, 0x00FFFFu);
  // Calculator transforms: a Separation whose program puts the tint on
  // black (full ink is black, not white), and a DeviceN of two inks to RGB.
  TolColorSpaceDef black = space_of("[/Separation /Black /DeviceCMYK]");
  // Pushes 0 0 0 above the tint, then rolls the tint to the top: tint t becomes C 0, M 0, Y 0, K
  // t, so 0.5 gives 0x808080.
  const std::string to_k = "{ 0 0 0 4 -1 roll }";
  // Passes the dictionary, the program bytes, one input, four outputs and the space that receives
  // the function.
  ASSERT_TRUE(parse_pdf_function("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
                                 std::vector<std::uint8_t>(to_k.begin(), to_k.end()), 1, 4, black));
  color_operands_to_rgb(black, operands({1.0}), out);
  EXPECT_EQ(out, 0x231F20u);
  color_operands_to_rgb(black, operands({0.5}), out);
  EXPECT_EQ(out, 0x808080u);
  TolColorSpaceDef two_inks = space_of("[/DeviceN [/A /B] /DeviceRGB]");
  // Traced on inputs a b, this leaves 1-a, 1-b, 1 as R, G, B, so inks 1 and 0 give 0x00FFFF.
  const std::string to_rgb = "{ 1 exch sub exch 1 exch sub exch 1 }";
  ASSERT_TRUE(parse_pdf_function("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                                 std::vector<std::uint8_t>(to_rgb.begin(), to_rgb.end()), 2, 3, two_inks));
  color_operands_to_rgb(two_inks, operands({1.0, 0.0}), out);
  EXPECT_EQ(out, 0x00FFFFu);
  // A sampled transform of two inputs gives no outputs: the tint falls back.
  TolColorSpaceDef two_inputs = space_of("[/DeviceN [/A /B] /DeviceGray]");
  const std::vector<std::uint8_t> samples = {0, 0, 0, 0};
  // The return value is ignored; the check that follows needs only that the space's function is
  // marked valid.
  parse_pdf_function("<< /FunctionType 0 /Size [2 2] /BitsPerSample 8 >>", samples, 2, 1, two_inputs);
  ASSERT_TRUE(two_inputs.function.valid);
  // A single operand is passed for the two inks; with the gray alternate, the fallback takes tint
  // 1 as full ink, black.
  color_operands_to_rgb(two_inputs, operands({1.0}), out);
  EXPECT_EQ(out, 0x000000u);
}

}  // namespace
