// The state of one interpreter run that text showing shares with the
// operators: the graphics state, the flags q does not save, the marked-content
// replacement texts and the extractor the run reports to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/graphics_state.h"

namespace TolExtract {

class TolTextExtractor;

// A font's codespace ranges merged per byte count, so that whether a code of
// k bytes falls in some range is one binary search however many ranges the
// font declares.
class CodespaceIndex {
 public:
  explicit CodespaceIndex(const TolCodeSpaceList& ranges);
  // Some range of byte count bytes (1 to 4) holds value.
  bool contains(int bytes, std::uint32_t value) const;

 private:
  std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, 4> merged_;  // by byte count - 1
};

struct InterpreterState {
  explicit InterpreterState(TolTextExtractor& out) : extractor(out) {}

  GraphicsState gs;
  // Set by Tf with bold and italic, but outside what q saves.
  bool serif = true;
  bool monospace = false;
  // /ActualText replacement texts of open marked-content sequences, innermost
  // last; an empty entry holds nothing pending.
  std::vector<std::vector<std::uint32_t>> actual_text;
  TolTextExtractor& extractor;

  // Index of the current font's ranges, built once per range list and run.
  const CodespaceIndex* codespace_index();

 private:
  std::unordered_map<const TolCodeSpaceList*, std::unique_ptr<CodespaceIndex>> codespace_indexes_;
};

}  // namespace TolExtract
