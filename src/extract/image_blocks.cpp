// Image blocks: the picture of a drawn image XObject as a PNG data URI.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "extract/image_codecs.h"
#include "extract/text_extractor.h"

namespace TolExtract {

namespace {

// One pixel of CMYK samples to RGB; inverted for samples stored as 1 -
// value (Adobe JPEG data, or a /Decode array running 1 to 0).
inline void cmyk_pixel_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, bool inverted) {
  const float c = cmyk[0] / 255.0f, m = cmyk[1] / 255.0f, y = cmyk[2] / 255.0f, k = cmyk[3] / 255.0f;
  if (inverted) {
    rgb[0] = static_cast<std::uint8_t>(c * 255 * k);
    rgb[1] = static_cast<std::uint8_t>(m * 255 * k);
    rgb[2] = static_cast<std::uint8_t>(y * 255 * k);
  } else {
    rgb[0] = static_cast<std::uint8_t>((1 - c) * 255 * (1 - k));
    rgb[1] = static_cast<std::uint8_t>((1 - m) * 255 * (1 - k));
    rgb[2] = static_cast<std::uint8_t>((1 - y) * 255 * (1 - k));
  }
}

void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i) cmyk_pixel_to_rgb(cmyk + 4 * i, rgb + 3 * i, inverted);
}

// Decoded JPEG rows: gray and RGB go straight into the PNG's rows, CMYK
// through a few rows of its own to RGB.
class JpegToPng : public JpegRowSink {
 public:
  JpegToPng(PngImage& png, const TolImageXObject& image) : png_(png), image_(image) {}

  bool begin(const JpegHeader& header) override {
    width_ = static_cast<std::size_t>(header.width);
    if (header.channels != 4) return png_.start(header.width, header.height, header.channels);
    // Adobe's marker says the samples are stored inverted; producers that
    // know it often add a /Decode running 1 to 0 as well, which says the
    // same and does not turn them back.
    inverted_ = header.adobe || (image_.decode.size() >= 8 && image_.decode[0] > image_.decode[1]);
    cmyk_ = true;
    if (!png_.start(header.width, header.height, 3)) return false;
    scratch_.resize(width_ * 4 * kRows);
    return true;
  }
  std::uint8_t* row(int y) override {
    return cmyk_ ? scratch_.data() + static_cast<std::size_t>(y % kRows) * width_ * 4 : png_.row(y);
  }
  void rows_done(int first, int count) override {
    if (!cmyk_) return;
    for (int y = first; y < first + count; ++y) cmyk_row_to_rgb(row(y), png_.row(y), width_, inverted_);
  }

 private:
  static constexpr int kRows = 16;  // the most rows the decoder asks for at once
  PngImage& png_;
  const TolImageXObject& image_;
  std::size_t width_ = 0;
  bool cmyk_ = false;
  bool inverted_ = false;
  std::vector<std::uint8_t> scratch_;
};

// JPEG data; width and height become the decoded ones.
std::string jpeg_png(const TolImageXObject& image, int& width, int& height) {
  const std::vector<std::uint8_t>& data = *image.data;
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return {};
  PngImage png;
  JpegToPng sink(png, image);
  JpegHeader header;
  if (!DecodeJpeg(data.data(), data.size(), header, sink)) return {};
  width = header.width;
  height = header.height;
  return png.data_uri();
}

