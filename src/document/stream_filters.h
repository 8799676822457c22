// Stream filter chain: FlateDecode, LZWDecode, ASCIIHexDecode, ASCII85Decode,
// RunLengthDecode, with TIFF predictor 2 and PNG predictors after Flate/LZW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/safety_limits.h"
#include "document/shared_bytes.h"

namespace TolExtract {

class TolPdfDocument;

struct StreamFilterStep {
  std::string name;
  int predictor = 1;
  int colors = 1;
  int bits_per_component = 8;
  int columns = 1;
  int early_change = 1;
};

// Decodes raw stream bytes through the filters named in dictionary text.
// Returns false for an unsupported filter or a failing step; a stream that
// decodes to nothing succeeds with empty output. A Flate stream (with its
// zlib header) that is cut off or damaged gives what was decoded before the
// damage, in whole predictor rows, never its raw bytes. doc (may be null)
// resolves /Filter and /DecodeParms values and elements given by reference.
bool decode_stream_checked(std::span<const std::uint8_t> raw, std::string_view dict,
                           TolPdfDocument* doc, std::vector<std::uint8_t>& out);
// As decode_stream_checked, but false too when Flate data cannot be inflated
// or /Filter names no filter that can be read: true only when out is what the
// filters give. For callers that must not take raw bytes for decoded ones.
// With cut_off, Flate data that only ends early (every byte of it decoded,
// no final block) counts as decoded and sets *cut_off.
bool decode_stream_whole(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                         std::vector<std::uint8_t>& out, bool* cut_off = nullptr);
// Content as decode_stream_whole gives it, Flate data that ends early
// included when what it gives does not end inside a string: every reader
// shows that content, and nothing of it is left undecoded.
bool decode_content_whole(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                          std::vector<std::uint8_t>& out);

// Where content leaves the lexer: the parts of /Contents are one stream, so
// a string that a part leaves open goes on in the next one, while any other
// token ends with its part.
class ContentPartJoin {
 public:
  // Follows part, whose bytes come after those followed so far.
  void follow(std::span<const std::uint8_t> part);
  // True when the parts so far end inside a string.
  bool in_string() const { return depth_ > 0 || hex_; }
  // A part boundary outside strings ends comments and tokens.
  void end_part() {
    comment_ = false;
    open_angle_ = false;
  }

 private:
  std::size_t depth_ = 0;
  bool escaped_ = false;
  bool hex_ = false;
  bool comment_ = false;
  bool open_angle_ = false;
};
// The same through filter steps read beforehand, so that no document is
// needed at the time of decoding.
bool decode_stream_steps(std::span<const std::uint8_t> raw, const std::vector<StreamFilterStep>& steps,
                         std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> decode_stream_steps_or_raw(std::span<const std::uint8_t> raw,
                                                     const std::vector<StreamFilterStep>& steps);
// Whether decode_stream_steps_or_raw gives nothing, mostly told without
// decoding the whole stream.
bool decodes_to_nothing(std::span<const std::uint8_t> raw, const std::vector<StreamFilterStep>& steps);
// Empty on failure; callers then use the raw bytes.
std::vector<std::uint8_t> decode_stream(std::span<const std::uint8_t> raw, std::string_view dict,
                                        TolPdfDocument* doc);
// decode_stream's bytes in shared storage. A stream whose one filter is
// FlateDecode without a predictor, as font programs are, is inflated into
// storage that is handed over as it lies (TolInflate::inflate_shared, with
// size_hint), not copied out of a larger buffer.
TolSharedBytes decode_stream_shared(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                                    std::uint64_t size_hint);
// About the first max_output decoded bytes (all of them when fewer), read
// without decoding the rest: each step stops once it has given out a bounded
// amount. The raw bytes' prefix when decoding fails.
std::vector<std::uint8_t> decode_stream_prefix(std::span<const std::uint8_t> raw, std::string_view dict,
                                               TolPdfDocument* doc, std::size_t max_output);
// What readers use: the decoded bytes, or the raw bytes when decoding fails.
std::vector<std::uint8_t> decode_stream_or_raw(std::span<const std::uint8_t> raw,
                                               std::string_view dict, TolPdfDocument* doc);

// The steps named by /Filter, each with its entry of /DecodeParms (or /DP).
std::vector<StreamFilterStep> read_filter_chain(std::string_view dict, TolPdfDocument* doc);
StreamFilterStep read_decode_parms(std::string_view text);
std::string expand_filter_name(std::string_view dict, std::size_t& pos);

// Single steps. Each returns false on invalid data or when its output would
// exceed max_output; a step that decodes to nothing succeeds with empty out.
bool lzw_decode(std::span<const std::uint8_t> in, int early_change, std::vector<std::uint8_t>& out,
                std::uint64_t max_output = limits::kMaxDecodedStreamBytes);
bool ascii_hex_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                      std::uint64_t max_output = limits::kMaxDecodedStreamBytes);
bool ascii85_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    std::uint64_t max_output = limits::kMaxDecodedStreamBytes);
bool run_length_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       std::uint64_t max_output = limits::kMaxDecodedStreamBytes);
// Undoes the step's TIFF or PNG predictor in place; false when the data does
// not fit the rows.
bool apply_predictor(const StreamFilterStep& step, std::vector<std::uint8_t>& data);

}  // namespace TolExtract
