// Tint transforms: reading function dictionaries and evaluating them.
#include "interpreter/pdf_function.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/stream_filters.h"
#include "interpreter/calculator_function.h"
#include "interpreter/resource_caches.h"
#include "interpreter/xobject_reading.h"

namespace TolExtract {

float number_to_float(double value) {
  if (std::isnan(value)) return 0.0f;
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The text is trimmed and must parse to its last byte: " 3.5 " gives 3.5 while "12abc" stops after
// two bytes and gives nothing.
std::optional<float> parse_number_value(std::string_view text) {
  const std::string value = trim_whitespace(text);
  if (value.empty()) return std::nullopt;
  std::size_t end = 0;
  const double number = parse_pdf_number(value, &end);
  if (end == 0 || end != value.size()) return std::nullopt;
  return number_to_float(number);
}

// Text not starting with "[" gives an empty vector; elements that are not numbers are left out, so
// "[1 /x 2]" gives {1, 2}.
std::vector<float> parse_number_array(std::string_view text) {
  std::vector<float> numbers;
  const std::string value = trim_whitespace(text);
  if (!value.starts_with("[")) return numbers;
  for (const std::string& element : split_array_elements(value))
    if (const auto number = parse_number_value(element)) numbers.push_back(*number);
  return numbers;
}

// Absent keys and values that are not arrays both give an empty vector, which callers treat as the
// entry not being given.
std::vector<float> number_array_for_key(const DictEntries& entries, const std::string& key) {
  const auto it = entries.find(key);
  if (it == entries.end()) return {};
  return parse_number_array(it->second);
}

namespace {

// A decimal integer filling the whole text and fitting 32 bits.
std::optional<int> parse_int32(std::string_view text) {
  // "-2147483648" (11 bytes) is accepted, "2147483648" fails the range test, and "3.5" fails
  // because parsing stops at the point.
  const std::string value = trim_whitespace(text);
  // More digits than this could wrap the 64-bit scanner.
  if (value.empty() || value.size() > 12) return std::nullopt;
  std::size_t end = 0;
  const std::int64_t number = tv_strtol(value, &end, 10);
  if (end == 0 || end != value.size() || number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<int>(number);
}

// Absent and non-integer entries both give nullopt, so callers pick their default with value_or.
std::optional<int> int_entry(const DictEntries& entries, const std::string& key) {
  const auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return parse_int32(it->second);
}

// [lo, hi] repeated count times.
std::vector<float> repeated_pair(std::size_t count, float lo, float hi) {
  std::vector<float> out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(lo);
    out.push_back(hi);
  }
  return out;
}

// The output count comes from the caller when positive, else from the longer of C0 and C1, and is
// at least 1. With no outputs given, C0 [0 0 0] and C1 [1], n is 3 and C1 becomes [1 1 1]. Longer
// arrays are not cut; evaluation reads only the first outputs entries. A Domain under two numbers
// becomes [0 1], and an N that is not a number leaves the exponent at 1. Exponential functions are
// always accepted.
bool parse_exponential(const DictEntries& entries, int outputs, PdfFunction& f) {
  std::vector<float> c0 = number_array_for_key(entries, "C0");
  std::vector<float> c1 = number_array_for_key(entries, "C1");
  std::size_t n = outputs > 0 ? static_cast<std::size_t>(outputs) : std::max(c0.size(), c1.size());
  n = std::max<std::size_t>(n, 1);
  // Missing values: 0 at C0, 1 at C1; short arrays repeat their last value.
  auto fill = [n](std::vector<float>& values, float missing) {
    if (values.empty()) values.assign(n, missing);
    const float last = values.back();
    if (values.size() < n) values.resize(n, last);
  };
  fill(c0, 0.0f);
  fill(c1, 1.0f);
  f.domain = number_array_for_key(entries, "Domain");
  if (f.domain.size() < 2) f.domain = {0.0f, 1.0f};
  f.exponent = 1.0f;
  if (const auto it = entries.find("N"); it != entries.end())
    if (const auto exponent = parse_number_value(it->second)) f.exponent = *exponent;
  f.range = number_array_for_key(entries, "Range");
  f.valid = true;
  f.function_type = 2;
  f.inputs = 1;
  f.outputs = static_cast<int>(n);
  f.c0 = std::move(c0);
  f.c1 = std::move(c1);
  return true;
}

// Size elements that are not integers are left out, and any count below 1 rejects the function.
// Bits per sample must be 1 to 32. Inputs come from the caller when given, else from the Size
// length; outputs from Range pairs, else the caller's count, at least 1. On success f.samples is a
// view into bytes, so whoever owns bytes has to keep them alive as long as the record.
bool parse_sampled(const DictEntries& entries, std::span<const std::uint8_t> bytes, int inputs, int outputs,
                   PdfFunction& f) {
  std::vector<int> size;
  if (const auto it = entries.find("Size"); it != entries.end())
    for (const std::string& element : split_array_elements(it->second))
      if (const auto count = parse_int32(element)) size.push_back(*count);
  if (size.empty()) return false;
  for (int count : size)
    if (count < 1) return false;
  const int bits = int_entry(entries, "BitsPerSample").value_or(0);
  if (bits < 1 || bits > 32) return false;
  const std::size_t m = inputs >= 1 ? static_cast<std::size_t>(inputs) : size.size();
  std::vector<float> range = number_array_for_key(entries, "Range");
  std::size_t n = range.size() / 2 > 0 ? range.size() / 2 : static_cast<std::size_t>(std::max(outputs, 0));
  if (n == 0) n = 1;

  // The table must fit the data before anything is sized from the counts.
  std::uint64_t points = 1;
  for (int count : size)
    if (__builtin_mul_overflow(points, static_cast<std::uint64_t>(count), &points)) return false;
  std::uint64_t total_bits = 0;
  if (__builtin_mul_overflow(points, static_cast<std::uint64_t>(n), &total_bits) ||
      __builtin_mul_overflow(total_bits, static_cast<std::uint64_t>(bits), &total_bits))
    return false;
  // Bits are rounded up to whole bytes: 3 points of one 4-bit output need 12 bits, hence 2 bytes;
  // Size [256] with 3 outputs at 8 bits needs 6144 bits, 768 bytes.
  const std::uint64_t needed = total_bits / 8 + (total_bits % 8 != 0 ? 1 : 0);
  if (bytes.size() < needed) return false;

  std::vector<float> domain = number_array_for_key(entries, "Domain");
  if (domain.size() != 2 * m) domain = repeated_pair(m, 0.0f, 1.0f);
  std::vector<float> encode = number_array_for_key(entries, "Encode");
  // The default Encode maps each input over its whole table: Size [5] gives [0 4].
  if (encode.size() != 2 * m) {
    encode.assign(2 * m, 0.0f);
    for (std::size_t i = 0; i < m && i < size.size(); ++i) encode[2 * i + 1] = static_cast<float>(size[i] - 1);
  }
  std::vector<float> decode = number_array_for_key(entries, "Decode");
  // Decode falls back to Range when Range has the right length, else to [0 1] for each output.
  if (decode.size() != 2 * n) decode = range.size() == 2 * n ? range : repeated_pair(n, 0.0f, 1.0f);

  f.valid = true;
  f.function_type = 0;
  f.inputs = static_cast<int>(m);
  f.outputs = static_cast<int>(n);
  f.exponent = 1.0f;
  f.domain = std::move(domain);
  f.range = std::move(range);
  f.size = std::move(size);
  f.bits_per_sample = bits;
  f.encode = std::move(encode);
  f.decode = std::move(decode);
  // Trailing bytes past the table are not part of the view.
  f.samples = bytes.first(static_cast<std::size_t>(needed));
  return true;
}

// y limited to the range pair of output j, when the range has one.
float clamp_to_range(const PdfFunction& f, std::size_t j, double y) {
  // Non-finite values become 0 before clamping; a range pair given high to low still clamps,
  // through min and max. Outputs beyond the range's pairs are only narrowed to float.
  if (!std::isfinite(y)) y = 0.0;
  if (f.range.size() >= 2 * j + 2) {
    const double a = f.range[2 * j];
    const double b = f.range[2 * j + 1];
    y = std::clamp(y, std::min(a, b), std::max(a, b));
  }
  return number_to_float(y);
}

// The bits-wide unsigned value at bit position pos, high bit first.
std::uint64_t read_sample(std::span<const std::uint8_t> data, std::uint64_t pos, int bits) {
  // Reads one bit at a time, high bit first; the caller checks that pos + bits fits the data. For
  // byte 0xA5, pos 0 and 4 bits the value is 0xA.
  std::uint64_t value = 0;
  for (int b = 0; b < bits; ++b, ++pos) {
    const std::uint8_t byte = data[static_cast<std::size_t>(pos / 8)];
    value = (value << 1) | ((byte >> (7 - pos % 8)) & 1u);
  }
  return value;
}

// Only one-input tables are evaluated. t in [0, 1] goes through Encode to a table position e,
// clamped to [0, Size-1]; the outputs are linearly interpolated between the points on either side,
// and sample j of point i starts at bit (i*n + j)*bits. For Size [3], Encode [0 2] and t 0.75, e
// is 1.5, so i0 is 1, i1 is 2 and frac 0.5; 8-bit samples 0 and 255 give s 0 and 1, v 0.5, and
// Decode [0 1] keeps 0.5.
std::vector<float> evaluate_sampled(const PdfFunction& f, double t) {
  if (f.inputs != 1 || f.outputs < 1 || f.size.size() != 1 || f.size[0] < 1 || f.bits_per_sample < 1 ||
      f.samples.empty())
    return {};
  const std::int64_t count = f.size[0];
  const double e0 = f.encode.size() >= 2 ? f.encode[0] : 0.0;
  const double e1 = f.encode.size() >= 2 ? f.encode[1] : static_cast<double>(count - 1);
  double e = e0 + t * (e1 - e0);
  if (!std::isfinite(e)) e = 0.0;
  e = std::clamp(e, 0.0, static_cast<double>(count - 1));
  const auto i0 = static_cast<std::int64_t>(std::floor(e));
  // At the last point i1 equals i0, so e = Size-1 returns that sample exactly.
  const std::int64_t i1 = std::min(count - 1, i0 + 1);
  if (i0 < 0 || i0 >= count || i1 >= count) return {};
  const double frac = e - static_cast<double>(i0);

  const auto n = static_cast<std::uint64_t>(f.outputs);
  const auto bits = static_cast<std::uint64_t>(f.bits_per_sample);
  const std::uint64_t available = static_cast<std::uint64_t>(f.samples.size()) * 8;
  // Samples scale to [0, 1] by the largest value their width holds: 255 for 8 bits.
  const double scale = std::ldexp(1.0, f.bits_per_sample) - 1.0;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint64_t p0 = (static_cast<std::uint64_t>(i0) * n + j) * bits;
    const std::uint64_t p1 = (static_cast<std::uint64_t>(i1) * n + j) * bits;
    // Any sample outside the data makes the whole result empty rather than partial.
    if (p0 + bits > available || p1 + bits > available) return {};
    const double s0 = static_cast<double>(read_sample(f.samples, p0, f.bits_per_sample)) / scale;
    const double s1 = static_cast<double>(read_sample(f.samples, p1, f.bits_per_sample)) / scale;
    const double v = s0 + frac * (s1 - s0);
    const bool has_decode = f.decode.size() >= 2 * j + 2;
    const double d0 = has_decode ? f.decode[2 * j] : 0.0;
    const double d1 = has_decode ? f.decode[2 * j + 1] : 1.0;
    out.push_back(clamp_to_range(f, static_cast<std::size_t>(j), d0 + v * (d1 - d0)));
  }
  return out;
}

// Each output is C0 + t^N * (C1 - C0): C0 0, C1 1, N 2 and t 0.5 give 0.25. A negative exponent at
// t 0 gives an infinite power, which clamp_to_range turns into 0.
std::vector<float> evaluate_exponential(const PdfFunction& f, double t) {
  if (f.outputs < 1) return {};
  // A zero, subnormal, infinite or undefined exponent counts as 1.
  const double e = std::isnormal(f.exponent) ? f.exponent : 1.0;
  const double p = std::pow(t, e);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(f.outputs));
  for (std::size_t j = 0; j < static_cast<std::size_t>(f.outputs); ++j) {
    const double a = j < f.c0.size() ? f.c0[j] : 0.0;
    const double b = j < f.c1.size() ? f.c1[j] : 1.0;
    out.push_back(clamp_to_range(f, j, a + p * (b - a)));
  }
  return out;
}

// The object's decoded stream (its raw bytes when decoding fails), shared
// through the document's decoded-stream cache, so that one stream read as
// several transforms is decoded and kept once.
std::shared_ptr<const std::vector<std::uint8_t>> decoded_stream(TolPdfDocument& doc, const TolPdfObject& obj) {
  return shared_stream_bytes(doc, obj.id, obj, obj.dict);
}

// Declared ahead because parse_stitching reads its parts through it, and it reaches
// parse_stitching again through read_function.
std::shared_ptr<const PdfFunction> function_value(std::string_view text, TolPdfDocument* doc, int inputs,
                                                  int outputs, int depth);

// A stitching function: its functions (each of one input and the outputs
// expected), one more than its bounds, and an encode pair for each.
bool parse_stitching(const DictEntries& entries, TolPdfDocument* doc, int outputs, int depth, PdfFunction& f) {
  const auto list = entries.find("Functions");
  if (list == entries.end()) return false;
  std::vector<float> domain = number_array_for_key(entries, "Domain");
  if (domain.size() < 2) return false;
  // Only the first Domain pair is used: a stitching function has one input.
  domain.resize(2);
  std::vector<std::shared_ptr<const PdfFunction>> functions;
  for (const std::string& element : split_array_elements(list->second)) {
    // The limit is checked before each part is read, so a long Functions array stops early without
    // reading the rest.
    if (functions.size() >= limits::kMaxStitchedFunctions) return false;
    // Each part is read with one input and the outputs expected of the whole, one level deeper;
    // any part that cannot be read rejects the whole function.
    std::shared_ptr<const PdfFunction> sub = function_value(element, doc, 1, outputs, depth + 1);
    if (!sub || !sub->valid) return false;
    functions.push_back(std::move(sub));
  }
  const std::size_t k = functions.size();
  if (k == 0) return false;
  std::vector<float> bounds = number_array_for_key(entries, "Bounds");
  std::vector<float> encode = number_array_for_key(entries, "Encode");
  // k parts need k-1 bounds and 2k encode numbers: 3 parts take 2 bounds and 6 encode numbers.
  if (bounds.size() != k - 1 || encode.size() != 2 * k) return false;
  // Equal bounds are allowed; a decreasing pair is not.
  for (std::size_t i = 1; i < bounds.size(); ++i)
    if (bounds[i] < bounds[i - 1]) return false;
  f.range = number_array_for_key(entries, "Range");
  // The output count comes from Range pairs, else from the first part, and is then lowered to the
  // smallest part's count, so evaluation never asks a part for more outputs than it gives: parts
  // of 3 and 4 outputs with no Range give 3.
  int n = f.range.size() / 2 > 0 ? static_cast<int>(f.range.size() / 2) : functions[0]->outputs;
  for (const auto& sub : functions) n = std::min(n, sub->outputs);
  if (n < 1) return false;
  f.valid = true;
  f.function_type = 3;
  f.inputs = 1;
  f.outputs = n;
  f.domain = std::move(domain);
  f.functions = std::move(functions);
  f.bounds = std::move(bounds);
  f.encode = std::move(encode);
  return true;
}

// A calculator function: its program is the stream; Domain gives the
// inputs, Range the outputs.
bool parse_calculator(const DictEntries& entries, std::span<const std::uint8_t> bytes, int inputs, int outputs,
                      PdfFunction& f) {
  std::vector<float> domain = number_array_for_key(entries, "Domain");
  std::vector<float> range = number_array_for_key(entries, "Range");
  // Domain and Range pairs, when given, take precedence over the caller's counts: Domain [0 1]
  // with a Range of eight numbers gives 1 input and 4 outputs.
  const int m = domain.size() >= 2 ? static_cast<int>(domain.size() / 2) : inputs;
  const int n = range.size() >= 2 ? static_cast<int>(range.size() / 2) : outputs;
  if (m < 1 || n < 1 || m > limits::kMaxColorComponents || n > limits::kMaxColorComponents) return false;
  std::optional<CalculatorProgram> program = CalculatorProgram::compile(bytes);
  if (!program) return false;
  f.valid = true;
  f.function_type = 4;
  f.inputs = m;
  f.outputs = n;
  f.domain = std::move(domain);
  f.range = std::move(range);
  // The compiled program is shared, so copies of the record do not compile or copy it again.
  f.program = std::make_shared<const CalculatorProgram>(std::move(*program));
  return true;
}

// The function into f; a sampled table is a view into bytes. References
// inside a stitching function are read through doc, to the nesting limit.
bool read_function(std::string_view dict, std::span<const std::uint8_t> bytes, int inputs, int outputs,
                   PdfFunction& f, TolPdfDocument* doc = nullptr, int depth = 0) {
  // Counts above the colour-component limit are refused before the dictionary is parsed; on every
  // failure f is left as it was.
  if (dict.empty() || inputs > limits::kMaxColorComponents || outputs > limits::kMaxColorComponents) return false;
  const DictEntries entries = parse_dict_entries(dict);
  if (entries.empty()) return false;
  // A missing or non-integer FunctionType becomes -1, which matches no type and is refused.
  const int type = int_entry(entries, "FunctionType").value_or(-1);
  if (type == 2) return parse_exponential(entries, outputs, f);
  if (type == 0) return parse_sampled(entries, bytes, inputs, outputs, f);
  // The nesting depth is checked before any part of a stitching function is read.
  if (type == 3) return depth < limits::kMaxColorSpaceDepth && parse_stitching(entries, doc, outputs, depth, f);
  if (type == 4) return parse_calculator(entries, bytes, inputs, outputs, f);
  return false;
}

// A function value (an inline dictionary, or a reference to a dictionary or
// stream) as a shared record, invalid when it cannot be read. Functions
// given as objects are read once per document and count of inputs and
// outputs.
std::shared_ptr<const PdfFunction> function_value(std::string_view text, TolPdfDocument* doc, int inputs,
                                                  int outputs, int depth) {
  // One shared record stands for every failure; callers test valid rather than null.
  static const auto invalid = std::make_shared<const PdfFunction>();
  if (depth > limits::kMaxColorSpaceDepth) return invalid;
  const std::string value = trim_whitespace(text);
  if (value.empty()) return invalid;
  // Without a document a reference cannot be read, so the text must be an inline dictionary.
  const int ref = doc != nullptr ? value_as_object_ref(value) : 0;
  if (ref > 0) {
    ResourceCaches& caches = resource_caches(*doc);
    std::lock_guard lock(caches.lock);
    auto& cache = caches.tint_function_by_object;
    const auto key = std::tuple{ref, inputs, outputs};
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    // A function that names itself is invalid while it is being read.
    cache.emplace(key, invalid);
    const TolPdfObject obj = doc->read_obj(ref);
    // When the object's dictionary text is under two bytes, the dictionary is taken from the
    // object's body.
    const std::string dict = obj.dict.size() < 2 ? extract_balanced_dict(obj.body) : obj.dict;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // Only a present, nonempty stream is decoded; without one a sampled function cannot fit its
    // table and fails.
    if (obj.has_stream && !obj.stream.empty()) bytes = decoded_stream(*doc, obj);
    PdfFunction f;
    std::shared_ptr<const PdfFunction> result = invalid;
    if (read_function(dict, bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(),
                      inputs, outputs, f, doc, depth)) {
      // sample_data keeps the decoded buffer that samples points into alive as long as the record;
      // only sampled functions hold it.
      if (!f.samples.empty()) f.sample_data = std::move(bytes);
      result = std::make_shared<const PdfFunction>(std::move(f));
    }
    // The placeholder is replaced by the result, valid or not, so a failed read is not repeated
    // for the same key.
    cache[key] = result;
    return result;
  }
  // Inline values must be dictionaries; they carry no stream, so an inline sampled function always
  // fails, as its table needs at least one byte. Inline results are not cached.
  if (!value.starts_with("<<")) return invalid;
  PdfFunction f;
  if (!read_function(value, std::span<const std::uint8_t>(), inputs, outputs, f, doc, depth)) return invalid;
  return std::make_shared<const PdfFunction>(std::move(f));
}

}  // namespace