// Decoded 8-bit samples: gray, RGB, CMYK or palette indexes, with an
// optional soft mask as alpha, written once into the PNG's rows. Every loop
// runs over at most the data's size.
std::string samples_png(const TolImageXObject& image) {
  const int width = image.width, height = image.height;
  if (image.bits_per_component != 8 || width <= 0 || height <= 0) return {};
  const std::vector<std::uint8_t>& data = *image.data;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t n = data.size() / pixels;  // samples per pixel
  const std::size_t w = static_cast<std::size_t>(width);
  const bool alpha = image.smask != nullptr && image.smask->size() >= pixels;
  const std::uint8_t* mask = alpha ? image.smask->data() : nullptr;
  PngImage png;
  if (!image.lookup.empty() && n == 1) {
    const int channels = alpha ? 4 : 3;
    if (!png.start(width, height, channels)) return {};
    const std::vector<std::uint8_t>& palette = image.lookup;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = data.data() + static_cast<std::size_t>(y) * w;
      std::uint8_t* px = png.row(y);
      for (std::size_t x = 0; x < w; ++x, px += channels) {
        const std::size_t entry = 3 * static_cast<std::size_t>(in[x]);
        if (entry + 2 < palette.size()) {
          px[0] = palette[entry];
          px[1] = palette[entry + 1];
          px[2] = palette[entry + 2];
        } else {
          px[0] = px[1] = px[2] = 0;
        }
        if (alpha) px[3] = mask[static_cast<std::size_t>(y) * w + x];
      }
    }
    return png.data_uri();
  }
  if (n == 1 || n == 3) {
    const int samples = static_cast<int>(n);
    if (!png.start(width, height, alpha ? samples + 1 : samples)) return {};
    const std::size_t stride = w * static_cast<std::size_t>(samples);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = data.data() + static_cast<std::size_t>(y) * stride;
      std::uint8_t* out = png.row(y);
      if (!alpha) {
        std::memcpy(out, in, stride);
        continue;
      }
      const std::uint8_t* a = mask + static_cast<std::size_t>(y) * w;
      for (std::size_t x = 0; x < w; ++x, in += samples, out += samples + 1) {
        for (int s = 0; s < samples; ++s) out[s] = in[s];
        out[samples] = a[x];
      }
    }
    return png.data_uri();
  }
  if (n == 4) {
    if (!png.start(width, height, 3)) return {};
    const bool inverted = image.decode.size() >= 8 && image.decode[0] > image.decode[1];
    for (int y = 0; y < height; ++y)
      cmyk_row_to_rgb(data.data() + static_cast<std::size_t>(y) * w * 4, png.row(y), w, inverted);
    return png.data_uri();
  }
  return {};
}

// The one filter of a filter array that holds a single name ("[/FlateDecode]"
// means /FlateDecode); any other text as it stands.
std::string_view single_filter(std::string_view filter) {
  const auto trim = [](std::string_view s) {
    while (!s.empty() && is_pdf_hex_white_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_pdf_hex_white_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  if (filter.size() < 2 || filter.front() != '[' || filter.back() != ']') return filter;
  const std::string_view inner = trim(filter.substr(1, filter.size() - 2));
  if (inner.size() < 2 || inner.front() != '/') return filter;
  for (char c : inner.substr(1)) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_pdf_hex_white_space(byte) || is_name_delimiter(byte)) return filter;
  }
  return inner.substr(1);
}

}  // namespace

void TolTextExtractor::draw_image(const ShownImage& shown) {
  const TolImageXObject& image = shown.image;
  if (image.data.empty()) return;
  TextBlock block;
  Picture layout_only{image.width, image.height, 0, {}};
  Picture* made = &layout_only;
  if (needs_.image_pixels) {
    // An image drawn again on the page takes the picture made at its first
    // draw: the same record, over the same samples. The first block holds
    // the picture; later ones copy it from there.
    const auto [picture, first_draw] = pictures_.try_emplace({&image, image.data.get().get()}, layout_only);
    made = &picture->second;
    if (first_draw) {
      made->samples = image.data.get();
      made->block = blocks_.size();
      const std::string_view filter = single_filter(image.filter);
      if (filter == "DCTDecode")
        block.image = jpeg_png(image, made->width, made->height);
      else if (filter == "FlateDecode" || filter.empty())
        block.image = samples_png(image);
    } else {
      block.image = blocks_[made->block].image;
    }
  }
  block.type = 1;
  block.bbox = shown.bbox;
  block.ext = "png";
  block.width = made->width;
  block.height = made->height;
  block.color_space = image.color_space;
  block.decode = image.decode;
  // The next character starts a new text block: the last block is no longer
  // a text block.
  blocks_.push_back(std::move(block));
}

}  // namespace TolExtract
