// JPEG decoding for image blocks over libjpeg-turbo. Any error the library
// raises ends the decode with no picture; its warnings (damaged data it can
// read past) are not printed.
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "document/safety_limits.h"
#include "extract/image_codecs.h"

namespace TolExtract {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

void on_message(j_common_ptr, int) {}

// A progressive stream may hold any number of scans, each a pass over the
// whole image.
void on_progress(j_common_ptr cinfo) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > limits::kMaxJpegScans) on_error(cinfo);
}

// The decoder takes the length as an unsigned long; the library's int
// arithmetic wants less than 2 GiB.
bool usable(const std::uint8_t* data, std::size_t size) {
  return data != nullptr && size > 0 && size <= static_cast<std::size_t>(INT_MAX);
}

// Channels of the decoded pixels: 1 gray, 3 RGB, 4 CMYK (YCCK data too);
// 0 for any other component count.
int output_channels(jpeg_decompress_struct& cinfo) {
  switch (cinfo.num_components) {
    case 1:
      cinfo.out_color_space = JCS_GRAYSCALE;
      return 1;
    case 3:
      cinfo.out_color_space = JCS_RGB;
      return 3;
    case 4:
      cinfo.out_color_space = JCS_CMYK;
      return 4;
    default:
      return 0;
  }
}

// Reads the header and, with decode set, the pixels of images within the
// pixel cap. The locals that outlive setjmp are volatile or set before it.
bool run(const std::uint8_t* data, std::size_t size, bool decode, JpegHeader& header, CodecBuffer& out) {
  if (!usable(data, size)) return false;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  progress.progress_monitor = on_progress;
  unsigned char* volatile pixels = nullptr;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  const int channels = output_channels(cinfo);
  header.width = static_cast<int>(cinfo.image_width);
  header.height = static_cast<int>(cinfo.image_height);
  header.channels = channels;
  header.adobe = cinfo.saw_Adobe_marker != 0;
  const std::uint64_t count = std::uint64_t{cinfo.image_width} * cinfo.image_height;
  if (!decode || channels == 0 || count == 0 || count > limits::kMaxImageBlockPixels) {
    jpeg_destroy_decompress(&cinfo);
    return !decode && channels != 0;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != channels || cinfo.output_width != cinfo.image_width ||
      cinfo.output_height != cinfo.image_height)
    on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  const std::size_t stride = std::size_t{cinfo.output_width} * static_cast<std::size_t>(channels);
  const std::size_t total = stride * cinfo.output_height;
  pixels = static_cast<unsigned char*>(std::malloc(total));
  if (pixels == nullptr) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.bytes.reset(pixels);
  out.size = total;
  return true;
}

}  // namespace

bool ReadJpegHeader(const std::uint8_t* data, std::size_t size, JpegHeader& header) {
  CodecBuffer unused;
  JpegHeader read;
  if (!run(data, size, false, read, unused)) return false;
  header = read;
  return true;
}

CodecBuffer DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegHeader& header) {
  CodecBuffer out;
  JpegHeader read;
  if (!run(data, size, true, read, out)) return CodecBuffer{};
  header = read;
  return out;
}

}  // namespace TolExtract
