// Shared by the fuzz targets of single stream filters: a decoder run on the
// input, then again with its output limit at the size it gave, which it must
// give again, and one byte below, which it must refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace tolvane_fuzz {

// Output beyond this is not decoded: larger outputs only cost time.
inline constexpr std::uint64_t kFilterOutputLimit = std::uint64_t{1} << 20;

// decode(in, out, max_output) -> bool, as the filters of
// document/stream_filters.h.
template <class Decode>
void decode_within_limits(std::span<const std::uint8_t> in, Decode decode) {
  std::vector<std::uint8_t> whole;
  if (!decode(in, whole, kFilterOutputLimit)) return;
  if (whole.size() > kFilterOutputLimit) std::abort();
  std::vector<std::uint8_t> again;
  if (!decode(in, again, whole.size()) || again != whole) std::abort();
  if (!whole.empty() && decode(in, again, whole.size() - 1)) std::abort();
}

}  // namespace tolvane_fuzz
