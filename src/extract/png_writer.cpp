// PNG files of 8-bit pixels, written straight into a data URI: rows are
// filtered in place and compressed with libdeflate at its fastest level.
#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#include "document/safety_limits.h"
#include "extract/image_codecs.h"

namespace TolExtract {

namespace {

// The fastest level: a picture is made on every analysis of its page, and
// higher levels cost several times the time for a few percent of size.
constexpr int kDeflateLevel = 1;
// Up: each byte less the one above it. Cheapest to compute after None, and
// on photographs and scans as small as the best filter per row.
constexpr std::uint8_t kFilterUp = 2;

constexpr std::string_view kUriPrefix = "data:image/png;base64,";
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, made at its first picture.
libdeflate_compressor* thread_compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  return compressor.get();
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// A chunk of `length` data bytes whose type and data are in place at `at`
// + 4; writes its length before and its CRC after. Returns its end.
std::uint8_t* close_chunk(std::uint8_t* at, std::uint32_t length) {
  put_u32(at, length);
  put_u32(at + 8 + length, static_cast<std::uint32_t>(libdeflate_crc32(0, at + 4, length + 4)));
  return at + 12 + length;
}

// Base64 of in[0, n) appended to out.
void append_base64(std::string& out, const std::uint8_t* in, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 63];
    o[2] = kAlphabet[v >> 6 & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[v >> 12 & 63];
    o[2] = two ? kAlphabet[v >> 6 & 63] : '=';
    o[3] = '=';
  }
}

}  // namespace

bool PngSizeFits(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  const std::uint64_t row = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels);
  return row <= limits::kMaxPngRowBytes && (row + 1) * static_cast<std::uint64_t>(height) <= limits::kMaxPngImageBytes;
}

bool PngImage::start(int width, int height, int channels) {
  rows_.reset();
  if (!PngSizeFits(width, height, channels)) return false;
  width_ = width;
  height_ = height;
  channels_ = channels;
  stride_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // Not zero-filled: every row is written before it is read.
  rows_.reset(new (std::nothrow) std::uint8_t[(stride_ + 1) * static_cast<std::size_t>(height)]);
  return rows_ != nullptr;
}

std::string PngImage::data_uri() {
  std::string uri;
  libdeflate_compressor* compressor = thread_compressor();
  if (rows_ == nullptr || compressor == nullptr) return uri;
  const std::size_t pitch = stride_ + 1;
  const std::size_t size = pitch * static_cast<std::size_t>(height_);
  // Up, bottom row first so that each row is taken from the one above it
  // before that one changes.
  for (std::size_t y = static_cast<std::size_t>(height_); y-- > 0;) {
    std::uint8_t* __restrict row = rows_.get() + y * pitch;
    row[0] = kFilterUp;
    if (y == 0) break;
    const std::uint8_t* __restrict above = row - pitch;
    for (std::size_t i = 1; i < pitch; ++i) row[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  }

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  // Signature, IHDR (25), the IDAT chunk around the data (12), IEND (12).
  const std::size_t capacity = 8 + 25 + 12 + bound + 12;
  std::unique_ptr<std::uint8_t[]> png(new (std::nothrow) std::uint8_t[capacity]);
  if (png == nullptr) return uri;
  std::uint8_t* out = png.get();
  std::memcpy(out, kSignature, sizeof kSignature);
  std::uint8_t* chunk = out + sizeof kSignature;
  std::memcpy(chunk + 4, "IHDR", 4);
  put_u32(chunk + 8, static_cast<std::uint32_t>(width_));
  put_u32(chunk + 12, static_cast<std::uint32_t>(height_));
  static constexpr std::uint8_t kColorType[] = {0, 0, 4, 2, 6};  // by channel count
  const std::uint8_t ihdr_rest[5] = {8, kColorType[channels_], 0, 0, 0};  // depth, type, deflate, filters, no interlace
  std::memcpy(chunk + 16, ihdr_rest, sizeof ihdr_rest);
  chunk = close_chunk(chunk, 13);
  std::memcpy(chunk + 4, "IDAT", 4);
  const std::size_t packed = libdeflate_zlib_compress(compressor, rows_.get(), size, chunk + 8, bound);
  rows_.reset();
  // The limits keep the data far below the 2^31 bytes a chunk may hold.
  if (packed == 0 || packed > limits::kMaxPngImageBytes + (limits::kMaxPngImageBytes >> 4)) return uri;
  chunk = close_chunk(chunk, static_cast<std::uint32_t>(packed));
  std::memcpy(chunk + 4, "IEND", 4);
  chunk = close_chunk(chunk, 0);

  const std::size_t length = static_cast<std::size_t>(chunk - out);
  uri.reserve(kUriPrefix.size() + (length + 2) / 3 * 4);
  uri = kUriPrefix;
  append_base64(uri, out, length);
  return uri;
}

std::string Base64Encode(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  append_base64(out, bytes, length);
  return out;
}

}  // namespace TolExtract
