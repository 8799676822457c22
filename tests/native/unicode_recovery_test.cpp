// Unicode values recovered from font programs: a small TrueType program built
// here names its glyphs and maps some of them in a Unicode and a Macintosh
// charmap; fonts embed it and leave codes without Unicode values.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "document/pdf_document.h"
#include "font_fixtures.h"
#include "fonts/font_programs.h"
#include "fonts/fonts.h"
#include "pdf_builder.h"
#include "fonts/font_caches.h"

using namespace TolExtract;
using namespace tolvane_test;

namespace {

// --- A TrueType program with named, empty glyphs ------------------------------

struct TestGlyph {
  std::string name;           // glyph 0 is always ".notdef"
  std::uint32_t unicode = 0;  // code point in the (3,1) charmap, 0: none
  std::uint8_t mac = 0;       // code in the (1,0) charmap, 0: none
};

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

std::string cmap_table(const std::vector<TestGlyph>& glyphs) {
  std::map<std::uint32_t, std::uint16_t> unicode;  // code -> glyph, ascending
  std::string mac(256, '\0');
  for (std::size_t g = 1; g < glyphs.size(); ++g) {
    if (glyphs[g].unicode != 0) unicode[glyphs[g].unicode] = static_cast<std::uint16_t>(g);
    if (glyphs[g].mac != 0) mac[glyphs[g].mac] = static_cast<char>(g);
  }
  std::string format0;
  put16(format0, 0);
  put16(format0, 6 + 256);
  put16(format0, 0);
  format0 += mac;

  const std::uint16_t segments = static_cast<std::uint16_t>(unicode.size() + 1);
  std::uint16_t search = 2;
  std::uint16_t selector = 0;
  while (search * 2 <= segments * 2) search *= 2, ++selector;
  std::string ends, starts, deltas, offsets;
  for (const auto& [code, glyph] : unicode) {
    put16(ends, code);
    put16(starts, code);
    put16(deltas, (glyph - code) & 0xFFFF);
    put16(offsets, 0);
  }
  put16(ends, 0xFFFF);
  put16(starts, 0xFFFF);
  put16(deltas, 1);
  put16(offsets, 0);
  std::string format4;
  put16(format4, 4);
  put16(format4, 16 + 8 * segments);
  put16(format4, 0);
  put16(format4, segments * 2);
  put16(format4, search);
  put16(format4, selector - 1);
  put16(format4, segments * 2 - search);
  format4 += ends;
  put16(format4, 0);
  format4 += starts + deltas + offsets;

  std::string out;
  put16(out, 0);
  put16(out, 2);
  put16(out, 1), put16(out, 0), put32(out, 4 + 2 * 8);
  put16(out, 3), put16(out, 1), put32(out, 4 + 2 * 8 + static_cast<std::uint32_t>(format0.size()));
  return out + format0 + format4;
}

std::string truetype_program(const std::vector<TestGlyph>& glyphs) {
  const auto count = static_cast<std::uint16_t>(glyphs.size());
  std::map<std::string, std::string> tables;

  std::string& head = tables["head"];
  put32(head, 0x00010000), put32(head, 0x00010000), put32(head, 0), put32(head, 0x5F0F3CF5);
  put16(head, 0), put16(head, 1000);
  head += std::string(16, '\0');  // created, modified
  put16(head, 0), put16(head, 0), put16(head, 1000), put16(head, 1000);
  put16(head, 0), put16(head, 8), put16(head, 2), put16(head, 0), put16(head, 0);

  std::string& hhea = tables["hhea"];
  put32(hhea, 0x00010000), put16(hhea, 800), put16(hhea, 0xFFFF - 199), put16(hhea, 0), put16(hhea, 500);
  hhea += std::string(6, '\0');
  put16(hhea, 1), put16(hhea, 0), put16(hhea, 0);
  hhea += std::string(8, '\0');
  put16(hhea, 0), put16(hhea, count);

  std::string& maxp = tables["maxp"];
  put32(maxp, 0x00010000), put16(maxp, count);
  for (int i = 0; i < 13; ++i) put16(maxp, i == 4 ? 2 : 0);  // maxZones 2

  std::string& hmtx = tables["hmtx"];
  for (std::uint16_t g = 0; g < count; ++g) put16(hmtx, 500), put16(hmtx, 0);
  std::string& loca = tables["loca"];
  for (std::uint16_t g = 0; g <= count; ++g) put16(loca, 0);
  tables["glyf"] = std::string(4, '\0');

  std::string& post = tables["post"];
  put32(post, 0x00020000);
  post += std::string(28, '\0');
  put16(post, count);
  std::string names;
  for (std::uint16_t g = 0; g < count; ++g) {
    put16(post, g == 0 ? 0 : 258 + g - 1);
    if (g == 0) continue;
    names += static_cast<char>(glyphs[g].name.size());
    names += glyphs[g].name;
  }
  post += names;
  tables["cmap"] = cmap_table(glyphs);

  std::string out;
  put32(out, 0x00010000);
  put16(out, static_cast<std::uint32_t>(tables.size()));
  put16(out, 128), put16(out, 3), put16(out, tables.size() * 16 - 128);
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  std::string data;
  for (auto& [tag, body] : tables) {
    std::uint32_t sum = 0;
    std::string padded = body + std::string((4 - body.size() % 4) % 4, '\0');
    for (std::size_t i = 0; i < padded.size(); i += 4)
      sum += static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i]) << 24 |
                                        static_cast<unsigned char>(padded[i + 1]) << 16 |
                                        static_cast<unsigned char>(padded[i + 2]) << 8 |
                                        static_cast<unsigned char>(padded[i + 3]));
    out += tag;
    put32(out, sum), put32(out, offset), put32(out, static_cast<std::uint32_t>(body.size()));
    offset += static_cast<std::uint32_t>(padded.size());
    data += padded;
  }
  return out + data;
}

