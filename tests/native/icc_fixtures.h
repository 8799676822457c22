// Test helper: small ICC profiles built tag by tag.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvane_test {

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void put_be16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Signed 15.16 fixed point.
inline std::uint32_t fixed_15_16(double v) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)));
}

inline std::string xyz_tag(double x, double y, double z) {
  std::string t = "XYZ ";
  put_be32(t, 0);
  put_be32(t, fixed_15_16(x));
  put_be32(t, fixed_15_16(y));
  put_be32(t, fixed_15_16(z));
  return t;
}

// "curv" with the given entries: none is identity, one is an 8.8 gamma, more
// are a table.
inline std::string curv_tag(const std::vector<std::uint16_t>& entries) {
  std::string t = "curv";
  put_be32(t, 0);
  put_be32(t, static_cast<std::uint32_t>(entries.size()));
  for (std::uint16_t e : entries) put_be16(t, e);
  return t;
}

inline std::string para_tag(std::uint16_t function_type, double gamma) {
  std::string t = "para";
  put_be32(t, 0);
  put_be16(t, function_type);
  put_be16(t, 0);
  put_be32(t, fixed_15_16(gamma));
  return t;
}

struct IccTag {
  std::string signature;
  std::string data;
  // Overrides of the table entry; 0 keeps what the layout gives.
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// A profile of the colour space (4 bytes, "RGB " or "GRAY") with the tags laid
// out after the tag table; count overrides the tag count when not negative.
inline std::string icc_profile(const std::vector<IccTag>& tags, const std::string& space = "RGB ",
                               long long count = -1) {
  std::string header(128, '\0');
  header.replace(16, 4, space);
  header.replace(36, 4, "acsp");
  std::string table;
  put_be32(table, static_cast<std::uint32_t>(count < 0 ? tags.size() : count));
  std::string data;
  const std::size_t data_start = 128 + 4 + 12 * tags.size();
  for (const IccTag& tag : tags) {
    table += tag.signature;
    put_be32(table, tag.offset ? tag.offset : static_cast<std::uint32_t>(data_start + data.size()));
    put_be32(table, tag.size ? tag.size : static_cast<std::uint32_t>(tag.data.size()));
    data += tag.data;
    while (data.size() % 4) data.push_back('\0');
  }
  std::string profile = header + table + data;
  const auto size = static_cast<std::uint32_t>(profile.size());
  for (int k = 0; k < 4; ++k) profile[k] = static_cast<char>((size >> (24 - 8 * k)) & 0xFF);
  return profile;
}

// The colorants of sRGB adapted to D50, as real sRGB profiles carry them.
inline std::vector<IccTag> srgb_colorants() {
  return {{"rXYZ", xyz_tag(0.4361, 0.2225, 0.0139)},
          {"gXYZ", xyz_tag(0.3851, 0.7169, 0.0971)},
          {"bXYZ", xyz_tag(0.1431, 0.0606, 0.7141)}};
}

// A matrix/TRC profile with the sRGB colorants and the same curve on every
// channel.
inline std::string rgb_profile(const std::string& curve) {
  std::vector<IccTag> tags = srgb_colorants();
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) tags.push_back({sig, curve});
  return icc_profile(tags);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace tolvane_test
