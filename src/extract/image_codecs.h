// JPEG decoding and PNG encoding in memory for image blocks, over
// libjpeg-turbo and stb_image_write. No shared state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace TolExtract {

// A buffer the codecs allocated; null on failure.
struct CodecBuffer {
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes{nullptr, &std::free};
  std::size_t size = 0;
};

struct JpegHeader {
  int width = 0;
  int height = 0;
  int channels = 0;     // of the decoded pixels: 1 gray, 3 RGB, 4 CMYK
  bool adobe = false;   // an Adobe marker: CMYK samples are stored inverted
};

// The size and channel count a JPEG stream declares, read without decoding
// it; false when the data is not JPEG data the decoder accepts.
bool ReadJpegHeader(const std::uint8_t* data, std::size_t size, JpegHeader& header);

// Decodes JPEG data to 8-bit pixels, rows top to bottom: gray, RGB, or CMYK
// for CMYK and YCCK data; header receives what was decoded. Nothing for
// data the decoder refuses or an image above limits::kMaxImageBlockPixels,
// which is checked from the header before anything is decoded.
CodecBuffer DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegHeader& header);

// Whether the PNG encoder takes an image of this size: rows and the whole
// image within the limits its int arithmetic allows.
bool PngSizeFits(int width, int height, int channels);

// A PNG file of 8-bit pixels; rows of width * channels bytes, packed. Null
// when the encoder refuses or the sizes do not fit its int arithmetic.
CodecBuffer EncodePng(const std::uint8_t* pixels, int width, int height, int channels);

// Base64 in the standard alphabet with "=" padding and no line breaks.
std::string Base64Encode(const std::uint8_t* bytes, std::size_t length);

}  // namespace TolExtract
