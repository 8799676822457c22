// The content interpreter through a recording extractor: graphics state,
// text state, clip, colours, images, inline images, marked content and the
// bounds on its stacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "document/safety_limits.h"
#include "pdf_builder.h"
#include "recording_extractor.h"

using namespace TolExtract;
using namespace tolvane_test;

namespace {

using Matrix = std::array<float, 6>;

// Shows one glyph of an unknown font at size 1 from the text origin: its text
// rendering matrix is then the CTM.
constexpr const char* kProbe = " BT /F 1 Tf (A) Tj ET";

void expect_matrix(const Matrix& got, const Matrix& want, const std::string& label) {
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << label << " element " << i;
}

Matrix probe_ctm(const std::string& content) {
  const Recording r = run_page(content + kProbe, {}, std::nullopt);
  if (r.chars.size() != 1) {
    ADD_FAILURE() << content << ": " << r.chars.size() << " characters";
    return {};
  }
  return r.chars[0].matrix;
}

TEST(Interpreter, CurrentTransformationMatrix) {
  const std::string huge = "1" + std::string(400, '0');  // reads as infinity
  struct Case {
    std::string content;
    Matrix ctm;
  } cases[] = {
      {"", {1, 0, 0, 1, 0, 0}},
      {"q 2 0 0 2 10 10 cm Q", {1, 0, 0, 1, 0, 0}},
      {"2 0 0 2 10 10 cm", {2, 0, 0, 2, 10, 10}},
      // The second matrix applies first.
      {"2 0 0 2 10 10 cm 1 0 0 1 5 0 cm", {2, 0, 0, 2, 20, 10}},
      {"0 1 -1 0 0 0 cm 1 0 0 1 5 0 cm", {0, 1, -1, 0, 0, 5}},
      // Three numbers, a name among the six, or a number that is no finite
      // value: ignored, and the operands go.
      {"2 0 0 2 10 10 cm 1 0 0 cm", {2, 0, 0, 2, 10, 10}},
      {"1 0 /X 1 0 0 cm", {1, 0, 0, 1, 0, 0}},
      {huge + " 0 0 1 0 0 cm", {1, 0, 0, 1, 0, 0}},
      // Operands before an operator that takes none are dropped.
      {"2 0 0 2 10 10 q Q cm", {1, 0, 0, 1, 0, 0}},
      // A Q without q does nothing; q without Q keeps the state.
      {"Q 3 0 0 3 0 0 cm q", {3, 0, 0, 3, 0, 0}},
  };
  for (const Case& c : cases) expect_matrix(probe_ctm(c.content), c.ctm, c.content);
}

// Numbers near the float range multiplied together overflow; what they would
// place is placed nowhere and not reported.
TEST(Interpreter, OverflowingMatricesPlaceNothing) {
  const std::string big = "1" + std::string(38, '0');
  auto images = std::make_shared<TolImageXObjectMap>();
  (*images)["Im0"].object_number = 7;
  ContentResources res;
  res.images = images;
  const std::string overflow = big + " 0 0 " + big + " 0 0 cm " + big + " 0 0 " + big + " 0 0 cm ";
  const Recording r = run_page(overflow + "/Im0 Do BT /F 1 Tf (A) Tj /Span << /ActualText (B) >> BDC EMC ET", res,
                               std::nullopt);
  EXPECT_TRUE(r.chars.empty());
  EXPECT_TRUE(r.images.empty());
  EXPECT_TRUE(run_page("BT /F " + big + " Tf " + big + " 0 0 " + big + " 0 0 Tm (A) Tj ET", res, std::nullopt)
                  .chars.empty());
  // Within the range, the same operators report as usual.
  EXPECT_EQ(run_page("1000 0 0 1000 0 0 cm /Im0 Do BT /F 1 Tf (A) Tj ET", res, std::nullopt).chars.size(), 1u);
}

TEST(Interpreter, UnknownFontShowsItsCodesWithDefaults) {
  const Recording r = run_page("BT /F1 10 Tf 100 700 Td (A) Tj ET");
  ASSERT_EQ(r.chars.size(), 1u);
  const ReportedChar& a = r.chars[0];
  EXPECT_EQ(a.c, 0x41);
  EXPECT_EQ(a.font, "F1");
  EXPECT_EQ(a.size, 10.0f);
  EXPECT_FLOAT_EQ(a.advance, 0.55f);
  expect_matrix(a.matrix, {10, 0, 0, 10, 100, 700}, "A");
  EXPECT_TRUE(a.first_of_glyph);
  EXPECT_TRUE(a.serif);
  EXPECT_FALSE(a.bold || a.italic || a.monospace);
  EXPECT_EQ(a.wmode, 0);
  EXPECT_FLOAT_EQ(a.ascender, 0.8f);
  EXPECT_FLOAT_EQ(a.descender, -0.2f);
  EXPECT_EQ(a.color, 0u);
  EXPECT_EQ(r.events, (std::vector<Event>{Event::kText, Event::kChar}));
}

// Origins of the shown glyphs.
std::vector<std::pair<float, float>> origins(const Recording& r) {
  std::vector<std::pair<float, float>> out;
  for (const ReportedChar& ch : r.chars) out.emplace_back(ch.matrix[4], ch.matrix[5]);
  return out;
}

TEST(Interpreter, TextPositioningOperators) {
  using Points = std::vector<std::pair<float, float>>;
  struct Case {
    std::string content;
    Points origins;
  } cases[] = {
      {"BT /F 10 Tf 14 TL 100 700 Td (A) Tj T* (B) Tj 5 -20 TD (C) Tj (D) ' ET",
       {{100, 700}, {100, 686}, {105, 666}, {105, 646}}},
      // " sets Tw and Tc, then moves to the next line.
      {"BT /F 10 Tf 10 TL 0 100 Td 3 2 (AB) \" ET", {{0, 90}, {7.5f, 90}}},
      {"BT /F 10 Tf 1 0 0 1 50 60 Tm (A) Tj 0 0 Td (B) Tj ET", {{50, 60}, {50, 60}}},
      // TJ numbers move by thousandths of the size, scaled by Tz.
      {"BT /F 10 Tf [(A) -1000 (B) 500 (C)] TJ ET", {{0, 0}, {15.5f, 0}, {16, 0}}},
      {"BT /F 10 Tf 50 Tz [(A) -1000 (B)] TJ ET", {{0, 0}, {7.75f, 0}}},
      // Outside BT text is shown with the text state as it stands: the
      // identity text matrix before any BT, the last one after ET.
      {"/F 10 Tf (A) Tj [(B)] TJ (C) ' BT 20 0 Td (D) Tj ET (E) Tj",
       {{0, 0}, {5.5f, 0}, {0, 0}, {20, 0}, {25.5f, 0}}},
      // BT resets both text matrices.
      {"BT /F 10 Tf 100 100 Td ET BT (A) Tj ET", {{0, 0}}},
      {"BT /F 10 Tf 10 /X Td (A) Tj ET", {{0, 0}}},
  };
  for (const Case& c : cases) {
    const Points got = origins(run_page(c.content, {}, std::nullopt));
    ASSERT_EQ(got.size(), c.origins.size()) << c.content;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.origins[i].first, 1e-4) << c.content << " glyph " << i;
      EXPECT_NEAR(got[i].second, c.origins[i].second, 1e-4) << c.content << " glyph " << i;
    }
  }
}

