// libFuzzer entry: the bytes as FlateDecode data, with or without a zlib
// header, through the inflater's entries. Where zlib reads the bytes as a
// whole stream, the inflater must give the same bytes and find the same end,
// its head must begin them, and mz_uncompress must fill a buffer of exactly
// their size and refuse one byte less.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "document/inflate.h"
#include "document/safety_limits.h"

namespace {

// zlib's output is compared up to this size; a larger one is not compared.
constexpr std::size_t kCompareLimit = std::size_t{1} << 20;

void require(bool holds) {
  if (!holds) std::abort();
}

struct ZlibResult {
  std::vector<std::uint8_t> out;
  std::size_t consumed = 0;
};

// What zlib makes of data (window_bits 15: with a header and checksum, -15:
// raw): the output and the bytes read, when the stream ends within the data
// and its output within kCompareLimit.
std::optional<ZlibResult> zlib_inflate(std::span<const std::uint8_t> data, int window_bits) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return std::nullopt;
  // One buffer for every input: a fresh one would cost more than inflating.
  static std::vector<std::uint8_t> buffer(kCompareLimit + 1);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = buffer.data();
  zs.avail_out = uInt(buffer.size());
  const int r = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (r != Z_STREAM_END || zs.total_out > kCompareLimit) return std::nullopt;
  return ZlibResult{{buffer.begin(), buffer.begin() + zs.total_out}, zs.total_in};
}

bool looks_like_zlib_header(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && (data[0] & 0x0f) == 8 && (data[0] * 256 + data[1]) % 31 == 0;
}

void compare_with_zlib(std::span<const std::uint8_t> data, const ZlibResult& expected) {
  std::vector<std::uint8_t> out;
  bool damaged = false;
  require(TolExtract::TolInflate::inflate(data, out, &damaged));
  require(!damaged && out == expected.out);
  require(TolExtract::deflate_stream_length(data, TolExtract::limits::kMaxDecodedStreamBytes) ==
          expected.consumed);

  // A head stops short of its limit only before a match (258 bytes at most)
  // that would pass it.
  std::vector<std::uint8_t> head;
  constexpr std::size_t kHead = 1000;
  constexpr std::size_t kMaxMatch = 258;
  require(TolExtract::TolInflate::inflate_prefix(data, kHead, head));
  require(out.size() <= kHead ? head == out
                              : head.size() <= kHead && head.size() + kMaxMatch > kHead &&
                                    std::equal(head.begin(), head.end(), out.begin()));

  // A buffer of exactly the output's size, and one byte less.
  std::vector<unsigned char> buffer(expected.out.size() + 1);
  unsigned long long length = expected.out.size();
  require(mz_uncompress(buffer.data(), &length, data.data(), data.size()) == MZ_OK);
  require(length == expected.out.size() && std::equal(expected.out.begin(), expected.out.end(), buffer.begin()));
  if (!expected.out.empty()) {
    length = expected.out.size() - 1;
    require(mz_uncompress(buffer.data(), &length, data.data(), data.size()) == MZ_BUF_ERROR);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  bool damaged = false;
  bool cut_off = false;
  std::vector<std::uint8_t> out;
  TolExtract::TolInflate::inflate(bytes, out, &damaged, &cut_off);

  if (looks_like_zlib_header(bytes)) {
    if (auto expected = zlib_inflate(bytes, 15)) compare_with_zlib(bytes, *expected);
  } else if (auto expected = zlib_inflate(bytes, -15)) {
    compare_with_zlib(bytes, *expected);
  }
  return 0;
}
