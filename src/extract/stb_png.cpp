// The PNG writer of stb_image_write, compiled here once with its functions
// private to this file; zlib compresses the image data.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zlib.h>

#include "document/safety_limits.h"
#include "extract/image_codecs.h"

namespace {

// The writer's compression hook: a zlib stream in a malloc'd buffer, at
// zlib's default level (the writer asks for 8, which costs much more time
// for little size on every page analysis).
unsigned char* zlib_compress(unsigned char* data, int data_len, int* out_len, int /*quality*/) {
  if (data_len < 0) return nullptr;
  uLongf size = compressBound(static_cast<uLong>(data_len));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(data_len), Z_DEFAULT_COMPRESSION) != Z_OK ||
      size > INT_MAX - 64) {
    std::free(out);
    return nullptr;
  }
  *out_len = static_cast<int>(size);
  return out;
}

}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlib_compress
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace TolExtract {

bool PngSizeFits(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  const std::uint64_t row = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels);
  return row <= limits::kMaxPngRowBytes && (row + 1) * static_cast<std::uint64_t>(height) <= limits::kMaxPngImageBytes;
}

CodecBuffer EncodePng(const std::uint8_t* pixels, int width, int height, int channels) {
  CodecBuffer out;
  if (pixels == nullptr || !PngSizeFits(width, height, channels)) return out;
  int size = 0;
  out.bytes.reset(stbi_write_png_to_mem(pixels, width * channels, width, height, channels, &size));
  if (out.bytes == nullptr || size <= 0) {
    out.bytes.reset();
    return out;
  }
  out.size = static_cast<std::size_t>(size);
  return out;
}

}  // namespace TolExtract