TEST(Interpreter, FontSelection) {
  ContentResources res;
  auto widths = std::make_shared<TolWidthMap>(TolWidthMap{{65, 0.6f}, {-1, 0.4f}, {-2, 1.0f}});
  res.widths["W"] = widths;
  res.widths["Heavy"] = std::make_shared<TolWidthMap>(TolWidthMap{{-3, 700.0f}});
  res.matrices["Slanted"] = {0.001f, 0, 0.0003f, 0.001f, 0, 0};
  TolFontVerticalMetrics metrics;
  metrics.font_name = "Display Name";
  metrics.ascent = 0.9f;
  metrics.descent = -0.3f;
  metrics.monospace = true;
  metrics.serif = false;
  res.metrics["M"] = metrics;

  struct Case {
    std::string content;
    std::string font;
    bool bold, italic, serif, monospace;
    float advance;
  } cases[] = {
      {"/ABCDEF+Arial-BoldMT 1 Tf", "ABCDEF+Arial-BoldMT", true, false, true, false, 0.55f},
      {"/F-Black 1 Tf", "F-Black", true, false, true, false, 0.55f},
      {"/Slanted 1 Tf", "Slanted", false, true, true, false, 0.55f},
      {"/W 1 Tf", "W", false, true, true, false, 0.6f},
      {"/Heavy 1 Tf", "Heavy", true, false, true, false, 0.55f},
      {"/M 1 Tf", "Display Name", false, false, false, true, 0.55f},
      // A name and no size: ignored, the font before stays.
      {"/M 1 Tf /W Tf", "Display Name", false, false, false, true, 0.55f},
      // Q brings the outer font back, but serif and monospace stay as the
      // inner Tf set them.
      {"/W 1 Tf q /M 1 Tf Q", "W", false, true, false, true, 0.6f},
  };
  for (const Case& c : cases) {
    const Recording r = run_page("BT " + c.content + " (A) Tj ET", res);
    ASSERT_EQ(r.chars.size(), 1u) << c.content;
    const ReportedChar& a = r.chars[0];
    EXPECT_EQ(a.font, c.font) << c.content;
    EXPECT_EQ(a.bold, c.bold) << c.content;
    EXPECT_EQ(a.italic, c.italic) << c.content;
    EXPECT_EQ(a.serif, c.serif) << c.content;
    EXPECT_EQ(a.monospace, c.monospace) << c.content;
    EXPECT_FLOAT_EQ(a.advance, c.advance) << c.content;
  }
  const Recording m = run_page("BT /M 1 Tf (A) Tj ET", res);
  EXPECT_FLOAT_EQ(m.chars.at(0).ascender, 0.9f);
  EXPECT_FLOAT_EQ(m.chars.at(0).descender, -0.3f);

  // Selected again in one run, in turn with more fonts than a run keeps,
  // each font shows as it does when a run selects it alone.
  const std::vector<std::string> names = {"ABCDEF+Arial-BoldMT", "F-Black", "Slanted", "W", "Heavy",
                                          "M", "Plain", "Other-Bold", "Third", "Fourth"};
  std::string content = "BT";
  std::vector<std::string> shown;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[round == 2 ? names.size() - 1 - i : i];
      content += " /" + name + " " + std::to_string(round + 1) + " Tf (A) Tj";
      shown.push_back(name);
    }
  const Recording all = run_page(content + " ET", res);
  ASSERT_EQ(all.chars.size(), shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const ReportedChar alone = run_page("BT /" + shown[k] + " 1 Tf (A) Tj ET", res).chars.at(0);
    const ReportedChar& a = all.chars[k];
    SCOPED_TRACE(shown[k] + " at " + std::to_string(k));
    EXPECT_EQ(a.font, alone.font);
    EXPECT_FLOAT_EQ(a.size, alone.size * static_cast<float>(k / names.size() + 1));
    EXPECT_EQ(std::tie(a.bold, a.italic, a.serif, a.monospace, a.wmode),
              std::tie(alone.bold, alone.italic, alone.serif, alone.monospace, alone.wmode));
    EXPECT_FLOAT_EQ(a.advance, alone.advance);
    EXPECT_FLOAT_EQ(a.ascender, alone.ascender);
    EXPECT_FLOAT_EQ(a.descender, alone.descender);
  }
}

