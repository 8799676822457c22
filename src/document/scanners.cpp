/*
 * Lexical helpers over PDF object text. They skip white space, comments and strings, find a
 * dictionary's own keys, read integers, reals, references, names and strings, and list indirect
 * references. The private bracket scans and scan_integer sit under the public calls. pdf_value_end
 * steps over one value of any kind, and own_entries uses it to walk key/value pairs, so keys
 * inside nested dictionaries are never taken for the outer ones. find_keys falls back to a plain
 * text search when a dictionary never closes. Positions are byte offsets into the given view, and
 * npos means not found.
 */
#include "document/scanners.h"

#include <climits>
#include <cstring>

#include "document/pdf_document.h"

namespace TolExtract {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// For the token scanners a NUL byte ends the text just as the view's end does.
bool token_end(std::string_view text, std::size_t i) { return i >= text.size() || text[i] == '\0'; }

// Skips a literal string that starts with "(" at pos; returns the position
// past its closing ")", or the end of the text when it is unterminated.
std::size_t skip_literal_string(std::string_view text, std::size_t pos) {
  const std::size_t end = literal_string_end(text, pos);
  return end == npos ? text.size() : end;
}

// Skips a hexadecimal string that starts with a single "<" at pos; returns the
// position past its ">", or the end of the text when it is unterminated.
std::size_t skip_hex_string(std::string_view text, std::size_t pos) {
  // Nothing between the brackets is checked; the first ">" after the opening byte closes the
  // string.
  const std::size_t close = text.find('>', pos + 1);
  return close == npos ? text.size() : close + 1;
}

// Byte sets as tables: one lookup a byte in the bracket scans' inner loops.
struct ByteSet {
  // Every entry starts false; byte_set turns on only the listed bytes.
  bool has[256] = {};
};

// constexpr, so the stop sets below are built at compile time.
constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set;
  for (const char c : bytes) set.has[static_cast<unsigned char>(c)] = true;
  return set;
}

