/*
 * Formats error messages that name a path. QuotedPath wraps the path in single quotes and puts a
 * backslash before each quote and backslash. It copies each well-formed UTF-8 sequence whole and
 * writes a control byte, DEL or a byte that starts no valid sequence as \xNN. PathFailure joins
 * the message, the quoted path and a non-empty reason with ": ".
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "bindings/bindings.h"

namespace tolvane_bindings {
namespace {

// Length of the well-formed UTF-8 sequence at p, or 0 when none starts there.
std::size_t Utf8Sequence(std::string_view text, std::size_t p) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(p);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected; callers keep p below the size.
  if (text.size() - p < length) return 0;
  // Only the second byte has a narrowed range: E0 80 80, an overlong form, fails because 0x80 is
  // below 0xA0.
  if (byte(p + 1) < low || byte(p + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(p + i) < 0x80 || byte(p + i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string QuotedPath(std::string_view path) {
  std::string out = "'";
  for (std::size_t p = 0; p < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[p]);
    const std::size_t length = Utf8Sequence(path, p);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out.append(path.substr(p, length));
      p += length;
      continue;
    }
    ++p;
  }
  out += '\'';
  return out;
}

std::string PathFailure(std::string_view message, std::string_view path, std::string_view reason) {
  std::string out(message);
  out += ": ";
  out += QuotedPath(path);
  if (!reason.empty()) {
    out += ": ";
    out += reason;
  }
  return out;
}

}  // namespace tolvane_bindings