bool parse_pdf_function(std::string_view dict, std::span<const std::uint8_t> bytes, int inputs, int outputs,
                        TolColorSpaceDef& space) {
  PdfFunction f;
  if (!read_function(dict, bytes, inputs, outputs, f)) return false;
  // The table is copied into a buffer the record owns and samples is pointed at the copy, so the
  // record no longer depends on the caller's bytes.
  if (!f.samples.empty()) {
    f.sample_data = std::make_shared<const std::vector<std::uint8_t>>(f.samples.begin(), f.samples.end());
    f.samples = *f.sample_data;
  }
  space.function = std::move(f);
  return true;
}

bool parse_pdf_function(std::string_view dict, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                        int inputs, int outputs, TolColorSpaceDef& space) {
  PdfFunction f;
  if (!read_function(dict, bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(),
                     inputs, outputs, f))
    return false;
  // The caller's buffer is shared instead of copied, and only when there is a table to point into
  // it.
  if (!f.samples.empty()) f.sample_data = std::move(bytes);
  space.function = std::move(f);
  return true;
}

void parse_tint_transform(std::string_view text, TolPdfDocument* doc, int inputs, int outputs,
                          TolColorSpaceDef& space, int depth) {
  const std::shared_ptr<const PdfFunction> f = function_value(text, doc, inputs, outputs, depth);
  // An invalid result leaves space.function as it was; the copy shares the parts, programs and
  // sample buffers, that the record holds through shared pointers.
  if (f->valid) space.function = *f;
}