// Position of the first byte at or after i that is in set, or end.
std::size_t find_in_set(std::string_view text, std::size_t i, std::size_t end, const ByteSet& set) {
  while (i < end && !set.has[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// The only bytes the dictionary scan must stop at. "<" and ">" can start a pair or a hex string,
// "(" a literal string and "%" a comment. Brackets do not matter, because only "<<" and ">>"
// change the depth.
constexpr ByteSet kDictStops = byte_set("<>(%");
// "[" and "]" change the depth. "<" starts either a dictionary or a hex string, and a lone ">"
// never matters here, so it is left out.
constexpr ByteSet kArrayStops = byte_set("[]<(%");

// Balanced "<<" .. ">>" scan from pos (which holds "<<"), skipping literal and
// hexadecimal strings. Returns the position past the closing ">>", or npos.
std::size_t scan_balanced_dict(std::string_view text, std::size_t pos) {
  // pos holds the opening "<<", so the first step raises depth to 1. For "<< /A << >> >>" the
  // depth runs 1, 2, 1, 0, and the scan returns the position past the last ">>".
  int depth = 0;
  std::size_t i = pos;
  while (i + 1 < text.size()) {
    // Only the last byte can no longer start a pair.
    i = find_in_set(text, i, text.size() - 1, kDictStops);
    if (i + 1 >= text.size()) break;
    const char c = text[i];
    const char next = text[i + 1];
    if (c == '<' && next == '<') {
      ++depth;
      i += 2;
    } else if (c == '>' && next == '>') {
      if (--depth == 0) return i + 2;
      i += 2;
    } else if (c == '(') {
      i = skip_literal_string(text, i);
    } else if (c == '<') {
      // A lone "<" starts a hex string. Skipping it means a ">" inside cannot be read as half of a
      // closing pair.
      i = skip_hex_string(text, i);
    } else if (c == '%') {
      // skip_comment stops at the line end without consuming it; the next search passes over that
      // byte.
      i = skip_comment(text, i);
    } else {
      // A lone ">" changes nothing.
      ++i;
    }
  }
  return npos;
}

// Balanced "[" .. "]" scan from pos (which holds "["), skipping strings.
// Returns the position past the closing "]", or npos.
std::size_t scan_balanced_array(std::string_view text, std::size_t pos) {
  // The same walk as the dictionary scan, but counting "[" and "]". Only the array depth counts
  // here.
  int depth = 0;
  std::size_t i = pos;
  while (i < text.size()) {
    i = find_in_set(text, i, text.size(), kArrayStops);
    if (i >= text.size()) break;
    const char c = text[i];
    if (c == '[') {
      ++depth;
      ++i;
    } else if (c == ']') {
      ++i;
      if (--depth == 0) return i;
    } else if (c == '(') {
      i = skip_literal_string(text, i);
    } else if (c == '<') {
      // A "<<" is passed over as two bytes, because a nested dictionary's own brackets cannot
      // close the array. A single "<" is a hex string, skipped whole so a "]" inside it does not
      // count.
      i = (i + 1 < text.size() && text[i + 1] == '<') ? i + 2 : skip_hex_string(text, i);
    } else if (c == '%') {
      i = skip_comment(text, i);
    } else {
      ++i;
    }
  }
  return npos;
}

// Position just after the key's first whole-name occurrence and the white
// space that follows it; npos when the key is absent.
std::size_t value_after_key(std::string_view text, std::string_view key) {
  // The key is found with find_key, so the dictionary's own entries come first. The result may
  // equal text.size() when the key ends the text.
  const std::size_t at = find_key(text, key);
  if (at == npos) return npos;
  return skip_space_and_comments(text, at + key.size());
}

// Digits with an optional sign, accumulated with unsigned wrap-around.
// Returns false (and leaves value alone) when no digit follows.
bool scan_integer(std::string_view text, std::size_t& i, std::int64_t& value, int base) {
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  // Leading white space and one sign are allowed. Only decimal digits are read, and base
  // multiplies the accumulator at each step. The unsigned arithmetic wraps modulo 2^64, and
  // negation happens in that type too. For "-5", acc becomes 2^64 - 5, which reads back as -5 in
  // the cast below.
  bool negative = false;
  if (!token_end(text, i) && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (token_end(text, i) || !is_digit(static_cast<unsigned char>(text[i]))) return false;
  std::uint64_t acc = 0;
  const auto b = static_cast<std::uint64_t>(static_cast<std::int64_t>(base));
  while (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i]))) {
    acc = acc * b + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (negative) acc = 0 - acc;
  value = static_cast<std::int64_t>(acc);
  return true;
}

// Reads "N G" followed by the keyword; N must be a positive int and G a
// non-negative one.
bool parse_number_pair_then(std::string_view text, std::string_view keyword, int& number,
                            int& generation) {
  // Object numbers must lie in 1..INT32_MAX. Generations may be any non-negative value, and only
  // their low 32 bits are kept below.
  std::size_t i = 0;
  std::int64_t n = 0;
  std::int64_t g = 0;
  if (!scan_integer(text, i, n, 10) || n <= 0 || n > INT32_MAX) return false;
  if (!scan_integer(text, i, g, 10) || g < 0) return false;
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  if (i > text.size() || text.size() - i < keyword.size()) return false;
  // Only the keyword's bytes are compared; the byte after it is not looked at.
  if (text.substr(i, keyword.size()) != keyword) return false;
  number = static_cast<int>(n);
  generation = static_cast<int>(static_cast<std::uint32_t>(g));
  return true;
}

}  // namespace

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_white_space(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// Returns the position of the "\n" or "\r" that ends the comment, or the end of the text.
std::size_t skip_comment(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
  return pos;
}

std::size_t skip_space_and_comments(std::string_view text, std::size_t pos) {
  // Alternates the two skips, so "  % a\n  % b\n x" lands on the x.
  while (true) {
    pos = skip_white_space(text, pos);
    if (pos >= text.size() || text[pos] != '%') return pos;
    pos = skip_comment(text, pos);
  }
}

std::size_t literal_string_end(std::string_view text, std::size_t pos) {
  // pos must hold "(", which raises depth to 1. A backslash hides the next byte, so "\)" neither
  // opens nor closes. "(a(b)c)" goes through depths 1, 2, 1, 0 and returns 7, one past the last
  // ")". An unterminated string gives npos.
  int depth = 0;
  std::size_t i = pos;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '\\') {
      if (i < text.size()) ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

std::string blank_comments(std::string_view text) {
  // Comment bytes become spaces, so the text keeps its length and every offset stays valid.
  // Strings are skipped so that a "%" inside them is kept.
  std::string out(text);
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '(') {
      i = skip_literal_string(out, i);
    } else if (c == '<' && !(i + 1 < out.size() && out[i + 1] == '<')) {
      i = skip_hex_string(out, i);
    } else if (c == '%') {
      const std::size_t end = skip_comment(out, i);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

// --- Token scanners -----------------------------------------------------------

std::int64_t tv_strtol(std::string_view text, std::size_t* end, int base) {
  // end is the index past the last digit, relative to text, or 0 when no integer starts there. Its
  // leading white space and sign count toward that index.
  std::size_t i = 0;
  std::int64_t value = 0;
  if (!scan_integer(text, i, value, base)) {
    if (end) *end = 0;
    return 0;
  }
  if (end) *end = i;
  return value;
}

bool tv_parse_obj_ref(std::string_view text, int& number, int& generation) {
  return parse_number_pair_then(text, "R", number, generation);
}

bool tv_parse_obj_header(std::string_view text, int& number, int& generation) {
  return parse_number_pair_then(text, "obj", number, generation);
}

// The offset and generation must both be non-negative. Only the type letter after them is checked;
// whatever follows it is ignored.
bool tv_parse_xref_line(std::string_view text, std::uint64_t& offset, int& generation, char& type) {
  std::size_t i = 0;
  std::int64_t off = 0;
  std::int64_t gen = 0;
  if (!scan_integer(text, i, off, 10) || off < 0) return false;
  if (!scan_integer(text, i, gen, 10) || gen < 0) return false;
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  if (token_end(text, i) || (text[i] != 'n' && text[i] != 'f')) return false;
  offset = static_cast<std::uint64_t>(off);
  generation = static_cast<int>(static_cast<std::uint32_t>(gen));
  type = text[i];
  return true;
}

bool tv_parse_xref_line_3(std::string_view text, int& first, int& second, char& third, int& consumed) {
  // Reads two signed integers and any one byte after white space. consumed is the index past that
  // byte. For "1 0 R 2 0 R" the first call gives 1, 0, 'R' and consumed 5, and parse_ref_array
  // walks arrays triple by triple this way. Both integers are cut to their low 32 bits.
  std::size_t i = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
  if (!scan_integer(text, i, a, 10)) return false;
  if (!scan_integer(text, i, b, 10)) return false;
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  if (token_end(text, i)) return false;
  first = static_cast<int>(static_cast<std::uint32_t>(a));
  second = static_cast<int>(static_cast<std::uint32_t>(b));
  third = text[i];
  consumed = static_cast<int>(i + 1);
  return true;
}

std::int64_t tv_parse_offset(std::string_view text, std::size_t* end) {
  // Only "+" is taken as a sign. Digits that would push the value past INT64_MAX are still
  // consumed, but the result is then -1. The same -1 comes back, with end set to 0, when there are
  // no digits at all.
  std::size_t i = 0;
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  if (!token_end(text, i) && text[i] == '+') ++i;
  const std::size_t digits = i;
  std::uint64_t value = 0;
  bool fits = true;
  while (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i]))) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    // value * 10 + d exceeds INT64_MAX exactly when value exceeds (INT64_MAX - d) / 10, so the
    // test never overflows.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) fits = false;
    if (fits) value = value * 10 + d;
    ++i;
  }
  if (end) *end = i == digits ? 0 : i;
  if (i == digits || !fits) return -1;
  return static_cast<std::int64_t>(value);
}

