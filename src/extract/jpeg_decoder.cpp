// JPEG decoding for image blocks over libjpeg-turbo. Any error the library
// raises ends the decode with no picture; its warnings (damaged data it can
// read past) are not printed.
#include <algorithm>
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

// Reads the header and, with a sink, the pixels of images within the pixel
// cap. The locals that outlive setjmp are volatile or set before it.
bool run(const std::uint8_t* data, std::size_t size, JpegHeader& header, JpegRowSink* sink) {
  if (!usable(data, size)) return false;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  progress.progress_monitor = on_progress;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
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
  if (sink == nullptr || channels == 0 || count == 0 || count > limits::kMaxImageBlockPixels ||
      !sink->begin(header)) {
    jpeg_destroy_decompress(&cinfo);
    return sink == nullptr && channels != 0;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != channels || cinfo.output_width != cinfo.image_width ||
      cinfo.output_height != cinfo.image_height)
    on_error(reinterpret_cast<j_common_ptr>(&cinfo));
  // Several rows a call, straight into the sink's rows: the decoder then
  // needs no row buffer of its own for upsampled data.
  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo.output_scanline < cinfo.output_height) {
    const int first = static_cast<int>(cinfo.output_scanline);
    const int batch = static_cast<int>(std::min<JDIMENSION>(kBatch, cinfo.output_height - cinfo.output_scanline));
    for (int i = 0; i < batch; ++i) rows[i] = sink->row(first + i);
    const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(batch));
    if (read == 0) on_error(reinterpret_cast<j_common_ptr>(&cinfo));
    sink->rows_done(first, static_cast<int>(read));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool ReadJpegHeader(const std::uint8_t* data, std::size_t size, JpegHeader& header) {
  JpegHeader read;
  if (!run(data, size, read, nullptr)) return false;
  header = read;
  return true;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegHeader& header, JpegRowSink& sink) {
  JpegHeader read;
  if (!run(data, size, read, &sink)) return false;
  header = read;
  return true;
}

}  // namespace TolExtract
