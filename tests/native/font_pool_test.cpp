/*
 * Tests the insertion font pool. LoadFontPool scans one folder and files each font in a
 * [bold][italic] pool, in file-name order, with a normalized name key and a coverage table.
 * GetFontPool returns that pool, which is shared state. Every test that loads the pool holds
 * InsertTextMutex for its whole body, so no other test replaces the pool while it reads it.
 * FontFolder provides a folder, and ADD_FONT_OR_FAIL puts a named font in it under a chosen file
 * name. The later tests call FindFontByName, FindFontByNameWithCoverage and ResolveFontForText on
 * the loaded slots and check which slot pointer comes back.
 */
#include "insert_text/font_pool.h"

#include <gtest/gtest.h>
#include <hb-ft.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "font_fixtures.h"
#include "insert_text/font_resolution.h"
#include "insertion_fonts.h"

using namespace Tolvane;
using tolvane_test::FontFolder;

namespace {

// Name keys of one style's slots in pool order; pools is indexed [bold][italic], with the bools
// used as 0 or 1.
std::vector<std::string> keys(bool bold, bool italic) {
  std::vector<std::string> out;
  for (const FontSlot& slot : GetFontPool().pools[bold][italic]) out.push_back(slot.name_key);
  return out;
}

// Total number of slots across the four styles of kFixedStyleOrder; a reload that duplicated slots
// would raise it.
std::size_t slot_count() {
  std::size_t n = 0;
  for (const FontStyle s : kFixedStyleOrder) n += GetFontPool().pools[s.bold][s.italic].size();
  return n;
}

// Widens each char32_t to the uint32 code points the lookup functions take.
std::vector<std::uint32_t> code_points(const std::u32string& text) { return {text.begin(), text.end()}; }

TEST(FontPool, NormalizeFontName) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"ABCDEF+Helvetica-Bold", "helvetica"},
      {"Arial-BoldMT", "arial"},
      // "-ItalicMT" needs its hyphen: only "MT" comes off.
      {"Arial-BoldItalicMT", "arialbolditalic"},
      {"Times New Roman", "timesnewroman"},
      {"A+Name", "aname"},
      {"+LongName", "longname"},
      {"ABCDEFGH+Name", "abcdefghname"},
      {"Foo-bolDoblique", "foo"},
      {"Courier PS", "courier"},
      {"Minion-Roman", "minion"},
      {"MT", ""},
      {"Caf\xC3\xA9 Sans-Italic", "cafsans"},
      {"", ""},
  };
  // The cases show how the key is built. The name is lowercased, and spaces, hyphens, '+' and
  // non-ASCII bytes are dropped. A prefix before '+' goes only when it is six letters long. One
  // trailing hyphenated style suffix such as -Bold, -BoldMT or -Roman is removed, and so is a
  // trailing MT or PS, so "MT" alone becomes empty.
  for (const auto& c : cases) EXPECT_EQ(NormalizeFontName(c.name), c.key) << c.name;
}

TEST(FontPool, StyleOrder) {
  const auto order = StyleOrderFrom(true, false);
  // A bold request tries bold, then regular, then italic, and bold italic last.
  EXPECT_TRUE(order[0].bold && !order[0].italic);
  EXPECT_TRUE(!order[1].bold && !order[1].italic);
  EXPECT_TRUE(!order[2].bold && order[2].italic);
  EXPECT_TRUE(order[3].bold && order[3].italic);
  // Bold italic falls back to bold, then italic, then regular.
  const auto both = StyleOrderFrom(true, true);
  EXPECT_TRUE(both[0].bold && both[0].italic);
  EXPECT_TRUE(both[1].bold && !both[1].italic);
  EXPECT_TRUE(!both[2].bold && both[2].italic);
  EXPECT_TRUE(!both[3].bold && !both[3].italic);
}