std::size_t object_header_start(std::string_view text, std::size_t pos) {
  // pos must hold "obj". The result is where the "N G obj" header in front of it starts.
  if (pos >= text.size() || text.substr(pos, 3) != "obj") return npos;
  // The keyword ends there: "objx" is not a header.
  if (pos + 3 < text.size()) {
    const auto after = static_cast<unsigned char>(text[pos + 3]);
    if (!is_white_space(after) && !is_pdf_delimiter(after) && after != '\0') return npos;
  }
  // Walk back over "N", white space, "G" and optional white space; each run
  // is short in a real header, so the walk stops after a few bytes.
  constexpr std::size_t kMaxRun = 24;
  // Returns the start of the run of digits, or of white space, that ends at at. The run is capped
  // at kMaxRun bytes, so a long run yields only its last 24.
  const auto run = [&](std::size_t at, bool digits) {
    std::size_t begin = at;
    while (begin > 0 && at - begin < kMaxRun) {
      const auto c = static_cast<unsigned char>(text[begin - 1]);
      if (digits ? !is_digit(c) : !is_white_space(c)) break;
      --begin;
    }
    return begin;
  };
  // The white space between G and "obj" may be empty. The digits of G, the space before them and
  // the digits of N must each be present.
  const std::size_t gen_end = run(pos, false);
  const std::size_t gen_begin = run(gen_end, true);
  if (gen_begin == gen_end) return npos;
  const std::size_t space = run(gen_begin, false);
  if (space == gen_begin) return npos;
  const std::size_t num_begin = run(space, true);
  if (num_begin == space) return npos;
  if (num_begin > 0) {
    // N must begin a token: in "x12 0 obj" the x makes this no header.
    const auto before = static_cast<unsigned char>(text[num_begin - 1]);
    if (!is_white_space(before) && !is_pdf_delimiter(before) && before != '\0') return npos;
  }
  int number = 0;
  int generation = 0;
  // Checks the numbers themselves (N > 0). For "\n12 0 obj" with pos at the "o", the result is the
  // index of the "1".
  if (!tv_parse_obj_header(text.substr(num_begin, pos + 3 - num_begin), number, generation)) return npos;
  return num_begin;
}

