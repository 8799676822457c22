// Image blocks: each drawn image becomes a block whose picture is a PNG data
// URI, decoded here again to check its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "document/stream_filters.h"
#include "extract/extract.h"
#include "extract/image_codecs.h"
#include "extract/page_analysis.h"
#include "extractor_replay.h"
#include "test_support.h"

namespace {

using tolvane_test::from_hex;
using tolvane_test::json;
using tolvane_test::replay_page;
using TolExtract::TextBlock;
using TolExtract::TolPage;

// A 3 x 2 baseline JPEG (quality 90) of red, green, blue over white, black,
// mid gray; its frame header (FF C0) is at byte 154.
const std::string kJpegHex =
    "ffd8ffe000104a46494600010100000100010000ffdb0084000302020302020303030304030304050805050404050a070706"
    "080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b1016101113141515150c0f1718161418121415140103040405040509050509"
    "140d0b0d14141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414"
    "14141414ffc00011080002000303012200021101031101ffc401a20000010501010101010100000000000000000102030405"
    "060708090a0b100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1"
    "c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63646566"
    "6768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4"
    "c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa010003010101010101010101000000"
    "0000000102030405060708090a0b110002010204040304070504040001027700010203110405213106124151076171132232"
    "8108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455"
    "565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3"
    "b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c030100"
    "02110311003f00c5d63c13e1dd43c65e376bad034cb9683c57ae5a4466b38dcc7043a9dcc50c4b95e1238d1115470aa8aa00"
    "000a83fe15d7853fe858d1bff05f17ff00135d0deffc8e1e3eff00b1cfc47ffa78bba2bd1a79963a8c234e9d79a8a564949a"
    "492d9257d1221c22ddda3fffd9";
// Byte offset of the frame header's FF marker inside kJpegHex. The damaged-JPEG tests cut or patch
// the data relative to it, so it must move with any change to that hex.
constexpr std::size_t kJpegFrame = 154;

// A picture decoded back from a block. Zero channels and no pixels mean the file was not a PNG
// these tests can read.
struct Png {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads four bytes as a big-endian unsigned number, the byte order of PNG chunk lengths and IHDR
// fields; bytes 00 00 01 2C give 300.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// An 8-bit PNG file: its image data inflated and its row filters undone by
// the stream decoder (FlateDecode with PNG predictors).
Png decode_png(const std::vector<std::uint8_t>& file) {
  // The fixed eight-byte signature every PNG file opens with; anything else gives an empty Png.
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  Png png;
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return png;
  std::vector<std::uint8_t> idat;
  int color_type = -1;
  // Walks the chunks, each of which is a 4-byte length, a 4-byte type, the data and a 4-byte CRC,
  // hence the 12 bytes beyond the data. CRCs are not checked, and chunks other than IHDR and IDAT
  // are skipped.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(&file[at]);
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const std::uint8_t* data = &file[at + 8];
    if (type == "IHDR") {
      png.width = static_cast<int>(be32(data));
      png.height = static_cast<int>(be32(data + 4));
      // The predictor parameters built below leave the bits per component at their default, so
      // only 8-bit pictures decode correctly here.
      EXPECT_EQ(data[8], 8);
      color_type = data[9];
    } else if (type == "IDAT") {
      // The zlib stream may be split over several IDAT chunks; they are joined in file order
      // before inflating.
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  // Indexed by PNG colour type: 0 gray gives 1 channel, 2 truecolour 3, 4 gray with alpha 2, 6
  // truecolour with alpha 4. Palette type 3 and undefined types map to -1 and leave channels at 0
  // with no pixels.
  const int channels[] = {1, -1, 3, -1, 2, -1, 4};
  if (color_type < 0 || color_type > 6 || channels[color_type] < 0) return png;
  png.channels = channels[color_type];
  // Predictor 15 makes the stream decoder read a PNG filter-type byte at the head of each row.
  // Colors and Columns give it the row length, which is width times channels bytes. The pixels
  // come back unfiltered and without those bytes.
  const std::string parms = "<< /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                            std::to_string(png.channels) + " /Columns " + std::to_string(png.width) + " >> >>";
  png.pixels = TolExtract::decode_stream(idat, parms, nullptr);
  return png;
}

const std::string kUriPrefix = "data:image/png;base64,";

Png picture(const TextBlock& block) {
  // The URI prefix is checked and its first 40 characters are printed on mismatch. The remainder
  // is decoded regardless, so a wrong prefix also shows up as a bad picture.
  EXPECT_EQ(block.image.compare(0, kUriPrefix.size(), kUriPrefix), 0) << block.image.substr(0, 40);
  return decode_png(tolvane_test::base64_decode(block.image.substr(kUriPrefix.size())));
}

// The one image block of a page of one image call.
TextBlock image_block(json image) {
  // replay_page expects drawing calls tagged by op; the caller passes only the image fields.
  image["op"] = "image";
  const TolPage page = replay_page(json::array({image}));
  EXPECT_EQ(page.blocks.size(), 1u);
  // An empty block on a wrong count lets the callers' own checks fail instead of indexing past the
  // end.
  return page.blocks.empty() ? TextBlock{} : page.blocks[0];
}

// Covers each padding case. One byte gives two "=", two bytes give one, three give none, and four
// start a new group. High bytes and a zero byte check that input is treated as unsigned and not
// ended by NUL.
TEST(ImageBlocks, Base64) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {{"", ""},         {"a", "YQ=="},         {"ab", "YWI="},
               {"abc", "YWJj"},  {"abcd", "YWJjZA=="},  {"\xff\xfe\xfd", "//79"},
               {std::string("\x00\x10\x83", 3), "ABCD"}};
  for (const Case& c : cases)
    EXPECT_EQ(TolExtract::Base64Encode(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()), c.out)
        << c.out;
}

TEST(ImageBlocks, Base64OfEveryLengthReadsBack) {
  // Lengths around the wide steps of the encoder (24 bytes in, reading 28)
  // and a long run.
  std::vector<std::uint8_t> bytes(5000);
  // A fixed seed, so every run tests the same bytes.
  std::uint32_t state = 7;
  // A linear congruential step on 32-bit state; the shift keeps bits 23 to 30 for each byte.
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 23);
  // Every length from 0 to 120, then steps of 997: 1117, 2114, 3111 and 4108.
  for (std::size_t n = 0; n <= bytes.size(); n += n < 120 ? 1 : 997) {
    const std::string text = TolExtract::Base64Encode(bytes.data(), n);
    // Four characters per started group of three bytes, padding included: n = 4 gives (4 + 2) / 3
    // * 4 = 8.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    // Only the standard alphabet and padding may appear, never line breaks or URL-safe characters.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos) << n;
    EXPECT_EQ(tolvane_test::base64_decode(text), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n)) << n;
  }
}

