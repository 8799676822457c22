// RGB matrix/TRC profiles: which profiles are read, the matrix, and the tone
// curves of each tag form.

#include <gtest/gtest.h>

#include "icc_fixtures.h"
#include "interpreter/interpreter.h"

namespace {

using namespace TolExtract;
using namespace tolvane_test;

TolColorSpaceDef parsed(const std::string& profile) {
  TolColorSpaceDef space = init_color_space_def(color_kind::kIccBased, 3);
  parse_icc_rgb_profile(bytes_of(profile), space);
  return space;
}

TEST(IccProfile, ReadsMatrixAndCurves) {
  const TolColorSpaceDef space = parsed(rgb_profile(curv_tag({0x0233})));
  ASSERT_TRUE(space.has_icc_profile);
  EXPECT_EQ(space.kind, 5);
  EXPECT_EQ(space.components, 3);
  // Row X holds the X values of the red, green and blue colorants.
  const float expected[9] = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7141f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(space.icc_matrix[i], expected[i], 1e-4) << i;
  for (const ToneCurve& curve : space.tone_curves) {
    EXPECT_EQ(curve.type, 1);
    EXPECT_FLOAT_EQ(curve.gamma, 563.0f / 256.0f);  // 2.19921875
  }
}

TEST(IccProfile, CurveForms) {
  struct Case {
    const char* what;
    std::string tag;
    bool ok;
    int type;
    float gamma;
    std::vector<float> table;
  };
  const Case cases[] = {
      {"curv without entries", curv_tag({}), true, 0, 1.0f, {}},
      {"curv gamma", curv_tag({0x0100}), true, 1, 1.0f, {}},
      {"curv gamma 0 counts as 1", curv_tag({0x0000}), true, 1, 1.0f, {}},
      {"curv table", curv_tag({0, 0x8000, 0xFFFF}), true, 2, 1.0f, {0.0f, 32768.0f / 65535.0f, 1.0f}},
      {"para type 0", para_tag(0, 2.2), true, 1, 2.2f, {}},
      {"para negative gamma", para_tag(0, -1.0), true, 1, 1.0f, {}},
      {"para type 3", para_tag(3, 2.4), false, 0, 1.0f, {}},
      {"lookup table tag", "mft2" + std::string(40, '\0'), false, 0, 1.0f, {}},
  };
  for (const Case& c : cases) {
    const std::string profile = rgb_profile(c.tag);
    const std::vector<std::uint8_t> bytes = bytes_of(profile);
    ToneCurve curve;
    curve.type = 7;  // reset by the reader
    const std::uint64_t offset = 128 + 4 + 12 * 6 + 3 * 20;
    EXPECT_EQ(parse_icc_curve(bytes, offset, c.tag.size(), curve), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_FALSE(parsed(profile).has_icc_profile) << c.what;
      continue;
    }
    EXPECT_EQ(curve.type, c.type) << c.what;
    EXPECT_NEAR(curve.gamma, c.gamma, 1e-4) << c.what;
    ASSERT_EQ(curve.table.size(), c.table.size()) << c.what;
    for (std::size_t i = 0; i < c.table.size(); ++i) EXPECT_FLOAT_EQ(curve.table[i], c.table[i]) << c.what;
    EXPECT_TRUE(parsed(profile).has_icc_profile) << c.what;
  }
}

TEST(IccProfile, ProfilesLeftAsParsed) {
  const std::string good = rgb_profile(curv_tag({}));
  std::vector<IccTag> five = srgb_colorants();
  five.push_back({"rTRC", curv_tag({})});
  five.push_back({"gTRC", curv_tag({})});
  std::vector<IccTag> wrong_type = srgb_colorants();
  wrong_type[1].data.replace(0, 4, "XYZX");
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) wrong_type.push_back({sig, curv_tag({})});
  std::vector<IccTag> short_xyz = srgb_colorants();
  short_xyz[2].size = 16;
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) short_xyz.push_back({sig, curv_tag({})});

  struct Case {
    const char* what;
    std::string profile;
  };
  const Case cases[] = {
      {"131 bytes", good.substr(0, 131)},
      {"gray colour space", icc_profile({}, "GRAY")},
      {"gray profile with RGB tags", rgb_profile(curv_tag({})).replace(16, 4, "GRAY")},
      {"a tone curve missing", icc_profile(five)},
      {"colorant tag of another type", icc_profile(wrong_type)},
      {"colorant tag shorter than 20 bytes", icc_profile(short_xyz)},
  };
  for (const Case& c : cases) {
    const TolColorSpaceDef space = parsed(c.profile);
    EXPECT_FALSE(space.has_icc_profile) << c.what;
    EXPECT_EQ(space.kind, 5) << c.what;
    EXPECT_EQ(space.components, 3) << c.what;
    EXPECT_FLOAT_EQ(space.icc_matrix[0], 1.0f) << c.what;
    EXPECT_EQ(space.tone_curves[0].type, 0) << c.what;
  }
}

TEST(IccProfile, TagTable) {
  // A count beyond the data: reading stops at the last complete entry, and
  // the six tags before it still make a profile.
  std::string claims_more = rgb_profile(curv_tag({}));
  claims_more[131] = '\x60';  // tag count 96, six present
  EXPECT_TRUE(parsed(claims_more).has_icc_profile);

  // A signature given twice keeps the later entry.
  std::vector<IccTag> twice = srgb_colorants();
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) twice.push_back({sig, curv_tag({0x0100})});
  twice.push_back({"rTRC", curv_tag({0x0200})});
  const TolColorSpaceDef space = parsed(icc_profile(twice));
  ASSERT_TRUE(space.has_icc_profile);
  EXPECT_FLOAT_EQ(space.tone_curves[0].gamma, 2.0f);
  EXPECT_FLOAT_EQ(space.tone_curves[1].gamma, 1.0f);
}

// Offsets and sizes near 2^32 must not wrap: in 32 bits each of these would
// pass its bounds check and read far past the profile.
TEST(IccProfile, OffsetAndSizeArithmeticDoesNotWrap) {
  std::vector<IccTag> huge_tag = srgb_colorants();
  for (const char* sig : {"rTRC", "gTRC", "bTRC"}) huge_tag.push_back({sig, curv_tag({})});
  huge_tag[3].size = 0xFFFFFF80u;  // offset + size wraps to a small number
  EXPECT_FALSE(parsed(icc_profile(huge_tag)).has_icc_profile);

  // A curve whose entry count makes 12 + 2c wrap.
  std::string curve = curv_tag({0, 0});
  curve[8] = '\x80';
  curve[11] = '\0';  // count 0x80000000
  const std::string profile = rgb_profile(curve);
  ToneCurve out;
  EXPECT_FALSE(parse_icc_curve(bytes_of(profile), 128 + 4 + 12 * 6 + 3 * 20, curve.size(), out));
  EXPECT_FALSE(parsed(profile).has_icc_profile);

  const std::vector<std::uint8_t> bytes = bytes_of(rgb_profile(curv_tag({})));
  EXPECT_FALSE(read_icc_xyz_tag(bytes, 0xFFFFFFFFull, 20));
  EXPECT_FALSE(read_icc_xyz_tag(bytes, 0xFFFFFFFFFFFFFFF0ull, 20));
  EXPECT_FALSE(parse_icc_curve(bytes, 0xFFFFFFFFFFFFFFF8ull, 12, out));
}

}  // namespace