// --- Key lookup -----------------------------------------------------------------

namespace {

// NUL, white space and the delimiters.
constexpr ByteSet kNameEnds = [] {
  // Built at compile time from the same byte classes as the rest of the scanners.
  ByteSet set;
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    set.has[i] = c == 0 || is_white_space(c) || is_pdf_delimiter(c);
  }
  return set;
}();

bool ends_name(std::string_view text, std::size_t after) {
  return after >= text.size() || kNameEnds.has[static_cast<unsigned char>(text[after])];
}

std::size_t find_key_anywhere(std::string_view text, std::string_view key) {
  // A plain search that ignores structure, keeping only matches where the name ends. Searching
  // "/Length" in "/Length1 5 /Length 9" passes over offset 0, because "1" continues the name, and
  // returns the second match.
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(key, from);
    if (at == npos) return npos;
    if (ends_name(text, at + key.size())) return at;
    from = at + 1;
  }
}

std::size_t name_end(std::string_view text, std::size_t pos) {
  // pos holds the "/". The scan starts past it, because the slash is itself a delimiter.
  return find_in_set(text, pos + 1, text.size(), kNameEnds);
}

// Position past an indirect reference "N G R" at pos, or npos.
std::size_t reference_end(std::string_view text, std::size_t pos) {
  int number = 0;
  int generation = 0;
  if (!tv_parse_obj_ref(text.substr(pos), number, generation)) return npos;
  // A valid reference has only white space, a sign and digits before its keyword, so the first "R"
  // from pos is the keyword.
  return text.find('R', pos) + 1;
}

}  // namespace

std::size_t pdf_value_end(std::string_view text, std::size_t pos) {
  // Returns the position past one whole value. An unclosed dictionary or array runs to the end of
  // the text.
  if (pos >= text.size()) return text.size();
  const char c = text[pos];
  if (c == '<' && pos + 1 < text.size() && text[pos + 1] == '<') {
    const std::size_t end = scan_balanced_dict(text, pos);
    return end == npos ? text.size() : end;
  }
  if (c == '[') {
    const std::size_t end = scan_balanced_array(text, pos);
    return end == npos ? text.size() : end;
  }
  if (c == '(') return skip_literal_string(text, pos);
  if (c == '<') return skip_hex_string(text, pos);
  if (c == '/') return name_end(text, pos);
  // "12 0 R" is tried as a reference before a bare number, so the whole reference counts as one
  // value.
  if (const std::size_t end = reference_end(text, pos); end != npos) return end;
  std::size_t end = pos;
  while (!ends_name(text, end)) ++end;
  // A byte that ends names on its own, such as a stray ")" or "]", counts as one byte, so callers
  // walking values always move forward.
  return end == pos ? pos + 1 : end;
}

namespace {

// The dictionary's own entries for keys (the first of each into out, which
// starts as npos), walking from its "<<" at open. Returns whether the walk
// reached the dictionary's ">>"; with to_end false it stops at the first key
// found.
bool own_entries(std::string_view dict, std::size_t open, std::span<const std::string_view> keys,
                 std::span<std::size_t> out, bool to_end) {
  // out is filled with the position of each key's "/". A nested dictionary or array in value
  // position is stepped over whole by pdf_value_end, so its keys are never matched.
  std::size_t pos = open + 2;
  while (true) {
    pos = skip_space_and_comments(dict, pos);
    if (pos >= dict.size()) return false;
    if (dict.compare(pos, 2, ">>") == 0) return true;
    // A value in key position, as in a damaged dictionary, is skipped so the walk can go on.
    if (dict[pos] != '/') {  // not in key position: step over it
      pos = pdf_value_end(dict, pos);
      continue;
    }
    const std::size_t end = name_end(dict, pos);
    const std::string_view name = dict.substr(pos, end - pos);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Only the first occurrence is kept; a repeated key later in the dictionary is passed over.
      if (out[k] != npos || name != keys[k]) continue;
      out[k] = pos;
      // This early stop returns false whether or not the dictionary closes; find_dict_entry
      // ignores the result.
      if (!to_end) return false;
    }
    pos = skip_space_and_comments(dict, end);
    // With "<< /A >>", the key has no value, and the walk must not step over the closing ">>".
    if (dict.compare(pos, 2, ">>") != 0) pos = pdf_value_end(dict, pos);
  }
}

}  // namespace

