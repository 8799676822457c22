// Tint transforms of Separation and DeviceN spaces: sampled functions with
// one input (type 0), exponential functions (type 2), stitching functions
// (type 3) and PostScript calculator functions (type 4), read from function
// dictionaries and evaluated. Arrays of functions and sampled functions of
// several inputs are read as far as the record goes but give no outputs;
// colour conversion then falls back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "interpreter/color_space_types.h"
#include "interpreter/value_text.h"

namespace TolExtract {

class TolPdfDocument;

// The function value of a Separation or DeviceN array (an inline dictionary,
// or a reference to a dictionary or stream) into space.function; inputs and
// outputs are the counts the space expects. Nothing happens beyond nesting
// level limits::kMaxColorSpaceDepth. With a document, functions given as
// objects are cached in it, their decoded streams in its decoded-stream cache,
// and its interpreter caches' lock is held while they are read.
void parse_tint_transform(std::string_view text, TolPdfDocument* doc, int inputs, int outputs,
                          TolColorSpaceDef& space, int depth);
// One function dictionary, with the sample bytes (or program) of a stream,
// into space.function. False, with space.function untouched, when the type is
// not one of 0, 2, 3 and 4, a sampled function's table does not fit the
// bytes, or a program does not compile; a stitching function read here takes
// no references. The
// table is copied from bytes; the second form shares the buffer instead.
bool parse_pdf_function(std::string_view dict, std::span<const std::uint8_t> bytes, int inputs, int outputs,
                        TolColorSpaceDef& space);
bool parse_pdf_function(std::string_view dict, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                        int inputs, int outputs, TolColorSpaceDef& space);
// The outputs for the input x; empty when the function cannot be evaluated.
// Non-finite intermediate values count as 0.
std::vector<float> evaluate_pdf_function(const PdfFunction& function, float x);
// The same for several inputs: a calculator function takes as many as it
// has, the other types the first. depth counts stitching levels.
std::vector<float> evaluate_pdf_function(const PdfFunction& function, std::span<const float> inputs, int depth = 0);

// A double as a float: NaN becomes 0, values beyond the float range the
// largest float of their sign.
float number_to_float(double value);
// A number filling the whole (trimmed) text.
std::optional<float> parse_number_value(std::string_view text);
// The elements of the array text that are numbers.
std::vector<float> parse_number_array(std::string_view text);
// parse_number_array of the entry's value; empty when the key is absent.
std::vector<float> number_array_for_key(const DictEntries& entries, const std::string& key);

}  // namespace TolExtract