// Glyph 1 is reached through the Unicode charmap, glyph 2 also through its
// "charXX" name, glyph 3 only through its own name, glyph 4 only through the
// Macintosh charmap, glyph 5 through nothing.
const std::vector<TestGlyph> kGlyphs = {
    {".notdef"}, {"zzfoo", 0x0416}, {"char42", 0x2603}, {"uni263A"}, {"zzmac", 0, 0xA5}, {"zzlost"},
};

// A simple font without ToUnicode whose /Differences names glyphs of the
// program that the glyph list does not know.
std::string simple_font(const std::string& base_name = "/ABCDEF+Test") {
  return "<< /Type /Font /Subtype /TrueType /BaseFont " + base_name +
         " /Encoding << /BaseEncoding /StandardEncoding /Differences [128 /zzfoo /zzmac /zzlost /bullet] >> "
         "/FontDescriptor 11 0 R >>";
}
const std::map<int, std::string> kDifferences = {{128, "zzfoo"}, {129, "zzmac"}, {130, "zzlost"}, {131, "bullet"}};

std::map<int, std::string> program_objects(const std::string& program) {
  return {{11, "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontFile2 12 0 R >>"},
          {12, stream_object(program, "/Length1 " + std::to_string(program.size()), true)}};
}

std::vector<int> at(const TolUnicodeMap& map, int code) {
  const auto it = map.find(code);
  return it == map.end() ? std::vector<int>{-1} : it->second;
}

}  // namespace

TEST(UnicodeRecovery, ProgramBuiltForTheTestsOpens) {
  const std::string program = truetype_program(kGlyphs);
  FreeTypeReference ft(program);
  ASSERT_NE(ft.face(), nullptr);
  EXPECT_TRUE(FT_HAS_GLYPH_NAMES(ft.face()));
  EXPECT_EQ(ft.face()->num_charmaps, 2);
  EXPECT_EQ(FT_Get_Char_Index(ft.face(), 0x0416), 1u);
  for (const char* name : {"zzfoo", "zzmac", "zzlost", "char42"}) EXPECT_EQ(glyph_name_to_unicode(name), 0) << name;
}

TEST(UnicodeRecovery, ReverseCharmapTables) {
  const std::string program = truetype_program(kGlyphs);
  FreeTypeReference ft(program);
  ASSERT_NE(ft.face(), nullptr);
  GlyphToUnicode glyphs;
  GlyphNameTable names;
  reverse_freetype_charmap(ft.face(), glyphs, names);
  EXPECT_EQ(glyphs, (GlyphToUnicode{{1, 0x0416}, {2, 0x2603}, {3, 0x263A}}));
  EXPECT_EQ(names.at("zzmac"), 4u);
  EXPECT_EQ(names.at("char42"), 2u);
  EXPECT_EQ(names.size(), kGlyphs.size());
}

