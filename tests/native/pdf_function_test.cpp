// Tint transforms: reading exponential and sampled function dictionaries and
// evaluating them.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "interpreter/interpreter.h"

namespace {

using namespace TolExtract;

// The function read from the dictionary, or an invalid one.
PdfFunction read_function(const std::string& dict, const std::vector<std::uint8_t>& bytes, int inputs,
                          int outputs) {
  // The parser's own result is dropped here; callers test valid on the returned function instead,
  // which a refused dictionary leaves false with function_type -1 (see SampledRefused).
  TolColorSpaceDef space;
  parse_pdf_function(dict, bytes, inputs, outputs, space);
  return space.function;
}

// Sizes are checked first with ASSERT so the loop never indexes past either vector; a failed
// ASSERT leaves only this helper, not the calling test. The 1e-5 tolerance absorbs float rounding
// in values such as 128/255.
void expect_values(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
}

TEST(PdfFunction, Exponential) {
  struct Case {
    const char* dict;
    int outputs;
    float tint;
    std::vector<float> c0, c1, out;
  };
  // Expected outputs follow C0 + t^N (C1 − C0). First case: 1 + 0.25 × (0 − 1) = 0.75 per output.
  // With /N 2 at 0.5 the factor is 0.25, so C1 [1 1 0.5] gives 0.25, 0.25, 0.125. A missing C0 or
  // C1 is expected as all 0 or all 1, and a one-entry C0 is spread over every output.
  const Case cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>", 3, 0.25f, {1, 1, 1}, {0, 0, 0},
       {0.75f, 0.75f, 0.75f}},
      {"<< /FunctionType 2 /N 1 >>", 4, 1.0f, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"<< /FunctionType 2 /C0 [0.5] /N 1 >>", 3, 0.0f, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}},
      // A longer C1 is kept whole; evaluation uses the first three.
      {"<< /FunctionType 2 /C1 [0.1 0.2 0.3 0.4 0.5] /N 1 >>", 3, 1.0f, {0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
       {0.1f, 0.2f, 0.3f}},
      // No expected count: the longer array gives it.
      {"<< /FunctionType 2 /C0 [0 0] /C1 [1 1 0.5] /N 2 >>", 0, 0.5f, {0, 0, 0}, {1, 1, 0.5f},
       {0.25f, 0.25f, 0.125f}},
      // Tints outside the domain are clamped into it; a reversed domain works.
      {"<< /FunctionType 2 /Domain [0 2] /C0 [0] /C1 [1] /N 1 >>", 1, 5.0f, {0}, {1}, {1}},
      {"<< /FunctionType 2 /Domain [1 0] /C0 [0] /C1 [1] /N 1 >>", 1, 0.25f, {0}, {1}, {0.75f}},
      // Range limits the outputs, whichever order its pair is in.
      {"<< /FunctionType 2 /C0 [0 0] /C1 [1 1] /Range [0 0.5 0.8 0.2] /N 1 >>", 2, 1.0f, {0, 0}, {1, 1},
       {0.5f, 0.8f}},
  };
  // Each case is read as a one-input function, and the stored C0 and C1 are compared as well as
  // the values, so padding and spreading of short arrays is checked and not only evaluation.
  for (const Case& c : cases) {
    const PdfFunction f = read_function(c.dict, {}, 1, c.outputs);
    ASSERT_TRUE(f.valid) << c.dict;
    EXPECT_EQ(f.function_type, 2) << c.dict;
    EXPECT_EQ(f.inputs, 1) << c.dict;
    expect_values(f.c0, c.c0, std::string(c.dict) + " C0");
    expect_values(f.c1, c.c1, std::string(c.dict) + " C1");
    // For the reversed domain [1 0] the expected 0.75 equals (0.25 − 1) / (0 − 1), the tint's
    // place measured from the domain's first end.
    expect_values(evaluate_pdf_function(f, c.tint), c.out, c.dict);
  }
}

