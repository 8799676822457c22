// libFuzzer entry: LZWDecode data, the low bit of the first byte choosing
// /EarlyChange; decoded within output limits (filter_fuzz.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "document/stream_filters.h"
#include "filter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int early_change = data[0] & 1;
  tolvane_fuzz::decode_within_limits(std::span(data + 1, size - 1),
                                     [early_change](auto in, std::vector<std::uint8_t>& out, std::uint64_t max) {
                                       return TolExtract::lzw_decode(in, early_change, out, max);
                                     });
  return 0;
}
