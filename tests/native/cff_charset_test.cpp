// The charsets of CID-keyed CFF fonts as text insertion embeds them, and the
// first face of a font collection read as a font of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include <hb.h>

#include "insert_text/cff_charset.h"
#include "insert_text/font_files.h"
#include "insert_text/font_subset.h"

namespace {

using namespace Tolvane;

constexpr const char* kCjkCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// The OpenType checksum of the whole file: the head table's adjustment makes
// it 0xB1B0AFBA.
std::uint32_t file_checksum(const std::vector<std::uint8_t>& d) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < d.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < d.size() ? d[i + k] : 0);
    sum += word;
  }
  return sum;
}

// A FreeType face over font data, with a library of its own.
class Face {
 public:
  explicit Face(const std::vector<std::uint8_t>& bytes) {
    FT_Init_FreeType(&library_);
    if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_) != 0)
      face_ = nullptr;
  }
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Face get() const { return face_; }
  // The CID of each glyph, as FreeType reads the charset.
  std::vector<FT_UInt> cids() const {
    std::vector<FT_UInt> out;
    for (FT_Long g = 0; face_ != nullptr && g < face_->num_glyphs; ++g) {
      FT_UInt cid = 0;
      if (FT_Get_CID_From_Glyph_Index(face_, static_cast<FT_UInt>(g), &cid) != 0) return {};
      out.push_back(cid);
    }
    return out;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

class CjkFont : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = read_file(kCjkCollection);
    if (font_.empty()) GTEST_SKIP() << "no " << kCjkCollection;
    ASSERT_TRUE(IsFontCollection(font_));
    ASSERT_TRUE(TakeFirstFaceOfCollection(font_));
    ASSERT_FALSE(IsFontCollection(font_));
  }
  std::vector<std::uint8_t> font_;
};

TEST_F(CjkFont, TheFirstFaceOfACollectionIsAFontOfItsOwn) {
  const Face face(font_);
  ASSERT_NE(face.get(), nullptr);
  EXPECT_STREQ(FT_Get_Postscript_Name(face.get()), "NotoSansCJKjp-Regular");
  EXPECT_NE(FT_Get_Char_Index(face.get(), 0x4E2D), 0u);
  EXPECT_EQ(ReadCidCharset(font_), CidCharset::kGlyphIds);  // the whole font: CIDs are glyph ids
  // A file that is no collection is left as it is; a collection whose face
  // list points nowhere is refused.
  std::vector<std::uint8_t> plain = read_file(kCantarell);
  const std::vector<std::uint8_t> before = plain;
  EXPECT_TRUE(TakeFirstFaceOfCollection(plain));
  EXPECT_EQ(plain, before);
  std::vector<std::uint8_t> broken = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(TakeFirstFaceOfCollection(broken));
}

TEST_F(CjkFont, SubsetsTakeTheirGlyphIdsAsCids) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font_.data()), static_cast<unsigned>(font_.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* source = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  const Face whole(font_);
  // 中, 文, 한, ế: glyphs far apart in the font.
  std::vector<std::uint32_t> glyphs = {0};
  for (const FT_ULong c : {0x4E2Du, 0x6587u, 0xD55Cu, 0x1EBFu}) glyphs.push_back(FT_Get_Char_Index(whole.get(), c));
  const std::optional<FontSubset> subset = SubsetFontGlyphs(source, glyphs);
  hb_face_destroy(source);
  ASSERT_TRUE(subset);
  EXPECT_EQ(ReadCidCharset(subset->bytes), CidCharset::kGlyphIds);
  const Face face(subset->bytes);
  ASSERT_NE(face.get(), nullptr);
  const std::vector<FT_UInt> cids = face.cids();
  ASSERT_GE(cids.size(), 5u);
  for (FT_UInt g = 0; g < cids.size(); ++g) EXPECT_EQ(cids[g], g);
  EXPECT_EQ(file_checksum(subset->bytes), 0xB1B0AFBAu);
}

// The whole font's charset (ranges) with its CIDs moved: rewritten in place
// to glyph ids, the checksums set.
TEST_F(CjkFont, ARangedCharsetIsRewrittenInPlace) {
  const Face face(font_);
  ASSERT_EQ(face.cids().at(1), 1u);
  // Glyph 1's CID is the first of the charset's first range: find it.
  std::size_t cff = 0;
  for (std::size_t k = 0; k < (std::size_t{font_[4]} << 8 | font_[5]); ++k)
    if (std::string(font_.begin() + 12 + 16 * k, font_.begin() + 16 + 16 * k) == "CFF ") cff = be32(font_, 20 + 16 * k);
  ASSERT_NE(cff, 0u);
  std::vector<std::uint8_t> moved = font_;
  std::size_t found = 0;
  for (std::size_t at = cff; at + 5 < moved.size() && found == 0; ++at)
    if (moved[at] == 2 && moved[at + 1] == 0 && moved[at + 2] == 1 && moved[at + 3] == 0xFF && moved[at + 4] == 0xFD)
      found = at;  // format 2, first CID 1, 65533 more
  ASSERT_NE(found, 0u);
  moved[found + 2] = 7;  // glyph 1 is now CID 7
  EXPECT_EQ(ReadCidCharset(moved), CidCharset::kOther);
  EXPECT_TRUE(SetCidsToGlyphIds(moved));
  EXPECT_EQ(ReadCidCharset(moved), CidCharset::kGlyphIds);
  EXPECT_EQ(moved[found + 2], 1);
  EXPECT_EQ(file_checksum(moved), 0xB1B0AFBAu);
}

// Cut or changed anywhere, the data is read within its bounds and refused or
// judged, never overrun (the sanitizer suite runs this).
TEST_F(CjkFont, DamagedDataIsReadWithinItsBounds) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font_.data()), static_cast<unsigned>(font_.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* source = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  const std::optional<FontSubset> subset = SubsetFontGlyphs(source, {0, 100, 2000, 30000});
  hb_face_destroy(source);
  ASSERT_TRUE(subset);
  const std::vector<std::uint8_t>& good = subset->bytes;
  for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 16) {
    std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    ReadCidCharset(part);
    SetCidsToGlyphIds(part);
    EXPECT_EQ(part.size(), cut);
  }
  for (std::size_t at = 0; at < good.size(); at += 1 + at / 64) {
    for (const std::uint8_t value : {0x00, 0x7F, 0xFF}) {
      std::vector<std::uint8_t> changed = good;
      changed[at] = value;
      ReadCidCharset(changed);
      SetCidsToGlyphIds(changed);
    }
  }
  EXPECT_EQ(ReadCidCharset(std::vector<std::uint8_t>{'O', 'T', 'T', 'O'}), CidCharset::kUnreadable);
  EXPECT_EQ(ReadCidCharset(read_file(kCantarell)), CidCharset::kNotCidKeyed);
}

}  // namespace