std::size_t find_dict_entry(std::string_view dict, std::string_view key) {
  // The dictionary is the first "<<" in dict, whatever comes before it. The walk never falls back
  // to a text search.
  const std::size_t open = dict.find("<<");
  if (open == npos || key.empty()) return npos;
  std::size_t at = npos;
  own_entries(dict, open, {&key, 1}, {&at, 1}, false);
  return at;
}

void find_keys(std::string_view text, std::span<const std::string_view> keys, std::span<std::size_t> out) {
  std::fill(out.begin(), out.end(), npos);
  // The text must start with "<<", after white space, for the structured walk to apply.
  const std::size_t start = skip_white_space(text, 0);
  // In one walk: the entries, and whether the dictionary closes. A damaged
  // dictionary that never closes is searched as plain text.
  const bool closed = text.substr(start, 2) == "<<" && own_entries(text, start, keys, out, true);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // An empty key matches at position 0.
    if (keys[k].empty())
      out[k] = 0;
    else if (!closed || keys[k][0] != '/')
      out[k] = find_key_anywhere(text, keys[k]);
  }
}

std::size_t find_key(std::string_view text, std::string_view key) {
  std::size_t at = npos;
  find_keys(text, {&key, 1}, {&at, 1});
  return at;
}

int TolPdfDocument::parse_ref_id_after_key(std::string_view text, std::string_view key) {
  // Returns the object number of the reference that follows the key, ignoring the generation. It
  // returns -1 when the key is absent or its value is no reference.
  const std::size_t pos = value_after_key(text, key);
  if (pos == npos) return -1;
  int number = 0;
  int generation = 0;
  if (!tv_parse_obj_ref(text.substr(pos), number, generation)) return -1;
  return number;
}

int parse_int_after_key(std::string_view text, std::string_view key, int default_value) {
  const std::size_t pos = value_after_key(text, key);
  if (pos == npos || pos >= text.size()) return default_value;
  std::size_t end = 0;
  // Reads only the integer part, so "/N 3.5" gives 3.
  const std::int64_t value = tv_strtol(text.substr(pos), &end, 10);
  if (end == 0) return default_value;
  // Only the low 32 bits are kept: 4294967297 becomes 1.
  return static_cast<int>(static_cast<std::uint32_t>(value));
}

std::string name_after_key(std::string_view text, std::string_view key) {
  const std::size_t pos = value_after_key(text, key);
  // The name is returned without its "/", and its "#" escapes are left as written.
  if (pos == npos || pos >= text.size() || text[pos] != '/') return {};
  std::size_t end = pos + 1;
  while (end < text.size()) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (is_white_space(c) || is_name_delimiter(c)) break;
    ++end;
  }
  return std::string(text.substr(pos + 1, end - pos - 1));
}

void inline_dict_after_key(std::string_view text, std::string_view key, std::string& out) {
  // out is left as it was when the key is absent or its value is not a closed dictionary.
  const std::size_t pos = value_after_key(text, key);
  if (pos == npos) return;
  extract_dict_at(text, pos, out);
}

std::string_view inline_dict_view_after_key(std::string_view text, std::string_view key) {
  const std::size_t pos = value_after_key(text, key);
  // Returns a view into text rather than a copy. The view is empty when the value is no dictionary
  // or the dictionary never closes.
  if (pos == npos || pos >= text.size() || text.size() - pos < 2 || text[pos] != '<' || text[pos + 1] != '<')
    return {};
  const std::size_t close = scan_balanced_dict(text, pos);
  if (close == npos) return {};
  return text.substr(pos, close - pos);
}

std::string string_after_key(std::string_view text, std::string_view key) {
  std::size_t pos = value_after_key(text, key);
  if (pos == npos || pos >= text.size()) return {};
  // The decoders take pos by reference and advance it, but only the decoded bytes are returned
  // here.
  switch (text[pos]) {
    case '/':
      return name_after_key(text, key);
    case '(':
      return decode_literal_string(text, pos);
    case '<':
      return decode_hex_string(text, pos);  // empty for "<<"
    default:
      return {};
  }
}

// --- Balanced brackets -----------------------------------------------------------

std::string extract_balanced_dict(std::string_view text) {
  // out stays empty when no "<<" is found or the dictionary never closes.
  std::string out;
  // The first "<<" outside a comment.
  std::size_t open = text.find_first_of("<%");
  while (open != npos && text.substr(open, 2) != "<<")
    open = text.find_first_of("<%", text[open] == '%' ? skip_comment(text, open) : open + 1);
  extract_dict_at(text, open, out);
  return out;
}

