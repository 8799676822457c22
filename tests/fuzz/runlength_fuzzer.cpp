// libFuzzer entry: RunLengthDecode data, decoded within output limits
// (filter_fuzz.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "document/stream_filters.h"
#include "filter_fuzz.h"

// Takes no leading control byte: the whole input is RunLengthDecode data, passed through
// decode_within_limits to run_length_decode with the output vector and cap it receives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane_fuzz::decode_within_limits(std::span(data, size),
                                     [](auto in, std::vector<std::uint8_t>& out, std::uint64_t max) {
                                       return TolExtract::run_length_decode(in, out, max);
                                     });
  return 0;
}
