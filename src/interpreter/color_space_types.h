// Colour-space records: everything colour conversion needs of a colour space,
// in one flat record. A Separation, DeviceN, Indexed or Pattern space keeps
// only the kind and component count of its base space, never the base record;
// the only nested data it owns are its tint transform and, for Indexed, its
// palette as colours.
//
// Sharing. A parser builds each record once and hands it out as a
// TolColorSpacePtr (shared_ptr<const TolColorSpaceDef>, declared in
// resource_types.h). Colour-space maps, form records and the interpreter's
// graphics state hold that pointer, so saving a graphics state, running a
// form or copying a map copies a reference count, never a sample table or a
// tone curve. The spaces that names select (DeviceGray, DeviceRGB, ...) and
// that the g, rg and k operators set are process-wide records from
// device_color_space(), so those operators allocate nothing. A sampled
// function's table is shared as well: every record whose tint transform is
// the same function object views the one decoded stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "interpreter/resource_types.h"

namespace TolExtract {

// Kind numbers are part of the contract between the colour-space parsers,
// colour conversion and the interpreter.
namespace color_kind {
inline constexpr int kNone = 0;  // not recognised or not parsable
inline constexpr int kGray = 1;  // DeviceGray, CalGray
inline constexpr int kRgb = 2;   // DeviceRGB, CalRGB
inline constexpr int kCmyk = 3;
inline constexpr int kLab = 4;
inline constexpr int kIccBased = 5;
inline constexpr int kSeparation = 6;
inline constexpr int kDeviceN = 7;
inline constexpr int kIndexed = 8;
inline constexpr int kPattern = 9;
}  // namespace color_kind

class CalculatorProgram;

// A tint transform: a sampled (type 0), exponential (type 2), stitching
// (type 3) or PostScript calculator (type 4) function.
struct PdfFunction {
  bool valid = false;
  int function_type = -1;  // -1 none, 0 sampled, 2 exponential, 3 stitching, 4 calculator
  int inputs = 0;
  int outputs = 0;
  float exponent = 1.0f;      // N of type 2
  std::vector<float> domain;  // 2 per input
  std::vector<float> range;   // 2 per output, may be empty
  std::vector<float> c0;      // type 2 values at 0 and 1
  std::vector<float> c1;
  std::vector<int> size;      // type 0 sample counts per input
  int bits_per_sample = 0;    // type 0: 1 to 32
  std::vector<float> encode;  // type 0, 2 per input
  std::vector<float> decode;  // type 0, 2 per output
  // Type 0: exactly the bytes the table needs, a view into sample_data.
  std::span<const std::uint8_t> samples;
  // Owner of the bytes samples views (a function object's decoded stream is
  // shared by every record whose transform it is); null when there are none.
  std::shared_ptr<const std::vector<std::uint8_t>> sample_data;
  // Type 3: the functions stitched, and the bounds between their domains;
  // encode holds one pair for each function.
  std::vector<std::shared_ptr<const PdfFunction>> functions;
  std::vector<float> bounds;
  // Type 4: the compiled program.
  std::shared_ptr<const CalculatorProgram> program;
};

// Tone curve of one channel of an RGB ICC profile.
struct ToneCurve {
  int type = 0;  // 0 identity, 1 gamma, 2 table
  float gamma = 1.0f;
  std::vector<float> table;  // type 2: values in 0..1
};

struct TolColorSpaceDef {
  int kind = color_kind::kNone;
  int base_kind = 0;        // alternate (Separation, DeviceN) or base (Indexed, Pattern)
  int base_components = 0;  // component count of that space
  int components = 0;       // colour operands the space takes
  PdfFunction function;     // tint transform of Separation and DeviceN
  std::array<float, 3> white_point{0.9642f, 1.0f, 0.8249f};  // Lab; D50 by default
  bool has_icc_profile = false;  // an RGB matrix/TRC profile was read
  // Linear RGB to XYZ, row-major: rows X, Y, Z; columns r, g, b.
  std::array<float, 9> icc_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<ToneCurve, 3> tone_curves;  // r, g, b
  // Indexed: each palette entry as 0xRRGGBB, converted through the base
  // space once when the space is read; null when there is no palette.
  std::shared_ptr<const std::vector<std::uint32_t>> palette;
};

// A record with that kind and component count, every other field default.
TolColorSpaceDef init_color_space_def(int kind, int components);
// Shared record of a space that needs no parameters, with the component count
// its name gives: kinds 1 (1 component), 2 (3), 3 (4), 4 (3), 9 (0); any other
// kind gives the shared none record (kind 0, 0 components).
TolColorSpacePtr device_color_space(int kind);

}  // namespace TolExtract
