#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "fonts/code_maps.h"

using namespace TolExtract;

namespace {

std::map<int, std::vector<int>> sorted(const TolIntMap<TolCodePoints>& map) {
  std::map<int, std::vector<int>> out;
  for (const auto& [key, values] : map) EXPECT_TRUE(out.emplace(key, values).second) << key;
  return out;
}

std::map<int, std::vector<int>> sorted(const std::unordered_map<int, std::vector<int>>& map) {
  return {map.begin(), map.end()};
}

}  // namespace

TEST(CodePoints, InlineAndHeapValuesCopyMoveAndGrow) {
  for (std::size_t n : {0, 1, 2, 3, 4, 9}) {
    std::vector<int> expected;
    TolCodePoints values;
    for (std::size_t i = 0; i < n; ++i) {
      values.push_back(static_cast<int>(0x4E00 + i));
      expected.push_back(static_cast<int>(0x4E00 + i));
    }
    EXPECT_EQ(values, expected);
    TolCodePoints copy = values;
    copy.push_back(7);
    EXPECT_EQ(values, expected) << "a copy shares no storage";
    TolCodePoints moved = std::move(copy);
    EXPECT_EQ(moved.size(), n + 1);
    EXPECT_EQ(moved.back(), 7);
    moved = values;
    EXPECT_EQ(std::vector<int>(moved), expected);
    moved = TolCodePoints(expected);
    EXPECT_EQ(moved, values);
    moved.push_back(8);
    moved.push_back(9);
    EXPECT_EQ(moved.size(), n + 2);
    EXPECT_EQ(moved[n + 1], 9);
    moved.clear();
    moved.push_back(1);
    EXPECT_EQ(moved, std::vector<int>{1});
  }
}

// Random inserts, overwrites and erases (by key and while iterating) keep
// the map equal to std::unordered_map, through growth and reuse of erased
// slots.
TEST(IntMap, MatchesUnorderedMapUnderRandomChanges) {
  std::mt19937 random(7);
  TolIntMap<TolCodePoints> map;
  std::unordered_map<int, std::vector<int>> expected;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 500; ++i) {
      const int key = static_cast<int>(random() % 3000) - 100;
      const std::vector<int> values(random() % 4, key);
      switch (random() % 4) {
        case 0:
          map[key] = values;
          expected[key] = values;
          break;
        case 1:
          EXPECT_EQ(map.try_emplace(key, values).second, expected.try_emplace(key, values).second);
          break;
        case 2:
          EXPECT_EQ(map.erase(key), expected.erase(key));
          break;
        default:
          EXPECT_EQ(map.contains(key), expected.contains(key));
          if (const auto it = map.find(key); it != map.end()) EXPECT_EQ(it->second, expected.at(key));
      }
    }
    for (auto it = map.begin(); it != map.end();) {
      if (it->first % 7 == round % 7) {
        expected.erase(it->first);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    ASSERT_EQ(map.size(), expected.size());
    ASSERT_EQ(sorted(map), sorted(expected));
  }
  const TolIntMap<TolCodePoints> copy = map;
  EXPECT_EQ(copy, map);
  TolIntMap<TolCodePoints> moved = std::move(map);
  EXPECT_EQ(moved, copy);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(1));
  map.clear();
  EXPECT_EQ(map.begin(), map.end());
}

// Runs written over one another in any order map every code as writing the
// codes one by one would, and stay sorted, apart and joined where one goes on
// as the one before it.
TEST(CidRuns, MatchesCodeByCodeWritesInAnyOrder) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    CidRuns runs;
    std::map<std::uint32_t, int> expected;
    for (int i = 0; i < 1 + static_cast<int>(random() % 12); ++i) {
      const std::uint32_t low = random() % 120, high = low + random() % 30;
      const int cid = static_cast<int>(random() % 50);
      const bool rising = random() % 3 != 0;
      runs.assign(low, high, cid, rising);
      for (std::uint32_t c = low; c <= high; ++c) expected[c] = rising ? cid + static_cast<int>(c - low) : cid;
    }
    for (std::uint32_t c = 0; c < 160; ++c)
      ASSERT_EQ(runs.find(c), expected.contains(c) ? expected[c] : -1) << "round " << round << " code " << c;
    const CidRuns::Run* before = nullptr;
    for (const auto& [low, run] : runs.runs()) {
      ASSERT_EQ(low, run.low);
      ASSERT_LE(run.low, run.high);
      if (before != nullptr) {
        ASSERT_GT(run.low, before->high);
        // Two that meet would have been joined had one gone on as the other.
        const bool goes_on = before->rising && run.rising && before->last_cid() + 1 == run.cid;
        ASSERT_FALSE(before->high + 1 == run.low && goes_on) << "round " << round;
      }
      before = &run;
    }
  }
  // A range of any width is one run; the widest codes and CIDs stay exact.
  CidRuns wide;
  wide.assign(0xD800DC00u, 0xDBFFDFFFu, 63488, true);
  wide.assign(0, 0xD7FF, 0, true);
  wide.assign(0xD800, 0xFFFF, 55296, true);  // goes on from the first: joined
  EXPECT_EQ(wide.runs().size(), 2u);
  EXPECT_EQ(wide.find(0xDBFFDFFFu), 63488 + (0xDBFFDFFF - 0xD800DC00));
  EXPECT_EQ(wide.find(0xD800DBFFu), -1);
  EXPECT_EQ(wide.find(0xE000), 0xE000);
}
