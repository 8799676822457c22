/*
 * Checks the font-program layer: how a standard font name becomes an ordered list of candidate
 * files, how a descendant's CIDToGIDMap is read, how a code becomes a FreeType glyph index, when
 * widths are measured from an embedded program, that programs are loaded once per document, and
 * that each thread has its own FreeType library. Test documents come from one_font_document, with
 * the font dictionary as object 10 beside the numbered objects passed in, or from
 * many_fonts_document for many fonts sharing objects. FreeTypeReference opens the same bytes
 * separately to supply expected values, and font_program_load_count, read before and after a call,
 * counts loads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/pdf_document.h"
#include "fonts/fonts.h"
#include "font_fixtures.h"
#include "fonts/font_caches.h"
#include "fonts/font_programs.h"
#include "pdf_builder.h"

using namespace TolExtract;
using tolvane_test::font_document;
using tolvane_test::FreeTypeReference;
using tolvane_test::one_font_document;
using tolvane_test::read_file;
using tolvane_test::stream_object;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // Records any existing value first so the destructor can put it back; old_ left unset means the
  // variable was unset and is unset again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name's storage must outlive the object, as the string
  // literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// The module's own file first, then the six folders relative to the working
// folder.
std::vector<std::string> urw_paths(const std::string& file) {
  std::vector<std::string> out = {standard_font_folder() + file};
  std::string prefix;
  // k runs from 0 to 5, giving resources/fonts/urw/file, ../resources/fonts/urw/file and so on, up
  // to five ../ levels.
  for (int k = 0; k <= 5; ++k, prefix += "../") out.push_back(prefix + "resources/fonts/urw/" + file);
  return out;
}

// a is taken by value, so the caller's vector is not changed.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kWin = "C:\\Windows\\Fonts\\";

// Descriptor 11 with the font program as object 12.
std::map<int, std::string> embedded(const std::string& program, const std::string& file_key,
                                    const std::string& stream_extra = "") {
  // The descriptor names the program under file_key (/FontFile2 or /FontFile3), and stream_extra
  // adds keys to the stream dictionary, such as /Subtype /Type1C for CFF. The last argument is the
  // one the compressed-table case also sets.
  return {{11, "<< /Type /FontDescriptor /FontName /X " + file_key + " 12 0 R >>"},
          {12, stream_object(program, stream_extra, true)}};
}

// A Type0 font with Identity-H whose single descendant is object 13.
const std::string kType0Font =
    "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [13 0 R] >>";

std::map<int, std::string> type0_objects(const std::string& program, const std::string& descendant_extra) {
  auto objects = embedded(program, "/FontFile2");
  // Object 13 is a CIDFontType2 descendant pointing at descriptor 11; descendant_extra adds its
  // /CIDToGIDMap, /W or /DW.
  objects[13] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor 11 0 R " + descendant_extra + " >>";
  return objects;
}

}  // namespace

TEST(StandardFontFiles, CandidateLists) {
  // WINDIR is unset, so every Windows path uses the kWin folder.
  ScopedEnv windir("WINDIR", nullptr);
  struct Case {
    std::string name;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> fallbacks = {kWin + "arial.ttf", kWin + "times.ttf"};
  // Each list is the URW files for the name's family and style, then a Windows file for that style
  // where one exists, then Arial and Times as fallbacks. A subset prefix and a leading slash are
  // ignored, and unknown or empty names get the fallbacks only.
  const Case cases[] = {
      {"Helvetica-BoldOblique", join(join(urw_paths("NimbusSans-BoldItalic.cff"), {kWin + "arialbi.ttf"}), fallbacks)},
      {"/ABCDEF+Helvetica", join(join(urw_paths("NimbusSans-Regular.cff"), {kWin + "arial.ttf"}), fallbacks)},
      {"Times-Italic", join(join(urw_paths("NimbusRoman-Italic.cff"), {kWin + "timesi.ttf"}), fallbacks)},
      {"TimesNewRomanPS-BoldMT", join(join(urw_paths("NimbusRoman-Bold.cff"), {kWin + "timesbd.ttf"}), fallbacks)},
      {"Courier-Oblique", join(join(urw_paths("NimbusMonoPS-Italic.cff"), {kWin + "couri.ttf"}), fallbacks)},
      {"Courier-BoldOblique", join(join(urw_paths("NimbusMonoPS-BoldItalic.cff"), {kWin + "courbi.ttf"}), fallbacks)},
      {"Symbol", join(join(urw_paths("StandardSymbolsPS.cff"), {kWin + "symbol.ttf"}), fallbacks)},
      {"ZapfDingbats", join(urw_paths("Dingbats.cff"), fallbacks)},
      // The Windows rules look for "helvetica", so Arial gets no bold file.
      {"arial-boldmt", join(urw_paths("NimbusSans-Bold.cff"), fallbacks)},
      {"", fallbacks},
      {"Garamond", fallbacks},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_standard_font_files(c.name), c.expected) << c.name;
}

TEST(StandardFontFiles, ModuleFolderBesideTheProgramFile) {
  const std::filesystem::path folder = standard_font_folder();
  // An absolute path, unlike the relative candidates that urw_paths adds.
  ASSERT_TRUE(folder.is_absolute()) << folder;
  EXPECT_EQ(folder.parent_path().parent_path().parent_path().filename(), "tolvane_core_resources");
  // Four levels up from the folder is the running executable's folder; /proc/self/exe makes this
  // check Linux-only.
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path(),
            std::filesystem::canonical(folder.parent_path().parent_path().parent_path().parent_path()));
  if (read_file(tolvane_test::urw_file("SOURCES.txt")).empty())
    FAIL() << "no standard-font files at " << TOLVANE_URW_DIR;
  // The installed copy must hold the same bytes as the source file.
  EXPECT_EQ(read_file(folder / "NimbusSans-Regular.cff"), read_file(tolvane_test::urw_file("NimbusSans-Regular.cff")));
}

TEST(StandardFontFiles, WindirOnlyChoosesTheFolder) {
  ScopedEnv windir("WINDIR", "D:\\Win");
  EXPECT_EQ(resolve_standard_font_files("Times-Roman").back(), "D:\\Win\\Fonts\\times.ttf");
  // The value is used as given, without normalizing the path. This second ScopedEnv is destroyed
  // first, restoring D:\Win before the original value.
  ScopedEnv odd("WINDIR", "../../etc");
  const std::vector<std::string> paths = resolve_standard_font_files("Garamond");
  EXPECT_EQ(paths, (std::vector<std::string>{"../../etc\\Fonts\\arial.ttf", "../../etc\\Fonts\\times.ttf"}));
}

TEST(CidToGidMap, LoadFromDescendant) {
  struct Case {
    std::string name;
    std::string font;
    std::map<int, std::string> objects;
    bool present, identity;
    std::vector<std::uint16_t> gids;
  };
  const std::string type0 = "<< /Subtype /Type0 /DescendantFonts [13 0 R] >>";
  // Table entries are big-endian 16-bit glyph ids: bytes 00 00, 00 05, 01 02 give 0, 5 and 258. An
  // odd byte count, a missing key, another name, a non-stream or a simple font yields no map.
  const Case cases[] = {
      {"identity", type0, {{13, "<< /CIDToGIDMap /Identity >>"}}, true, true, {}},
      {"table", type0, {{13, "<< /CIDToGIDMap 14 0 R >>"}, {14, stream_object(std::string("\0\0\0\5\1\2", 6))}},
       true, false, {0, 5, 258}},
      {"compressed table", type0,
       {{13, "<< /CIDToGIDMap 14 0 R >>"}, {14, stream_object(std::string("\0\3\0\4", 4), "", true)}}, true, false,
       {3, 4}},
      {"odd length", type0, {{13, "<< /CIDToGIDMap 14 0 R >>"}, {14, stream_object(std::string("\0\0\0\5\1\2\3", 7))}},
       false, false, {}},
      {"no key", type0, {{13, "<< /Subtype /CIDFontType2 >>"}}, false, false, {}},
      {"other name", type0, {{13, "<< /CIDToGIDMap /Custom >>"}}, false, false, {}},
      {"reference to a non-stream", type0, {{13, "<< /CIDToGIDMap 14 0 R >>"}, {14, "<< >>"}}, false, false, {}},
      {"single descendant reference", "<< /Subtype /Type0 /DescendantFonts 13 0 R >>",
       {{13, "<< /CIDToGIDMap /Identity >>"}}, true, true, {}},
      {"simple font", "<< /Subtype /TrueType /DescendantFonts [13 0 R] >>", {{13, "<< /CIDToGIDMap /Identity >>"}},
       false, false, {}},
  };
  for (const Case& c : cases) {
    auto doc = one_font_document(c.font, c.objects);
    // Object 10 is the font dictionary in every built document.
    const CidToGidMap map = load_cid_to_gid_map(*doc, doc->read_obj(10));
    EXPECT_EQ(map.present, c.present) << c.name;
    EXPECT_EQ(map.identity, c.identity) << c.name;
    EXPECT_EQ(map.gids, c.gids) << c.name;
  }
}

TEST(CidToGidMap, LongTableCutAtTheCidSpace) {
  // 140,000 bytes hold 70,000 entries of 0x0101; only the first 65,536, one per 16-bit CID, are
  // kept.
  const std::string table(2 * 70000, '\1');
  auto doc = one_font_document("<< /Subtype /Type0 /DescendantFonts [13 0 R] >>",
                               {{13, "<< /CIDToGIDMap 14 0 R >>"}, {14, stream_object(table, "", true)}});
  const CidToGidMap map = load_cid_to_gid_map(*doc, doc->read_obj(10));
  EXPECT_TRUE(map.present);
  EXPECT_EQ(map.gids.size(), 65536u);
  EXPECT_EQ(map.gids.back(), 0x0101);
}

TEST(CodeToGlyphIndex, CidMappings) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  FreeTypeReference ref(ttf);
  FT_Face face = ref.face();
  ASSERT_NE(face, nullptr);
  const CidToGidMap none;
  const CidToGidMap identity{true, true, {}};
  const CidToGidMap table{true, false, {0, 7, 9}};
  // With no map, a CID font gets glyph 0.
  EXPECT_EQ(code_to_glyph_index(true, none, face, 5), 0u);
  EXPECT_EQ(code_to_glyph_index(true, identity, face, 5), 5u);
  // Identity passes the CID through only when it is not negative and below num_glyphs; otherwise
  // the result is 0.
  EXPECT_EQ(code_to_glyph_index(true, identity, face, static_cast<int>(face->num_glyphs)), 0u);
  EXPECT_EQ(code_to_glyph_index(true, identity, face, -1), 0u);
  // CID 2 is the table's third entry, 9; CID 3 lies past the end of the table and gives 0.
  EXPECT_EQ(code_to_glyph_index(true, table, face, 2), 9u);
  EXPECT_EQ(code_to_glyph_index(true, table, face, 3), 0u);
}

TEST(CodeToGlyphIndex, SimpleFontTriesOtherCharmapsAndRestoresTheSelection) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  FreeTypeReference ref(ttf);
  FT_Face face = ref.face();
  ASSERT_NE(face, nullptr);
  // The face's selected charmap, Unicode, which the call must leave selected.
  const FT_CharMap unicode = face->charmap;
  ASSERT_EQ(unicode->encoding, FT_ENCODING_UNICODE);
  const FT_UInt a_umlaut = FT_Get_Char_Index(face, 0xC4);
  EXPECT_EQ(code_to_glyph_index(false, {}, face, 'A'), FT_Get_Char_Index(face, 'A'));
  // 0x80 is a C1 control in Unicode and "Ä" in the Mac Roman charmap.
  EXPECT_EQ(code_to_glyph_index(false, {}, face, 0x80), a_umlaut);
  EXPECT_EQ(face->charmap, unicode);
  // A code that no charmap maps gives 0, and the selection is still restored.
  EXPECT_EQ(code_to_glyph_index(false, {}, face, 0x10FFFF), 0u);
  EXPECT_EQ(face->charmap, unicode);
}

TEST(FontProgramWidths, EmbeddedTrueTypeFillsCodesOutsideWidths) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += " 100";
  widths += "]";
  auto doc = one_font_document("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 32 "
                               "/LastChar 126 /Widths " + widths + " /FontDescriptor 11 0 R >>",
                               embedded(ttf, "/FontFile2"));
  // The preset entries stand for widths already read from /Widths; the call must add the missing
  // codes and leave these 0.1 values as they are.
  TolWidthMap map;
  for (int c = 32; c <= 126; ++c) map[c] = 0.1f;
  widths_from_font_program(*doc, doc->read_obj(10), nullptr, map);

  FreeTypeReference ref(ttf);
  for (int c = 32; c <= 126; ++c) EXPECT_FLOAT_EQ(map[c], 0.1f) << c;
  // Only codes that the Unicode charmap resolves are checked one by one; 0x80 is checked below
  // through its Mac Roman glyph.
  for (int c = 0; c <= 255; ++c) {
    if (c >= 32 && c <= 126) continue;
    const FT_UInt glyph = FT_Get_Char_Index(ref.face(), static_cast<FT_ULong>(c));
    if (glyph == 0) continue;
    ASSERT_TRUE(map.contains(c)) << c;
    EXPECT_FLOAT_EQ(map[c], ref.advance(glyph)) << c;
  }
  EXPECT_FLOAT_EQ(map.at(0x80), ref.advance(FT_Get_Char_Index(ref.face(), 0xC4)));
}

TEST(FontProgramWidths, EmbeddedCffFillsCodesOutsideWidths) {
  const std::string cff = read_file(tolvane_test::urw_file("NimbusSans-Regular.cff"));
  if (cff.empty()) FAIL() << "no standard-font files at " << TOLVANE_URW_DIR;
  auto doc = one_font_document("<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 65 "
                               "/LastChar 65 /Widths [999] /FontDescriptor 11 0 R >>",
                               embedded(cff, "/FontFile3", "/Subtype /Type1C"));
  // Code 65 already has a width from /Widths and must keep it.
  TolWidthMap map{{65, 0.999f}};
  widths_from_font_program(*doc, doc->read_obj(10), nullptr, map);

  FreeTypeReference ref(cff);
  EXPECT_FLOAT_EQ(map[65], 0.999f);
  int measured = 0;
  for (int c = 32; c <= 126; ++c) {
    if (c == 65) continue;
    const FT_UInt glyph = FT_Get_Char_Index(ref.face(), static_cast<FT_ULong>(c));
    ASSERT_NE(glyph, 0u) << c;
    ASSERT_TRUE(map.contains(c)) << c;
    EXPECT_FLOAT_EQ(map[c], ref.advance(glyph)) << c;
    ++measured;
  }
  // Every printable code but A, 94 of the 95 from 32 to 126, got a measured width.
  EXPECT_EQ(measured, 94);
}

TEST(FontProgramWidths, ShortCidTableIsNoMapping) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  auto objects = type0_objects(ttf, "/CIDToGIDMap 14 0 R");
  // Seven bytes is an odd length, so the table is refused.
  objects[14] = stream_object(std::string("\0\0\0\5\0\7\1", 7));
  auto doc = one_font_document(kType0Font, objects);
  EXPECT_FALSE(load_cid_to_gid_map(*doc, doc->read_obj(10)).present);
}

// A CID font's widths are its /W and /DW, as every viewer places its glyphs:
// the program is not decoded for them.
TEST(FontProgramWidths, Type0WidthsNeverComeFromTheProgram) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  auto doc = one_font_document(kType0Font, type0_objects(ttf, "/CIDToGIDMap /Identity /W [1 [500]] /DW 700"));
  // An unchanged load count shows the program was not opened.
  const std::size_t loads = font_program_load_count();
  const PageFontWidthMap widths = get_page_font_width_map(*doc, 0);
  const TolWidthMap& map = *widths.at("F1");
  EXPECT_EQ(font_program_load_count(), loads);
  // /W [1 [500]] gives CID 1 a width of 0.5, /DW 700 is stored under key -1 as 0.7, and nothing
  // else is added.
  EXPECT_FLOAT_EQ(map.at(1), 0.5f);
  EXPECT_FLOAT_EQ(map.at(-1), 0.7f);
  EXPECT_EQ(map.size(), 2u);
}

TEST(FontProgramWidths, NothingAddedWithoutAUsableProgram) {
  struct Case {
    std::string name;
    std::string font;
    std::map<int, std::string> objects;
  };
  // Each case lacks a program the function can use: bytes that are not a font, no descriptor, a
  // descriptor without a font file, or a font file key pointing at a plain dictionary.
  const Case cases[] = {
      {"rejected program", "<< /Subtype /TrueType /FontDescriptor 11 0 R >>", embedded("not a font at all", "/FontFile2")},
      {"no descriptor", "<< /Subtype /TrueType /BaseFont /Helvetica >>", {}},
      {"descriptor without program", "<< /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {{11, "<< /Type /FontDescriptor /FontName /Helvetica >>"}}},
      {"program reference to a non-stream", "<< /Subtype /TrueType /FontDescriptor 11 0 R >>",
       {{11, "<< /FontFile2 12 0 R >>"}, {12, "<< /Length 0 >>"}}},
  };
  for (const Case& c : cases) {
    auto doc = one_font_document(c.font, c.objects);
    TolWidthMap map{{65, 0.5f}};
    widths_from_font_program(*doc, doc->read_obj(10), nullptr, map);
    // The map must come back exactly as it went in.
    EXPECT_EQ(map, (TolWidthMap{{65, 0.5f}})) << c.name;
  }
}

// A program is loaded once per document however many fonts use it, and a
// standard-font file once per process; what is measured from it is measured
// once too, so every font gets the same values.
TEST(FontProgramCache, FontsSharingAProgramLoadItOnce) {
  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  if (ttf.empty()) FAIL() << "DejaVu Sans is not installed (tools/setup.sh installs it)";
  // 200 font resources on page 0, all sharing descriptor 11 and program 12.
  auto doc = tolvane_test::many_fonts_document(
      200, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 11 0 R >>",
      embedded(ttf, "/FontFile2"));
  const std::size_t loads = font_program_load_count();
  const PageFontWidthMap widths = get_page_font_width_map(*doc, 0);
  const PageFontVerticalMetricsMap metrics = get_page_font_vertical_metrics_map(*doc, 0);
  // The two getters together load the shared program exactly once.
  EXPECT_EQ(font_program_load_count(), loads + 1);

  FreeTypeReference ref(ttf);
  const float advance = ref.advance(FT_Get_Char_Index(ref.face(), 'A'));
  for (const auto& [name, map] : widths) EXPECT_FLOAT_EQ(map->at('A'), advance) << name;
  for (const auto& [name, m] : metrics) {
    EXPECT_FLOAT_EQ(m.ascent, metrics.at("F0").ascent) << name;
    EXPECT_GT(m.ascent, 0.9f) << name << ": measured from the program, not the family default";
  }
}

// Non-embedded standard fonts take their face's metrics from the tables: ten
// thousand of them load no file at all.
TEST(FontProgramCache, TenThousandHelveticaFontsLoadNoFile) {
  constexpr int kFonts = 10000;
  // Ten thousand Type1 Helvetica fonts with no descriptor or program.
  auto doc = tolvane_test::many_fonts_document(kFonts, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {});
  const std::size_t loads = font_program_load_count();
  const PageFontVerticalMetricsMap metrics = get_page_font_vertical_metrics_map(*doc, 0);
  const PageFontWidthMap widths = get_page_font_width_map(*doc, 0);
  EXPECT_EQ(font_program_load_count(), loads);
  ASSERT_EQ(metrics.size(), static_cast<std::size_t>(kFonts));
  // The ascent of 0.718 and the width of 0.556 for 'a' come from built-in tables, as the unchanged
  // load count shows.
  for (const auto& [name, m] : metrics) EXPECT_FLOAT_EQ(m.ascent, 0.718f) << name;
  EXPECT_FLOAT_EQ(widths.at("F0")->at('a'), 0.556f);
}

TEST(ThreadFreeTypeLibrary, OnePerThreadReleasedWhenTheThreadEnds) {
  // The calling thread's library, requested twice to show that it is kept per thread.
  const FT_Library mine = thread_freetype_library();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(thread_freetype_library(), mine);
  // The count of live libraries before any worker starts. Each round must return to it after its
  // joins, which shows each thread's library is released when the thread ends.
  const int baseline = live_thread_freetype_libraries();

  const std::string ttf = read_file(tolvane_test::kDejaVuSans);
  auto doc = one_font_document("<< /Subtype /TrueType /FontDescriptor 11 0 R >>", embedded(ttf, "/FontFile2"));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        const FT_Library library = thread_freetype_library();
        EXPECT_NE(library, nullptr);
        // A worker never shares the main thread's library.
        EXPECT_NE(library, mine);
        EXPECT_EQ(thread_freetype_library(), library);
        // The document's font-cache lock is held around the call, so the four workers measure one
        // at a time.
        std::lock_guard lock(font_caches(*doc).lock);
        TolWidthMap map;
        widths_from_font_program(*doc, doc->read_obj(10), nullptr, map);
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(live_thread_freetype_libraries(), baseline) << "round " << round;
  }
}
