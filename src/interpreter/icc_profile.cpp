// RGB matrix/TRC profiles (ICC.1, big-endian): header colour space at byte
// 16, tag count at 128, 12-byte tag entries from 132.
#include "interpreter/icc_profile.h"

#include <map>
#include <string_view>

namespace TolExtract {

namespace {

constexpr std::uint64_t kHeaderSize = 128;
constexpr std::uint64_t kTagEntrySize = 12;

// There is no bounds check here: each caller first makes sure the four bytes lie inside b.
std::uint32_t be32(std::span<const std::uint8_t> b, std::uint64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) |
         std::uint32_t{b[i + 3]};
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::uint64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]);
}

// Signed 15.16 fixed point.
float s15_16(std::span<const std::uint8_t> b, std::uint64_t at) {
  // The bits are read as a signed 32-bit integer and divided by 65536 in double precision. For
  // example, 0x00010000 gives 1.0 and 0xFFFF0000 gives -1.0.
  return static_cast<float>(static_cast<std::int32_t>(be32(b, at)) / 65536.0);
}

// Compares the four bytes at at with the first four characters of sig, and every sig passed has
// exactly four.
bool signature_is(std::span<const std::uint8_t> b, std::uint64_t at, std::string_view sig) {
  for (std::size_t k = 0; k < 4; ++k)
    if (b[static_cast<std::size_t>(at) + k] != static_cast<std::uint8_t>(sig[k])) return false;
  return true;
}

// True when length bytes from offset lie inside the data.
bool fits(std::span<const std::uint8_t> b, std::uint64_t offset, std::uint64_t length) {
  // offset + length is never formed, so offsets and sizes read from the profile cannot wrap.
  return offset <= b.size() && length <= b.size() - offset;
}

// The offset and size of a tag's data, taken from bytes 4 and 8 of its table entry.
struct TagEntry {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

}  // namespace

std::optional<std::array<float, 3>> read_icc_xyz_tag(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                                     std::uint64_t size) {
  // The three numbers start at byte 8 of the tag, after the signature and four reserved bytes, so
  // at least 20 bytes are needed.
  if (size < 20 || !fits(bytes, offset, size) || !signature_is(bytes, offset, "XYZ ")) return std::nullopt;
  return std::array<float, 3>{s15_16(bytes, offset + 8), s15_16(bytes, offset + 12), s15_16(bytes, offset + 16)};
}

bool parse_icc_curve(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size,
                     ToneCurve& curve) {
  curve = ToneCurve{};
  if (size < 12 || !fits(bytes, offset, size)) return false;
  if (signature_is(bytes, offset, "curv")) {
    const std::uint64_t count = be32(bytes, offset + 8);
    // A curve with no entries is the identity, so the reset curve is returned as it is.
    if (count == 0) return true;
    if (count == 1) {
      if (!fits(bytes, offset, 14)) return false;
      // A single entry is a gamma in u8.8 fixed point, so 0x0233 gives 563/256, about 2.2. A zero
      // gamma falls back to 1.
      const float gamma = static_cast<float>(be16(bytes, offset + 12) / 256.0);
      curve.type = 1;
      curve.gamma = gamma > 0 ? gamma : 1.0f;
      return true;
    }
    // count is at most 2^32 - 1, so the length fits 64 bits. For example, 256 entries need 12 +
    // 512 = 524 bytes.
    const std::uint64_t length = 12 + 2 * count;
    if (length > size || !fits(bytes, offset, length)) return false;
    curve.type = 2;
    curve.table.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k)
      curve.table.push_back(static_cast<float>(be16(bytes, offset + 12 + 2 * k) / 65535.0));
    return true;
  }
  if (signature_is(bytes, offset, "para")) {
    // Only function type 0, a plain gamma, is taken. The type is at byte 8, and the gamma is at
    // byte 12 after two reserved bytes.
    if (size < 16 || !fits(bytes, offset, 16) || be16(bytes, offset + 8) != 0) return false;
    const float gamma = s15_16(bytes, offset + 12);
    curve.type = 1;
    curve.gamma = gamma > 0 ? gamma : 1.0f;
    return true;
  }
  return false;
}

void parse_icc_rgb_profile(std::span<const std::uint8_t> bytes, TolColorSpaceDef& space) {
  // The colour space signature at header byte 16 must be RGB, and data shorter than the header
  // plus the tag count is refused before any read.
  if (bytes.size() < kHeaderSize + 4 || !signature_is(bytes, 16, "RGB ")) return;
  static constexpr std::string_view kTags[6] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
  // The map is keyed by signature, so a repeated tag keeps the last of its entries that fits.
  std::map<std::string_view, TagEntry> tags;
  const std::uint64_t count = be32(bytes, kHeaderSize);
  // count comes from the data, but the loop stops at the first entry past the end, so a huge count
  // costs no more than the data holds.
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t at = kHeaderSize + 4 + k * kTagEntrySize;
    if (!fits(bytes, at, kTagEntrySize)) break;
    const TagEntry entry{be32(bytes, at + 4), be32(bytes, at + 8)};
    // An entry whose data leaves the profile is dropped, and if any of the six is missing the
    // profile is not used.
    if (entry.offset >= bytes.size() || !fits(bytes, entry.offset, entry.size)) continue;
    for (std::string_view sig : kTags)
      if (signature_is(bytes, at, sig)) tags[sig] = entry;
  }
  if (tags.size() != 6) return;

  std::array<std::array<float, 3>, 3> colorants;  // r, g, b: X, Y, Z
  for (int c = 0; c < 3; ++c) {
    const TagEntry& tag = tags[kTags[c]];
    const auto xyz = read_icc_xyz_tag(bytes, tag.offset, tag.size);
    if (!xyz) return;
    colorants[c] = *xyz;
  }
  std::array<ToneCurve, 3> curves;
  for (int c = 0; c < 3; ++c) {
    const TagEntry& tag = tags[kTags[3 + c]];
    if (!parse_icc_curve(bytes, tag.offset, tag.size, curves[c])) return;
  }
  // space is changed only here, after all six tags have parsed, so any failure leaves it
  // untouched.
  space.kind = color_kind::kIccBased;
  space.components = 3;
  space.has_icc_profile = true;
  // icc_matrix is row-major with the colorants as columns. Row 0 holds the X of red, green and
  // blue, so multiplying an RGB column gives X, Y and Z.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) space.icc_matrix[3 * row + column] = colorants[column][row];
  space.tone_curves = std::move(curves);
}

}  // namespace TolExtract