bool extract_dict_at(std::string_view text, std::size_t pos, std::string& out, std::size_t* end) {
  // end, when given, receives the position past the closing ">>". It and out are set only on
  // success.
  if (pos == npos || pos >= text.size() || text.size() - pos < 2 || text[pos] != '<' ||
      text[pos + 1] != '<')
    return false;
  const std::size_t close = scan_balanced_dict(text, pos);
  if (close == npos) return false;
  out.assign(text.substr(pos, close - pos));
  if (end) *end = close;
  return true;
}

bool extract_balanced_array(std::string_view text, std::size_t pos, std::string& out) {
  if (pos == npos || pos >= text.size() || text[pos] != '[') return false;
  const std::size_t close = scan_balanced_array(text, pos);
  if (close == npos) return false;
  out.assign(text.substr(pos, close - pos));
  return true;
}

std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// --- Lists of indirect references ---------------------------------------------

void parse_ref_array(std::string_view text, std::vector<int>& out) {
  // Only the first array in the text is read. It ends at the first "]" outside a comment.
  const std::size_t open = text.find('[');
  if (open == npos) return;
  std::size_t close = text.find_first_of("]%", open + 1);
  while (close != npos && text[close] == '%') close = text.find_first_of("]%", skip_comment(text, close));
  if (close == npos) return;
  std::string_view inner = text.substr(open + 1, close - open - 1);
  // Comments read as white space.
  std::string uncommented;
  if (inner.find('%') != npos) {
    // Blanking comments keeps "1 0 % x\n R" readable as a reference.
    uncommented = blank_comments(inner);
    inner = uncommented;
  }
  // The inner text is read as triples, keeping those whose third byte is "R" with a positive
  // number. "[1 0 R 2 0 R]" gives 1 and 2, and the walk stops at the first place where two
  // integers and a byte cannot be read.
  while (!inner.empty()) {
    int first = 0;
    int second = 0;
    char third = 0;
    int consumed = 0;
    if (!tv_parse_xref_line_3(inner, first, second, third, consumed)) break;
    if (third == 'R' && first > 0) out.push_back(first);
    inner.remove_prefix(static_cast<std::size_t>(consumed));
  }
}

std::vector<int> parse_refs_in_text(std::string_view text) {
  std::vector<int> out;
  parse_ref_array(text, out);
  return out;
}

std::map<std::string, int> parse_name_ref_entries(std::string_view text) {
  // Every "/Name N G R" pair anywhere in the text is collected, with no regard to nesting. The
  // key's "#" escapes are decoded, and a later duplicate overwrites an earlier one. "/F1 5 0 R /F2
  // /X" gives {F1: 5}.
  std::map<std::string, int> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '/') {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size()) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (is_white_space(c) || is_name_delimiter(c)) break;
      ++end;
    }
    // A "/" with no name bytes after it is skipped.
    if (end == i + 1) {
      ++i;
      continue;
    }
    const std::size_t value = skip_white_space(text, end);
    if (value >= text.size()) break;
    int number = 0;
    int generation = 0;
    if (tv_parse_obj_ref(text.substr(value), number, generation))
      out[decode_name_escapes(text.substr(i + 1, end - i - 1))] = number;
    // Resumes at the value's start, so a value that is itself a name is then tried as a key.
    i = value;
  }
  return out;
}