// Each case draws one image and compares the PNG's channel count and raw samples. A soft mask of
// exactly one byte per pixel adds an alpha channel (RGB ff0000 with mask 10 becomes ff000010). A
// short mask is dropped. CMYK, recognised here by four samples a pixel, comes back as RGB. Indexed
// samples look up the palette, and index 2 past a two-entry lookup reads as 000000. A /Decode of 1
// 0 per component turns no ink into black.
TEST(ImageBlocks, DecodedSamples) {
  struct Case {
    const char* name;
    json image;
    int channels;
    std::vector<std::uint8_t> pixels;
  } cases[] = {
      {"RGB", {{"width", 2}, {"height", 2}, {"filter", "FlateDecode"}, {"data", "ff000000ff000000ffffffff"}},
       3, from_hex("ff000000ff000000ffffffff")},
      {"RGB, one-filter array", {{"width", 2}, {"height", 1}, {"filter", "[ /FlateDecode ]"}, {"data", "ff000000ff00"}},
       3, from_hex("ff000000ff00")},
      {"RGB, soft mask", {{"width", 2}, {"height", 2}, {"data", "ff000000ff000000ffffffff"}, {"smask", "10203040"}},
       4, from_hex("ff00001000ff00200000ff30ffffff40")},
      {"RGB, short soft mask", {{"width", 2}, {"height", 2}, {"data", "ff000000ff000000ffffffff"}, {"smask", "102030"}},
       3, from_hex("ff000000ff000000ffffffff")},
      {"gray, bytes beyond the samples ignored", {{"width", 2}, {"height", 1}, {"data", "0080ff"}}, 1,
       from_hex("0080")},
      {"gray, soft mask", {{"width", 2}, {"height", 1}, {"data", "0080"}, {"smask", "ff00"}}, 2,
       from_hex("00ff8000")},
      {"indexed", {{"width", 3}, {"height", 1}, {"data", "000102"}, {"lookup", "ff000000ff00"},
                   {"color_space", "[/Indexed /DeviceRGB 1 <FF0000 00FF00>]"}},
       3, from_hex("ff000000ff00000000")},
      {"indexed, soft mask", {{"width", 2}, {"height", 1}, {"data", "0100"}, {"lookup", "ff000000ff00"},
                              {"smask", "8040"}},
       4, from_hex("00ff0080ff000040")},
      {"CMYK", {{"width", 2}, {"height", 1}, {"data", "00000000ff000080"}}, 3, from_hex("ffffff007e7e")},
      {"CMYK, inverted by /Decode", {{"width", 2}, {"height", 1}, {"data", "00000000ffffffff"},
                                     {"decode", {1, 0, 1, 0, 1, 0, 1, 0}}},
       3, from_hex("000000ffffff")},
      {"CMYK, /Decode running upwards", {{"width", 1}, {"height", 1}, {"data", "00000000"},
                                         {"decode", {0, 1, 0, 1, 0, 1, 0, 1}}},
       3, from_hex("ffffff")},
  };
  for (const Case& c : cases) {
    const TextBlock block = image_block(c.image);
    EXPECT_EQ(block.type, 1) << c.name;
    EXPECT_EQ(block.ext, "png") << c.name;
    // Every picture is a PNG, so the base64 text after the URI prefix begins with the same eleven
    // characters whatever the pixels.
    EXPECT_EQ(block.image.compare(0, kUriPrefix.size() + 11, kUriPrefix + "iVBORw0KGgo"), 0) << c.name;
    const Png png = picture(block);
    EXPECT_EQ(png.channels, c.channels) << c.name;
    // Compares against the width asked for: for these raw-sample cases the dictionary's width is
    // the picture's.
    EXPECT_EQ(png.width, c.image["width"].get<int>()) << c.name;
    EXPECT_EQ(png.pixels, c.pixels) << c.name;
  }
}

