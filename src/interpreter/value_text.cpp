/*
 * Scans dictionary and array values straight from their text, without building objects. Small
 * helpers skip white space and comments, read names and bare tokens, and step over one whole
 * value. The public functions build on skip_value_token to cut an array into element views and a
 * dictionary into key/value views. Dictionary entries go through sort_keeping_last_of_each_key;
 * find_dict_entry_view binary-searches them, so it relies on keys being in ascending order.
 * Returned views point into the caller's text, which must outlive them.
 */
#include "interpreter/value_text.h"

#include <algorithm>
#include <cstdint>

#include "document/scanners.h"
#include "interpreter/content_tokenizer.h"

namespace TolExtract {

namespace {

bool is_space(char c) { return is_white_space(static_cast<unsigned char>(c)); }
bool is_delimiter(char c) { return IsContentDelimiter(static_cast<std::uint8_t>(c)); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past white space and comments.
std::size_t skip_space(std::string_view text, std::size_t pos) {
  // A comment is skipped only up to its LF or CR, which the next pass then skips as white space,
  // so "% x\n/A" leaves pos at "/".
  while (pos < text.size()) {
    if (is_space(text[pos])) {
      ++pos;
    } else if (text[pos] == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

bool starts_with(std::string_view text, std::size_t pos, std::string_view what) {
  // The pos <= size check is needed because substr throws std::out_of_range past the end.
  return pos <= text.size() && text.substr(pos).starts_with(what);
}

// Returns pos unchanged when the byte there is already white space or a delimiter; callers treat
// that as an empty token.
std::size_t token_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_space(text[pos]) && !is_delimiter(text[pos])) ++pos;
  return pos;
}

// Past the ")" that closes the literal string at pos; npos when unterminated.
std::size_t literal_string_end(std::string_view text, std::size_t pos) {
  // The opening "(" at pos raises depth to 1, so the matching ")" brings it back to 0: "(a(b)c)"
  // goes 1, 2, 1, 0.
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '\\') {
      // A backslash skips the next byte, so "\)" does not close; a trailing backslash pushes pos
      // past the end and the result is npos.
      ++pos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return pos;
    }
  }
  return std::string_view::npos;
}

// One value that is not a dictionary or an array.
bool skip_scalar(std::string_view text, std::size_t& pos) {
  // Precondition: pos < text.size(); skip_value_token checks this before calling.
  const char c = text[pos];
  if (c == '(') {
    const std::size_t end = literal_string_end(text, pos);
    if (end == std::string_view::npos) return false;
    pos = end;
    return true;
  }
  if (c == '/') {
    std::string_view name;
    return read_name_token(text, pos, name);
  }
  if (c == '<') {
    // A hex string ends at its first ">"; the bytes inside are not checked.
    const std::size_t close = text.find('>', pos + 1);
    if (close == std::string_view::npos) return false;
    pos = close + 1;
    return true;
  }
  std::string_view token;
  if (!read_bare_token(text, pos, token)) return false;
  // Non-integer tokens such as true, null or 1.5 are complete values.
  if (!is_integer_text(token)) return true;
  // "N G R" is one value; otherwise the integer stands alone.
  std::size_t after = pos;
  std::string_view generation, keyword;
  if (read_bare_token(text, after, generation) && is_integer_text(generation) &&
      read_bare_token(text, after, keyword) && keyword == "R")
    pos = after;
  return true;
}

}  // namespace

bool read_name_token(std::string_view text, std::size_t& pos, std::string_view& name) {
  pos = skip_space(text, pos);
  if (pos >= text.size() || text[pos] != '/') return false;
  const std::size_t end = token_end(text, pos + 1);
  // A "/" followed at once by white space or a delimiter is an empty name and fails, though pos
  // has already moved past the leading white space.
  if (end == pos + 1) return false;
  name = text.substr(pos + 1, end - pos - 1);
  pos = end;
  return true;
}

bool read_bare_token(std::string_view text, std::size_t& pos, std::string_view& token) {
  pos = skip_space(text, pos);
  if (pos >= text.size() || is_delimiter(text[pos])) return false;
  const std::size_t end = token_end(text, pos);
  token = text.substr(pos, end - pos);
  pos = end;
  return true;
}

bool skip_value_token(std::string_view text, std::size_t& pos) {
  // The closers still open, innermost last: ']' for an array, '>' for a
  // dictionary. One byte per level, so nesting depth costs no stack.
  std::string open;
  while (true) {
    pos = skip_space(text, pos);
    // Only the closer of the innermost level is tested. A stray "]" inside a dictionary reaches
    // skip_scalar, where read_bare_token fails on the delimiter, so the whole skip fails.
    if (!open.empty()) {
      const bool closes = open.back() == '>' ? starts_with(text, pos, ">>") : starts_with(text, pos, "]");
      if (closes) {
        pos += open.back() == '>' ? 2 : 1;
        open.pop_back();
        if (open.empty()) return true;
        continue;
      }
    }
    if (pos >= text.size()) return false;
    if (starts_with(text, pos, "<<")) {
      open.push_back('>');
      pos += 2;
      continue;
    }
    if (text[pos] == '[') {
      open.push_back(']');
      ++pos;
      continue;
    }
    if (!skip_scalar(text, pos)) return false;
    // At top level one scalar is the whole value; inside a container the loop goes on to the next
    // element.
    if (open.empty()) return true;
  }
}

bool is_integer_text(std::string_view text) {
  std::size_t i = 0;
  // A lone sign or empty text fails, because no digit follows.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!is_digit(text[i])) return false;
  return true;
}

std::string value_as_name(std::string_view value) {
  std::size_t pos = 0;
  std::string_view name;
  if (!read_name_token(value, pos, name)) return {};
  return std::string(name);
}

int value_as_object_ref(std::string_view value) {
  int number = 0;
  int generation = 0;
  // Object numbers below 1 are rejected, so 0 can only mean "not a reference".
  if (!tv_parse_obj_ref(trim_space_view(value), number, generation) || number < 1) return 0;
  return number;
}

std::string_view trim_space_view(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_array_element_views(std::string_view text) {
  std::vector<std::string_view> elements;
  std::size_t pos = skip_space(text, 0);
  if (pos >= text.size() || text[pos] != '[') return elements;
  ++pos;
  while (true) {
    pos = skip_space(text, pos);
    if (pos >= text.size() || text[pos] == ']') break;
    const std::size_t start = pos;
    // Elements read so far are kept; a missing "]" simply ends the list at the end of the text.
    if (!skip_value_token(text, pos)) break;
    elements.push_back(trim_space_view(text.substr(start, pos - start)));
  }
  return elements;
}

std::vector<std::string> split_array_elements(std::string_view text) {
  const std::vector<std::string_view> views = split_array_element_views(text);
  // Copies each view into an owning string.
  return {views.begin(), views.end()};
}

DictEntryViews parse_dict_entry_views(std::string_view text) {
  DictEntryViews entries;
  // The first "<<" anywhere in the text is used, not only one at its start.
  const std::size_t open = text.find("<<");
  if (open == std::string_view::npos) return entries;
  std::size_t pos = open + 2;
  while (true) {
    pos = skip_space(text, pos);
    if (starts_with(text, pos, ">>")) break;
    std::size_t after_key = pos;
    std::string_view key;
    if (!read_name_token(text, after_key, key)) {
      // Not in key position: step over the stray value.
      if (!skip_value_token(text, pos)) break;
      continue;
    }
    pos = skip_space(text, after_key);
    if (starts_with(text, pos, ">>")) {
      entries.emplace_back(decode_name_escapes(key), std::string_view());
      break;
    }
    const std::size_t start = pos;
    // A value that cannot be skipped drops its key and ends the scan, keeping the earlier entries.
    if (!skip_value_token(text, pos)) break;
    entries.emplace_back(decode_name_escapes(key), trim_space_view(text.substr(start, pos - start)));
  }
  sort_keeping_last_of_each_key(entries);
  return entries;
}

const std::string_view* find_dict_entry_view(const DictEntryViews& entries, std::string_view key) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  return it != entries.end() && it->first == key ? &it->second : nullptr;
}

DictEntries parse_dict_entries(std::string_view text) {
  DictEntries entries;
  // The views arrive sorted, so hinting at end() makes each insert amortised constant.
  for (const auto& [key, value] : parse_dict_entry_views(text)) entries.emplace_hint(entries.end(), key, value);
  return entries;
}

}  // namespace TolExtract
