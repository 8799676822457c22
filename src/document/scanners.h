// Token scanners and dictionary-text helpers shared by every reader.
//
// Objects are kept as text; readers find values by scanning dictionary text.
// Every function here works on a bounded view: nothing reads past the end of
// the view, and a NUL byte ends the text for the token scanners.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/pdf_chars.h"

namespace TolExtract {

class TolPdfDocument;

// Position of the first byte at or after pos that is not white space.
std::size_t skip_white_space(std::string_view text, std::size_t pos);
// The end of line that ends the comment starting with "%" at pos, or the end
// of the text (ISO 32000-1, 7.2.3).
std::size_t skip_comment(std::string_view text, std::size_t pos);
// Skips white space and comments from pos: a comment reads as white space.
std::size_t skip_space_and_comments(std::string_view text, std::size_t pos);
// Past the ")" that closes the literal string starting with "(" at pos
// (nesting and backslash escapes honoured); npos when it does not close.
std::size_t literal_string_end(std::string_view text, std::size_t pos);
// The text with every comment outside a string replaced by blanks, so that
// readers of numbers and arrays see it as white space.
std::string blank_comments(std::string_view text);

// --- Token scanners --------------------------------------------------------
// Decimal integer after optional white space and one sign. Accumulates in
// 64 bits with wrap-around. When no digit follows, returns 0 and sets *end to 0.
std::int64_t tv_strtol(std::string_view text, std::size_t* end = nullptr, int base = 10);
// "N G R" with N > 0 and G >= 0. Outputs untouched on failure.
bool tv_parse_obj_ref(std::string_view text, int& number, int& generation);
// "N G obj" with N > 0 and G >= 0.
bool tv_parse_obj_header(std::string_view text, int& number, int& generation);
// Cross-reference entry "offset generation n|f" with free spacing.
bool tv_parse_xref_line(std::string_view text, std::uint64_t& offset, int& generation, char& type);
// Two integers and the next non-blank byte; consumed = index past that byte.
bool tv_parse_xref_line_3(std::string_view text, int& first, int& second, char& third, int& consumed);

// A byte offset: optional white space, an optional "+", decimal digits. -1
// when no digit follows or the value does not fit in 63 bits: an offset that
// large is rejected, never wrapped.
std::int64_t tv_parse_offset(std::string_view text, std::size_t* end = nullptr);
// "obj" at pos is the keyword of an object header "N G obj" (N > 0, G >= 0,
// each number a token of its own): the position where N begins; npos when not.
std::size_t object_header_start(std::string_view text, std::size_t pos);

// --- Key lookup --------------------------------------------------------------
// Position of the key as a whole name (the byte after it is white space, a
// delimiter or the end), or npos. In the text of a whole dictionary ("<<"
// first, balanced) only the dictionary's own entries count, never those of
// nested dictionaries, arrays or strings; in other text the first whole-name
// occurrence wins. An empty key matches at 0.
std::size_t find_key(std::string_view text, std::string_view key);
// Each key as find_key finds it (npos when absent), with one walk over a
// whole dictionary: out[i] for keys[i].
void find_keys(std::string_view text, std::span<const std::string_view> keys, std::span<std::size_t> out);
// Position of key as one of the dictionary's own keys (directly inside the
// first "<<" .. ">>", never in a nested dictionary, an array or a string), or
// npos when the dictionary has no such key.
std::size_t find_dict_entry(std::string_view dict, std::string_view key);
// Position past the value that starts at pos: a dictionary, an array, a string,
// an indirect reference, a name or one bare token; the end of the text when a
// bracket is not closed. Always past pos when pos is inside the text.
std::size_t pdf_value_end(std::string_view text, std::size_t pos);

int parse_int_after_key(std::string_view text, std::string_view key, int default_value);
std::string name_after_key(std::string_view text, std::string_view key);
// Leaves out untouched unless a balanced "<<...>>" follows the key.
void inline_dict_after_key(std::string_view text, std::string_view key, std::string& out);
// The same dictionary as a view into text; empty when there is none.
std::string_view inline_dict_view_after_key(std::string_view text, std::string_view key);
std::string string_after_key(std::string_view text, std::string_view key);
// Array after the key, direct or through one indirect object.
bool array_after_key(TolPdfDocument& doc, std::string_view text, std::string_view key, std::string& out);
// The same for the value that begins at pos.
bool array_at(TolPdfDocument& doc, std::string_view text, std::size_t pos, std::string& out);

// --- Balanced brackets (strings are skipped) -------------------------------
std::string extract_balanced_dict(std::string_view text);
bool extract_dict_at(std::string_view text, std::size_t pos, std::string& out, std::size_t* end = nullptr);
bool extract_balanced_array(std::string_view text, std::size_t pos, std::string& out);
std::string trim_whitespace(std::string_view text);

// --- Lists of indirect references ------------------------------------------
void parse_ref_array(std::string_view text, std::vector<int>& out);
std::vector<int> parse_refs_in_text(std::string_view text);
// Calls fn(start, end, number) for every indirect reference "N G R" in text,
// [start, end) spanning it. Names and comments are passed over; strings too
// unless exhaustive is set, in which case their bytes are read as tokens as
// well, so that a damaged string cannot hide a reference that follows it.
void ForEachReference(std::string_view text, bool exhaustive,
                      const std::function<void(std::size_t, std::size_t, int)>& fn);
// Every "/Name N G R" at any depth; a later name replaces an earlier one.
// Name (decoded, see decode_name_escapes) -> object number of every "/Name N G R"
// entry of a dictionary text.
std::map<std::string, int> parse_name_ref_entries(std::string_view text);

// A name with its "#xx" escapes decoded ("ABCDEF#2BTimes" reads
// "ABCDEF+Times"); a "#" not followed by two hex digits, and "#00", stay.
// Names are compared in this form wherever a content stream meets resources.
std::string decode_name_escapes(std::string_view name);

// --- Strings and numbers ----------------------------------------------------
// Both start at the opening delimiter and move pos past the string.
std::string decode_literal_string(std::string_view buffer, std::size_t& pos);
std::string decode_hex_string(std::string_view buffer, std::size_t& pos);
// The same into out, which keeps its capacity.
void decode_literal_string(std::string_view buffer, std::size_t& pos, std::vector<std::uint8_t>& out);
void decode_hex_string(std::string_view buffer, std::size_t& pos, std::vector<std::uint8_t>& out);
// Sets *end to 0 when nothing numeric was read.
double parse_pdf_number(std::string_view text, std::size_t* end = nullptr);

// Sorts (key, value) pairs by key and keeps, of the pairs that share a key,
// the one added last: a dictionary's repeated key takes its last value.
template <typename Pairs>
void sort_keeping_last_of_each_key(Pairs& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
}

}  // namespace TolExtract