TEST(PdfFunction, ExponentEdges) {
  // An N of 0 is kept as 0 and evaluated as 1.
  const PdfFunction zero = read_function("<< /FunctionType 2 /C0 [0] /C1 [1] /N 0 >>", {}, 1, 1);
  EXPECT_EQ(zero.exponent, 0.0f);
  // Evaluated with an exponent of 1: 0 + 0.25 × (1 − 0) = 0.25.
  expect_values(evaluate_pdf_function(zero, 0.25f), {0.25f}, "N 0");
  // A negative exponent is used as it is; at tint 0 it has no finite value,
  // which becomes 0 before the range applies.
  const PdfFunction negative =
      read_function("<< /FunctionType 2 /C0 [0.2] /C1 [0.2] /N -1 /Range [0.1 1] >>", {}, 1, 1);
  // 0 to the power −1 is infinite, so the value becomes 0 and the range [0.1 1] then lifts it to
  // 0.1.
  expect_values(evaluate_pdf_function(negative, 0.0f), {0.1f}, "N -1 at 0");
  // C0 and C1 are equal, so the power term is multiplied by zero and the result stays 0.2.
  expect_values(evaluate_pdf_function(negative, 0.5f), {0.2f}, "N -1 at 0.5");
  const PdfFunction unranged = read_function("<< /FunctionType 2 /C0 [0] /C1 [1] /N -2 >>", {}, 1, 1);
  expect_values(evaluate_pdf_function(unranged, 0.0f), {0.0f}, "N -2 at 0");
  expect_values(evaluate_pdf_function(unranged, NAN), {0.0f}, "NaN tint");
  // Numbers beyond the float range are kept finite.
  const PdfFunction huge = read_function("<< /FunctionType 2 /C0 [0] /C1 [1e60] /N 1 >>", {}, 1, 1);
  ASSERT_TRUE(huge.valid);
  EXPECT_TRUE(std::isfinite(huge.c1[0]));
  EXPECT_TRUE(std::isfinite(evaluate_pdf_function(huge, 1.0f)[0]));
}

// Two sample points (/Size [2]) times four outputs at 8 bits each, so exactly 8 bytes. The first
// four bytes are point 0 and the last four are point 1.
const std::vector<std::uint8_t> kEightSamples = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x40};

TEST(PdfFunction, Sampled) {
  const std::string dict = "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>";
  const PdfFunction f = read_function(dict, kEightSamples, 1, 4);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.function_type, 0);
  EXPECT_EQ(f.inputs, 1);
  EXPECT_EQ(f.outputs, 4);
  expect_values(f.encode, {0, 1}, "default encode");
  expect_values(f.decode, {0, 1, 0, 1, 0, 1, 0, 1}, "decode from range");
  EXPECT_EQ(std::vector<std::uint8_t>(f.samples.begin(), f.samples.end()), kEightSamples);
  expect_values(evaluate_pdf_function(f, 0.0f), {0, 0, 0, 0}, "tint 0");
  // Tint 1 reads point 1: 0xFF, 0x80, 0x00 and 0x40 over 255, mapped through decode [0 1].
  expect_values(evaluate_pdf_function(f, 1.0f), {1.0f, 128.0f / 255, 0, 64.0f / 255}, "tint 1");
  // Halfway between the points, each output is interpolated linearly: 0 and 128/255 give 64/255.
  expect_values(evaluate_pdf_function(f, 0.5f), {0.5f, 64.0f / 255, 0, 32.0f / 255}, "tint 0.5");

  // Samples of other widths, read high bit first across byte boundaries.
  struct Bits {
    int bits;
    std::vector<std::uint8_t> data;
    float at_one;
  };
  // at_one is the second sample over 2^bits − 1. For 1 bit, 0x40 is 0100 0000, so the samples are
  // 0 and 1. For 4 bits, 0x0C splits into nibbles 0 and 12. For 12 bits the three bytes hold 0x000
  // and 0xFFF.
  const Bits widths[] = {
      {1, {0x40}, 1.0f},                               // 0 1
      {4, {0x0C}, 12.0f / 15},                         // 0 12
      {12, {0x00, 0x0F, 0xFF}, 1.0f},                  // 0 4095
      {16, {0x00, 0x00, 0x80, 0x00}, 32768.0f / 65535},
      {32, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 1.0f},
  };
  for (const Bits& w : widths) {
    const std::string d = "<< /FunctionType 0 /Size [2] /BitsPerSample " + std::to_string(w.bits) + " >>";
    // With no /Range or /Decode, the expected values stay within 0..1.
    const PdfFunction g = read_function(d, w.data, 1, 1);
    ASSERT_TRUE(g.valid) << d;
    expect_values(evaluate_pdf_function(g, 1.0f), {w.at_one}, d);
  }

  // The table is exactly the bytes it needs, copied from a span, shared from
  // a shared buffer.
  std::vector<std::uint8_t> longer = kEightSamples;
  longer.push_back(0x99);
  EXPECT_EQ(read_function(dict, longer, 1, 4).samples.size(), 8u);
  // The shared-buffer overload is expected to point samples into the caller's bytes without
  // copying, and to keep the buffer alive through sample_data.
  const auto shared = std::make_shared<const std::vector<std::uint8_t>>(longer);
  TolColorSpaceDef space;
  ASSERT_TRUE(parse_pdf_function(dict, shared, 1, 4, space));
  EXPECT_EQ(space.function.samples.data(), shared->data());
  EXPECT_EQ(space.function.samples.size(), 8u);
  EXPECT_EQ(space.function.sample_data, shared);
}

