// The compiled form of the built-in CMaps (data in generated/builtin_cmaps_data.inc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace TolExtract {

struct CompiledCodespaceRange {
  int byte_count;
  std::uint32_t low;
  std::uint32_t high;
};

struct CompiledCMap {
  const char* name;
  const char* base;  // the CMap it was built on; "" when none
  int wmode;         // 0 horizontal, 1 vertical
  std::span<const CompiledCodespaceRange> codespace;
  // (low code, high code, first value) triples; every number fits in 16 bits.
  std::span<const std::uint16_t> ranges;
  // Triples holding a number above 0xFFFF: four-byte codes or values beyond
  // the Basic Multilingual Plane.
  std::span<const std::uint32_t> wide_ranges;
  // (code, pool index) pairs for codes that map to a sequence of values.
  std::span<const std::uint32_t> multi_entries;
  // Count-prefixed sequences: at a pool index stands n, then n values.
  std::span<const std::int32_t> value_pool;
};

struct BuiltinCMapRow {
  const char* name;
  CompiledCMap cmap;
};

inline constexpr int kBuiltinCMapCount = 25;
extern const BuiltinCMapRow builtin_cmap_table[kBuiltinCMapCount];

// A predefined code-to-CID CMap of ISO 32000-1 (other than Identity-H and
// Identity-V) and the character collection its CIDs belong to.
struct PredefinedCMapRow {
  const char* name;
  const char* collection;  // "Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1" or "Adobe-Korea1"
  const CompiledCMap* cmap;
};
std::span<const PredefinedCMapRow> predefined_cmap_rows();

// Records expanded so far in this process; each name is expanded at most once.
std::size_t builtin_cmap_expansion_count();

}  // namespace TolExtract
