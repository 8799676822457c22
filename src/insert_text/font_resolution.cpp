/*
 * Picks the pool slot that sets a run of code points, trying five tiers in turn: the named family
 * drawing every code point, then any slot drawing every one in the style's fallback order, then
 * the slot drawing the most, then the named family whatever it covers, then the first slot of any
 * style. Coverage is judged through DrawnCodePoints, so marks that compose into a covered letter
 * count as drawn.
 */
#include "insert_text/font_resolution.h"

#include <algorithm>
#include <string>

namespace Tolvane {

namespace {

// Code points of the list the font draws, each occurrence counted.
std::int64_t covered_count(const Coverage& table, const std::vector<std::uint32_t>& code_points) {
  DrawnCodePoints drawn(table);
  std::int64_t n = 0;
  for (const std::uint32_t c : code_points) n += drawn.Next(c) ? 1 : 0;
  return n;
}

// Tiers stay below the million one drawn code point adds, so the name only breaks ties between
// equal counts.
std::int64_t name_score(const std::string& name_key, const std::string& key) {
  if (key.empty()) return 0;
  if (name_key == key) return 10000;
  if (name_key.find(key) != std::string::npos) return 5000;
  if (name_key.size() >= 4 && key.find(name_key) != std::string::npos) return 2500;
  return 0;
}

}  // namespace

FontSlot* ResolveFontForText(const TolInsertTextTask& task, const std::vector<std::uint32_t>& code_points) {
  if (code_points.empty()) return nullptr;
  FontPool& pool = GetFontPool();
  const std::string key = NormalizeFontName(task.font_family);
  const std::array<FontStyle, 4> order = StyleOrderFrom(task.bold, task.italic);

  if (!key.empty())
    for (const FontStyle s : order)
      if (FontSlot* slot = FindFontByNameWithCoverage(code_points, s.bold, s.italic, key)) return slot;

  for (const FontStyle s : order) {
    const auto& tables = pool.coverage_tables[s.bold][s.italic];
    auto& slots = pool.pools[s.bold][s.italic];
    // Bounded by both vectors, since a style's tables are filed only when a load completes.
    for (std::size_t k = 0; k < slots.size() && k < tables.size(); ++k) {
      DrawnCodePoints drawn(*tables[k]);
      if (std::all_of(code_points.begin(), code_points.end(), [&](std::uint32_t c) { return drawn.Next(c); }))
        return &slots[k];
    }
  }

  // The count term is a million per code point: 64 bits keep long texts from
  // overflowing it.
  FontSlot* best = nullptr;
  std::int64_t best_score = 0;
  for (const FontStyle s : kFixedStyleOrder) {
    const auto& tables = pool.coverage_tables[s.bold][s.italic];
    auto& slots = pool.pools[s.bold][s.italic];
    for (std::size_t k = 0; k < slots.size() && k < tables.size(); ++k) {
      const std::int64_t count = covered_count(*tables[k], code_points);
      // A slot drawing none of the text never wins here; with no such slot the family lookup below
      // runs.
      if (count == 0) continue;
      // E.g. 3 code points drawn, an exact name match, bold matching, italic not: 3,000,000 +
      // 10,000 + 100 = 3,010,100.
      const std::int64_t score = count * 1000000 + name_score(slots[k].name_key, key) +
                                 (slots[k].bold == task.bold ? 100 : 0) + (slots[k].italic == task.italic ? 100 : 0);
      // Strict greater-than keeps the earliest slot in the fixed style order on a tie.
      if (best == nullptr || score > best_score) {
        best = &slots[k];
        best_score = score;
      }
    }
  }
  if (best != nullptr) return best;

  if (!key.empty())
    for (const FontStyle s : order)
      if (FontSlot* slot = FindFontByName(s.bold, s.italic, key)) return slot;

  for (const FontStyle s : kFixedStyleOrder)
    if (!pool.pools[s.bold][s.italic].empty()) return &pool.pools[s.bold][s.italic].front();
  return nullptr;
}

FontSlot* RecordingFontResolver::operator()(const std::vector<std::uint32_t>& code_points) const {
  FontSlot* slot = ResolveFontForText(task, code_points);
  // Marking is what makes the call embed the slot; ResetPerCall clears it for the next call.
  if (slot != nullptr) slot->used = true;
  return slot;
}

}  // namespace Tolvane
