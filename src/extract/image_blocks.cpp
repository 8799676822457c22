// Image blocks: the picture of a drawn image XObject as a PNG data URI.
#include <cstddef>
#include <cstdint>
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

// CMYK samples to RGB; inverted for samples stored as 1 - value (Adobe
// JPEG data, or a /Decode array running 1 to 0).
std::vector<std::uint8_t> cmyk_to_rgb(const std::uint8_t* cmyk, std::size_t pixels, bool inverted) {
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const float c = cmyk[4 * i] / 255.0f, m = cmyk[4 * i + 1] / 255.0f, y = cmyk[4 * i + 2] / 255.0f,
                k = cmyk[4 * i + 3] / 255.0f;
    if (inverted) {
      rgb[3 * i] = static_cast<std::uint8_t>(c * 255 * k);
      rgb[3 * i + 1] = static_cast<std::uint8_t>(m * 255 * k);
      rgb[3 * i + 2] = static_cast<std::uint8_t>(y * 255 * k);
    } else {
      rgb[3 * i] = static_cast<std::uint8_t>((1 - c) * 255 * (1 - k));
      rgb[3 * i + 1] = static_cast<std::uint8_t>((1 - m) * 255 * (1 - k));
      rgb[3 * i + 2] = static_cast<std::uint8_t>((1 - y) * 255 * (1 - k));
    }
  }
  return rgb;
}

CodecBuffer encode(const std::vector<std::uint8_t>& pixels, int width, int height, int channels) {
  return EncodePng(pixels.data(), width, height, channels);
}

// JPEG data; width and height become the decoded ones.
CodecBuffer jpeg_png(const TolImageXObject& image, int& width, int& height) {
  const std::vector<std::uint8_t>& data = *image.data;
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return {};
  JpegHeader header;
  CodecBuffer pixels = DecodeJpeg(data.data(), data.size(), header);
  if (pixels.bytes == nullptr) return {};
  width = header.width;
  height = header.height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (header.channels == 4) {
    // CMYK: Adobe's marker says the samples are stored inverted; producers
    // that know it often add a /Decode running 1 to 0 as well, which says
    // the same and does not turn them back.
    if (!PngSizeFits(width, height, 3)) return {};
    const bool inverted = header.adobe || (image.decode.size() >= 8 && image.decode[0] > image.decode[1]);
    return encode(cmyk_to_rgb(pixels.bytes.get(), count, inverted), width, height, 3);
  }
  return EncodePng(pixels.bytes.get(), width, height, header.channels);
}

// Decoded 8-bit samples: gray, RGB, CMYK or palette indexes, with an
// optional soft mask as alpha. Every loop runs over at most the data's size.
CodecBuffer samples_png(const TolImageXObject& image) {
  const int width = image.width, height = image.height;
  if (image.bits_per_component != 8 || width <= 0 || height <= 0) return {};
  const std::vector<std::uint8_t>& data = *image.data;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t n = data.size() / pixels;  // samples per pixel
  const std::size_t count = static_cast<std::size_t>(pixels);
  const bool alpha = image.smask != nullptr && image.smask->size() >= pixels;
  if (!image.lookup.empty() && n == 1) {
    const int channels = alpha ? 4 : 3;
    if (!PngSizeFits(width, height, channels)) return {};
    const std::vector<std::uint8_t>& palette = image.lookup;
    std::vector<std::uint8_t> out(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = 3 * static_cast<std::size_t>(data[i]);
      std::uint8_t* px = &out[i * channels];
      if (entry + 2 < palette.size()) {
        px[0] = palette[entry];
        px[1] = palette[entry + 1];
        px[2] = palette[entry + 2];
      }
      if (alpha) px[3] = (*image.smask)[i];
    }
    return encode(out, width, height, channels);
  }
  if (n == 1 || n == 3) {
    const int samples = static_cast<int>(n);
    if (!alpha) return EncodePng(data.data(), width, height, samples);
    if (!PngSizeFits(width, height, samples + 1)) return {};
    std::vector<std::uint8_t> out(count * (samples + 1));
    for (std::size_t i = 0; i < count; ++i) {
      for (int s = 0; s < samples; ++s) out[i * (samples + 1) + s] = data[i * samples + s];
      out[i * (samples + 1) + samples] = (*image.smask)[i];
    }
    return encode(out, width, height, samples + 1);
  }
  if (n == 4) {
    if (!PngSizeFits(width, height, 3)) return {};
    const bool inverted = image.decode.size() >= 8 && image.decode[0] > image.decode[1];
    return encode(cmyk_to_rgb(data.data(), count, inverted), width, height, 3);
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

std::string Base64Encode(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i < length) {
    const bool two = i + 1 < length;
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[v >> 12 & 63];
    out += two ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

void TolTextExtractor::draw_image(const ShownImage& shown) {
  const TolImageXObject& image = shown.image;
  if (image.data.empty()) return;
  Picture layout_only{std::string(), image.width, image.height};
  Picture* made = &layout_only;
  if (needs_.image_pixels) {
    // An image drawn again on the page takes the picture made at its first
    // draw: the same record, over the same samples.
    const auto [picture, first_draw] = pictures_.try_emplace({&image, image.data.get().get()}, layout_only);
    made = &picture->second;
    if (first_draw) {
      made->samples = image.data.get();
      CodecBuffer png;
      const std::string_view filter = single_filter(image.filter);
      if (filter == "DCTDecode")
        png = jpeg_png(image, made->width, made->height);
      else if (filter == "FlateDecode" || filter.empty())
        png = samples_png(image);
      if (png.bytes != nullptr) made->uri = "data:image/png;base64," + Base64Encode(png.bytes.get(), png.size);
    }
  }
  TextBlock block;
  block.type = 1;
  block.bbox = shown.bbox;
  block.image = made->uri;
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
