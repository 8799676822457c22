/*
 * Checks the Unicode CMaps built into the library and the table of predefined CMaps.
 * load_system_unicode_cmap_by_name returns a reference to a map expanded on first request and
 * kept, so tests compare maps by address; builtin_cmap_expansion_count counts those expansions, so
 * the concurrency test needs its name never asked for earlier in the process. predefined_cmap
 * gives a CidCMap with codes, codespace, writing mode and collection, and predefined_cmap_unicode
 * turns one into a shared map of codes to Unicode values.
 */
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fonts/builtin_cmaps.h"
#include "fonts/fonts.h"

using namespace TolExtract;

namespace {

// The value list of a code, empty when the map has no entry.
std::vector<int> at(const TolUnicodeMap& map, int code) {
  // Returns a copy, so a missing entry can be written as {} in the cases.
  auto it = map.find(code);
  return it == map.end() ? std::vector<int>{} : it->second;
}

}  // namespace

// Each row's name matches its map's and appears once, ranges and wide_ranges come in groups of
// three and multi_entries in pairs; 25 rows in all.
TEST(BuiltinCMaps, TableHasEveryNameOnce) {
  std::set<std::string> names;
  for (const auto& row : builtin_cmap_table) {
    EXPECT_STREQ(row.name, row.cmap.name);
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_LE(row.cmap.codespace.size(), 40u) << row.name;
    EXPECT_EQ(row.cmap.ranges.size() % 3, 0u) << row.name;
    EXPECT_EQ(row.cmap.wide_ranges.size() % 3, 0u) << row.name;
    EXPECT_EQ(row.cmap.multi_entries.size() % 2, 0u) << row.name;
  }
  EXPECT_EQ(names.size(), 25u);
}

TEST(BuiltinCMaps, EntryCounts) {
  struct Case {
    std::string name;
    std::size_t entries;
  };
  // Identity-H's 65535 entries leave out code 0, which Values checks; Identity-V holds none.
  const Case cases[] = {
      {"Identity-H", 65535},
      {"Identity-V", 0},
      {"Adobe-GB1-UCS2", 30284},
      {"Adobe-Korea1-UCS2", 18076},
      {"TrueType-UCS2", 255},
      {"UniJIS-UCS2-HW-H", 96},
      {"UniCNS-UCS2-V", 20},
      {"UniGB-UCS2-V", 36},
      {"UniKS-UCS2-V", 38},
  };
  for (const auto& c : cases) EXPECT_EQ(load_system_unicode_cmap_by_name(c.name).size(), c.entries) << c.name;
}