// Whether a glyph of size 10 drawn at (x, y) after the clip operators is
// reported.
bool shown_after(const std::string& clip_ops, float x, float y, std::optional<Rect> page = Rect{0, 0, 612, 792}) {
  char show[128];
  std::snprintf(show, sizeof show, " BT /F 10 Tf %g %g Td (A) Tj ET", x, y);
  return run_page(clip_ops + show, {}, page).chars.size() == 1;
}

TEST(Interpreter, ClipFromPaths) {
  struct Case {
    std::string ops;
    float x, y;
    bool shown;
  } cases[] = {
      {"0 0 100 100 re W n", 150, 150, false},
      {"0 0 100 100 re W n", 50, 50, true},
      // Not yet painted: no clip.
      {"0 0 100 100 re W", 150, 150, true},
      // Clips only narrow.
      {"0 0 100 100 re W n 50 50 200 200 re W n", 20, 20, false},
      {"0 0 100 100 re W n 50 50 200 200 re W n", 60, 60, true},
      {"0 0 100 100 re W n 50 50 200 200 re W n", 150, 150, false},
      {"q 0 0 100 100 re W n Q", 150, 150, true},
      {"10 10 m 20 20 l h n", 150, 150, true},
      // The path box covers every subpath since the last painting operator,
      // in device space.
      {"0 0 m 10 10 l 300 300 m 310 310 l W n", 150, 150, true},
      {"q 2 0 0 2 0 0 cm 0 0 50 50 re Q W n", 90, 90, true},
      {"0 0 100 100 re W* f", 150, 150, false},
      {"0 0 100 100 re f W n", 150, 150, true},
      // A rectangle of negative size.
      {"100 100 -100 -100 re W n", 150, 150, false},
      {"100 100 -100 -100 re W n", 50, 50, true},
      // Glyph boxes that only touch the edge are outside.
      {"0 0 100 100 re W n", 100, 50, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_after(c.ops, c.x, c.y), c.shown) << c.ops << " at " << c.x;
}

TEST(Interpreter, ClipArguments) {
  // A media box written with its corners swapped clips like the normal one.
  EXPECT_TRUE(shown_after("", 100, 700, Rect{612, 792, 0, 0}));
  EXPECT_FALSE(shown_after("", 700, 700, Rect{612, 792, 0, 0}));
  EXPECT_TRUE(shown_after("", 1000, -1000, std::nullopt));
  EXPECT_FALSE(shown_after("", 100, -100));

  InterpreterRecorder out;
  const std::vector<std::uint8_t> content = content_bytes("BT /F 10 Tf 150 150 Td (A) Tj 300 0 Td (B) Tj ET");
  const Rect a{0, 0, 612, 792};
  const Rect b{300, 300, 100, 100};  // normalised too
  const ContentResources r;
  TolExtract::RunStart start;
  start.clip_a = &a;
  start.clip_b = &b;
  TolPdfInterpreter::run(content, out, r.view(), start);
  EXPECT_EQ(out.rec.text(), U"A");
  out.rec = {};
  start.clip_a = nullptr;
  TolPdfInterpreter::run(content, out, r.view(), start);
  EXPECT_EQ(out.rec.text(), U"A");
}

TEST(Interpreter, GlyphOutsideClipStillMovesTheText) {
  const Recording r = run_page("BT /F 10 Tf 90 700 Td (AB) Tj ET", {}, Rect{100, 0, 612, 792});
  ASSERT_EQ(r.chars.size(), 1u);
  EXPECT_EQ(r.chars[0].c, 'B');
  EXPECT_NEAR(r.chars[0].matrix[4], 95.5f, 1e-4);
}

TEST(Interpreter, Colours) {
  ContentResources res;
  res.color_spaces["CS1"] = device_color_space(color_kind::kRgb);
  res.color_spaces["Sep"] = std::make_shared<TolColorSpaceDef>([] {
    TolColorSpaceDef d = init_color_space_def(color_kind::kSeparation, 1);
    d.base_kind = color_kind::kGray;
    d.base_components = 1;
    return d;
  }());
  const std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string ops;
    std::uint32_t color;
  } cases[] = {
      {"", 0x000000},
      {"-0.5 g", 0x000000},
      {"0.5 g", 0x808080},
      {"1.7 g", 0xFFFFFF},
      {"0 0 1 rg", 0x0000FF},
      {"0 0 0 1 k", 0x231F20},
      {"1 0 0 0 k", 0x00FFFF},
      {"q 1 0 0 rg Q", 0x000000},
      {"/DeviceRGB cs 0.2 0.4 0.6 sc", 0x336699},
      {"/CS1 cs 1 0 0 scn", 0xFF0000},
      {"/Sep cs 1 scn", 0x000000},
      {"/Sep cs 0 scn", 0xFFFFFF},
      // cs keeps the colour; an unknown name keeps the space.
      {"0 0 1 rg /DeviceGray cs", 0x0000FF},
      {"/Nowhere cs 1 0 0 sc", 0xFFFFFF},
      {"0 0 1 rg /Nowhere cs 0.5 sc", 0x808080},
      {"1 0 0 rg 0 g", 0x000000},
      {"1 0 0 rg " + huge + " g", 0xFF0000},
      // The stroke colour is reported for render modes 1 and 5.
      {"0 0 1 RG 1 Tr", 0x0000FF},
      {"0 0 1 RG 0.5 Tr", 0x0000FF},
      {"0 0 1 RG 5.4 Tr", 0x0000FF},
      {"0 0 1 RG 12 Tr", 0x000000},
      {"0 0 1 RG -4 Tr", 0x000000},
      {"0 0 1 RG 1000000000000000000000000000000 Tr", 0x000000},
      {"0 0 1 RG 1 Tr " + huge + " Tr", 0x0000FF},
      {"0 0 1 RG 3 Tr", 0x000000},
      {"1 0 0 rg 0 1 0 RG /DeviceRGB CS 0 0 1 SC 1 Tr", 0x0000FF},
  };
  for (const Case& c : cases) {
    const Recording r = run_page(c.ops + " BT /F 10 Tf 10 10 Td (A) Tj ET", res);
    ASSERT_EQ(r.chars.size(), 1u) << c.ops;
    EXPECT_EQ(r.chars[0].color, c.color) << c.ops;
  }
}