// The block keeps the image's placement and dictionary entries even for a one-pixel gray picture.
TEST(ImageBlocks, BlockFields) {
  const TextBlock block = image_block({{"bbox", {1, 2, 30, 40}}, {"width", 1}, {"height", 1}, {"data", "00"},
                                       {"color_space", "DeviceGray"}, {"decode", {1, 0}}});
  EXPECT_FLOAT_EQ(block.bbox.x0, 1);
  EXPECT_FLOAT_EQ(block.bbox.y1, 40);
  // An image block holds no text lines; its content is the picture alone.
  EXPECT_TRUE(block.lines.empty());
  EXPECT_EQ(block.width, 1);
  EXPECT_EQ(block.height, 1);
  EXPECT_EQ(block.color_space, "DeviceGray");
  // /Decode is kept as floats in dictionary order, here 1 then 0.
  EXPECT_EQ(block.decode, (std::vector<float>{1, 0}));
}

// Each case is an image the encoder cannot or will not make a picture of. That covers 16-bit
// samples, JPEG 2000, a filter chain, sizes of zero, below zero or of 2^32 pixels (65536 x 65536),
// a 20 000 000-pixel row, too few samples, a sample count fitting no colour model, and broken or
// cut JPEG data.
TEST(ImageBlocks, BlocksWithoutAPicture) {
  struct Case {
    const char* name;
    json image;
  } cases[] = {
      {"16 bits", {{"width", 1}, {"height", 1}, {"bits_per_component", 16}, {"data", "000000000000"}}},
      {"JPEG 2000", {{"width", 1}, {"height", 1}, {"filter", "JPXDecode"}, {"data", "000000"}}},
      {"filter array", {{"width", 1}, {"height", 1}, {"filter", "[/FlateDecode /DCTDecode]"}, {"data", "000000"}}},
      {"width 0", {{"width", 0}, {"height", 1}, {"data", "000000"}}},
      {"negative width and height", {{"width", -2}, {"height", -3}, {"data", "000000000000"}}},
      {"too little data", {{"width", 4}, {"height", 4}, {"data", "000000"}}},
      {"two samples per pixel", {{"width", 1}, {"height", 1}, {"data", "0000"}}},
      {"indexed with two bytes per pixel", {{"width", 1}, {"height", 1}, {"data", "0000"}, {"lookup", "ff0000"}}},
      {"size beyond 32 bits", {{"width", 65536}, {"height", 65536}, {"data", "000000"}}},
      {"one very wide row", {{"width", 20000000}, {"height", 1}, {"data", "00"}}},
      {"JPEG data that is no JPEG", {{"width", 3}, {"height", 2}, {"filter", "DCTDecode"}, {"data", "00112233"}}},
      {"JPEG data cut short", {{"width", 3}, {"height", 2}, {"filter", "DCTDecode"}, {"data", kJpegHex.substr(0, 400)}}},
  };
  // Such images still give a block of type 1 with an empty picture, so the page layout keeps their
  // place.
  for (const Case& c : cases) {
    const TextBlock block = image_block(c.image);
    EXPECT_EQ(block.type, 1) << c.name;
    EXPECT_EQ(block.image, "") << c.name;
    EXPECT_EQ(block.ext, "png") << c.name;
    // The block carries the dictionary's size as given, negative values included.
    EXPECT_EQ(block.width, c.image["width"].get<int>()) << c.name;
    EXPECT_EQ(block.height, c.image["height"].get<int>()) << c.name;
  }
}