// The font's page map (no ToUnicode) lacks the codes whose /Differences
// names the glyph list does not know; the program fills them, and never a
// code the map already has.
TEST(UnicodeRecovery, CompletesASimpleFontFromItsProgram) {
  auto doc = one_font_document(simple_font(), program_objects(truetype_program(kGlyphs)));
  TolUnicodeMap unicode = *get_page_font_unicode_map(*doc, 0).at("F1");
  ASSERT_FALSE(unicode.contains(128));
  ASSERT_EQ(at(unicode, 'A'), std::vector<int>{'A'});
  unicode[0x42] = {0xFFFD};  // refilled
  unicode[0x43] = {};        // refilled
  unicode[0x44] = {0x07};    // kept: only U+FFFD first counts as missing
  unicode.erase(0x45);       // no name and no "char45" glyph: stays missing
  std::map<int, std::string> names = kDifferences;
  names[0x43] = "zzfoo";

  fill_missing_unicode_from_freetype(*doc, doc->read_obj(10), unicode, names);
  EXPECT_EQ(at(unicode, 128), std::vector<int>{0x0416});  // the glyph's charmap entry
  EXPECT_EQ(at(unicode, 129), std::vector<int>{0xA5});    // a Macintosh charmap code as it is
  EXPECT_EQ(at(unicode, 130), std::vector<int>{-1});      // glyph without any value
  EXPECT_EQ(at(unicode, 131), std::vector<int>{0x2022});  // the glyph list, no program needed
  EXPECT_EQ(at(unicode, 0x42), std::vector<int>{0x2603});  // glyph "char42"
  EXPECT_EQ(at(unicode, 0x43), std::vector<int>{0x0416});
  EXPECT_EQ(at(unicode, 0x44), std::vector<int>{0x07});
  EXPECT_EQ(at(unicode, 0x45), std::vector<int>{-1});
  EXPECT_EQ(at(unicode, 'A'), std::vector<int>{'A'});

  // A second call takes the cached tables and fills the same codes.
  TolUnicodeMap again = *get_page_font_unicode_map(*doc, 0).at("F1");
  again[0x42] = {0xFFFD};
  again[0x43] = {};
  again[0x44] = {0x07};
  again.erase(0x45);
  fill_missing_unicode_from_freetype(*doc, doc->read_obj(10), again, names);
  EXPECT_EQ(again, unicode);
}

TEST(UnicodeRecovery, CidFonts) {
  const std::string program = truetype_program(kGlyphs);
  auto cid_font = [&](const std::string& descendant_extra, bool embedded) {
    std::map<int, std::string> objects = program_objects(program);
    if (!embedded) objects[11] = "<< /Type /FontDescriptor /FontName /Helvetica >>";
    objects[13] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /FontDescriptor 11 0 R " +
                  descendant_extra + " >>";
    objects[14] = stream_object(std::string("\0\0\0\4\0\1", 6));  // CIDs 0..2 -> glyphs 0, 4, 1
    auto doc = one_font_document(
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
        objects);
    TolUnicodeMap unicode = {{1, {0x41}}};
    fill_missing_unicode_from_freetype(*doc, doc->read_obj(10), unicode, {});
    return unicode;
  };
  EXPECT_EQ(cid_font("/CIDToGIDMap /Identity", true),
            (TolUnicodeMap{{1, {0x41}}, {2, {0x2603}}, {3, {0x263A}}, {4, {0xA5}}}));
  EXPECT_EQ(cid_font("/CIDToGIDMap 14 0 R", true), (TolUnicodeMap{{1, {0x41}}, {2, {0x0416}}}));
  EXPECT_EQ(cid_font("", true), (TolUnicodeMap{{1, {0x41}}}));
  // A face from a standard font file gives CID fonts nothing.
  ScopedWorkingFolder folder(TOLVANE_SOURCE_DIR);
  EXPECT_EQ(cid_font("/CIDToGIDMap /Identity", false), (TolUnicodeMap{{1, {0x41}}}));
}

