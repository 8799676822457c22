// libFuzzer entry: the bytes as a CMap, read as a ToUnicode CMap (whole and
// in layers), as an encoding CMap and for its codespace ranges.

#include <cstddef>
#include <cstdint>

#include "fonts/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  TolExtract::parse_tounicode_cmap(bytes);
  TolExtract::parse_tounicode_layers(bytes);
  TolExtract::parse_encoding_cmap(bytes);
  TolExtract::parse_cmap_codespace_ranges(bytes);
  return 0;
}