// The image with empty data makes no block (see NoDataNoBlock), so both pages have the text, the
// image and the text, in that order.
TEST(ImageBlocks, LayoutOnlyPlacesTheBlockWithoutItsPicture) {
  // The same calls as a picture-making page: the same blocks, boxes and text,
  // only the picture is left out.
  const json calls = json::parse(R"([{"op":"text","text":"ab","x":100,"y":700},
      {"op":"image","bbox":[0,0,50,50],"width":2,"height":1,"data":"0080"},
      {"op":"image","bbox":[0,0,50,50],"width":1,"height":1,"data":""},
      {"op":"text","text":"cd","x":100,"y":688}])");
  TolExtract::TolTextExtractor full;
  TolExtract::TolTextExtractor layout(TolExtract::kLayoutOnly);
  // needs() tells the caller what the extractor will use; layout-only mode asks for no image
  // pixels, so samples need not be decoded.
  EXPECT_TRUE(full.needs().image_pixels);
  EXPECT_FALSE(layout.needs().image_pixels);
  tolvane_test::replay(calls, full);
  tolvane_test::replay(calls, layout);
  const TolPage with = full.finish_page();
  const TolPage without = layout.finish_page();
  ASSERT_EQ(with.blocks.size(), 3u);
  ASSERT_EQ(without.blocks.size(), 3u);
  EXPECT_NE(with.blocks[1].image, "");
  // Layout-only still gives the block its type and box; only its picture stays empty.
  EXPECT_EQ(without.blocks[1].image, "");
  EXPECT_EQ(without.blocks[1].type, 1);
  EXPECT_FLOAT_EQ(without.blocks[1].bbox.x1, 50);
  // The page text is identical, so leaving out pictures cannot shift text.
  EXPECT_EQ(TolExtract::TolTextExtractor::get_text(with), TolExtract::TolTextExtractor::get_text(without));
}