TEST(UnicodeRecovery, FaceCacheEntries) {
  const std::string program = truetype_program(kGlyphs);
  const std::vector<std::uint8_t> bytes = to_bytes(program);
  auto fill = [&](const std::string& base_name) {
    auto doc = one_font_document(simple_font(base_name), program_objects(program));
    TolUnicodeMap unicode;
    fill_missing_unicode_from_freetype(*doc, doc->read_obj(10), unicode, kDifferences);
    return unicode;
  };
  // The subset prefix is no part of the name the entry is kept under.
  fill("/ABCDEF+Shared");
  const auto first = find_cached_freetype_data(bytes, "Shared");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->standard_file);
  fill("/GHIJKL+Shared");
  EXPECT_EQ(find_cached_freetype_data(bytes, "Shared"), first);
  fill("/Other");
  const auto other = find_cached_freetype_data(bytes, "Other");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);

  // Program bytes and name that trade places give the same key; the entry of
  // one is never served for the other.
  const std::vector<std::uint8_t> ab = to_bytes("ABCD-swap-1");
  const std::vector<std::uint8_t> cd = to_bytes("EFGH-swap-2");
  ASSERT_EQ(freetype_cache_key(ab, "EFGH-swap-2"), freetype_cache_key(cd, "ABCD-swap-1"));
  auto data = std::make_shared<CachedFreetypeData>();
  data->glyph_to_unicode = std::make_shared<GlyphToUnicode>();
  data->glyph_names = std::make_shared<GlyphNameTable>();
  store_cached_freetype_data(ab, "EFGH-swap-2", data);
  EXPECT_EQ(find_cached_freetype_data(ab, "EFGH-swap-2"), data);
  EXPECT_EQ(find_cached_freetype_data(cd, "ABCD-swap-1"), nullptr);
  EXPECT_EQ(find_cached_freetype_data(ab, "ABCD-swap-1"), nullptr);
}

TEST(UnicodeRecovery, EmbeddedFontStream) {
  const std::string program = truetype_program(kGlyphs);
  const std::map<int, std::string> objects = program_objects(program);
  const std::vector<std::uint8_t> raw = one_font_document(simple_font(), objects)->read_obj(12).stream;
  auto stream_of = [](const std::string& font, std::map<int, std::string> more) {
    return get_embedded_font_stream(*one_font_document(font, std::move(more)), 10);
  };
  EXPECT_EQ(stream_of(simple_font(), objects), raw);
  std::map<int, std::string> cid_objects = objects;
  cid_objects[13] = "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 11 0 R >>";
  EXPECT_EQ(stream_of("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [13 0 R] >>",
                      cid_objects),
            raw);
  // /FontFile3 before /FontFile.
  std::map<int, std::string> both = objects;
  both[11] = "<< /Type /FontDescriptor /FontFile 12 0 R /FontFile3 14 0 R >>";
  both[14] = stream_object("CFF bytes");
  EXPECT_EQ(stream_of(simple_font(), both), to_bytes("CFF bytes"));
  EXPECT_TRUE(stream_of("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {}).empty());
  EXPECT_TRUE(stream_of("", {}).empty());
  EXPECT_TRUE(get_embedded_font_stream(*one_font_document(simple_font(), objects), 99).empty());
}

TEST(UnicodeRecovery, CachedMapAndLazyPatch) {
  auto doc = font_document({{"F1", 10}}, {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
                                          {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
  EXPECT_EQ(get_font_unicode_map_by_id(*doc, 10), nullptr);
  EXPECT_FALSE(patch_font_unicode_map_lazily(*doc, 20));
  EXPECT_FALSE(font_caches(*doc).font_unicode_cache.contains(20));

  const TolUnicodeMapPtr page = get_page_font_unicode_map(*doc, 0).at("F1");
  EXPECT_EQ(get_font_unicode_map_by_id(*doc, 10), page);

  // A cached map with a replacement character, a control character and a
  // printable value.
  const auto old = std::make_shared<const TolUnicodeMap>(
      TolUnicodeMap{{0x21, {0xFFFD}}, {0x22, {0x07}}, {0x23, {0x41}}});
  font_caches(*doc).font_unicode_cache[10] = old;
  EXPECT_TRUE(patch_font_unicode_map_lazily(*doc, 10));
  const TolUnicodeMapPtr patched = get_font_unicode_map_by_id(*doc, 10);
  EXPECT_EQ(at(*patched, 0x21), std::vector<int>{0x2701});
  EXPECT_EQ(at(*patched, 0x22), std::vector<int>{0x2702});
  EXPECT_EQ(at(*patched, 0x23), std::vector<int>{0x41});
  EXPECT_EQ(at(*patched, 0x24), std::vector<int>{0x2704});
  EXPECT_EQ(at(*old, 0x21), std::vector<int>{0xFFFD});  // holders of the old map see it unchanged

  // A font of no symbolic family: the copy is stored as it was.
  get_page_font_unicode_map(*doc, 0);
  font_caches(*doc).font_unicode_cache[20] = old;
  EXPECT_TRUE(patch_font_unicode_map_lazily(*doc, 20));
  EXPECT_EQ(*get_font_unicode_map_by_id(*doc, 20), *old);
}