TEST(PdfFunction, SampledRefused) {
  struct Case {
    const char* what;
    std::string dict;
    std::size_t bytes;
  };
  // Every case is given filler bytes of 0x7F, mostly 64 of them. The overflow cases: 2^31 cubed is
  // about 2^93 points. 2^62 points times 8 outputs times 32 bits is about 2^70 bits. The third
  // needs about 8 GiB for one output against 64 bytes of stream.
  const Case cases[] = {
      {"7 sample bytes for 8",
       "<< /FunctionType 0 /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>", 7},
      {"BitsPerSample 0", "<< /FunctionType 0 /Size [2] /BitsPerSample 0 >>", 64},
      {"BitsPerSample 64", "<< /FunctionType 0 /Size [2] /BitsPerSample 64 >>", 64},
      {"no BitsPerSample", "<< /FunctionType 0 /Size [2] >>", 64},
      {"no Size", "<< /FunctionType 0 /BitsPerSample 8 >>", 64},
      {"Size 0", "<< /FunctionType 0 /Size [0] /BitsPerSample 8 >>", 64},
      {"Size not an array", "<< /FunctionType 0 /Size 2 /BitsPerSample 8 >>", 64},
      // Sample points beyond 64 bits, and points x outputs x bits beyond them.
      {"point count overflows", "<< /FunctionType 0 /Size [2147483647 2147483647 2147483647] /BitsPerSample 8 >>",
       64},
      {"table bits overflow",
       "<< /FunctionType 0 /Size [2147483647 2147483647] /BitsPerSample 32 /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] >>",
       64},
      {"huge table, small stream", "<< /FunctionType 0 /Size [2147483647] /BitsPerSample 32 >>", 64},
      {"type 4", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", 64},
      {"no type", "<< /Domain [0 1] >>", 64},
      {"type not an integer", "<< /FunctionType 2.0 >>", 64},
      {"not a dictionary", "[0 1]", 64},
  };
  for (const Case& c : cases) {
    TolColorSpaceDef space;
    // Refusal must also leave the function in the TolColorSpaceDef at its unset state, not half
    // filled.
    EXPECT_FALSE(parse_pdf_function(c.dict, std::vector<std::uint8_t>(c.bytes, 0x7F), 1, 4, space)) << c.what;
    EXPECT_FALSE(space.function.valid) << c.what;
    EXPECT_EQ(space.function.function_type, -1) << c.what;
  }
}

TEST(PdfFunction, SampledSeveralInputsParsesButDoesNotEvaluate) {
  // Four bytes are 2 × 2 points times one output at 8 bits. The caller expects one input, so
  // inputs stays 1 while size keeps both entries and evaluation returns nothing.
  const PdfFunction f =
      read_function("<< /FunctionType 0 /Size [2 2] /BitsPerSample 8 /Range [0 1] >>", {1, 2, 3, 4}, 1, 1);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.inputs, 1);
  EXPECT_EQ(f.size.size(), 2u);
  EXPECT_TRUE(evaluate_pdf_function(f, 0.5f).empty());
  // With no expected input count the sizes give it.
  EXPECT_EQ(read_function("<< /FunctionType 0 /Size [2 2] /BitsPerSample 8 /Range [0 1] >>", {1, 2, 3, 4}, 0, 1)
                .inputs,
            2);
}

// A calculator function's dictionary with its program as stream bytes.
PdfFunction calculator(const std::string& domain, const std::string& range, const std::string& program) {
  // The program text is passed as the stream bytes; the dictionary itself carries only the domain
  // and range.
  const std::vector<std::uint8_t> bytes(program.begin(), program.end());
  return read_function("<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] >>", bytes, 1, 1);
}