TEST(ImageBlocks, SamplesDecodedOnlyForPicturesAndOncePerImage) {
  // One image record drawn three times on each of two pages: a layout-only
  // page never decodes its samples; a picture page decodes them at its first
  // draw, and every draw takes the same picture.
  int made = 0;
  TolExtract::TolImageXObject image;
  image.width = 2;
  image.height = 1;
  image.bits_per_component = 8;
  image.color_space = "DeviceGray";
  // made counts how often the deferred producer is run; the lambda holds it by reference.
  image.data = TolExtract::DeferredBytes::deferred(
      [&made] {
        ++made;
        return std::vector<std::uint8_t>{0x00, 0x80};
      },
      false);
  // Draws the same image record three times on each of two pages, at y = 0, 60 and 120, and
  // collects both pages.
  const auto two_pages = [&image](TolExtract::TolTextExtractor& extractor) {
    std::vector<TolPage> pages;
    for (int p = 0; p < 2; ++p) {
      extractor.begin_page(200, 200);
      for (int k = 0; k < 3; ++k) extractor.draw_image({{0, 60.0f * k, 50, 60.0f * k + 50}, image});
      pages.push_back(extractor.finish_page());
    }
    return pages;
  };
  TolExtract::TolTextExtractor layout(TolExtract::kLayoutOnly);
  for (const TolPage& page : two_pages(layout)) {
    ASSERT_EQ(page.blocks.size(), 3u);
    for (const TextBlock& block : page.blocks) EXPECT_EQ(block.image, "");
  }
  // Six layout-only draws never ran the producer.
  EXPECT_EQ(made, 0);
  TolExtract::TolTextExtractor full;
  for (const TolPage& page : two_pages(full)) {
    ASSERT_EQ(page.blocks.size(), 3u);
    for (const TextBlock& block : page.blocks) {
      EXPECT_EQ(block.width, 2);
      EXPECT_EQ(picture(block).pixels, (std::vector<std::uint8_t>{0x00, 0x80}));
    }
  }
  // Six picture draws over two pages ran it only once, so the decoded samples are kept with the
  // image record across pages, not per draw or per page.
  EXPECT_EQ(made, 1);
}

TEST(ImageBlocks, NoDataNoBlock) {
  // With no data and with empty data alike, an image call adds no block at all, unlike the cases
  // above, which keep an empty block.
  EXPECT_TRUE(replay_page(R"([{"op":"image","width":1,"height":1}])").blocks.empty());
  EXPECT_TRUE(replay_page(R"([{"op":"image","width":1,"height":1,"data":""}])").blocks.empty());
}

TEST(ImageBlocks, Jpeg) {
  // The JPEG's own size wins over the dictionary's.
  const TextBlock block =
      image_block({{"width", 30}, {"height", 20}, {"filter", "DCTDecode"}, {"color_space", "DeviceRGB"},
                   {"data", kJpegHex}});
  // A one-element filter array is treated as the plain filter and gives the identical picture.
  EXPECT_EQ(image_block({{"width", 30}, {"height", 20}, {"filter", "[/DCTDecode]"}, {"data", kJpegHex}}).image,
            block.image);
  // The width and height come from the JPEG frame header (3 x 2), not the dictionary's 30 x 20.
  EXPECT_EQ(block.width, 3);
  EXPECT_EQ(block.height, 2);
  const Png png = picture(block);
  ASSERT_EQ(png.channels, 3);
  ASSERT_EQ(png.pixels.size(), 18u);
  // Lossy, and its colours subsampled: the bottom row's white, black and
  // mid gray by their brightness.
  auto brightness = [&](int i) { return png.pixels[3 * i] + png.pixels[3 * i + 1] + png.pixels[3 * i + 2]; };
  // Brightness is the sum of three 0 to 255 channels, so 0 to 765. Pixels 3, 4 and 5 are the
  // bottom row: white above 600, black below 30, and mid gray between 300 and 500.
  EXPECT_GT(brightness(3), 600);
  EXPECT_LT(brightness(4), 30);
  EXPECT_GT(brightness(5), 300);
  EXPECT_LT(brightness(5), 500);
}

