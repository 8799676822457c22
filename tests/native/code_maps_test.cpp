#include <gtest/gtest.h>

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