TEST(Interpreter, ImagesAreReportedWithTheirBox) {
  auto images = std::make_shared<TolImageXObjectMap>();
  (*images)["Im0"].object_number = 7;
  ContentResources res;
  res.images = images;
  struct Case {
    std::string content;
    Rect box;
  } cases[] = {
      {"q 100 0 0 50 20 30 cm /Im0 Do Q", {20, 30, 120, 80}},
      {"-100 0 0 50 120 30 cm /Im0 Do", {20, 30, 120, 80}},
      {"0 50 -100 0 120 30 cm /Im0 Do", {20, 30, 120, 80}},
      // The clip does not apply to images.
      {"0 0 1 1 re W n 100 0 0 50 20 30 cm /Im0 Do", {20, 30, 120, 80}},
  };
  for (const Case& c : cases) {
    const Recording r = run_page(c.content, res);
    ASSERT_EQ(r.images.size(), 1u) << c.content;
    EXPECT_EQ(r.images[0].object_number, 7);
    EXPECT_FLOAT_EQ(r.images[0].box.x0, c.box.x0) << c.content;
    EXPECT_FLOAT_EQ(r.images[0].box.y0, c.box.y0) << c.content;
    EXPECT_FLOAT_EQ(r.images[0].box.x1, c.box.x1) << c.content;
    EXPECT_FLOAT_EQ(r.images[0].box.y1, c.box.y1) << c.content;
  }
  EXPECT_TRUE(run_page("/Im1 Do (Im0) Do", res).images.empty());
  EXPECT_TRUE(run_page("/Im0 Do").images.empty());  // no image map
  // A sink that needs no images gets none, and the text around them still.
  const Recording text_only = run_page("BT /F 10 Tf 100 100 Td (a) Tj ET /Im0 Do BT (b) Tj ET", res,
                                       Rect{0, 0, 612, 792}, {.images = false, .image_pixels = false});
  EXPECT_TRUE(text_only.images.empty());
  EXPECT_EQ(text_only.text(), U"ab");
}