// A baseline JPEG of the pixels, at quality 100: CMYK (4 samples a pixel,
// written with Adobe's marker as libjpeg does), RGB or gray.
std::vector<std::uint8_t> encode_jpeg(int width, int height, int components, const std::vector<std::uint8_t>& px) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // Uses libjpeg's standard error manager, which exits the process on a fatal error, acceptable
  // for well-formed test input.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and sets buffer and size when compression finishes; the
  // buffer is released with free below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  // in_color_space must be set before jpeg_set_defaults, whose choices (the JPEG colour space, and
  // for CMYK the Adobe marker) depend on it.
  cinfo.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps flat colours within a few levels. The TRUE limits the tables to baseline
  // values.
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The samples are packed rows of width times components bytes. libjpeg takes a non-const row
    // pointer but only reads it when compressing.
    JSAMPROW row = const_cast<std::uint8_t*>(px.data()) + cinfo.next_scanline * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Each case encodes 64 pixels of one stored CMYK value. It expects the picture's first pixel
// within 3 levels of the RGB given, and the picture must have 3 channels whatever the colour space
// names.
TEST(ImageBlocks, CmykJpeg) {
  // Flat 8 x 8 blocks of one colour each, so that compression keeps them
  // nearly exact: cyan, and 50 % black. Adobe's convention stores the
  // samples inverted; a /Decode running 1 to 0 beside it says the same.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cmyk;  // as stored
    json decode;
    int rgb[3];
  } cases[] = {
      {"cyan, inverted by the marker", {0, 255, 255, 255}, json::array(), {0, 255, 255}},
      {"half black, inverted by the marker", {255, 255, 255, 128}, json::array(), {128, 128, 128}},
      {"cyan, marker and /Decode", {0, 255, 255, 255}, json::array({1, 0, 1, 0, 1, 0, 1, 0}), {0, 255, 255}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> px;
    // One 8 x 8 block of a single colour, so the DCT keeps the value nearly exact.
    for (int i = 0; i < 64; ++i) px.insert(px.end(), c.cmyk.begin(), c.cmyk.end());
    const std::vector<std::uint8_t> jpeg = encode_jpeg(8, 8, 4, px);
    // The colour space names an ICC profile, not CMYK, so the conversion must follow the JPEG's
    // four components.
    json image = {{"width", 8}, {"height", 8}, {"filter", "DCTDecode"}, {"color_space", "[/ICCBased 5 0 R]"},
                  {"data", tolvane_test::to_hex(jpeg)}};
    // The third case adds /Decode 1 0 on top of the marker's inversion and must still read as
    // cyan, not inverted twice.
    if (!c.decode.empty()) image["decode"] = c.decode;
    const Png png = picture(image_block(image));
    ASSERT_EQ(png.channels, 3) << c.name;
    ASSERT_EQ(png.pixels.size(), 8u * 8u * 3u) << c.name;
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(png.pixels[ch], c.rgb[ch], 3) << c.name << " channel " << ch;
  }
}