TEST(BuiltinCMaps, Values) {
  struct Case {
    std::string cmap;
    int code;
    std::vector<int> expected;  // empty: no entry
  };
  // In UniJIS-UCS2-HW-H codes are Unicode values and results CIDs: a range from 0x20 gives 0x5B
  // the CID 231 + (0x5B - 0x20) = 231 + 0x3B, while 0x5C and 0xA5 have entries of their own. In
  // the Adobe collections CID 0 gives U+FFFD, and one CID may give two values, e.g. 230 to 0x30
  // then 0xFE00.
  const Case cases[] = {
      {"Identity-H", 0, {}},
      {"Identity-H", 0x41, {0x41}},
      {"Identity-H", 0xFFFF, {0xFFFF}},
      {"Adobe-Japan1-UCS2", 0, {0xFFFD}},
      {"Adobe-Japan1-UCS2", 1, {0x20}},
      {"Adobe-Japan1-UCS2", 60, {0x5B}},
      {"Adobe-Japan1-UCS2", 61, {0xA5}},
      {"Adobe-Japan1-UCS2", 62, {0x5D}},
      {"Adobe-Japan1-UCS2", 92, {0x7B}},
      {"Adobe-Japan1-UCS2", 230, {0x30, 0xFE00}},
      {"Adobe-Japan1-UCS2", 8061, {0x1F100}},
      {"Adobe-Korea1-UCS2", 0, {0xFFFD}},
      {"Adobe-Korea1-UCS2", 8207, {0x28, 0x28}},
      {"Adobe-CNS1-UCS2", 0, {0xFFFD}},
      {"Adobe-CNS1-UCS2", 14000, {0x200CC}},
      {"Adobe-GB1-UCS2", 0, {0xFFFD}},
      {"TrueType-UCS2", 0, {}},
      {"TrueType-UCS2", 1, {}},
      {"TrueType-UCS2", 2, {}},
      {"TrueType-UCS2", 3, {0x20}},
      {"TrueType-UCS2", 168, {0x2206}},
      {"TrueType-UCS2", 210, {0xF8FF}},
      {"TrueType-UCS2", 257, {0x111}},
      {"UniJIS-UCS2-HW-H", 0x20, {231}},
      {"UniJIS-UCS2-HW-H", 0x5B, {231 + 0x3B}},
      {"UniJIS-UCS2-HW-H", 0x5C, {8719}},
      {"UniJIS-UCS2-HW-H", 0x7E, {292 + 0x21}},
      {"UniJIS-UCS2-HW-H", 0xA5, {291}},
      {"UniJIS-UCS2-HW-H", 0x41 + 0x1000, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(at(load_system_unicode_cmap_by_name(c.cmap), c.code), c.expected) << c.cmap << " " << c.code;
}

TEST(BuiltinCMaps, NamesMatchExactly) {
  // Lookup is by exact name: no slash is stripped, case and a trailing space count, and a prefix
  // of a real name does not match.
  for (const char* name : {"/Identity-H", "identity-h", "Identity-H ", "Identity", "", "UniKS-X"})
    EXPECT_TRUE(load_system_unicode_cmap_by_name(name).empty()) << name;
  // Unknown names all share one empty map and are never cached.
  EXPECT_EQ(&load_system_unicode_cmap_by_name("nosuch"), &load_system_unicode_cmap_by_name("other"));
}

TEST(BuiltinCMaps, FourByteCodesNeverEnterAMap) {
  // These UTF-16 CMaps load with entries, yet every code stays within 0 to 0xFFFF.
  for (const char* name : {"UniJIS-UTF16-H", "UniCNS-UTF16-H", "UniGB-UTF16-H", "UniJIS-UTF16-V"}) {
    const auto& map = load_system_unicode_cmap_by_name(name);
    EXPECT_FALSE(map.empty()) << name;
    for (const auto& [code, values] : map) {
      ASSERT_GE(code, 0) << name;
      ASSERT_LE(code, 0xFFFF) << name;
    }
  }
}

TEST(BuiltinCMaps, CollectionsByName) {
  EXPECT_EQ(&load_collection_unicode_cmap("Adobe-Japan1"), &load_system_unicode_cmap_by_name("Adobe-Japan1-UCS2"));
  // Adobe-Japan2 resolves to the very map of Adobe-Japan1; the loop below shows UCS2 names, other
  // collections, lowercase and the empty name give an empty map.
  EXPECT_EQ(&load_collection_unicode_cmap("Adobe-Japan2"), &load_collection_unicode_cmap("Adobe-Japan1"));
  EXPECT_EQ(&load_collection_unicode_cmap("Adobe-GB1"), &load_system_unicode_cmap_by_name("Adobe-GB1-UCS2"));
  EXPECT_EQ(&load_collection_unicode_cmap("Adobe-CNS1"), &load_system_unicode_cmap_by_name("Adobe-CNS1-UCS2"));
  EXPECT_EQ(&load_collection_unicode_cmap("Adobe-Korea1"), &load_system_unicode_cmap_by_name("Adobe-Korea1-UCS2"));
  for (const char* name : {"Adobe-Japan1-UCS2", "Adobe-Identity", "Adobe-KR", "adobe-japan1", ""})
    EXPECT_TRUE(load_collection_unicode_cmap(name).empty()) << name;
}

TEST(BuiltinCMaps, SecondCallReturnsTheCachedMap) {
  const TolUnicodeMap* first = &load_system_unicode_cmap_by_name("UniKS-UCS2-H");
  EXPECT_FALSE(first->empty());
  const std::size_t expansions = builtin_cmap_expansion_count();
  EXPECT_EQ(&load_system_unicode_cmap_by_name("UniKS-UCS2-H"), first);
  EXPECT_EQ(builtin_cmap_expansion_count(), expansions);
  // Other names added later leave the cached map where it is.
  load_system_unicode_cmap_by_name("UniKS-UTF16-H");
  load_system_unicode_cmap_by_name("UniGB-UCS2-H");
  EXPECT_EQ(&load_system_unicode_cmap_by_name("UniKS-UCS2-H"), first);
}

TEST(BuiltinCMaps, ConcurrentFirstCallsShareOneExpansion) {
  // A name no other test asks for, so that these are the first calls in this
  // process.
  const std::string name = "UniCNS-UCS2-H";
  const std::size_t expansions_before = builtin_cmap_expansion_count();
  constexpr int kThreads = 8;
  std::vector<const TolUnicodeMap*> seen(kThreads);
  // The latch holds all eight threads until each has arrived, so their first calls overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &load_system_unicode_cmap_by_name(name);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto* map : seen) EXPECT_EQ(map, seen[0]);
  EXPECT_FALSE(seen[0]->empty());
  // One expansion for eight concurrent first calls shows they shared a single build of the map.
  EXPECT_EQ(builtin_cmap_expansion_count(), expansions_before + 1);
}

TEST(PredefinedCMaps, TableOfEveryPredefinedCMap) {
  std::set<std::string> names;
  // Each row must be unique, name a CMap whose own name matches, belong to one of the four
  // collections, and resolve through predefined_cmap to a CidCMap of that collection with codes
  // and a codespace.
  for (const PredefinedCMapRow& row : predefined_cmap_rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    ASSERT_NE(row.cmap, nullptr);
    EXPECT_STREQ(row.cmap->name, row.name);
    const std::string collection = row.collection;
    EXPECT_TRUE(collection == "Adobe-GB1" || collection == "Adobe-CNS1" || collection == "Adobe-Japan1" ||
                collection == "Adobe-Korea1");
    const CidCMap* cmap = predefined_cmap(row.name);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cmap->collection, collection);
    EXPECT_FALSE(cmap->cids->empty());
    EXPECT_FALSE(cmap->codespace->empty());
    // Writing mode is 1 exactly when the name ends in V, as ETenms-B5-V does, and 0 otherwise.
    EXPECT_EQ(cmap->wmode, std::string(row.name).ends_with("V") ? 1 : 0);
    // A code that the codespace does not cover maps to nothing.
    for (const auto& [code, cids] : *cmap->cids) {
      bool covered = false;
      for (const TolCodeSpaceRange& r : *cmap->codespace)
        covered = covered || (static_cast<std::uint32_t>(code) >= r.low && static_cast<std::uint32_t>(code) <= r.high);
      ASSERT_TRUE(covered) << code;
    }
  }
  // ISO 32000-1 Table 118 less Identity-H and Identity-V.
  EXPECT_EQ(names.size(), 59u);
  // Identity, UCS2 and UTF8 names, and the empty name, are not predefined.
  for (const char* name : {"Identity-H", "Identity-V", "Adobe-Japan1-UCS2", "GBK-EUC-UCS2", "UniJIS-UTF8-H", ""})
    EXPECT_EQ(predefined_cmap(name), nullptr) << name;
}

TEST(PredefinedCMaps, VerticalCMapsTakeTheirBaseEntries) {
  const CidCMap* h = predefined_cmap("ETen-B5-H");
  const CidCMap* ms_v = predefined_cmap("ETenms-B5-V");  // on ETenms-B5-H, on ETen-B5-H
  ASSERT_TRUE(h && ms_v);
  // The vertical CMap must hold nearly every code of ETen-B5-H: the bound allows at most 99 fewer.
  EXPECT_GT(ms_v->cids->size(), h->cids->size() - 100);
  auto ranges = [](const TolCodeSpaceList& list) {
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> out;
    for (const TolCodeSpaceRange& r : list) out.emplace_back(r.byte_count, r.low, r.high);
    return out;
  };
  EXPECT_EQ(ranges(*ms_v->codespace), ranges(*h->codespace)) << "the base's ranges";
  EXPECT_EQ(at(*ms_v->cids, 0xA440), at(*h->cids, 0xA440));  // a character with no vertical form
  // The built-in UCS-2 CMaps are shared with the table of predefined ones.
  const CidCMap* hw = predefined_cmap("UniJIS-UCS2-HW-H");
  ASSERT_NE(hw, nullptr);
  // The predefined UniJIS-UCS2-HW-H gives a space the same CID 231 as the built-in map in Values,
  // and agrees with UniJIS-UCS2-H at 0x4E00.
  EXPECT_EQ(at(*hw->cids, 0x20), std::vector<int>{231});
  EXPECT_EQ(at(*hw->cids, 0x4E00), at(*predefined_cmap("UniJIS-UCS2-H")->cids, 0x4E00));
}

TEST(PredefinedCMaps, CodesToUnicodeThroughTheCollection) {
  struct Case {
    const char* cmap;
    int code;
    std::vector<int> expected;  // empty: no entry
  };
  // Codes of one or two bytes come out as Unicode: in GBK-EUC-H 0x48 stays 0x48 and 0xD6D0 gives
  // U+4E2D, while 0xFFFF has no entry.
  const Case cases[] = {
      {"GBK-EUC-H", 0x48, {0x48}},          {"GBK-EUC-H", 0xD6D0, {0x4E2D}},  {"GBK-EUC-H", 0xCEC4, {0x6587}},
      {"GBK-EUC-H", 0xFFFF, {}},            {"90ms-RKSJ-H", 0x41, {0x41}},    {"90ms-RKSJ-H", 0x93FA, {0x65E5}},
      {"90ms-RKSJ-H", 0xB1, {0xFF71}},      {"UniJIS-UTF16-H", 0x3042, {0x3042}},
      {"B5pc-H", 0xA440, {0x4E00}},         {"KSCms-UHC-H", 0xB0A1, {0xAC00}},
      {"H", 0x3021, {0x4E9C}},              {"EUC-H", 0xB0A1, {0x4E9C}},
  };
  for (const Case& c : cases) {
    const TolUnicodeMapPtr map = predefined_cmap_unicode(*predefined_cmap(c.cmap));
    EXPECT_EQ(at(*map, c.code), c.expected) << c.cmap << " " << c.code;
    // A second call must return the same shared pointer, so each CMap's Unicode map is built once
    // and reused.
    EXPECT_EQ(predefined_cmap_unicode(*predefined_cmap(c.cmap)), map) << "made once";
  }
}
