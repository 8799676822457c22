#include "document/stream_filters.h"

#include <algorithm>
#include <cstdlib>

#include "document/inflate.h"
#include "document/pdf_document.h"
#include "document/scanners.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;
using Bytes = std::vector<std::uint8_t>;

bool ends_name(unsigned char c) { return is_white_space(c) || is_name_delimiter(c); }

// The dictionary text of the object an indirect decode-parameter entry names.
std::string referenced_dict(TolPdfDocument* doc, std::int64_t number) {
  if (!doc || number <= 0 || number > INT32_MAX) return {};
  const TolPdfObject obj = doc->read_obj(static_cast<int>(number));
  return obj.dict.empty() ? extract_balanced_dict(obj.body) : obj.dict;
}

// "N G R" at pos, white space between the tokens optional; end is set past "R".
bool read_reference(std::string_view text, std::size_t pos, std::int64_t& number, std::size_t& end) {
  std::size_t used = 0;
  const std::int64_t n = tv_strtol(text.substr(pos), &used, 10);
  if (used == 0) return false;
  pos += used;
  tv_strtol(text.substr(pos), &used, 10);
  if (used == 0) return false;
  pos = skip_white_space(text, pos + used);
  if (pos >= text.size() || text[pos] != 'R') return false;
  number = n;
  end = pos + 1;
  return true;
}

// The text of the object a filter entry refers to ("/FlateDecode", an array
// or a dictionary), when text at pos is a reference and doc can read it;
// empty otherwise.
std::string referenced_value(TolPdfDocument* doc, std::string_view text, std::size_t pos) {
  std::int64_t number = 0;
  std::size_t end = 0;
  if (!doc || !read_reference(text, pos, number, end) || number <= 0 || number > INT32_MAX) return {};
  const TolPdfObject obj = doc->read_obj(static_cast<int>(number));
  if (obj.has_stream) return {};
  std::string value = trim_whitespace(obj.body);
  return value.empty() ? obj.dict : value;
}

// The /DecodeParms (or /DP) value at pos as a list of dictionary texts, one
// per filter; an empty text stands for the defaults. A value given by
// reference is read through doc once.
std::vector<std::string> parms_list_at(std::string_view dict, std::size_t pos, TolPdfDocument* doc, bool resolve) {
  std::vector<std::string> list;
  std::string entry;
  std::int64_t number = 0;
  std::size_t end = 0;
  if (dict.substr(pos, 2) == "<<") {
    if (extract_dict_at(dict, pos, entry)) list.push_back(std::move(entry));
  } else if (dict.substr(pos, 1) == "[") {
    ++pos;
    for (;;) {
      pos = skip_space_and_comments(dict, pos);
      if (pos >= dict.size() || dict[pos] == ']') break;
      if (dict.substr(pos, 2) == "<<") {
        entry.clear();
        if (!extract_dict_at(dict, pos, entry, &pos)) break;
        list.push_back(std::move(entry));
      } else if (dict.substr(pos, 4) == "null") {
        list.emplace_back();
        pos += 4;
      } else if (read_reference(dict, pos, number, end)) {
        list.push_back(referenced_dict(doc, number));
        pos = end;
      } else {
        list.emplace_back();
        while (pos < dict.size() && !is_white_space(static_cast<unsigned char>(dict[pos])) && dict[pos] != ']')
          ++pos;
      }
    }
  } else if (pos < dict.size() && !is_white_space(static_cast<unsigned char>(dict[pos])) &&
             read_reference(dict, pos, number, end)) {
    const std::string value = resolve ? referenced_value(doc, dict, pos) : std::string();
    if (!value.empty() && value[0] == '[') return parms_list_at(value, 0, doc, false);
    list.push_back(referenced_dict(doc, number));
  } else {
    list.emplace_back();  // null, or a value that is not a dictionary
  }
  return list;
}

std::vector<std::string> read_parms_list(std::string_view dict, TolPdfDocument* doc) {
  std::size_t pos = dict.find("/DecodeParms");
  if (pos != npos) {
    pos += 12;
  } else {
    pos = find_key(dict, "/DP");
    if (pos == npos) return {};
    pos += 3;
  }
  while (pos < dict.size() && (dict[pos] == '\t' || dict[pos] == '\n' || dict[pos] == '\r' || dict[pos] == ' '))
    ++pos;
  return parms_list_at(dict, pos, doc, true);
}