std::string decode_name_escapes(std::string_view name) {
  // A name without "#" is returned unchanged.
  if (name.find('#') == std::string_view::npos) return std::string(name);
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A "#" needs two bytes after it. For "#41" the result is "A". A "#" without two following
    // bytes, or with bytes that are not hex digits, is kept as written.
    const bool escape = name[i] == '#' && i + 2 < name.size();
    const int high = escape ? hex(name[i + 1]) : -1;
    const int low = high >= 0 ? hex(name[i + 2]) : -1;
    // #00 stands for no byte (ISO 32000-1, 7.3.5) and is kept as written.
    if (low >= 0 && (high | low) != 0) {
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

// --- Strings and numbers -------------------------------------------------------------

namespace {

// Appends the string's bytes to out: runs of plain bytes in one step.
template <typename Out>
void literal_into(std::string_view buffer, std::size_t& pos, Out& out) {
  using Byte = typename Out::value_type;
  // Works for std::string and for std::vector<std::uint8_t>. pos must hold "(", and depth 1 stands
  // for that opening parenthesis.
  if (pos >= buffer.size() || buffer[pos] != '(') return;
  // The runs are copied from bytes of out's own type, in one block each.
  const auto* const bytes = reinterpret_cast<const Byte*>(buffer.data());
  std::size_t i = pos + 1;
  int depth = 1;
  while (i < buffer.size() && depth >= 1) {
    const std::size_t run = i;
    while (i < buffer.size() && buffer[i] != '(' && buffer[i] != ')' && buffer[i] != '\\') ++i;
    if (i > run) out.insert(out.end(), bytes + run, bytes + i);
    if (i >= buffer.size()) break;
    const char c = buffer[i++];
    if (c == '(') {
      out.push_back('(');
      ++depth;
    } else if (c == ')') {
      // The ")" that returns depth to 0 ends the string and is not copied.
      if (--depth >= 1) out.push_back(')');
    } else {
      // A backslash that ends the buffer is kept as a plain byte.
      if (i >= buffer.size()) {
        out.push_back('\\');
        break;
      }
      const char e = buffer[i++];
      switch (e) {
        // A backslash before a line end continues the line and adds nothing, and "\r\n" counts as
        // one line end.
        case '\n': break;
        case '\r':
          if (i < buffer.size() && buffer[i] == '\n') ++i;
          break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        default:
          // Up to three octal digits are read, keeping the low 8 bits: "\777" is 511, stored as
          // 255.
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i < buffer.size() && buffer[i] >= '0' && buffer[i] <= '7'; ++k)
              value = value * 8 + static_cast<unsigned>(buffer[i++] - '0');
            out.push_back(static_cast<Byte>(value & 0xFF));
          } else {
            out.push_back(static_cast<Byte>(e));  // also "(", ")" and the backslash
          }
      }
    }
  }
  // pos ends past the closing ")", or at the end of the buffer for an unterminated string.
  pos = i;
}

// Every byte but white space up to ">" is a digit; those that are no hex
// digit count 0, and an odd last digit is followed by 0.
template <typename Out>
void hex_into(std::string_view buffer, std::size_t& pos, Out& out) {
  using Byte = typename Out::value_type;
  if (pos >= buffer.size() || buffer[pos] != '<') return;
  // A "<<" opens a dictionary, so nothing is written and pos stays where it was.
  if (pos + 1 < buffer.size() && buffer[pos + 1] == '<') return;
  auto value = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
  };
  // One pass counts the digits, so the bytes are the only copy made.
  std::size_t end = pos + 1;
  std::size_t digits = 0;
  while (end < buffer.size() && buffer[end] != '>') {
    if (!is_pdf_hex_white_space(static_cast<unsigned char>(buffer[end]))) ++digits;
    ++end;
  }
  out.reserve(out.size() + (digits + 1) / 2);
  unsigned high = 0;
  bool have_high = false;
  for (std::size_t i = pos + 1; i < end; ++i) {
    const char c = buffer[i];
    if (is_pdf_hex_white_space(static_cast<unsigned char>(c))) continue;
    if (have_high) {
      // Non-hex bytes count as 0, so "<4G>" gives 0x40.
      out.push_back(static_cast<Byte>(high * 16 + value(c)));
    } else {
      high = value(c);
    }
    have_high = !have_high;
  }
  // An odd digit count pads the last byte: "<ABC>" gives 0xAB 0xC0.
  if (have_high) out.push_back(static_cast<Byte>(high * 16));
  // pos ends past the ">", or at the end of the buffer when the string never closes.
  pos = end < buffer.size() ? end + 1 : end;
}

}  // namespace

std::string decode_literal_string(std::string_view buffer, std::size_t& pos) {
  std::string out;
  literal_into(buffer, pos, out);
  return out;
}

std::string decode_hex_string(std::string_view buffer, std::size_t& pos) {
  std::string out;
  hex_into(buffer, pos, out);
  return out;
}

void decode_literal_string(std::string_view buffer, std::size_t& pos, std::vector<std::uint8_t>& out) {
  // The vector forms clear out first, so it holds only this string's bytes.
  out.clear();
  literal_into(buffer, pos, out);
}

void decode_hex_string(std::string_view buffer, std::size_t& pos, std::vector<std::uint8_t>& out) {
  out.clear();
  hex_into(buffer, pos, out);
}