TEST(PdfFunction, Calculator) {
  struct Case {
    const char* program;
    std::vector<float> in;
    int outputs;
    std::vector<float> out;  // empty: the evaluation fails
  };
  // Stack traces: { 0 0 0 4 -1 roll } on 0.6 turns 0.6 0 0 0 into 0 0 0 0.6. Angles are in degrees
  // (1 0 atan is 90, 90 sin is 1), and round takes halves upward (-2.5 gives -2). In the last case
  // the copies grow the stack to 171 values: 1 input, 10 pushed, then +10, +10, +20, +40 and +80.
  const Case cases[] = {
      {"{ 1 exch sub }", {0.25f}, 1, {0.75f}},
      {"{ 0 0 0 4 -1 roll }", {0.6f}, 4, {0, 0, 0, 0.6f}},
      {"{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.7f}, 1, {1}},
      {"{ dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.2f}, 1, {0.4f}},
      {"{ dup 0.5 le { 0.5 } if }", {0.2f}, 2, {0.2f, 0.5f}},
      {"{ dup 0.5 le { 0.5 } if }", {0.7f}, 1, {0.7f}},
      // Nested blocks, each with its own jumps.
      {"{ dup 0.5 lt { dup 0.25 lt { pop 0 } { pop 0.25 } ifelse } { pop 1 } ifelse }", {0.3f}, 1, {0.25f}},
      {"{ dup 0.5 lt { dup 0.25 lt { pop 0 } { pop 0.25 } ifelse } { pop 1 } ifelse }", {0.1f}, 1, {0}},
      {"{ dup 0.5 lt { dup 0.25 lt { pop 0 } { pop 0.25 } ifelse } { pop 1 } ifelse }", {0.9f}, 1, {1}},
      // Stack, integer, boolean and arithmetic operators.
      {"{ 3 1 roll }", {0.1f, 0.2f, 0.3f}, 3, {0.3f, 0.1f, 0.2f}},
      {"{ 2 copy add 2 index }", {0.1f, 0.2f}, 4, {0.1f, 0.2f, 0.3f, 0.1f}},
      {"{ pop 7 2 idiv 7 2 mod -7 2 mod }", {0}, 3, {3, 1, -1}},
      {"{ pop 1 4 bitshift 16 -2 bitshift 5 3 and 5 3 or 5 3 xor }", {0}, 5, {16, 4, 1, 7, 6}},
      {"{ pop 1 0 atan 90 sin 0 cos 2 3 exp 100 log 4 sqrt }", {0}, 6, {90, 1, 1, 8, 2, 2}},
      {"{ pop 2.5 round -2.5 round 2.7 truncate 2.2 ceiling 2.7 floor 2.7 cvi -3 abs 3 neg }", {0}, 8,
       {3, -2, 2, 3, 2, 2, 3, -3}},
      {"{ 0.5 ge { 1 } { 0 } ifelse }", {0.5f}, 1, {1}},
      {"{ pop true false xor 1 2 eq not and { 1 } { 0 } ifelse }", {0}, 1, {1}},
      // Failures: division by zero, too few values, a type error, a
      // boolean result, a stack past its depth.
      {"{ 1 0 div }", {0}, 1, {}},
      {"{ pop }", {0}, 1, {}},
      {"{ 1.5 2 idiv }", {0}, 1, {}},
      {"{ true }", {0}, 1, {}},
      {"{ 1 2 3 4 5 6 7 8 9 10 10 copy 10 copy 20 copy 40 copy 80 copy }", {0}, 1, {}},
  };
  for (const Case& c : cases) {
    std::string domain, range;
    // Each input gets the domain −10..10 and each output the range −100..100, so clamping never
    // touches these cases.
    for (std::size_t i = 0; i < c.in.size(); ++i) domain += " -10 10";
    for (int i = 0; i < c.outputs; ++i) range += " -100 100";
    const PdfFunction f = calculator(domain, range, c.program);
    ASSERT_TRUE(f.valid) << c.program;
    EXPECT_EQ(f.function_type, 4);
    EXPECT_EQ(f.inputs, static_cast<int>(c.in.size())) << c.program;
    expect_values(evaluate_pdf_function(f, c.in), c.out, c.program);
  }
  // Inputs limited to the domain, outputs to the range.
  expect_values(evaluate_pdf_function(calculator("0 1", "0 1", "{ 2 mul }"), 3.0f), {1}, "range");
  expect_values(evaluate_pdf_function(calculator("0 1", "0 5", "{ 2 mul }"), 3.0f), {2}, "domain");
  // Fewer inputs than the domain names: nothing.
  EXPECT_TRUE(evaluate_pdf_function(calculator("0 1 0 1", "0 1", "{ add }"), 0.5f).empty());
}

TEST(PdfFunction, CalculatorRefused) {
  // With the outer braces this nests 102 blocks deep. The long program holds 140000 tokens.
  const std::string deep = std::string(101, '{') + std::string(101, '}');
  std::string long_program = "{";
  for (int i = 0; i < 70000; ++i) long_program += " 1 pop";
  long_program += " }";
  // In order the programs are refused for: no braces, an unknown operator, an unclosed block, a
  // block with no if, an if with no block, and three blocks before ifelse.
  for (const std::string& program : {std::string("1 add"), std::string("{ 1 foo }"), std::string("{ 1 add"),
                                     std::string("{ { 1 } }"), std::string("{ 1 if }"),
                                     std::string("{ { 1 } { 2 } { 3 } ifelse }"), "{ " + deep + " }", long_program}) {
    EXPECT_FALSE(calculator("0 1", "0 1", program).valid) << program.substr(0, 40);
  }
  // A type 4 dictionary without a stream has no program.
  EXPECT_FALSE(read_function("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", {}, 1, 1).valid);
}

TEST(PdfFunction, Stitching) {
  const std::string up = "<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>";
  const std::string down = "<< /FunctionType 2 /C0 [1] /C1 [0] /N 1 >>";
  // /Bounds [0.5] splits the domain in two, and each half is re-encoded onto 0..1. So 0.25
  // evaluates up at 0.5, and 0.75 evaluates down at 0.5. Tints of −3 and 7 are clamped to 0 and 1
  // first.
  const PdfFunction f = read_function("<< /FunctionType 3 /Domain [0 1] /Functions [" + up + " " + down +
                                          "] /Bounds [0.5] /Encode [0 1 0 1] >>",
                                      {}, 1, 1);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.function_type, 3);
  struct Case {
    float in, out;
  } cases[] = {{0, 0}, {0.25f, 0.5f}, {0.5f, 1}, {0.75f, 0.5f}, {1, 0}, {-3, 0}, {7, 0}};
  for (const Case& c : cases) expect_values(evaluate_pdf_function(f, c.in), {c.out}, std::to_string(c.in));
  // An encode pair running 1 to 0 turns a function round; nested stitching.
  const PdfFunction reversed = read_function(
      "<< /FunctionType 3 /Domain [0 2] /Functions [" + up + "] /Bounds [] /Encode [1 0] >>", {}, 1, 1);
  // Across the domain [0 2], 0.5 sits a quarter of the way along. The encode pair [1 0] maps it to
  // 0.75, and up returns that unchanged.
  expect_values(evaluate_pdf_function(reversed, 0.5f), {0.75f}, "reversed");
  const PdfFunction nested = read_function("<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 3 "
                                           "/Domain [0 1] /Functions [" + down + "] /Bounds [] /Encode [0 1] >>] "
                                           "/Bounds [] /Encode [0 1] >>",
                                           {}, 1, 1);
  // The outer function passes 0.25 through unchanged, and the inner down gives 1 − 0.25.
  expect_values(evaluate_pdf_function(nested, 0.25f), {0.75f}, "nested");

  // Refused in order: two functions with no bounds, four encode values for one function, no
  // domain, an inner function of unknown type, decreasing bounds, and no /Functions.
  for (const std::string& bad : std::vector<std::string>{
           "<< /FunctionType 3 /Domain [0 1] /Functions [" + up + " " + down + "] /Bounds [] /Encode [0 1 0 1] >>",
        "<< /FunctionType 3 /Domain [0 1] /Functions [" + up + "] /Bounds [] /Encode [0 1 0 1] >>",
        "<< /FunctionType 3 /Functions [" + up + "] /Bounds [] /Encode [0 1] >>",
        std::string("<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 9 >>] /Bounds [] /Encode [0 1] >>"),
        "<< /FunctionType 3 /Domain [0 1] /Functions [" + up + " " + down + "] /Bounds [0.6 0.4] "
        "/Encode [0 1 0 1] >>",
        std::string("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>")})
    EXPECT_FALSE(read_function(bad, {}, 1, 1).valid) << bad;
}

TEST(PdfFunction, NumberReaders) {
  EXPECT_EQ(parse_number_value(" 0.5 "), 0.5f);
  EXPECT_EQ(parse_number_value("-.25"), -0.25f);
  EXPECT_FALSE(parse_number_value("0.5x"));
  EXPECT_FALSE(parse_number_value("/N"));
  EXPECT_FALSE(parse_number_value(""));
  // Entries that are not numbers are skipped, nested arrays included. Text that is not an array
  // gives an empty result.
  EXPECT_EQ(parse_number_array("[1 /x 2.5 (s) [3] -4]"), (std::vector<float>{1, 2.5f, -4}));
  EXPECT_TRUE(parse_number_array("1 2").empty());
  const DictEntries entries = parse_dict_entries("<< /A [1 2] /B 3 >>");
  EXPECT_EQ(number_array_for_key(entries, "A"), (std::vector<float>{1, 2}));
  // A key whose value is not an array and a missing key both give an empty result.
  EXPECT_TRUE(number_array_for_key(entries, "B").empty());
  EXPECT_TRUE(number_array_for_key(entries, "C").empty());
}

}  // namespace
