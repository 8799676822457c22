// PNG files of 8-bit pixels, written straight into a data URI. A picture
// that deflate shrinks well is compressed with libdeflate at its fastest
// level after the Up filter; one it barely shrinks (a photograph, a noisy
// scan) is stored in uncompressed deflate blocks, which costs a pass over
// the bytes instead of several times the rest of the page's analysis.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TOLVANE_BASE64_AVX2 1
#endif

#include "document/safety_limits.h"
#include "extract/image_codecs.h"

namespace TolExtract {

namespace {

// The fastest level: a picture is made on every analysis of its page, and
// higher levels cost several times the time for a few percent of size.
constexpr int kDeflateLevel = 1;
constexpr std::uint8_t kFilterNone = 0;
// Up: each byte less the one above it. Cheapest to compute after None, and
// on photographs and scans as small as the best filter per row.
constexpr std::uint8_t kFilterUp = 2;

// Pictures of at most this many filtered bytes are always compressed: the
// time is small either way.
constexpr std::size_t kAlwaysCompressBytes = std::size_t{1} << 18;
// Larger ones are compressed when a sample of rows (bands spread over the
// picture, Up-filtered) deflates to at most 1 / kWorthRatio of its size.
// Level 1 runs fast on such data; on data that shrinks less (photographs
// come to about a third) it costs far more than writing the bytes stored.
constexpr std::size_t kSampleBytes = std::size_t{1} << 16;
constexpr std::size_t kSampleBands = 8;
constexpr std::size_t kWorthRatio = 4;

// The most bytes a stored deflate block holds.
constexpr std::size_t kStoredBlockBytes = 65535;

constexpr std::string_view kUriPrefix = "data:image/png;base64,";
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread, made at its first compressed picture.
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

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of in[0, n), n a multiple of 3, written at out; returns the end.
char* base64_triples_scalar(const std::uint8_t* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; i += 3, out += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[v >> 12 & 63];
    out[2] = kAlphabet[v >> 6 & 63];
    out[3] = kAlphabet[v & 63];
  }
  return out;
}

#ifdef TOLVANE_BASE64_AVX2
// 24 bytes to 32 characters a step, 12 bytes in each 128-bit lane: each
// group of three bytes is spread over four bytes, cut into four 6-bit
// values, and each value is moved to its character by the offset of its
// range (A-Z, a-z, 0-9, '+', '/').
__attribute__((target("avx2"))) char* base64_triples_avx2(const std::uint8_t* in, std::size_t n, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t i = 0;
  // Each step reads 28 bytes: lane two's 16 start at in + 12.
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // Per 32-bit group b1 b0 b2 b1 (little end first): the four 6-bit
    // values to bytes 0..3.
    const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                         _mm256_set1_epi32(0x04000040));
    const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
    v = _mm256_or_si256(a, b);
    // Range index: 0 for 0..25 (A-Z), 1 for 26..51 (a-z), 2..11 for 52..61
    // (digits), 12 for 62 ('+'), 13 for 63 ('/'): the saturated difference
    // to 51, plus one above 25.
    __m256i index = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)));
    v = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  // Clean upper halves, or every SSE instruction after this one waits on
  // them (the compiler leaves this out before a tail call).
  _mm256_zeroupper();
  return base64_triples_scalar(in + i, n - i, out);
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

char* base64_triples(const std::uint8_t* in, std::size_t n, char* out) {
#ifdef TOLVANE_BASE64_AVX2
  if (have_avx2()) return base64_triples_avx2(in, n, out);
#endif
  return base64_triples_scalar(in, n, out);
}

