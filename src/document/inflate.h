// The DEFLATE decoder (RFC 1951, optional RFC 1950 header) used for every
// FlateDecode stream. zlib is used only for compressing output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "document/shared_bytes.h"

// Return codes of mz_uncompress.
enum : int {
  MZ_OK = 0,
  MZ_DATA_ERROR = -3,
  MZ_BUF_ERROR = -5,
  MZ_PARAM_ERROR = -10000,
};

// Inflates into a caller-sized buffer. *dest_len holds the capacity on entry
// and the output length on success.
extern "C" int mz_uncompress(unsigned char* dest, unsigned long long* dest_len,
                             const unsigned char* source, unsigned long long source_len);

namespace TolExtract {

// Largest output accepted from an input of this length: the cap on one
// decoding step, whatever the compression ratio.
std::uint64_t inflate_output_limit(std::uint64_t input_length);

// Inflates data as mz_uncompress does, into out, which grows as needed up to
// max_output bytes. Returns an MZ_ code; out is empty unless MZ_OK, or, with
// keep_prefix, it holds what was decoded before the failure (the bytes up to
// the limit for MZ_BUF_ERROR). ran_out: set when it failed because the data
// ended, every byte of it read.
int inflate_bounded(std::span<const std::uint8_t> data, std::uint64_t max_output,
                    std::vector<std::uint8_t>& out, bool keep_prefix = false, bool* ran_out = nullptr);

// Inflates input[offset..]; empty on failure or when the output would exceed
// limits::kMaxDecodedStreamBytes.
std::vector<std::uint8_t> inflate_with_growing_buffer(std::span<const std::uint8_t> input,
                                                      std::uint64_t offset);

// Bytes that the deflate stream at the start of data takes, a zlib header
// and checksum included: up to the end of its last block. 0 when the data
// does not inflate, or inflates to more than max_output bytes.
std::size_t deflate_stream_length(std::span<const std::uint8_t> data, std::uint64_t max_output);

struct TolInflate {
  // Inflates with or without a zlib header. Returns false when nothing can be
  // inflated; a stream that inflates to nothing succeeds with empty output.
  // A stream with a zlib header that is cut off or damaged gives what was
  // decoded before the damage, and sets damaged when given; cut_off is then
  // set when the damage is only that the data ends early (no final block,
  // or cut within one): every byte was decoded.
  static bool inflate(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out,
                      bool* damaged = nullptr, bool* cut_off = nullptr);
  // As inflate, into storage of the output's own that is handed over as it
  // lies: no zero-filled buffer, no copy to a right-sized one. size_hint,
  // when not 0, is the size the stream's dictionary gives for its decoded
  // bytes: the storage starts at that size, as far as the input can inflate
  // and the limit allow, and grows geometrically past it.
  static bool inflate_shared(std::span<const std::uint8_t> input, std::uint64_t size_hint, TolSharedBytes& out,
                             bool* damaged = nullptr);
  // The input itself when nothing can be inflated; the decoded head of a
  // damaged stream with a zlib header.
  static std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input);
  // The first max_output bytes (all of them when fewer) of what the input
  // inflates to; false when nothing can be inflated.
  static bool inflate_prefix(std::span<const std::uint8_t> input, std::uint64_t max_output,
                             std::vector<std::uint8_t>& out);
};

}  // namespace TolExtract
