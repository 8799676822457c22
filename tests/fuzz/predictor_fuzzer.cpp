// libFuzzer entry: a /DecodeParms dictionary up to the first newline, then
// rows of data that its TIFF or PNG predictor undoes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/stream_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* newline = std::find(data, data + size, '\n');
  if (newline == data + size) return 0;
  const std::string_view parms(reinterpret_cast<const char*>(data), std::size_t(newline - data));
  const TolExtract::StreamFilterStep step = TolExtract::read_decode_parms(parms);
  std::vector<std::uint8_t> rows(newline + 1, data + size);
  TolExtract::apply_predictor(step, rows);
  return 0;
}