// Base64 of the bytes put, in order, appended to a string: bytes come in
// pieces of any length, and a group of three may span pieces.
class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}

  void put(const std::uint8_t* in, std::size_t n) {
    while (pending_ > 0 && n > 0) {
      held_[pending_++] = *in++;
      --n;
      if (pending_ == 3) {
        char text[4];
        base64_triples(held_, 3, text);
        out_.append(text, 4);
        pending_ = 0;
      }
    }
    // Through a buffer that stays in the first-level cache, so that the
    // string's new bytes are written once.
    while (n >= 3) {
      const std::size_t take = std::min(n / 3 * 3, kChunk);
      out_.append(text_, static_cast<std::size_t>(base64_triples(in, take, text_) - text_));
      in += take;
      n -= take;
    }
    for (; n > 0; --n) held_[pending_++] = *in++;
  }

  // The last one or two bytes, with "=" padding.
  void finish() {
    if (pending_ == 0) return;
    const bool two = pending_ == 2;
    const std::uint32_t v = std::uint32_t{held_[0]} << 16 | (two ? std::uint32_t{held_[1]} << 8 : 0);
    const char text[4] = {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], two ? kAlphabet[v >> 6 & 63] : '=', '='};
    out_.append(text, 4);
    pending_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 3072;
  std::string& out_;
  std::uint8_t held_[3] = {};
  std::size_t pending_ = 0;
  char text_[kChunk / 3 * 4];
};

// Bytes put to the Base64 text and to a running CRC-32 (of a chunk's type
// and data).
struct ChunkWriter {
  Base64Appender& text;
  std::uint32_t crc = 0;
  void put(const std::uint8_t* in, std::size_t n) {
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, in, n));
    text.put(in, n);
  }
};

// The signature and the IHDR chunk.
constexpr std::size_t kHeadBytes = 8 + 25;
void write_head(std::uint8_t* out, int width, int height, int channels) {
  std::memcpy(out, kSignature, sizeof kSignature);
  std::uint8_t* chunk = out + sizeof kSignature;
  put_u32(chunk, 13);
  std::memcpy(chunk + 4, "IHDR", 4);
  put_u32(chunk + 8, static_cast<std::uint32_t>(width));
  put_u32(chunk + 12, static_cast<std::uint32_t>(height));
  static constexpr std::uint8_t kColorType[] = {0, 0, 4, 2, 6};  // by channel count
  const std::uint8_t rest[5] = {8, kColorType[channels], 0, 0, 0};  // depth, type, deflate, filters, no interlace
  std::memcpy(chunk + 16, rest, sizeof rest);
  put_u32(chunk + 21, static_cast<std::uint32_t>(libdeflate_crc32(0, chunk + 4, 17)));
}

constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Whether compressing the rows (height of them, pitch bytes apart, each after
// its filter byte) buys enough to be worth its time.
bool worth_compressing(libdeflate_compressor* compressor, const std::uint8_t* image, std::size_t pitch,
                       std::size_t rows) {
  const std::size_t stride = pitch - 1;
  if (pitch * rows <= kAlwaysCompressBytes) return true;
  // Whole rows Up-filtered, in bands spread evenly over the picture; a row
  // longer than the sample is cut.
  const std::size_t sample_rows = std::max<std::size_t>(1, kSampleBytes / pitch);
  const std::size_t bands = std::min(kSampleBands, sample_rows);
  const std::size_t band_rows = sample_rows / bands;
  std::vector<std::uint8_t> sample;
  sample.reserve(std::min(kSampleBytes, pitch * bands * band_rows));
  for (std::size_t b = 0; b < bands && sample.size() < kSampleBytes; ++b) {
    const std::size_t first = rows * (2 * b + 1) / (2 * bands);
    for (std::size_t y = first; y < first + band_rows && y < rows && sample.size() < kSampleBytes; ++y) {
      const std::uint8_t* row = image + y * pitch + 1;
      const std::size_t take = std::min(stride, kSampleBytes - sample.size() - 1);
      const std::size_t at = sample.size();
      sample.resize(at + 1 + take);
      std::uint8_t* out = sample.data() + at;
      out[0] = kFilterUp;
      if (y == 0) {
        std::memcpy(out + 1, row, take);
        continue;
      }
      const std::uint8_t* above = row - pitch;
      for (std::size_t i = 0; i < take; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
  }
  // Room for a quarter of the sample only: compressing ends unfinished when
  // the data does not fit.
  std::vector<std::uint8_t> packed(sample.size() / kWorthRatio);
  return libdeflate_deflate_compress(compressor, sample.data(), sample.size(), packed.data(), packed.size()) != 0;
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
  if (rows_ == nullptr) return uri;
  const std::size_t pitch = stride_ + 1;
  const std::size_t size = pitch * static_cast<std::size_t>(height_);
  libdeflate_compressor* compressor = thread_compressor();
  std::uint8_t head[kHeadBytes];
  write_head(head, width_, height_, channels_);
  Base64Appender text(uri);

  if (compressor != nullptr && worth_compressing(compressor, rows_.get(), pitch, static_cast<std::size_t>(height_))) {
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
    // The IDAT chunk: length, type, data, CRC.
    std::unique_ptr<std::uint8_t[]> idat(new (std::nothrow) std::uint8_t[8 + bound + 4]);
    if (idat == nullptr) return uri;
    std::memcpy(idat.get() + 4, "IDAT", 4);
    const std::size_t packed = libdeflate_zlib_compress(compressor, rows_.get(), size, idat.get() + 8, bound);
    rows_.reset();
    // The limits keep the data far below the 2^31 bytes a chunk may hold.
    if (packed == 0 || packed > limits::kMaxPngImageBytes + (limits::kMaxPngImageBytes >> 4)) return uri;
    put_u32(idat.get(), static_cast<std::uint32_t>(packed));
    put_u32(idat.get() + 8 + packed, static_cast<std::uint32_t>(libdeflate_crc32(0, idat.get() + 4, packed + 4)));
    const std::size_t length = kHeadBytes + 12 + packed + sizeof kEnd;
    uri.reserve(kUriPrefix.size() + (length + 2) / 3 * 4);
    uri = kUriPrefix;
    text.put(head, kHeadBytes);
    text.put(idat.get(), 12 + packed);
  } else {
    // Stored: the rows unfiltered in blocks of at most 65535 bytes, each
    // after its 5-byte header, between the zlib header and the Adler-32 of
    // the rows. The data goes through its CRC, its Adler-32 and Base64 a
    // block at a time, while the block is in the cache.
    for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) rows_[y * pitch] = kFilterNone;
    const std::size_t blocks = (size + kStoredBlockBytes - 1) / kStoredBlockBytes;
    const std::size_t zlib_bytes = 2 + 5 * blocks + size + 4;
    const std::size_t length = kHeadBytes + 12 + zlib_bytes + sizeof kEnd;
    uri.reserve(kUriPrefix.size() + (length + 2) / 3 * 4);
    uri = kUriPrefix;
    text.put(head, kHeadBytes);
    std::uint8_t idat_head[8];
    put_u32(idat_head, static_cast<std::uint32_t>(zlib_bytes));
    std::memcpy(idat_head + 4, "IDAT", 4);
    text.put(idat_head, 4);
    ChunkWriter chunk{text};
    chunk.put(idat_head + 4, 4);
    // Deflate with a 32 KiB window, no dictionary, fastest (a multiple of 31).
    static constexpr std::uint8_t kZlibHead[2] = {0x78, 0x01};
    chunk.put(kZlibHead, 2);
    std::uint32_t adler = 1;
    for (std::size_t at = 0; at < size; at += kStoredBlockBytes) {
      const std::size_t n = std::min(kStoredBlockBytes, size - at);
      const std::uint8_t block_head[5] = {
          static_cast<std::uint8_t>(at + n == size ? 1 : 0), static_cast<std::uint8_t>(n),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
      chunk.put(block_head, 5);
      const std::uint8_t* data = rows_.get() + at;
      adler = static_cast<std::uint32_t>(libdeflate_adler32(adler, data, n));
      chunk.put(data, n);
    }
    rows_.reset();
    std::uint8_t tail[8];
    put_u32(tail, adler);
    chunk.put(tail, 4);
    put_u32(tail + 4, chunk.crc);
    text.put(tail + 4, 4);
  }
  text.put(kEnd, sizeof kEnd);
  text.finish();
  return uri;
}

std::string Base64Encode(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  Base64Appender text(out);
  text.put(bytes, length);
  text.finish();
  return out;
}

}  // namespace TolExtract