TEST(FontPool, LoadsFontFilesOnlyInSortedOrderFiledByStyle) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  ADD_FONT_OR_FAIL(folder, "DejaVuSerif", "c.ttf");
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "A.TTF");
  ADD_FONT_OR_FAIL(folder, "NimbusSans-Regular", "b.otf");
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "d.ttc");
  ADD_FONT_OR_FAIL(folder, "DejaVuSans-Bold", "e.TtF");
  ADD_FONT_OR_FAIL(folder, "NimbusSans-Italic", "f.otf");
  // No style flags, but the file name says bold and oblique.
  ADD_FONT_OR_FAIL(folder, "DejaVuSansMono", "Foo-BoldOblique.ttf");
  // The expected lists have one dejavusans in the regular pool, so neither d.ttc nor this copy in
  // sub adds a slot, and neither do the broken or empty files.
  std::filesystem::create_directory(folder.path() / "sub");
  std::filesystem::copy_file(folder.path() / "A.TTF", folder.path() / "sub" / "g.ttf");
  std::ofstream(folder.path() / "broken.ttf") << "not a font";
  std::ofstream(folder.path() / "empty.otf");

  ASSERT_TRUE(LoadFontPool(folder.text()));
  // Regular slots follow the file names A.TTF, b.otf, c.ttf; the uppercase extension is accepted.
  EXPECT_EQ(keys(false, false), (std::vector<std::string>{"dejavusans", "nimbussans", "dejavuserif"}));
  EXPECT_EQ(keys(true, false), (std::vector<std::string>{"dejavusans"}));
  EXPECT_EQ(keys(false, true), (std::vector<std::string>{"nimbussans"}));
  // Foo-BoldOblique.ttf lands in bold italic from its file name alone, under the face's own name
  // key.
  EXPECT_EQ(keys(true, true), (std::vector<std::string>{"dejavusansmono"}));

  const FontPool& pool = GetFontPool();
  // The folder is kept in canonical form.
  EXPECT_EQ(pool.loaded_folder, std::filesystem::canonical(folder.path()));
  for (const FontStyle s : kFixedStyleOrder) {
    const auto& slots = pool.pools[s.bold][s.italic];
    // coverage_tables mirrors each pool slot for slot, and each entry equals that slot's coverage.
    ASSERT_EQ(pool.coverage_tables[s.bold][s.italic].size(), slots.size());
    for (std::size_t k = 0; k < slots.size(); ++k) {
      EXPECT_EQ(pool.coverage_tables[s.bold][s.italic][k], slots[k].coverage);
      EXPECT_EQ(slots[k].type0_object_id, -1);
      EXPECT_FALSE(slots[k].used);
      // Faces are loaded when a slot is chosen, not by the scan.
      EXPECT_EQ(slots[k].hb_font, nullptr);
      EXPECT_TRUE(slots[k].file_bytes.empty());
      EXPECT_EQ(slots[k].bold, s.bold);
      EXPECT_EQ(slots[k].italic, s.italic);
    }
  }
  const FontSlot& sans = pool.pools[0][0][0];
  EXPECT_TRUE(sans.Covers('A'));
  EXPECT_TRUE(sans.Covers(0x05D0));   // Hebrew alef
  EXPECT_FALSE(sans.Covers(0x4E00));  // no CJK
  // 0x110000 is one past the last Unicode code point and is never covered.
  EXPECT_FALSE(sans.Covers(0x110000));
  EXPECT_FALSE(pool.pools[0][0][1].Covers(0x05D0));  // Nimbus Sans: Latin, Greek, Cyrillic
}