// The same data decoded by libjpeg with its defaults, as a reference.
std::vector<std::uint8_t> decode_jpeg(const std::vector<std::uint8_t>& data) {
  // The default output colour space decides output_components, so the reference has as many
  // channels as libjpeg's defaults give for the file.
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // Row length in bytes; each scanline is written at its own row so rows cannot shift.
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  std::vector<std::uint8_t> out(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Pictures of more rows than the JPEG decoder hands over at once, each row
// unlike the one above it: every row arrives, in its place.
TEST(ImageBlocks, TallPicturesKeepEveryRow) {
  // 37 rows of noise, each unlike the rows around it, so a dropped, repeated or misplaced row
  // changes the bytes.
  const int width = 5, height = 37;
  // Sized for four components; the one- and three-component runs take a prefix of it.
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  // The first width x height x components bytes of the noise, the raw samples for that component
  // count.
  const auto samples = [&](int components) {
    return std::vector<std::uint8_t>(noise.begin(), noise.begin() + std::ptrdiff_t{width} * height * components);
  };
  for (int components : {1, 3}) {
    const Png png = picture(image_block(
        {{"width", width}, {"height", height}, {"filter", "FlateDecode"}, {"data", tolvane_test::to_hex(samples(components))}}));
    // Flate data is lossless, so the picture must equal the samples exactly.
    EXPECT_EQ(png.pixels, samples(components)) << components;
    const std::vector<std::uint8_t> jpeg = encode_jpeg(width, height, components, samples(components));
    const Png from_jpeg = picture(image_block(
        {{"width", width}, {"height", height}, {"filter", "DCTDecode"}, {"data", tolvane_test::to_hex(jpeg)}}));
    // JPEG is lossy, so the picture is compared with libjpeg's own decoding of the same bytes, row
    // for row.
    EXPECT_EQ(from_jpeg.pixels, decode_jpeg(jpeg)) << components;
  }
  // CMYK: 40 rows in five bands of eight, black rising by 63 a band (stored
  // inverted under Adobe's marker); each band comes back its own grey.
  std::vector<std::uint8_t> cmyk;
  // Stored black is 255 - 63 x band, 255 down to 3; under the marker's inversion that is no black
  // in band 0 and 252 in band 4. Each row's gray should therefore be 255, 192, 129, 66 and 3.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 8; ++x) cmyk.insert(cmyk.end(), {255, 255, 255, static_cast<std::uint8_t>(255 - 63 * (y / 8))});
  const Png png = picture(image_block({{"width", 8}, {"height", 40}, {"filter", "DCTDecode"},
                                      {"data", tolvane_test::to_hex(encode_jpeg(8, 40, 4, cmyk))}}));
  ASSERT_EQ(png.pixels.size(), 8u * 40u * 3u);
  // Checks each row's first red sample, so every one of the 40 rows must arrive in its own place.
  for (int y = 0; y < 40; ++y)
    EXPECT_NEAR(png.pixels[static_cast<std::size_t>(y) * 8 * 3], 255 - 63 * (y / 8), 3) << "row " << y;
}

// The type of the picture's first deflate block: 0 stored, 1 or 2 compressed.
int first_deflate_block_type(const TextBlock& block) {
  // Finds the first IDAT chunk type in the picture. Six bytes on lie past the two-byte zlib
  // header, at the first deflate byte, whose bits 1 and 2 hold the block type.
  const std::vector<std::uint8_t> file = tolvane_test::base64_decode(block.image.substr(kUriPrefix.size()));
  const std::uint8_t idat[4] = {'I', 'D', 'A', 'T'};
  const auto at = std::search(file.begin(), file.end(), idat, idat + 4);
  // -1 when no IDAT is found or too few bytes follow it.
  return at + 7 < file.end() ? (at[6] >> 1) & 3 : -1;
}

TEST(ImageBlocks, LargePicturesAreStoredUnlessDeflateShrinksThemWell) {
  std::uint32_t state = 99;
  // Random bytes, which deflate cannot shrink. Shared state makes each call give new bytes.
  const auto noise = [&](std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint8_t& b : v) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    return v;
  };
  // Values change slowly along rows and columns, so deflate shrinks them well.
  const auto gradient = [](int width, int height) {
    std::vector<std::uint8_t> v;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) v.push_back(static_cast<std::uint8_t>((x + y) / 5));
    return v;
  };
  struct Case {
    const char* name;
    int width, height, components;
    std::vector<std::uint8_t> samples;
    bool stored;
  } cases[] = {
      // 360300 filtered bytes: five full stored blocks and a short last one.
      {"RGB noise", 400, 300, 3, noise(400 * 300 * 3), true},
      // 327675 bytes: exactly five full blocks, the last one final.
      {"RGB noise, whole blocks", 428, 255, 3, noise(428 * 255 * 3), true},
      {"gray gradient", 700, 600, 1, gradient(700, 600), false},
  };
  // Whatever block type the encoder picks, the decoded samples must match exactly. Stored blocks
  // hold at most 65535 bytes each, hence the counts in the cases.
  for (const Case& c : cases) {
    const TextBlock block = image_block({{"width", c.width}, {"height", c.height}, {"filter", "FlateDecode"},
                                         {"data", tolvane_test::to_hex(c.samples)}});
    const Png png = picture(block);
    EXPECT_EQ(png.channels, c.components) << c.name;
    EXPECT_EQ(png.pixels, c.samples) << c.name;
    // Noise comes out as stored blocks (type 0); the gradient must be compressed (type 1 or 2).
    if (c.stored)
      EXPECT_EQ(first_deflate_block_type(block), 0) << c.name;
    else
      EXPECT_NE(first_deflate_block_type(block), 0) << c.name;
  }
}

