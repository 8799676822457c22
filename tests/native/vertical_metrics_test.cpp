/*
 * Tests how a page's fonts get their vertical metrics (ascent and descent as fractions of the em),
 * together with the font name, style flags, weight and writing mode. Each font is built by the PDF
 * helpers as resource "F1". The values may come from a font descriptor, a Type3 box and matrix, an
 * embedded program, or the family defaults. The fixture hides the standard-font files, so fonts
 * without an embedded program fall back to those defaults. Two smaller tests cover the default
 * table and the clamping helper. A final test checks that one font object used under two resource
 * names is cached once.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "font_fixtures.h"
#include "fonts/font_metrics.h"
#include "fonts/font_programs.h"
#include "pdf_builder.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using tolvane_test::font_document;
using tolvane_test::FreeTypeReference;
using tolvane_test::one_font_document;
using tolvane_test::read_file;
using tolvane_test::ScopedStandardFontFolder;
using tolvane_test::ScopedWorkingFolder;
using tolvane_test::stream_object;

namespace {

// Builds a one-font document and returns the metrics of its "F1" entry. A missing entry is
// recorded as a test failure but still yields default metrics, so a loop over cases keeps running.
TolFontVerticalMetrics metrics_of(const std::string& font, const std::map<int, std::string>& more = {}) {
  auto doc = one_font_document(font, more);
  const PageFontVerticalMetricsMap map = get_page_font_vertical_metrics_map(*doc, 0);
  const auto it = map.find("F1");
  if (it == map.end()) ADD_FAILURE() << "no entry for F1";
  return it == map.end() ? TolFontVerticalMetrics{} : it->second;
}

// No folder of standard-font files for the module, and a fresh empty working
// folder from which no resources/fonts/urw/ folder is reachable: font programs
// of non-embedded fonts cannot be opened.
class NoStandardFontFiles : public ::testing::Test {
 protected:
  // Saves and unsets WINDIR, then makes a new temporary folder the working folder and sets the
  // standard-font folder to the empty path. TearDown undoes these steps in reverse order.
  void SetUp() override {
    if (const char* windir = std::getenv("WINDIR")) windir_ = windir;
    unsetenv("WINDIR");
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tolvane-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    working_.emplace(folder_);
    module_folder_.emplace("");
  }
  // The scoped folder objects are released before the temporary folder is deleted. WINDIR is set
  // again only if it existed in SetUp.
  void TearDown() override {
    module_folder_.reset();
    working_.reset();
    std::filesystem::remove_all(folder_);
    if (windir_) setenv("WINDIR", windir_->c_str(), 1);
  }

  // Protected so that a test can reset it and use the module's own standard-font folder again.
  std::optional<ScopedStandardFontFolder> module_folder_;

 private:
  std::filesystem::path folder_;
  std::optional<ScopedWorkingFolder> working_;
  // Empty when WINDIR was not set, so TearDown does not create the variable.
  std::optional<std::string> windir_;
};

struct Case {
  std::string name;
  std::string font;
  std::map<int, std::string> objects;
  float ascent, descent;
};

// Compares within 1e-6 and prints the case name, so the failing row of a table can be identified.
void check_ascent_descent(const Case& c) {
  const TolFontVerticalMetrics m = metrics_of(c.font, c.objects);
  EXPECT_NEAR(m.ascent, c.ascent, 1e-6) << c.name;
  EXPECT_NEAR(m.descent, c.descent, 1e-6) << c.name;
}

// Builds a Type1 font with its descriptor inline; the keys are inserted exactly as given, and that
// text may be malformed on purpose.
std::string with_descriptor(const std::string& name, const std::string& keys) {
  return "<< /Subtype /Type1 /BaseFont /" + name + " /FontDescriptor << /Type /FontDescriptor " + keys + " >> >>";
}

}  // namespace

// The subset prefix "ABCDEF+" is ignored, and the URW names give the same values as the matching
// standard names. An empty name gets Helvetica's 0.718 and -0.207. Defaults carry no font name,
// flags 0 and weight 400.
TEST(VerticalMetricsDefaults, Families) {
  struct Row {
    const char* name;
    float ascent, descent;
  };
  const Row rows[] = {
      {"Courier-Bold", 0.629f, -0.157f},   {"NimbusMonoPS-Regular", 0.629f, -0.157f},
      {"Times-Roman", 0.683f, -0.217f},    {"ABCDEF+NimbusRoman-Bold", 0.683f, -0.217f},
      {"Symbol", 1.010f, -0.293f},         {"StandardSymbolsPS", 1.010f, -0.293f},
      {"ZapfDingbats", 0.819f, -0.144f},   {"Dingbats", 0.819f, -0.144f},
      {"Helvetica", 0.718f, -0.207f},      {"", 0.718f, -0.207f},
  };
  for (const Row& r : rows) {
    const TolFontVerticalMetrics m = default_font_vertical_metrics(r.name);
    EXPECT_FLOAT_EQ(m.ascent, r.ascent) << r.name;
    EXPECT_FLOAT_EQ(m.descent, r.descent) << r.name;
    EXPECT_TRUE(m.font_name.empty());
    EXPECT_EQ(m.flags, 0);
    EXPECT_FLOAT_EQ(m.weight, 400.0f);
  }
}

// In-range values are kept, and 5 and -5 are clamped to 3 and -3. Values that are tiny, NaN,
// infinite or have the wrong sign (ascent -1, descent 1) are replaced by 0.8 and -0.2.
TEST(VerticalMetricsClamp, Limits) {
  struct Row {
    float ascent, descent, want_ascent, want_descent;
  };
  const Row rows[] = {
      {0.9f, -0.3f, 0.9f, -0.3f},   {0.01f, -0.01f, 0.8f, -0.2f}, {5.0f, -5.0f, 3.0f, -3.0f},
      {NAN, NAN, 0.8f, -0.2f},      {INFINITY, -INFINITY, 0.8f, -0.2f}, {-1.0f, 1.0f, 0.8f, -0.2f},
  };
  for (const Row& r : rows) {
    TolFontVerticalMetrics m;
    m.ascent = r.ascent;
    m.descent = r.descent;
    clamp_vertical_metrics(m);
    EXPECT_FLOAT_EQ(m.ascent, r.want_ascent) << r.ascent;
    EXPECT_FLOAT_EQ(m.descent, r.want_descent) << r.descent;
  }
}

// Descriptor values are divided by 1000, and a positive descent is negated. /Ascent 5 becomes
// 0.005, which is taken and then clamped to 0.8. /Ascent 0.0005 is not taken, so Times-Roman's
// 0.683 is used. A missing descent comes from the family. For Type3 fonts the box's y range is
// scaled by the matrix, so [0 -200 1000 800] times 0.001 gives 0.8 and -0.2. A negative y scale
// swaps the two values, and with no matrix 800 and -200 clamp to 3 and -3. A descriptor beats the
// box, a three-number box falls back to the defaults, and a program that does not open falls back
// to its family (Courier here).
TEST_F(NoStandardFontFiles, AscentAndDescentSources) {
  const Case cases[] = {
      {"descriptor", with_descriptor("Foo", "/Ascent 718 /Descent -207"), {}, 0.718f, -0.207f},
      {"descent with the wrong sign", with_descriptor("Foo", "/Ascent 718 /Descent 207"), {}, 0.718f, -0.207f},
      {"ascent above the limit", with_descriptor("Foo", "/Ascent 5000 /Descent -5000"), {}, 3.0f, -3.0f},
      {"tiny ascent not taken", with_descriptor("Times-Roman", "/Ascent 0.0005"), {}, 0.683f, -0.217f},
      {"small ascent taken, then clamped", with_descriptor("Foo", "/Ascent 5"), {}, 0.8f, -0.207f},
      {"ascent only: family descent", with_descriptor("Times-Roman", "/Ascent 900"), {}, 0.9f, -0.217f},
      {"descriptor by reference", "<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
       {{11, "<< /Ascent 1000 /Descent -300 >>"}}, 1.0f, -0.3f},
      {"Type0 descriptor on the descendant", "<< /Subtype /Type0 /DescendantFonts [11 0 R] >>",
       {{11, "<< /FontDescriptor << /Ascent 880 /Descent -120 >> >>"}}, 0.88f, -0.12f},
      {"non-numeric ascent", with_descriptor("Courier", "/Ascent /x"), {}, 0.629f, -0.157f},
      {"infinite ascent and descent not taken", with_descriptor("Foo", "/Ascent 1e999 /Descent -" + std::string(400, '9')),
       {}, 0.718f, -0.207f},
      {"Type3 box", "<< /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 0] >>", {}, 0.8f,
       -0.2f},
      {"Type3 box, flipped matrix", "<< /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 -0.001 0 0] >>",
       {}, 0.2f, -0.8f},
      {"Type3 box by reference", "<< /Subtype /Type3 /FontBBox 11 0 R /FontMatrix [0.001 0 0 0.001 0 0] >>",
       {{11, "[0 -100 500 700]"}}, 0.7f, -0.1f},
      {"Type3 box with the identity matrix", "<< /Subtype /Type3 /FontBBox [0 -200 1000 800] >>", {}, 3.0f, -3.0f},
      {"Type3 descriptor wins over the box",
       "<< /Subtype /Type3 /BaseFont /Times-Roman /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 0] "
       "/FontDescriptor << /Ascent 900 >> >>",
       {}, 0.9f, -0.217f},
      {"Type3 box of three numbers", "<< /Subtype /Type3 /FontBBox [0 -200 1000] >>", {}, 0.718f, -0.207f},
      {"no descriptor, no program: Times-Roman", "<< /Subtype /Type1 /BaseFont /Times-Roman >>", {}, 0.683f, -0.217f},
      {"no descriptor, no program: unnamed", "<< /Subtype /Type1 >>", {}, 0.718f, -0.207f},
      {"program that does not open", "<< /Subtype /TrueType /BaseFont /Courier /FontDescriptor 11 0 R >>",
       {{11, "<< /FontFile2 12 0 R >>"}, {12, stream_object("not a font")}}, 0.629f, -0.157f},
  };
  // Every row runs through the same check, so a new source of ascent or descent can be covered by
  // adding a row.
  for (const Case& c : cases) check_ascent_descent(c);
}

// The test fails, rather than being skipped, when the DejaVu Sans file cannot be read.
TEST_F(NoStandardFontFiles, EmbeddedProgram) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  const TolFontVerticalMetrics m =
      metrics_of("<< /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 11 0 R >>",
                 {{11, "<< /Flags 32 /FontFile2 12 0 R >>"}, {12, stream_object(ttf, "", true)}});
  // The glyph outlines of a TrueType font reach exactly its head box.
  FreeTypeReference ref(ttf);
  const FT_Face face = ref.face();
  // Both expected values are in font units divided by units per em. The ascent is the larger of
  // the ascender and the box top. The descent is the lower of the negated ascender-style descender
  // and the box bottom.
  const double upem = face->units_per_EM;
  EXPECT_NEAR(m.ascent, std::max<double>(face->ascender, face->bbox.yMax) / upem, 1e-5);
  EXPECT_NEAR(m.descent, std::min<double>(-std::abs(face->descender), face->bbox.yMin) / upem, 1e-5);
}

// The module's own standard-font files are found from any working folder;
// without them, the folders relative to the working folder are tried (here a
// root whose resources/fonts/urw/ holds the build's files), and from the
// fixture's empty folder there is no file.
TEST_F(NoStandardFontFiles, ModuleFilesDoNotDependOnTheWorkingFolder) {
  // The byte size of this file identifies it: every later lookup must return a program of the same
  // size.
  const std::string urw = tolvane_test::urw_file("NimbusSans-Regular.cff");
  if (read_file(urw).empty()) FAIL() << "no standard-font files at " << TOLVANE_URW_DIR;
  const std::size_t size = read_file(urw).size();

  // A temporary root whose resources/fonts/urw links to the build's font folder. With the module
  // folder still empty, only this relative path can supply Helvetica.
  char pattern[] = "/tmp/tolvane-root-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "resources" / "fonts");
  std::filesystem::create_directory_symlink(TOLVANE_URW_DIR, root / "resources" / "fonts" / "urw");
  {
    ScopedWorkingFolder here(root);
    const TolFontProgramPtr program = standard_font_program("Helvetica");
    EXPECT_TRUE(program);
    if (program) EXPECT_EQ(program->bytes.size(), size);
  }
  // Once the root is removed, the working folder is the fixture's empty folder again and the
  // module folder is still empty, so no program is found.
  std::filesystem::remove_all(root);
  EXPECT_FALSE(standard_font_program("Helvetica"));

  // With the module folder restored, Helvetica is found from the source folder, from a folder
  // below it and from "/", each time as the same file.
  module_folder_.reset();  // the module's own folder again
  for (const std::string& folder : {std::string(TOLVANE_SOURCE_DIR), std::string(TOLVANE_SOURCE_DIR) + "/tests/native",
                                    std::string("/")}) {
    ScopedWorkingFolder here(folder);
    const TolFontProgramPtr program = standard_font_program("Helvetica");
    ASSERT_TRUE(program) << folder;
    EXPECT_EQ(program->bytes.size(), size) << folder;
  }
}

// A standard 14 font that is not embedded takes its face's ascender and
// descender, as viewers place it, whatever files are on disk.
TEST_F(NoStandardFontFiles, StandardFontsKeepTheirFaceMetrics) {
  // The module folder is restored here, so standard-font files may be present. Even so, Helvetica
  // and "Arial,Bold" must give 0.718 and -0.207.
  module_folder_.reset();
  for (const char* name : {"Helvetica", "Arial,Bold"}) {
    const TolFontVerticalMetrics m = metrics_of(std::string("<< /Subtype /Type1 /BaseFont /") + name + " >>");
    EXPECT_FLOAT_EQ(m.ascent, 0.718f) << name;
    EXPECT_FLOAT_EQ(m.descent, -0.207f) << name;
  }
}

// Bold comes from the ForceBold flag, a weight of 700 or the name. Italic comes from flag 64 or
// the name, and monospace from flag 1 or the name. Serif follows the name, not flag 2: "Foo"
// counts as serif, while Helvetica and Arial do not. /Flags 64.9 is cut to 64. 1e30 saturates to
// INT_MAX, which sets every bit. -1e30 becomes INT_MIN, which sets none of the tested bits. An
// infinite weight leaves the default 400.
TEST_F(NoStandardFontFiles, StyleFlags) {
  struct Row {
    std::string name;
    std::string font;
    int flags;
    float weight;
    bool bold, italic, serif, monospace;
  };
  const Row rows[] = {
      {"ForceBold flag", with_descriptor("Foo", "/Flags 262144 /FontWeight 400"), 262144, 400, true, false, true, false},
      {"weight 700", with_descriptor("Foo", "/FontWeight 700"), 0, 700, true, false, true, false},
      {"italic flag", with_descriptor("Foo", "/Flags 64"), 64, 400, false, true, true, false},
      {"fixed pitch flag", with_descriptor("Foo", "/Flags 1"), 1, 400, false, false, true, true},
      {"serif flag is not used", with_descriptor("Helvetica", "/Flags 2"), 2, 400, false, false, false, false},
      {"Arial-BoldItalicMT", "<< /Subtype /TrueType /BaseFont /Arial-BoldItalicMT >>", 0, 400, true, true, false, false},
      {"CourierNewPSMT", "<< /Subtype /TrueType /BaseFont /CourierNewPSMT >>", 0, 400, false, false, true, true},
      {"Helvetica-Oblique", "<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica-Oblique >>", 0, 400, false, true, false,
       false},
      {"SegoeUI-Semibold", "<< /Subtype /TrueType /BaseFont /SegoeUI-Semibold >>", 0, 400, true, false, false, false},
      {"Lucida Console, its escape decoded", "<< /Subtype /TrueType /BaseFont /Lucida#20Console >>", 0, 400, false,
       false, true, true},
      {"fractional flags cut toward zero", with_descriptor("Foo", "/Flags 64.9"), 64, 400, false, true, true, false},
      {"flags beyond the int range", with_descriptor("Foo", "/Flags 1e30"), 2147483647, 400, true, true, true, true},
      {"negative flags beyond the int range", with_descriptor("Foo", "/Flags -1e30"), -2147483647 - 1, 400, false,
       false, true, false},
      {"infinite weight", with_descriptor("Foo", "/FontWeight 1e999"), 0, 400, false, false, true, false},
  };
  for (const Row& r : rows) {
    const TolFontVerticalMetrics m = metrics_of(r.font);
    EXPECT_EQ(m.flags, r.flags) << r.name;
    EXPECT_FLOAT_EQ(m.weight, r.weight) << r.name;
    EXPECT_EQ(m.bold, r.bold) << r.name;
    EXPECT_EQ(m.italic, r.italic) << r.name;
    EXPECT_EQ(m.serif, r.serif) << r.name;
    EXPECT_EQ(m.monospace, r.monospace) << r.name;
  }
}

// The subset prefix is stripped, and a Type0 font without /BaseFont has an empty name, even when
// its descendant has one. Writing mode 1 comes from a predefined CMap name ending in "-V" or named
// "V". A CMap dictionary that is not a stream, such as "/Foo-V", gives 0. For an embedded CMap, a
// /WMode in the stream dictionary wins, even over a used "-V" CMap. Otherwise a "/WMode 1 def" in
// the data or a used "-V" CMap gives 1.
TEST_F(NoStandardFontFiles, NamesAndWritingMode) {
  struct Row {
    std::string font;
    std::map<int, std::string> objects;
    std::string name;
    int wmode;
  };
  const Row rows[] = {
      {"<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>", {}, "Helvetica", 0},
      {"<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [11 0 R] >>",
       {{11, "<< /BaseFont /DescendantName >>"}}, "", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>", {}, "X", 0},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-V >>", {}, "X", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding 11 0 R >>", {{11, "<< /CMapName /Foo-V >>"}}, "X", 0},
      // The Japanese vertical CMap V, and embedded CMaps by /WMode.
      {"<< /Subtype /Type0 /BaseFont /X /Encoding /V >>", {}, "X", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding /H >>", {}, "X", 0},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding 11 0 R >>",
       {{11, stream_object("/90ms-RKSJ-V usecmap", "/Type /CMap")}}, "X", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding 11 0 R >>",
       {{11, stream_object("1 begincidrange <00> <FF> 0 endcidrange", "/Type /CMap /WMode 1")}}, "X", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding 11 0 R >>",
       {{11, stream_object("/WMode 1 def 1 begincidrange <00> <FF> 0 endcidrange", "/Type /CMap")}}, "X", 1},
      {"<< /Subtype /Type0 /BaseFont /X /Encoding 11 0 R >>",
       {{11, stream_object("/90ms-RKSJ-V usecmap", "/Type /CMap /WMode 0")}}, "X", 0},
  };
  for (const Row& r : rows) {
    const TolFontVerticalMetrics m = metrics_of(r.font, r.objects);
    EXPECT_EQ(m.font_name, r.name) << r.font;
    EXPECT_EQ(m.wmode, r.wmode) << r.font;
  }
}

// F1 and F2 both refer to object 10, so they must get equal metrics from a single cache entry.
// Page indexes -1 and 1 give empty maps.
TEST_F(NoStandardFontFiles, SharedFontAndPageRange) {
  auto doc = font_document({{"F1", 10}, {"F2", 10}},
                           {{10, "<< /Subtype /Type1 /BaseFont /ABCDEF+Times-Bold /FontDescriptor << /Ascent 700 >> >>"}});
  const PageFontVerticalMetricsMap map = get_page_font_vertical_metrics_map(*doc, 0);
  ASSERT_EQ(map.size(), 2u);
  const TolFontVerticalMetrics& a = map.at("F1");
  const TolFontVerticalMetrics& b = map.at("F2");
  EXPECT_EQ(a.font_name, "Times-Bold");
  EXPECT_EQ(b.font_name, a.font_name);
  EXPECT_EQ(b.ascent, a.ascent);
  EXPECT_EQ(b.bold, a.bold);
  EXPECT_EQ(font_caches(*doc).font_vertical_metrics_cache.size(), 1u);
  EXPECT_TRUE(get_page_font_vertical_metrics_map(*doc, -1).empty());
  EXPECT_TRUE(get_page_font_vertical_metrics_map(*doc, 1).empty());
}
