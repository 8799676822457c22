// Colour spaces of a real file: an sRGB ICC profile with table curves and a
// Separation over it with a sampled transform. Values were read from the file
// with qpdf.

#include <gtest/gtest.h>

#include <filesystem>

#include "document/pdf_document.h"
#include "interpreter/interpreter.h"

namespace {

using namespace TolExtract;

std::shared_ptr<TolPdfDocument> corpus_document(const char* name) {
  const std::filesystem::path path = std::filesystem::path(TOLVANE_CORPUS_DIR) / name;
  if (!std::filesystem::exists(path)) return nullptr;
  return TolPdfDocument::open(path.string());
}

std::uint32_t convert(const TolColorSpaceDef& space, std::vector<double> numbers) {
  std::vector<ContentOperand> operands(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    operands[i].kind = ContentOperand::kNumber;
    operands[i].number = numbers[i];
  }
  std::uint32_t rgb = 0x123456;
  color_operands_to_rgb(space, operands, rgb);
  return rgb;
}

// /Cs6 is [/ICCBased 163 0 R], the sRGB profile with 1024-entry curves; /Cs8
// is [/Separation /Black 177 0 R 164 0 R] with a 255-point sampled transform
// whose last point is RGB 23 1F 20.
TEST(ColorSpaceCorpus, SrgbProfileAndSeparation) {
  auto doc = corpus_document("issue-1061-colour-space-stack.pdf");
  ASSERT_NE(doc, nullptr) << "no such file in " << TOLVANE_CORPUS_DIR;
  const TolColorSpaceMap map = get_page_color_space_map(*doc, 0);
  ASSERT_TRUE(map.count("Cs6") && map.count("Cs8"));

  const TolColorSpaceDef& icc = *map.at("Cs6");
  ASSERT_TRUE(icc.has_icc_profile);
  const float colorants[9] = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7141f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(icc.icc_matrix[i], colorants[i], 2e-4) << i;
  for (const ToneCurve& curve : icc.tone_curves) {
    EXPECT_EQ(curve.type, 2);
    EXPECT_EQ(curve.table.size(), 1024u);
  }
  const std::pair<std::vector<double>, std::uint32_t> colors[] = {
      {{1, 1, 1}, 0xFFFFFF}, {{0, 0, 0}, 0x000000}, {{1, 0, 0}, 0xFF0000},
      {{0, 1, 0}, 0x00FF00}, {{0, 0, 1}, 0x0000FF},
  };
  for (const auto& [numbers, rgb] : colors) {
    const std::uint32_t got = convert(icc, numbers);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((rgb >> shift) & 0xFF), 1)
          << std::hex << got << " for " << rgb;
  }

  const TolColorSpaceDef& black = *map.at("Cs8");
  EXPECT_EQ(black.kind, 6);
  EXPECT_EQ(black.base_kind, 5);
  EXPECT_EQ(black.base_components, 3);
  ASSERT_TRUE(black.function.valid);
  EXPECT_EQ(black.function.function_type, 0);
  EXPECT_EQ(black.function.size, std::vector<int>{255});
  EXPECT_EQ(black.function.samples.size(), 765u);
  EXPECT_EQ(convert(black, {1}), 0x231F20u);
  EXPECT_EQ(convert(black, {0}), 0xFFFFFFu);
  // The second page names the same objects through the same resources.
  EXPECT_EQ(get_page_color_space_map(*doc, 1).at("Cs8"), map.at("Cs8"));
}

}  // namespace
