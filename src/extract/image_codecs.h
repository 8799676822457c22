// JPEG decoding and PNG encoding in memory for image blocks, over
// libjpeg-turbo and libdeflate. No shared state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace TolExtract {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int channels = 0;     // of the decoded pixels: 1 gray, 3 RGB, 4 CMYK
  bool adobe = false;   // an Adobe marker: CMYK samples are stored inverted
};

// The size and channel count a JPEG stream declares, read without decoding
// it; false when the data is not JPEG data the decoder accepts.
bool ReadJpegHeader(const std::uint8_t* data, std::size_t size, JpegHeader& header);

// Where decoded JPEG rows go. begin() learns what the data holds and may
// refuse it; row(y) is the room for row y's width * channels samples, which
// stays the caller's until rows_done(first, count) says that the rows from
// first on are written.
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  virtual bool begin(const JpegHeader& header) = 0;
  virtual std::uint8_t* row(int y) = 0;
  virtual void rows_done(int /*first*/, int /*count*/) {}
};

// Decodes JPEG data to 8-bit pixels, rows top to bottom: gray, RGB, or CMYK
// for CMYK and YCCK data; header receives what was decoded. False for data
// the decoder refuses, an image above limits::kMaxImageBlockPixels (checked
// from the header before anything is decoded) or one the sink refuses.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegHeader& header, JpegRowSink& sink);

// Whether the PNG encoder takes an image of this size: rows and the whole
// image within limits::kMaxPngRowBytes and limits::kMaxPngImageBytes.
bool PngSizeFits(int width, int height, int channels);

// A PNG of 8-bit pixels made in place: the caller writes each row's width *
// channels bytes where row(y) says, then data_uri() gives the file as a data
// URI, the rows compressed when deflate shrinks a sample of them to a
// quarter or less (and always for small pictures), stored otherwise. Each
// row is held once, right where the compressor reads it.
class PngImage {
 public:
  // False when the size does not fit or the memory is not there.
  bool start(int width, int height, int channels);
  std::uint8_t* row(int y) { return rows_.get() + static_cast<std::size_t>(y) * (stride_ + 1) + 1; }
  // "data:image/png;base64," and the file; empty on failure. The rows are
  // released.
  std::string data_uri();

 private:
  std::unique_ptr<std::uint8_t[]> rows_;  // each row after its filter byte
  std::size_t stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
};

// Base64 in the standard alphabet with "=" padding and no line breaks.
std::string Base64Encode(const std::uint8_t* bytes, std::size_t length);

}  // namespace TolExtract