// One filter name at pos: written as a name, or, through doc, as a reference
// to one. pos moves past what was read; empty when it is neither.
std::string filter_name_at(std::string_view text, std::size_t& pos, TolPdfDocument* doc) {
  if (pos < text.size() && text[pos] == '/') return expand_filter_name(text, pos);
  std::int64_t number = 0;
  std::size_t end = 0;
  if (!read_reference(text, pos, number, end)) return {};
  const std::string value = referenced_value(doc, text, pos);
  pos = end;
  std::size_t at = 0;
  return expand_filter_name(value, at);
}

std::vector<std::string> read_filter_names(std::string_view dict, TolPdfDocument* doc) {
  std::vector<std::string> names;
  const std::size_t key = find_key(dict, "/Filter");
  if (key == npos) return names;
  std::size_t pos = skip_space_and_comments(dict, key + 7);
  if (pos >= dict.size()) return names;
  // A value given by reference: the name or array it refers to.
  std::string resolved;
  std::string_view value = dict;
  if (dict[pos] != '/' && dict[pos] != '[') {
    resolved = referenced_value(doc, dict, pos);
    value = resolved;
    pos = 0;
    if (value.empty()) return names;
  }
  if (value[pos] == '/') {
    std::string name = expand_filter_name(value, pos);
    if (!name.empty()) names.push_back(std::move(name));
  } else if (value[pos] == '[') {
    ++pos;
    for (;;) {
      pos = skip_space_and_comments(value, pos);
      if (pos >= value.size() || value[pos] == ']') break;
      const std::size_t before = pos;
      std::string name = filter_name_at(value, pos, doc);
      if (!name.empty())
        names.push_back(std::move(name));
      else if (pos == before)
        ++pos;
    }
  }
  return names;
}