TEST(ImageBlocks, DamagedJpegGivesNoPicture) {
  // A Huffman table that claims more codes than 256 symbols, data cut
  // inside the frame header, data that is no JPEG: no picture, no fault.
  std::vector<std::uint8_t> bad_table = from_hex(kJpegHex);
  // Offset of the first FF C4 marker in kJpegHex, checked just below; the sixteen code counts
  // start five bytes on.
  const std::size_t dht = 173;  // first Huffman table: FF C4, length, class and id, 16 counts
  ASSERT_EQ(bad_table[dht], 0xFF);
  ASSERT_EQ(bad_table[dht + 1], 0xC4);
  // All 16 counts at 255 claim 4080 codes, far more than any table may hold.
  for (std::size_t i = 0; i < 16; ++i) bad_table[dht + 5 + i] = 0xFF;
  std::vector<std::uint8_t> cut = from_hex(kJpegHex);
  // Ends six bytes into the frame header, before its size fields are complete.
  cut.resize(kJpegFrame + 6);
  // Two further inputs hold no frame at all: start and end markers only, and a start marker
  // followed by a stray zero.
  for (const std::vector<std::uint8_t>& data : {bad_table, cut, from_hex("ffd8ffd9"), from_hex("ffd800")}) {
    const TextBlock block = image_block({{"width", 3}, {"height", 2}, {"filter", "DCTDecode"},
                                         {"data", tolvane_test::to_hex(data)}});
    EXPECT_EQ(block.image, "") << tolvane_test::to_hex(data).substr(0, 40);
    // A failed decode falls back to the dictionary's width, 3 here.
    EXPECT_EQ(block.width, 3);
  }
}

TEST(ImageBlocks, JpegTooLargeIsNotDecoded) {
  // The frame header claims 20000 x 20000 pixels: above the cap, so the data
  // is never decoded and the dictionary's size stays.
  std::vector<std::uint8_t> jpeg = from_hex(kJpegHex);
  // Guards kJpegFrame: it must point at a baseline frame marker.
  ASSERT_EQ(jpeg[kJpegFrame + 1], 0xC0);
  const std::uint8_t big[4] = {0x4E, 0x20, 0x4E, 0x20};
  // Five bytes past the marker (after the marker, the length and the precision byte) lie the
  // height and width fields; both are overwritten.
  std::copy(big, big + 4, jpeg.begin() + kJpegFrame + 5);
  TolExtract::JpegHeader header;
  // The header reader accepts the patched size, so the refusal below comes from the size cap, not
  // from a parse failure.
  ASSERT_TRUE(TolExtract::ReadJpegHeader(jpeg.data(), jpeg.size(), header));
  EXPECT_EQ(header.width, 20000);
  const TextBlock block = image_block({{"width", 3}, {"height", 2}, {"filter", "DCTDecode"},
                                       {"data", tolvane_test::to_hex(jpeg)}});
  // No picture and the dictionary's width are kept, which the comment above ties to the cap, not
  // to decoding.
  EXPECT_EQ(block.image, "");
  EXPECT_EQ(block.width, 3);
}

TEST(ImageBlocks, ImagesBetweenText) {
  const TolPage page = replay_page(R"([{"op":"text","text":"ab","x":100,"y":700},
                                       {"op":"image","data":"00","width":1,"height":1},
                                       {"op":"image","data":"00","width":1,"height":1},
                                       {"op":"text","text":"cd","x":112,"y":700}])");
  // Images between two text runs on one baseline stay separate blocks in drawing order, between
  // the two texts.
  EXPECT_EQ(tolvane_test::page_layout(page), "ab || [image 1x1*] || [image 1x1*] || cd");
}

}  // namespace