double parse_pdf_number(std::string_view text, std::size_t* end) {
  std::size_t i = 0;
  while (!token_end(text, i) && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
  double sign = 1.0;
  if (!token_end(text, i) && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1.0;
    ++i;
  }
  // Digits gather in an integer while ten times it plus a digit stays below
  // 2^53: every step of the same sum in doubles is then exact, so the value
  // is the same; longer runs go on in doubles from there.
  constexpr std::uint64_t kExact = 900719925474099;  // 2^53 / 10, rounded down
  const auto digits = [&](double& out) {
    std::uint64_t n = 0;
    // Digit accumulation switches to the double loop below once n reaches kExact.
    while (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i])) && n < kExact) {
      n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i;
    }
    out = static_cast<double>(n);
  };
  bool consumed = false;
  double value = 0.0;
  if (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i]))) {
    digits(value);
    consumed = true;
  }
  while (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i]))) {
    value = value * 10.0 + (text[i] - '0');
    ++i;
  }
  double fraction = 0.0;
  double divisor = 1.0;
  if (!token_end(text, i) && text[i] == '.') {
    ++i;
    consumed = true;
    const std::size_t start = i;
    digits(fraction);
    // The divisor grows tenfold for each fraction digit read. For "1.25" the value is 1, the
    // fraction 25 and the divisor 100, giving 1.25.
    for (std::size_t k = start; k < i; ++k) divisor *= 10.0;
    while (!token_end(text, i) && is_digit(static_cast<unsigned char>(text[i]))) {
      fraction = fraction * 10.0 + (text[i] - '0');
      divisor *= 10.0;
      ++i;
    }
  }
  if (!consumed) {
    if (end) *end = 0;
    return 0.0;
  }
  double result = sign * (value + fraction / divisor);
  // An "e" with no digits after it is not consumed, so "2e" ends at the "e".
  if (!token_end(text, i) && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (!token_end(text, j) && (text[j] == '+' || text[j] == '-')) {
      negative = text[j] == '-';
      ++j;
    }
    if (!token_end(text, j) && is_digit(static_cast<unsigned char>(text[j]))) {
      std::uint32_t n = 0;
      while (!token_end(text, j) && is_digit(static_cast<unsigned char>(text[j]))) {
        n = n * 10u + static_cast<std::uint32_t>(text[j] - '0');
        ++j;
      }
      // The digits are a 32-bit integer; its magnitude drives the squaring.
      std::int64_t exponent = static_cast<std::int32_t>(n);
      if (exponent < 0) {
        exponent = -exponent;
        negative = !negative;
      }
      double power = 1.0;
      double base = 10.0;
      // The power of ten is built by squaring. For an exponent of 3, the first step sets power to
      // 10 and base to 100, and the next sets power to 1000, so "1e3" gives 1000.
      for (std::uint64_t e = static_cast<std::uint64_t>(exponent); e != 0; e >>= 1) {
        if (e & 1) power *= base;
        base *= base;
      }
      result = negative ? result / power : result * power;
      i = j;
    }
  }
  if (end) *end = i;
  return result;
}


namespace {

// A byte of a token: neither NUL, white space nor a delimiter.
bool is_regular(unsigned char c) {
  // Bytes that belong to a token: anything but NUL, white space or a delimiter.
  return c != 0 && !is_white_space(c) && !is_pdf_delimiter(c);
}

}  // namespace

void ForEachReference(std::string_view text, bool exhaustive,
                      const std::function<void(std::size_t, std::size_t, int)>& fn) {
  // The last two tokens when they were unsigned integers: number, generation.
  struct Integer {
    std::size_t start = 0;
    std::int64_t value = -1;
  };
  Integer first, second;
  const auto reset = [&] { first = second = Integer{}; };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || is_white_space(c)) {
      ++i;
      continue;
    }
    if (!exhaustive && c == '%') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      reset();
      continue;
    }
    if (!exhaustive && c == '(') {
      // An unterminated string gives npos, which is capped to the end of the text.
      i = std::min(literal_string_end(text, i), text.size());
      reset();
      continue;
    }
    if ((c == '<' || c == '>') && i + 1 < text.size() && text[i + 1] == text[i]) {
      i += 2;  // "<<" or ">>"
      reset();
      continue;
    }
    if (!exhaustive && c == '<') {
      const std::size_t close = text.find('>', i);
      i = close == npos ? text.size() : close + 1;
      reset();
      continue;
    }
    if (c == '/') {
      ++i;
      while (i < text.size() && is_regular(static_cast<unsigned char>(text[i]))) ++i;
      reset();
      continue;
    }
    if (!is_regular(c)) {
      ++i;
      reset();
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_regular(static_cast<unsigned char>(text[i]))) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (token == "R") {
      if (first.value > 0 && first.value <= INT_MAX && second.value >= 0)
        fn(first.start, i, static_cast<int>(first.value));
      reset();
    } else if (std::all_of(token.begin(), token.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      std::int64_t value = 0;
      for (const char d : token) {
        value = value * 10 + (d - '0');
        // The loop stops once the value passes INT_MAX, so a long digit run cannot overflow the
        // int64. Such a number is stored as -1 and cannot start a reference.
        if (value > INT_MAX) break;
      }
      first = second;
      second = {start, value > INT_MAX ? -1 : value};
    } else {
      reset();
    }
  }
}

}  // namespace TolExtract