std::vector<float> evaluate_pdf_function(const PdfFunction& function, std::span<const float> inputs, int depth) {
  // Type -1 marks a record never filled by a parse.
  if (!function.valid || function.function_type == -1 || inputs.empty()) return {};
  if (function.function_type == 4) {
    // Each input limited to its domain pair; the outputs to their range.
    if (inputs.size() < static_cast<std::size_t>(function.inputs) || !function.program) return {};
    // Exactly as many inputs as the program takes are used; extra inputs are ignored.
    std::vector<float> in(inputs.begin(), inputs.begin() + function.inputs);
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (!std::isfinite(in[i])) in[i] = 0;
      if (function.domain.size() >= 2 * i + 2)
        in[i] = std::clamp(in[i], std::min(function.domain[2 * i], function.domain[2 * i + 1]),
                           std::max(function.domain[2 * i], function.domain[2 * i + 1]));
    }
    // The program is asked for the function's output count; each output is then clamped to its
    // range pair.
    std::vector<float> out = function.program->run(in, function.outputs);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = clamp_to_range(function, j, out[j]);
    return out;
  }
  const float x = inputs[0];
  const bool has_domain = function.domain.size() >= 2;
  const double d0 = has_domain ? function.domain[0] : 0.0;
  const double d1 = has_domain ? function.domain[1] : 1.0;
  // The other types take only the first input, clamped to the first domain pair. A NaN input comes
  // out of std::clamp unchanged and is replaced by d0 next.
  double input = std::clamp(static_cast<double>(x), std::min(d0, d1), std::max(d0, d1));
  if (!std::isfinite(input)) input = d0;
  if (function.function_type == 3) {
    // The function whose part of the domain holds the input, on its encode
    // pair: [d0, b0) goes to the first, [b(k-2), d1] to the last.
    if (depth >= limits::kMaxColorSpaceDepth) return {};
    const std::size_t k = function.functions.size();
    std::size_t i = 0;
    while (i + 1 < k && i < function.bounds.size() && input >= function.bounds[i]) ++i;
    const double low = i == 0 ? d0 : function.bounds[i - 1];
    const double high = i + 1 == k ? d1 : function.bounds[i];
    const double e0 = function.encode[2 * i], e1 = function.encode[2 * i + 1];
    // The input is mapped linearly from the part's subdomain to its encode pair: Domain [0 1],
    // Bounds [0.5], Encode [0 1 0 1] and input 0.75 pick part 1 with low 0.5 and high 1, giving 0
    // + 0.25 * 1 / 0.5 = 0.5. An empty subdomain maps to e0.
    double mapped = high != low ? e0 + (input - low) * (e1 - e0) / (high - low) : e0;
    if (!std::isfinite(mapped)) mapped = e0;
    const float sub_input = number_to_float(mapped);
    std::vector<float> out = evaluate_pdf_function(*function.functions[i], {&sub_input, 1}, depth + 1);
    // A part may give more outputs than the whole; the extra ones are dropped.
    if (out.size() > static_cast<std::size_t>(function.outputs)) out.resize(static_cast<std::size_t>(function.outputs));
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = clamp_to_range(function, j, out[j]);
    return out;
  }
  // The input becomes t in [0, 1] across the domain: Domain [0 100] and input 25 give 0.25. A
  // domain narrower than 1e-6 gives t 0.
  double t = std::fabs(d1 - d0) > 1e-6 ? (input - d0) / (d1 - d0) : 0.0;
  if (!std::isfinite(t)) t = 0.0;
  t = std::clamp(t, 0.0, 1.0);
  if (function.function_type == 2) return evaluate_exponential(function, t);
  if (function.function_type == 0) return evaluate_sampled(function, t);
  return {};
}

std::vector<float> evaluate_pdf_function(const PdfFunction& function, float x) {
  // Evaluation of one input starts at stitching depth 0.
  return evaluate_pdf_function(function, {&x, 1}, 0);
}

}  // namespace TolExtract