TEST(FontPool, SameFolderAndFilesKeepTheSlotsAndResetThem) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "a.ttf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  FontSlot& slot = GetFontPool().pools[0][0][0];
  ASSERT_TRUE(slot.Load(GetFontPool().ft_library));
  // The address of the loaded bytes, compared after each reload to show the file was not read
  // again.
  const std::uint8_t* bytes = slot.file_bytes.data();
  // Sets every piece of per-call state so the reload has something to clear.
  slot.used = true;
  slot.codes.Reset(true, 10);
  slot.codes.Assign(3, U"a");
  // What embedding the whole file costs is kept; the call's choice is not.
  const auto whole = std::make_shared<const FontProgram>(PrepareFontProgram(slot.file_bytes, slot.face));
  slot.whole_program = whole;
  slot.embedded = whole;
  // The subset source must survive the reload as the same pointer.
  hb_face_t* subset_source = slot.SubsetSource();
  slot.resource_name = "/AHOVCJ+DejaVuSans";
  slot.type0_object_id = 45;

  // The same folder, written another way: the files are not read again, the
  // slot is the same one, reset.
  for (const std::string& text : {folder.text() + "/", folder.text() + "/./"}) {
    ASSERT_TRUE(LoadFontPool(text)) << text;
    ASSERT_EQ(slot_count(), 1u);
    const FontSlot& again = GetFontPool().pools[0][0][0];
    EXPECT_EQ(again.file_bytes.data(), bytes);
    // Cleared: the used flag, the recorded codes and the embedded program.
    EXPECT_FALSE(again.used);
    EXPECT_TRUE(again.codes.codes().empty());
    EXPECT_EQ(again.embedded, nullptr);
    // Kept: the whole-file program, the subset source, the resource name and the object id.
    EXPECT_EQ(again.whole_program, whole);
    EXPECT_EQ(GetFontPool().pools[0][0][0].SubsetSource(), subset_source);
    EXPECT_EQ(again.resource_name, "/AHOVCJ+DejaVuSans");
    EXPECT_EQ(again.type0_object_id, 45);
    EXPECT_TRUE(again.Covers('a'));
  }

  // A font added to the folder is seen; so is one taken away.
  ADD_FONT_OR_FAIL(folder, "DejaVuSerif", "b.ttf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  EXPECT_EQ(keys(false, false), (std::vector<std::string>{"dejavusans", "dejavuserif"}));
  // With a file added, the reload does not keep the earlier slot's cached whole program.
  EXPECT_EQ(GetFontPool().pools[0][0][0].whole_program, nullptr);
  std::filesystem::remove(folder.path() / "a.ttf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  EXPECT_EQ(keys(false, false), (std::vector<std::string>{"dejavuserif"}));

  // A given folder that is missing, empty or no folder yields no font, with
  // no fall-back to other folders.
  FontFolder empty;
  // A folder holding only a non-font file.
  std::ofstream(empty.path() / "notes.txt") << "no font";
  // The folder itself, a missing path inside it, and a path to a plain file.
  for (const std::string& text : {empty.text(), empty.text() + "/missing", empty.text() + "/notes.txt"}) {
    // CaptureStderr lets the test check the exact message printed for each refusal.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadFontPool(text)) << text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No fonts found in user dir '" + text + "' and no built-in fonts available.\n");
  }
}

TEST(FontPool, FindByNamePrefersTheExactKey) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  // "a" sorts first and its key contains the other's.
  ADD_FONT_OR_FAIL(folder, "DejaVuSansMono", "a.ttf");
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "b.ttf");
  ADD_FONT_OR_FAIL(folder, "DejaVuSerif", "c.ttf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  const auto& slots = GetFontPool().pools[0][0];
  const struct {
    const char* key;
    const FontSlot* want;
  } cases[] = {
      {"dejavusans", &slots[1]},      {"dejavusansmono", &slots[0]}, {"dejavu", &slots[0]},
      {"dejavuserifbold", &slots[2]}, {"sans", &slots[0]},           {"dej", &slots[0]},
      {"abc", nullptr},               {"", nullptr},
  };
  // An exact key match wins, even though slots[0] comes first and contains the query. Otherwise
  // the result is the first slot whose key contains the query, or whose key the query contains. An
  // empty or unknown key finds nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(FindFontByName(false, false, c.key), c.want) << c.key;
    // The bold pool is empty, so no name finds anything there.
    EXPECT_EQ(FindFontByName(true, false, c.key), nullptr) << c.key;
  }
  // A key that holds a whole name key finds that slot.
  EXPECT_EQ(FindFontByName(false, false, "xdejavusansx"), &slots[1]);

  // With coverage: only slots that have every code point take part.
  EXPECT_EQ(FindFontByNameWithCoverage(code_points(U"a\u05D0"), false, false, "dejavusans"), &slots[1]);
  EXPECT_EQ(FindFontByNameWithCoverage(code_points(U"a\u4E00"), false, false, "dejavusans"), nullptr);
  // An empty code-point list excludes no slot.
  EXPECT_EQ(FindFontByNameWithCoverage({}, false, false, "dejavusans"), &slots[1]);
  // A code point past Unicode rules out every slot.
  EXPECT_EQ(FindFontByNameWithCoverage({'a', 0x110000}, false, false, "dejavu"), nullptr);
}