// /Filter null or /Filter [] : no filter at all.
bool filter_value_is_empty(std::string_view dict) {
  const std::size_t key = find_key(dict, "/Filter");
  if (key == npos) return true;
  const std::size_t pos = skip_white_space(dict, key + 7);
  if (dict.substr(pos, 4) == "null") return true;
  return pos < dict.size() && dict[pos] == '[' && skip_white_space(dict, pos + 1) < dict.size() &&
         dict[skip_white_space(dict, pos + 1)] == ']';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Rows a predictor may use: longer rows cannot fit any decoded stream.
constexpr std::uint64_t kMaxRowBits = limits::kMaxDecodedStreamBytes * 8;
// The longest copy a Flate match makes.
constexpr std::uint64_t kMaxDeflateMatch = 258;

// The rows a TIFF or PNG predictor works on: bytes of one row of pixels,
// bytes per pixel (at least 1), and whether each input row has a PNG type
// byte first. False when the step's parameters give no usable row.
struct PredictorRows {
  std::size_t row = 0;
  std::size_t bpp = 1;
  bool png = false;
  std::size_t input_row() const { return png ? row + 1 : row; }
};

bool predictor_rows(const StreamFilterStep& step, PredictorRows& out) {
  if (step.colors < 1 || step.bits_per_component < 1 || step.columns < 1) return false;
  const std::uint64_t pixel_bits = std::uint64_t(step.colors) * std::uint64_t(step.bits_per_component);
  if (pixel_bits > kMaxRowBits || std::uint64_t(step.columns) > kMaxRowBits / pixel_bits) return false;
  out.row = std::size_t((pixel_bits * std::uint64_t(step.columns) + 7) / 8);
  out.bpp = std::max<std::size_t>(1, std::size_t((pixel_bits + 7) / 8));
  out.png = step.predictor >= 10 && step.predictor <= 15;
  return true;
}

// Drops a last row that the step's predictor could not undo because it is cut.
void keep_whole_rows(const StreamFilterStep& step, Bytes& data) {
  PredictorRows rows;
  if (predictor_rows(step, rows) && (step.predictor == 2 || rows.png))
    data.resize(data.size() / rows.input_row() * rows.input_row());
}

bool undo_png_predictor(Bytes& data, std::size_t row, std::size_t bpp) {
  const std::size_t stride = row + 1;
  if (data.size() % stride != 0) return false;
  const std::size_t rows = data.size() / stride;
  Bytes out(rows * row);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t type = data[r * stride];
    const std::uint8_t* in = data.data() + r * stride + 1;
    std::uint8_t* cur = out.data() + r * row;
    const std::uint8_t* up = r > 0 ? cur - row : nullptr;
    if (type > 4) return false;
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= bpp ? up[i - bpp] : 0;
      int pred = 0;
      switch (type) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      cur[i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  data.swap(out);
  return true;
}

}  // namespace

// --- Chain ------------------------------------------------------------------------

std::string expand_filter_name(std::string_view dict, std::size_t& pos) {
  if (pos >= dict.size() || dict[pos] != '/') return {};
  std::size_t end = pos + 1;
  while (end < dict.size() && !ends_name(static_cast<unsigned char>(dict[end]))) ++end;
  const std::string_view name = dict.substr(pos + 1, end - pos - 1);
  pos = end;
  if (name == "Fl") return "FlateDecode";
  if (name == "RL") return "RunLengthDecode";
  if (name == "AHx") return "ASCIIHexDecode";
  if (name == "A85") return "ASCII85Decode";
  if (name == "LZW") return "LZWDecode";
  if (name == "CCF") return "CCITTFaxDecode";
  if (name == "DCT") return "DCTDecode";
  return std::string(name);
}

StreamFilterStep read_decode_parms(std::string_view text) {
  StreamFilterStep step;
  if (text.empty()) return step;
  step.predictor = parse_int_after_key(text, "/Predictor", 1);
  step.colors = parse_int_after_key(text, "/Colors", 1);
  step.bits_per_component = parse_int_after_key(text, "/BitsPerComponent", 8);
  step.bits_per_component = parse_int_after_key(text, "/BPC", step.bits_per_component);
  step.columns = parse_int_after_key(text, "/Columns", 1);
  step.early_change = parse_int_after_key(text, "/EarlyChange", 1);
  if (step.colors < 1) step.colors = 1;
  if (step.bits_per_component < 1) step.bits_per_component = 8;
  if (step.columns < 1) step.columns = 1;
  if (step.early_change != 0 && step.early_change != 1) step.early_change = 1;
  if (step.predictor < 1) step.predictor = 1;
  return step;
}

std::vector<StreamFilterStep> read_filter_chain(std::string_view dict, TolPdfDocument* doc) {
  std::vector<StreamFilterStep> steps;
  for (std::string& name : read_filter_names(dict, doc)) {
    steps.emplace_back();
    steps.back().name = std::move(name);
  }
  if (steps.empty()) return steps;
  const std::vector<std::string> parms = read_parms_list(dict, doc);
  for (std::size_t i = 0; i < steps.size() && i < parms.size(); ++i) {
    std::string name = std::move(steps[i].name);
    steps[i] = read_decode_parms(parms[i]);
    steps[i].name = std::move(name);
  }
  return steps;
}

namespace {

// The filter chain run over raw. whole: every step must succeed, Flate data
// that cannot be inflated included, and a /Filter value that names no filter
// (a reference that is not followed) fails instead of giving the raw bytes.
bool run_filter_steps(std::span<const std::uint8_t> raw, const std::vector<StreamFilterStep>& steps,
                      std::vector<std::uint8_t>& out, bool whole, bool* cut_off = nullptr) {
  // The first step reads the raw bytes where they are; only decoded data is
  // held, in out, and current is what the next step reads.
  std::span<const std::uint8_t> current = raw;
  bool owned = false;
  Bytes next;
  const auto take_next = [&] {
    out.swap(next);
    current = out;
    owned = true;
  };
  for (const StreamFilterStep& step : steps) {
    bool predicted = false;
    if (step.name == "FlateDecode") {
      // Data that cannot be inflated passes on unchanged, unless whole; a
      // damaged stream gives its decoded head, whose last row may be cut.
      bool damaged = false;
      bool cut = false;
      if (TolInflate::inflate(current, next, &damaged, &cut))
        take_next();
      else if (whole)
        return false;
      if (damaged) {
        if (whole && !(cut && cut_off != nullptr)) return false;
        if (cut_off != nullptr) *cut_off = true;
        keep_whole_rows(step, out);
      }
      predicted = true;
    } else if (step.name == "LZWDecode") {
      if (!lzw_decode(current, step.early_change, next)) return false;
      take_next();
      predicted = true;
    } else if (step.name == "ASCIIHexDecode") {
      if (!ascii_hex_decode(current, next)) return false;
      take_next();
    } else if (step.name == "ASCII85Decode") {
      if (!ascii85_decode(current, next)) return false;
      take_next();
    } else if (step.name == "RunLengthDecode") {
      if (!run_length_decode(current, next)) return false;
      take_next();
    } else {
      return false;
    }
    if (predicted && step.predictor >= 2) {
      if (!owned) {
        out.assign(current.begin(), current.end());
        current = out;
        owned = true;
      }
      if (!apply_predictor(step, out)) return false;
      current = out;
    }
  }
  if (!owned) out.assign(current.begin(), current.end());
  return true;
}

bool run_filter_chain(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                      std::vector<std::uint8_t>& out, bool whole, bool* cut_off = nullptr) {
  const std::vector<StreamFilterStep> steps = read_filter_chain(dict, doc);
  if (whole && steps.empty() && find_key(dict, "/Filter") != npos && !filter_value_is_empty(dict)) return false;
  return run_filter_steps(raw, steps, out, whole, cut_off);
}

}  // namespace

bool decode_stream_steps(std::span<const std::uint8_t> raw, const std::vector<StreamFilterStep>& steps,
                         std::vector<std::uint8_t>& out) {
  return run_filter_steps(raw, steps, out, false);
}

std::vector<std::uint8_t> decode_stream_steps_or_raw(std::span<const std::uint8_t> raw,
                                                     const std::vector<StreamFilterStep>& steps) {
  Bytes out;
  if (!decode_stream_steps(raw, steps, out)) out.assign(raw.begin(), raw.end());
  return out;
}

bool decodes_to_nothing(std::span<const std::uint8_t> raw, const std::vector<StreamFilterStep>& steps) {
  if (raw.empty()) return true;
  if (steps.size() == 1) {
    // One step run for its first byte: a step that gives one, or fails (so
    // that the raw bytes are used), gives something in full too. Only a step
    // that gives nothing at all is decoded in full.
    const StreamFilterStep& step = steps[0];
    Bytes head;
    if (step.name == "FlateDecode") {
      // A damaged stream keeps only the whole predictor rows of its head: a
      // head of one row, or one byte without a predictor, gives something.
      // Anything less is decoded in full.
      std::uint64_t enough = 1;
      PredictorRows rows;
      if (step.predictor >= 2 && predictor_rows(step, rows)) enough = rows.input_row();
      // A prefix stops before a match that would pass its end: room for one
      // more match lets a stream of that many bytes show them.
      if (TolInflate::inflate_prefix(raw, enough + kMaxDeflateMatch, head) && head.size() >= enough) return false;
    } else if (step.name == "LZWDecode") {
      if (!lzw_decode(raw, step.early_change, head, 1) || !head.empty()) return false;
    } else if (step.name == "ASCIIHexDecode") {
      return ascii_hex_decode(raw, head, 1) && head.empty();
    } else if (step.name == "ASCII85Decode") {
      return ascii85_decode(raw, head, 1) && head.empty();
    } else if (step.name == "RunLengthDecode") {
      return run_length_decode(raw, head, 1) && head.empty();
    } else {
      return false;  // an unknown filter fails: the raw bytes are used
    }
  }
  Bytes out;
  return decode_stream_steps(raw, steps, out) && out.empty();
}

bool decode_stream_checked(std::span<const std::uint8_t> raw, std::string_view dict,
                           TolPdfDocument* doc, std::vector<std::uint8_t>& out) {
  return run_filter_chain(raw, dict, doc, out, false);
}

void ContentPartJoin::follow(std::span<const std::uint8_t> part) {
  for (const std::uint8_t c : part) {
    if (open_angle_) {
      open_angle_ = false;
      if (c == '<') {  // "<<" opens a dictionary, not a string
        hex_ = false;
        continue;
      }
    }
    if (escaped_) {
      escaped_ = false;
    } else if (depth_ > 0) {
      if (c == '\\') escaped_ = true;
      else if (c == '(') ++depth_;
      else if (c == ')') --depth_;
    } else if (hex_) {
      hex_ = c != '>';
    } else if (comment_) {
      comment_ = c != '\n' && c != '\r';
    } else if (c == '%') {
      comment_ = true;
    } else if (c == '(') {
      depth_ = 1;
    } else if (c == '<') {
      hex_ = open_angle_ = true;
    }
  }
}

bool decode_stream_whole(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                         std::vector<std::uint8_t>& out, bool* cut_off) {
  if (cut_off != nullptr) *cut_off = false;
  return run_filter_chain(raw, dict, doc, out, true, cut_off);
}

bool decode_content_whole(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                          std::vector<std::uint8_t>& out) {
  bool cut = false;
  if (!decode_stream_whole(raw, dict, doc, out, &cut)) return false;
  if (!cut) return true;
  ContentPartJoin join;
  join.follow(out);
  return !join.in_string();
}

std::vector<std::uint8_t> decode_stream_prefix(std::span<const std::uint8_t> raw, std::string_view dict,
                                               TolPdfDocument* doc, std::size_t max_output) {
  // A step before the last may have to give out more than the next one does
  // (a hexadecimal step halves its input): each gives out at most this much.
  constexpr std::uint64_t kStepBytes = std::uint64_t{1} << 20;
  const std::uint64_t cap = std::max<std::uint64_t>(kStepBytes, max_output);
  const std::vector<StreamFilterStep> steps = read_filter_chain(dict, doc);
  std::span<const std::uint8_t> current = raw;
  Bytes out;
  Bytes next;
  bool ok = true;
  for (const StreamFilterStep& step : steps) {
    bool predicted = false;
    next.clear();
    if (step.name == "FlateDecode") {
      if (!TolInflate::inflate_prefix(current, cap, next)) next.assign(current.begin(), current.end());
      predicted = true;
    } else if (step.name == "LZWDecode") {
      lzw_decode(current, step.early_change, next, cap);
      predicted = true;
    } else if (step.name == "ASCIIHexDecode") {
      ascii_hex_decode(current, next, cap);
    } else if (step.name == "ASCII85Decode") {
      ascii85_decode(current, next, cap);
    } else if (step.name == "RunLengthDecode") {
      run_length_decode(current, next, cap);
    } else {
      ok = false;
    }
    // A step that stops early keeps what it gave out; one that gives nothing
    // fails the chain.
    if (!ok || next.empty()) {
      ok = false;
      break;
    }
    if (predicted && step.predictor >= 2) {
      keep_whole_rows(step, next);  // the last one may have been cut
      if (!apply_predictor(step, next)) {
        ok = false;
        break;
      }
    }
    out.swap(next);
    current = out;
  }
  if (!ok || steps.empty()) out.assign(raw.begin(), raw.begin() + std::min(raw.size(), max_output));
  if (out.size() > max_output) out.resize(max_output);
  return out;
}

std::vector<std::uint8_t> decode_stream(std::span<const std::uint8_t> raw, std::string_view dict,
                                        TolPdfDocument* doc) {
  Bytes out;
  if (!decode_stream_checked(raw, dict, doc, out)) out.clear();
  return out;
}

TolSharedBytes decode_stream_shared(std::span<const std::uint8_t> raw, std::string_view dict, TolPdfDocument* doc,
                                    std::uint64_t size_hint) {
  const std::vector<StreamFilterStep> steps = read_filter_chain(dict, doc);
  if (steps.size() == 1 && steps.front().name == "FlateDecode" && steps.front().predictor < 2) {
    TolSharedBytes out;
    if (TolInflate::inflate_shared(raw, size_hint, out)) return out;
    // Data that cannot be inflated passes on unchanged.
    return TolSharedBytes(Bytes(raw.begin(), raw.end()));
  }
  return TolSharedBytes(decode_stream(raw, dict, doc));
}

std::vector<std::uint8_t> decode_stream_or_raw(std::span<const std::uint8_t> raw,
                                               std::string_view dict, TolPdfDocument* doc) {
  Bytes out;
  if (!decode_stream_checked(raw, dict, doc, out)) out.assign(raw.begin(), raw.end());
  return out;
}

bool TolPdfDocument::has_flate_filter(std::string_view dict) {
  return dict.find("/FlateDecode") != npos || dict.find("/Filter /Fl") != npos ||
         dict.find("/Filter[/Fl") != npos;
}

// --- Steps --------------------------------------------------------------------------

bool lzw_decode(std::span<const std::uint8_t> in, int early_change, std::vector<std::uint8_t>& out,
                std::uint64_t max_output) {
  // Each entry is its prefix entry plus one byte; strings are written back to
  // front by following the prefixes.
  struct Entry {
    std::uint16_t prefix;
    std::uint8_t last;
    std::uint8_t first;
    std::uint16_t length;  // 0 for the clear and end codes
  };
  constexpr int kTableSize = 4096;
  constexpr int kNoCode = -1;
  std::vector<Entry> table(kTableSize);
  for (int i = 0; i < 256; ++i)
    table[i] = {0, std::uint8_t(i), std::uint8_t(i), 1};

  out.clear();
  int next = 258;
  int width = 9;
  int previous = kNoCode;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t pos = 0;
  for (;;) {
    while (bit_count < width) {
      if (pos >= in.size()) return true;
      bits = (bits << 8 | in[pos++]) & 0xFFFFFF;
      bit_count += 8;
    }
    const int code = int(bits >> (bit_count - width)) & ((1 << width) - 1);
    bit_count -= width;
    if (code == 256) {
      next = 258;
      width = 9;
      previous = kNoCode;
      continue;
    }
    if (code == 257) return true;

    std::size_t length;
    int from;  // the entry written back to front
    if (code < next && table[code].length != 0) {
      length = table[code].length;
      from = code;
    } else if (code == next && previous != kNoCode && table[previous].length != 0) {
      length = table[previous].length + std::size_t{1};
      from = previous;
    } else {
      return false;
    }
    if (length > max_output - out.size()) return false;
    const std::size_t start = out.size();
    out.resize(start + length);
    std::size_t at = start + length;
    if (from != code) out[--at] = table[previous].first;
    for (int c = from; at > start; c = table[c].prefix) out[--at] = table[c].last;

    if (previous != kNoCode && next < kTableSize && table[previous].length != 0) {
      table[next] = {std::uint16_t(previous), out[start], table[previous].first,
                     std::uint16_t(table[previous].length + 1)};
      ++next;
      if (width <= 11 && next == (1 << width) - early_change) ++width;
    }
    previous = code;
  }
}

bool ascii_hex_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                      std::uint64_t max_output) {
  out.clear();
  out.reserve(std::size_t(std::min<std::uint64_t>(in.size() / 2 + 1, max_output)));
  int high = -1;
  for (const std::uint8_t c : in) {
    if (c == '>') break;
    const int v = hex_value(c);
    if (v < 0) continue;  // white space and stray bytes
    if (high < 0) {
      high = v;
    } else {
      if (out.size() >= max_output) return false;
      out.push_back(std::uint8_t(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    if (out.size() >= max_output) return false;
    out.push_back(std::uint8_t(high << 4));
  }
  return true;
}

bool ascii85_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    std::uint64_t max_output) {
  out.clear();
  std::size_t pos = in.size() >= 2 && in[0] == '<' && in[1] == '~' ? 2 : 0;
  std::uint32_t group = 0;
  int digits = 0;
  auto append = [&](std::uint32_t v, int count) {
    if (std::uint64_t(count) > max_output - out.size()) return false;
    for (int i = 0; i < count; ++i) out.push_back(std::uint8_t(v >> (24 - 8 * i)));
    return true;
  };
  for (; pos < in.size(); ++pos) {
    const std::uint8_t c = in[pos];
    if (is_white_space(c)) continue;
    if (c == '~') break;
    if (c == 'z') {
      if (digits > 0 || !append(0, 4)) return false;
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group = group * 85 + std::uint32_t(c - '!');
    if (++digits == 5) {
      if (!append(group, 4)) return false;
      group = 0;
      digits = 0;
    }
  }
  if (digits == 1) return false;
  if (digits > 1) {
    for (int i = digits; i < 5; ++i) group = group * 85 + 84;
    if (!append(group, digits - 1)) return false;
  }
  return true;
}

bool run_length_decode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       std::uint64_t max_output) {
  out.clear();
  std::size_t pos = 0;
  while (pos < in.size()) {
    const unsigned length = in[pos++];
    if (length == 128) break;
    if (length < 128) {
      const std::size_t count = length + 1;
      if (in.size() - pos < count || count > max_output - out.size()) return false;
      out.insert(out.end(), in.begin() + pos, in.begin() + pos + count);
      pos += count;
    } else {
      const std::size_t count = 257 - length;
      if (pos >= in.size() || count > max_output - out.size()) return false;
      out.insert(out.end(), count, in[pos++]);
    }
  }
  return true;
}

bool apply_predictor(const StreamFilterStep& step, std::vector<std::uint8_t>& data) {
  if (step.predictor < 2) return true;
  if (step.colors < 1 || step.bits_per_component < 1 || step.columns < 1) return false;
  const bool tiff = step.predictor == 2;
  const bool png = step.predictor >= 10 && step.predictor <= 15;
  if (!tiff && !png) return true;

  PredictorRows rows;
  if (!predictor_rows(step, rows)) return false;
  const std::size_t row = rows.row;
  const std::size_t bpp = rows.bpp;
  if (png) return undo_png_predictor(data, row, bpp);
  if (data.size() % row != 0) return false;
  for (std::size_t start = 0; start < data.size(); start += row)
    for (std::size_t i = start + bpp; i < start + row; ++i) data[i] = std::uint8_t(data[i] + data[i - bpp]);
  return true;
}

}  // namespace TolExtract