// Deflate data without the zlib header and checksum.
std::string raw_deflate(std::string_view data) {
  const std::string z = deflate_bytes(data);
  return z.substr(2, z.size() - 6);
}

TEST(Interpreter, InlineImagesAreSkipped) {
  struct Case {
    std::string content;
    std::u32string text;
  } cases[] = {
      // An "EI" inside the data that no white space precedes does not end it.
      {"BI /W 4 /H 1 /BPC 8 /CS /G ID aEIb EI BT /F 1 Tf (A) Tj ET", U"A"},
      {"BI /W 1 /F [/AHx] ID\r\n00> EI\nBT /F 1 Tf (A) Tj ET", U"A"},
      {"BI /W 1 /D [1 0] /Foo true ID 0 EI/Q BT /F 1 Tf (A) Tj ET", U"A"},
      // "ID" inside a name, "EI" followed by a letter: neither counts.
      {"BI /IDX 1 ID x EIx EI BT /F 1 Tf (A) Tj ET", U"A"},
      // No "EI": the rest of the stream is data.
      {"BI /W 1 ID abc BT /F 1 Tf (A) Tj ET", U""},
      {"BT /F 1 Tf (A) Tj ET BI /W 1", U"A"},
      {"BT /F 1 Tf (A) Tj ET BI /W 1 ID", U"A"},
      // The data's own end comes first: Flate data that runs straight into
      // "EI", a zlib stream with its checksum, /L, RunLength's end byte.
      {"BI /W 4 /H 1 /BPC 8 /CS /G /F /Fl ID " + raw_deflate("abcd") +
           "EI BT /F 1 Tf (A) Tj ET",
       U"A"},
      {"BI /W 4 /H 1 /BPC 8 /CS /G /F [/FlateDecode] ID " + deflate_bytes("ab\nEI BT (x) Tj ET") +
           "EI BT /F 1 Tf (A) Tj ET",
       U"A"},
      {"BI /W 4 /H 1 /BPC 8 /CS /G /F /DCT /L 7 ID ab EI (EI BT /F 1 Tf (A) Tj ET", U"A"},
      {"BI /W 4 /H 1 /BPC 8 /CS /G /F /RL ID \x03\nEI(\x80" "EI BT /F 1 Tf (A) Tj ET", U"A"},
      // Unfiltered samples run for their size, whatever they hold.
      {"BI /W 18 /H 1 /BPC 8 /CS /G ID \nEI BT (xyz) Tj ET EI BT /F 1 Tf (A) Tj ET", U"A"},
      // A stated end with no "EI" there: the first "EI" after it.
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID abcd EI BT /F 1 Tf (A) Tj ET", U"A"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_page(c.content).text(), c.text) << c.content;
}

TEST(Interpreter, StrayBytesAndCutTokens) {
  struct Case {
    std::string content;
    std::u32string text;
  } cases[] = {
      // Stray delimiters are stepped over, keeping the operands.
      {"BT /F 1 Tf (A) ) } ] Tj ET", U"A"},
      {"BT /F 1 Tf (A) Tj ET << /Open (", U"A"},
      {"BT /F 1 Tf (A) Tj ET <<", U"A"},
      {"BT /F 1 Tf (A) Tj ET [ 1 2", U"A"},
      {"BT /F 1 Tf (A) Tj ET (unterminated", U"A"},
      {"BT /F 1 Tf <41", U""},
      {"BT /F 1 Tf (A) Tj\x80 ET", U""},
      {"BT /F 1 Tf (A) Tj \x80\xff ET", U"A"},
      {"", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(run_page(c.content).text(), c.text) << c.content;
}

// Only whole words name operators: longer or shorter words sharing their
// bytes do nothing, and leave no operands behind.
TEST(Interpreter, OperatorWordsAreMatchedWhole) {
  struct Case {
    std::string content;
    std::u32string text;
  } cases[] = {
      {"BT /F 1 Tf (A) Tj ET", U"A"},
      {"BT /F 1 Tf [(A)] TJ ET", U"A"},
      {"BT /F 1 Tf (A) xTj ET", U""},
      {"BT /F 1 Tf (A) Tjx ET", U""},
      {"BT /F 1 Tf (A) TjTj ET", U""},
      {"BT /F 1 Tf (A) T j ET", U""},
      {"BT /F 1 Tf [(A)] xxTJ ET", U""},
      {"BT /F 1 Tf (A) xTf Tj ET", U""},
      {"BT /F 1 Tf (A) Tj3 ET", U""},
      {"BT /F 1 Tf (A) Tj(B)Tj ET", U"AB"},
      {"BT /F 1 Tf (A)Tj/F 1 Tf(B)' ET", U"AB"},
      {"BT /F 1 Tf (A)'ET", U""},
      // BTT is no operator; the text is shown all the same, outside BT.
      {"BTT /F 1 Tf (A) Tj ET", U"A"},
      {"BT /F 1 Tf 0 0 Td (A) Tj 1 1 Tdd (B) Tj ET", U"AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_page(c.content).text(), c.text) << c.content;
}

TEST(Interpreter, SaveStackIsBounded) {
  const std::size_t limit = limits::kMaxGraphicsStateSaves;
  std::string content = "1 0 0 rg ";
  for (std::size_t i = 0; i < limit + 10; ++i) content += "q ";
  content += "0 0 1 rg ";
  const std::string show = " BT /F 1 Tf (A) Tj ET";
  std::string extra_restores;
  for (int i = 0; i < 10; ++i) extra_restores += "Q ";
  // The ten saves past the limit were only counted: their Q restore nothing.
  EXPECT_EQ(run_page(content + extra_restores + show).chars.at(0).color, 0x0000FFu);
  // The next Q restores the last saved state, from before the blue.
  EXPECT_EQ(run_page(content + extra_restores + "Q" + show).chars.at(0).color, 0xFF0000u);
  std::string all_restores;
  for (std::size_t i = 0; i < limit + 20; ++i) all_restores += "Q ";
  EXPECT_EQ(run_page(content + all_restores + show).chars.at(0).color, 0xFF0000u);
}

TEST(Interpreter, OperandStackKeepsTheLastOperands) {
  std::string numbers;
  for (int i = 0; i < 5000; ++i) numbers += "7 ";
  EXPECT_EQ(run_page(numbers + "0 0 1 rg BT /F 1 Tf (A) Tj ET").chars.at(0).color, 0x0000FFu);
  EXPECT_EQ(run_page("BT /F 1 Tf " + numbers + "(A) Tj ET").text(), U"A");
  // Arrays before one operator share one budget of elements.
  std::string arrays;
  const std::string big = "[" + numbers + "] ";
  for (int i = 0; i < 100; ++i) arrays += big;
  EXPECT_EQ(run_page("BT /F 1 Tf " + arrays + "[(A)] TJ ET").text(), U"A");
}

TEST(Interpreter, MarkedContentActualText) {
  struct Case {
    std::string content;
    std::u32string text;
  } cases[] = {
      // Nothing shown before EMC: the replacement is reported there.
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (xyz) >> BDC EMC ET", U"xyz"},
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText <FEFFD83DDE00> >> BDC EMC ET", U"\U0001F600"},
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText <FEFF> >> BDC EMC ET", U""},
      // Matching glyphs are reported as they are, and consume it.
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (abc) >> BDC (abc) Tj EMC ET", U"abc"},
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (abc) >> BDC (ab) Tj EMC ET", U"abc"},
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (abc) >> BDC (a) Tj (b) Tj (c) Tj EMC ET", U"abc"},
      // Differing glyphs take the replacement's code points.
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (xyz) >> BDC (ab) Tj EMC ET", U"xyz"},
      {"BT /F 10 Tf 100 100 Td /Span << /ActualText (x) >> BDC (abc) Tj EMC ET", U"xbc"},
      // An open replacement is reported at the next BDC, DP, or the end.
      {"BT /F 10 Tf 100 100 Td /A << /ActualText (x) >> BDC /B << /ActualText (y) >> BDC EMC EMC ET", U"xy"},
      {"BT /F 10 Tf 100 100 Td /A << /ActualText (x) >> BDC /P << /ActualText (y) >> DP ET", U"xy"},
      {"BT /F 10 Tf 100 100 Td /A << /ActualText (x) >> BDC", U"x"},
      {"BT /F 10 Tf 100 100 Td /A BMC (a) Tj EMC EMC EMC ET", U"a"},
      {"BT /F 10 Tf 100 100 Td /A /Props BDC (a) Tj EMC ET", U"a"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_page(c.content).text(), c.text) << c.content;
}

TEST(Interpreter, ActualTextOnItsOwnIsOneSpan) {
  // Reported on its own: one span of all its code points. Matching the
  // shown glyphs: reported as those glyphs, no span.
  EXPECT_EQ(run_page("BT /F 10 Tf 100 100 Td /Span << /ActualText (xyz) >> BDC EMC ET").replacement_spans,
            std::vector<std::size_t>{3});
  EXPECT_TRUE(run_page("BT /F 10 Tf 100 100 Td /Span << /ActualText (abc) >> BDC (abc) Tj EMC ET")
                  .replacement_spans.empty());
  EXPECT_TRUE(run_page("BT /F 10 Tf 100 100 Td /Span << /ActualText <FEFF> >> BDC EMC ET").replacement_spans.empty());
}

TEST(Interpreter, ActualTextAtTheTextPosition) {
  // At EMC, at the position where the text stands, each code point advancing
  // as the code the font shows it with: x and y through codes 1 and 2 (their
  // Unicode entries), z, which no code shows alone, by the font's default
  // width; a code without an entry shows its own value.
  ContentResources res;
  res.unicode["F"] = std::make_shared<TolUnicodeMap>(TolUnicodeMap{{1, {'x'}}, {2, {'y'}}, {3, {'x'}}, {'z', {'q'}}});
  res.widths["F"] = std::make_shared<TolWidthMap>(TolWidthMap{{1, 0.5f}, {2, 0.25f}, {'x', 0.9f}, {-1, 0.4f}});
  const Recording r =
      run_page("BT /F 10 Tf 2 Tc 100 700 Td /Span << /ActualText (xyzb) >> BDC EMC (a) Tj ET", res);
  ASSERT_EQ(r.chars.size(), 5u);
  EXPECT_EQ(r.text(), U"xyzba");
  EXPECT_NEAR(r.chars[0].matrix[4], 100, 1e-4);
  EXPECT_NEAR(r.chars[1].matrix[4], 107, 1e-4);    // + 0.5 * 10 + 2
  EXPECT_NEAR(r.chars[2].matrix[4], 111.5, 1e-4);  // + 0.25 * 10 + 2
  EXPECT_NEAR(r.chars[3].matrix[4], 117.5, 1e-4);  // + 0.4 * 10 + 2
  EXPECT_NEAR(r.chars[0].advance, 0.7f, 1e-6);
  EXPECT_NEAR(r.chars[2].advance, 0.6f, 1e-6);
  // The text matrix did not move.
  EXPECT_NEAR(r.chars[4].matrix[4], 100, 1e-4);
  // Outside the clip, nothing.
  EXPECT_TRUE(run_page("BT /F 10 Tf 900 700 Td /Span << /ActualText (x) >> BDC EMC ET").chars.empty());

  // In vertical writing each code point goes down by its code's /W2
  // advance, from the origin its metrics give; one that no code shows takes
  // the default metrics.
  ContentResources vertical = res;
  vertical.metrics["F"].wmode = 1;
  vertical.w2["F"] = std::make_shared<TolW2Map>(TolW2Map{{1, {-0.8f, 0.25f, 0.88f}}});
  const Recording v = run_page("BT /F 10 Tf 100 700 Td /Span << /ActualText (xz) >> BDC EMC ET", vertical);
  ASSERT_EQ(v.chars.size(), 2u);
  EXPECT_NEAR(v.chars[0].matrix[4], 97.5, 1e-4);   // 100 - 0.25 * 10
  EXPECT_NEAR(v.chars[0].matrix[5], 691.2, 1e-4);  // 700 - 0.88 * 10
  EXPECT_NEAR(v.chars[1].matrix[4], 98, 1e-4);     // 100 - 0.4 * 0.5 * 10
  EXPECT_NEAR(v.chars[1].matrix[5], 683.2, 1e-4);  // 700 - 8 - 8.8
}

// A form showing its content, with resources of its own (nested forms) when
// nested is given.
TolFormXObject form_of(const std::string& content, TolFormXObjectMapPtr nested = nullptr) {
  TolFormXObject form;
  form.content = std::make_shared<const std::vector<std::uint8_t>>(content_bytes(content));
  form.nested_forms = std::move(nested);
  return form;
}

TolFormXObjectMapPtr forms_of(std::initializer_list<std::pair<const std::string, TolFormXObject>> entries) {
  return std::make_shared<const TolFormXObjectMap>(entries);
}

TEST(InterpreterForms, FormsRunWithTheirMatrixAndTheCallersState) {
  TolFormXObject scaled = form_of("BT /F 10 Tf 10 10 Td (A) Tj ET");
  scaled.matrix = {2, 0, 0, 2, 0, 0};
  ContentResources res;
  res.forms = forms_of({{"Fm", scaled}});
  // The form's matrix applies before the CTM.
  const Recording r = run_page("1 0 0 1 100 100 cm /Fm Do", res);
  ASSERT_EQ(r.chars.size(), 1u);
  expect_matrix(r.chars[0].matrix, {20, 0, 0, 20, 120, 120}, "form glyph");

  // Colours come in, and what the form sets stays inside it.
  res.forms = forms_of({{"Fm", form_of("BT /F 10 Tf 10 10 Td (A) Tj ET 0 0 1 rg BT /F 10 Tf 20 20 Td (C) Tj ET")}});
  const Recording colours = run_page("1 0 0 rg /Fm Do BT /F 10 Tf 30 30 Td (B) Tj ET", res);
  ASSERT_EQ(colours.text(), U"ACB");
  EXPECT_EQ(colours.chars[0].color, 0xFF0000u);
  EXPECT_EQ(colours.chars[1].color, 0x0000FFu);
  EXPECT_EQ(colours.chars[2].color, 0xFF0000u);

  // A fresh text state: font and size at their defaults, text shown before
  // the form's BT too.
  res.forms = forms_of({{"Fm", form_of("(X) Tj BT 10 10 Td (A) Tj ET")}});
  const Recording text = run_page("BT /Outer 20 Tf 2 Tc 50 50 Td /Fm Do (B) Tj ET", res);
  ASSERT_EQ(text.text(), U"XAB");
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(text.chars[i].font, "Unknown");
    EXPECT_EQ(text.chars[i].size, 12.0f);
  }
  EXPECT_EQ(text.chars[2].font, "Outer");

  // The clip at Do bounds the form; a clip set inside does not come back.
  res.forms = forms_of({{"Fm", form_of("BT /F 10 Tf 150 150 Td (A) Tj 10 10 Td (B) Tj ET 0 0 1 1 re W n")}});
  EXPECT_EQ(run_page("0 0 200 200 re W n /Fm Do BT /F 10 Tf 150 150 Td (C) Tj ET", res).text(), U"ABC");
  EXPECT_EQ(run_page("0 0 155 155 re W n /Fm Do", res).text(), U"A");

  // Render mode and the stroke colour come in too.
  res.forms = forms_of({{"Fm", form_of("BT /F 10 Tf 10 10 Td (A) Tj ET")}});
  EXPECT_EQ(run_page("0 1 0 RG 1 Tr /Fm Do", res).chars.at(0).color, 0x00FF00u);
  // A form with no content, or a name in no map: nothing.
  res.forms = forms_of({{"Fm", form_of("")}});
  EXPECT_TRUE(run_page("/Fm Do /Other Do", res).events.empty());
}

TEST(InterpreterForms, ImagesOfFormsByPrefixThenPlainName) {
  auto images = std::make_shared<TolImageXObjectMap>();
  (*images)["Im1"].object_number = 6;
  (*images)["Fm0_Im1"].object_number = 5;
  (*images)["Fm0_Fm2_Im1"].object_number = 4;
  (*images)["Im2"].object_number = 7;
  ContentResources res;
  res.images = images;
  const auto empty = std::make_shared<const TolFormXObjectMap>();
  const TolFormXObjectMapPtr inner = forms_of({{"Fm2", form_of("/Im1 Do", empty)}});
  res.forms = forms_of({{"Fm0", form_of("/Im1 Do /Im2 Do /Fm2 Do", inner)}, {"Shared", form_of("/Im1 Do /Fm0 Do")}});
  std::vector<int> drawn;
  for (const ReportedImage& image : run_page("/Im1 Do /Fm0 Do /Shared Do", res).images)
    drawn.push_back(image.object_number);
  // The page's own, then Fm0's and its own nested form's; a form without
  // resources of its own sees its caller's images and forms.
  EXPECT_EQ(drawn, (std::vector<int>{6, 5, 7, 4, 6, 5, 7, 4}));
}

TEST(InterpreterForms, DepthAndRunLimits) {
  // A chain of 40 forms, each showing a letter and drawing the next: levels
  // 1 to 32 run.
  TolFormXObjectMapPtr next;
  for (int k = 40; k >= 1; --k) {
    const std::string name = "F" + std::to_string(k);
    const std::string draws = next ? " /F" + std::to_string(k + 1) + " Do" : "";
    next = forms_of({{name, form_of("BT /F 1 Tf 10 10 Td (A) Tj ET" + draws, next ? next : forms_of({}))}});
  }
  ContentResources chain;
  chain.forms = next;
  EXPECT_EQ(run_page("/F1 Do", chain).chars.size(), static_cast<std::size_t>(TolPdfInterpreter::kMaxFormDepth));

  // A page that draws one small form 3000 times runs every one, and so does
  // the next page.
  ContentResources many;
  many.forms = forms_of({{"Fm", form_of("BT /F 1 Tf 10 10 Td (A) Tj ET")}});
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "/Fm Do\n";
  EXPECT_EQ(run_page(page, many).chars.size(), 3000u);
  EXPECT_EQ(run_page(page, many).chars.size(), 3000u);

  // A form without resources of its own that draws itself twice runs until
  // the page's budget of work is spent (each run costs at least
  // kPageWorkPerRunBytes), far short of 2^32 runs; the next page runs whole.
  ContentResources self;
  self.forms = forms_of({{"Fm", form_of("BT /F 1 Tf 10 10 Td (A) Tj ET /Fm Do /Fm Do")}});
  const std::size_t bomb = run_page("/Fm Do", self).chars.size();
  EXPECT_GT(bomb, 3000u);
  EXPECT_LE(bomb, (limits::kPageWorkBaseBytes + 4 * 100) / limits::kPageWorkPerRunBytes);
  EXPECT_EQ(run_page(page, many).chars.size(), 3000u);
}

}  // namespace
