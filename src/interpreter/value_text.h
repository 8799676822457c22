// Values in dictionary and array text, as colour spaces and functions are
// written: names, bare tokens, whole values (strings, arrays, dictionaries,
// references) and the entries of a dictionary.
//
// White space is the ASCII space class (space, HT, LF, VT, FF, CR); a "%"
// outside a string starts a comment up to the next LF or CR, which counts as
// white space. Delimiters are the ten of IsContentDelimiter. Positions are
// byte indices into the text; every function moves the position it is given
// and says whether it succeeded.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TolExtract {

// Key (without the slash) -> value text trimmed of white space, keys in
// ascending byte order.
using DictEntries = std::map<std::string, std::string>;

// "/Name": name receives the bytes after the slash up to the next white space
// or delimiter. Fails when no "/" comes next or the name is empty.
bool read_name_token(std::string_view text, std::size_t& pos, std::string_view& name);
// A run of bytes up to the next white space or delimiter; fails at the end of
// the text or at a delimiter.
bool read_bare_token(std::string_view text, std::size_t& pos, std::string_view& token);
// Moves pos past one value: a literal or hexadecimal string, a name, a
// dictionary, an array, an "N G R" reference or one bare token. Nested
// dictionaries and arrays are followed without recursion, to any depth. Fails
// when the text ends inside the value or a nested value cannot be skipped.
bool skip_value_token(std::string_view text, std::size_t& pos);
// An optional sign and at least one digit, nothing else.
bool is_integer_text(std::string_view text);

// The name at the start of the value (without the slash), or empty.
std::string value_as_name(std::string_view value);
// Object number of the "N G R" value, or 0 when it is not a reference.
int value_as_object_ref(std::string_view value);
// The elements of the array at the start of the text (after white space), each
// trimmed; nested arrays and dictionaries are single elements. Empty when the
// text does not start with "["; stops at the first value that cannot be read.
std::vector<std::string> split_array_elements(std::string_view text);
// The same as views into the text.
std::vector<std::string_view> split_array_element_views(std::string_view text);
// The text without white space at either end, as a view into it.
std::string_view trim_space_view(std::string_view text);
// The entries of the first dictionary of the text; a repeated key keeps its
// last value, a key just before ">>" gets an empty value. Keys are decoded
// (decode_name_escapes).
DictEntries parse_dict_entries(std::string_view text);
// The same entries with their values as views into the text, in the same
// order (one per key).
using DictEntryViews = std::vector<std::pair<std::string, std::string_view>>;
DictEntryViews parse_dict_entry_views(std::string_view text);
// The value of key in entries, or null.
const std::string_view* find_dict_entry_view(const DictEntryViews& entries, std::string_view key);

}  // namespace TolExtract
