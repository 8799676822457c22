// The JPEG decoder of stb_image, compiled here once, for JPEG only, with its
// functions private to this file.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "extract/image_codecs.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// No failure texts: nothing is written to the decoder's global state.
#define STBI_NO_FAILURE_STRINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace TolExtract {

namespace {

// The decoder takes the length as an int.
bool usable(const std::uint8_t* data, std::size_t size) {
  return data != nullptr && size > 0 && size <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

bool ReadJpegHeader(const std::uint8_t* data, std::size_t size, JpegHeader& header) {
  if (!usable(data, size)) return false;
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &n) == 0) return false;
  header = {w, h, n};
  return true;
}

CodecBuffer DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegHeader& header) {
  CodecBuffer out;
  if (!usable(data, size)) return out;
  int w = 0, h = 0, n = 0;
  out.bytes.reset(stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 0));
  if (out.bytes == nullptr || w <= 0 || h <= 0 || n <= 0) {
    out.bytes.reset();
    return out;
  }
  header = {w, h, n};
  out.size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(n);
  return out;
}

}  // namespace TolExtract