TEST(FontResolution, ChoosesByCoverageFamilyAndStyle) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  ADD_FONT_OR_FAIL(folder, "NimbusSans-Regular", "n.otf");   // Latin, no Hebrew
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "d.ttf");           // Latin and Hebrew
  ADD_FONT_OR_FAIL(folder, "DejaVuSans-Bold", "e.ttf");
  ADD_FONT_OR_FAIL(folder, "NimbusSans-Italic", "ni.otf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  const FontPool& pool = GetFontPool();
  // Regular slots sort d.ttf before n.otf, so DejaVu is slot 0.
  const FontSlot* dejavu = &pool.pools[0][0][0];
  const FontSlot* nimbus = &pool.pools[0][0][1];
  const FontSlot* dejavu_bold = &pool.pools[1][0][0];
  const FontSlot* nimbus_italic = &pool.pools[0][1][0];
  ASSERT_EQ(dejavu->name_key, "dejavusans");
  ASSERT_EQ(nimbus->name_key, "nimbussans");

  auto task = [](std::string family, bool bold, bool italic) {
    TolInsertTextTask t;
    t.font_family = std::move(family);
    t.bold = bold;
    t.italic = italic;
    return t;
  };
  // Read together, the cases give the order of choice. Fonts covering every character win, the
  // family first, then style order. Otherwise the font covering the most characters wins, with
  // ties broken by family, then style, then slot order. With nothing covered, the family wins, or
  // else the first font. An empty list yields null.
  const struct {
    const char* what;
    TolInsertTextTask task;
    std::u32string text;
    const FontSlot* want;
  } cases[] = {
      {"family with every character", task("Nimbus Sans", false, false), U"abc", nimbus},
      {"family in the wanted style first", task("NimbusSans-Italic", false, true), U"abc", nimbus_italic},
      {"any font with every character beats the family", task("Nimbus Sans", false, false), U"ab \u05D0", dejavu},
      {"no family: first font with every character in style order", task("", false, false), U"ab", dejavu},
      {"a bold task gets the bold font", task("", true, false), U"ab", dejavu_bold},
      {"italic: italic first, then regular", task("", false, true), U"ab \u05D0", dejavu},
      {"most characters wins", task("Nimbus Sans", false, false), U"\u05D0\u05D1x\u4E00", dejavu},
      {"equal counts: the family wins", task("Nimbus Sans", false, false), U"a\u4E00", nimbus},
      {"equal counts and family: the style wins", task("Nimbus Sans", false, true), U"a\u4E00", nimbus_italic},
      {"equal counts, no family: the earlier slot", task("", false, false), U"a\u4E00", dejavu},
      {"nothing covered: the family", task("NimbusSans", true, false), U"\u4E00", nimbus},
      {"nothing covered, no family: the first font", task("", true, true), U"\u4E00", dejavu},
      {"empty list", task("", false, false), U"", nullptr},
      // Nimbus Sans has no combining marks, but e with an acute and E with a
      // grave: decomposed text it can compose counts as covered.
      {"decomposed text the family composes", task("Nimbus Sans", false, false), U"e\u0301E\u0300", nimbus},
      {"a mark the family cannot compose", task("Nimbus Sans", false, false), U"x\u0301", dejavu},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveFontForText(c.task, code_points(c.text)), c.want) << c.what;
}

TEST(FontResolution, OnlyRegularFontsServeABoldTaskAndResolversRecord) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "d.ttf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  FontSlot* regular = &GetFontPool().pools[0][0][0];
  TolInsertTextTask bold;
  bold.bold = true;
  bold.font_family = "Helvetica";
  // With no bold font loaded and no Helvetica, the bold task falls back to the regular DejaVu
  // slot.
  EXPECT_EQ(ResolveFontForText(bold, {'a'}), regular);

  // PlainFontResolver chooses a slot without marking it used.
  PlainFontResolver plain{bold};
  EXPECT_EQ(plain({'a', 'b'}), regular);
  EXPECT_FALSE(regular->used);
  // Wrapped in a FontResolver, the recording resolver marks the chosen slot used; an empty list
  // chooses nothing.
  const FontResolver recording = RecordingFontResolver{bold};
  EXPECT_EQ(recording({'a', 'b', 'a'}), regular);
  EXPECT_EQ(recording({}), nullptr);
  EXPECT_TRUE(regular->used);
}

TEST(FontResolution, LongTextsScoreWithoutOverflow) {
  std::lock_guard lock(InsertTextMutex);
  FontFolder folder;
  ADD_FONT_OR_FAIL(folder, "DejaVuSans", "a.ttf");
  ADD_FONT_OR_FAIL(folder, "NimbusSans-Regular", "b.otf");
  ASSERT_TRUE(LoadFontPool(folder.text()));
  // 3,000 Hebrew letters only DejaVu has, and one CJK character neither has:
  // 3e9 points of coverage, more than a 32-bit score holds.
  std::vector<std::uint32_t> text(3000, 0x05D0);
  text.push_back(0x4E00);
  TolInsertTextTask t;
  t.font_family = "Nimbus Sans";
  // DejaVu must win: its 3,000 covered letters outweigh the family preference for Nimbus Sans,
  // which needs the score to hold the full sum.
  EXPECT_EQ(ResolveFontForText(t, text), &GetFontPool().pools[0][0][0]);
}

}  // namespace
