// Choosing the pool font for a run of text: the wanted family with every
// character first, then any font with every character, then the font with
// the most characters (family and style breaking ties), then the family, then
// the first font of the pool.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "insert_text/font_pool.h"
#include "insert_text/text_task.h"

namespace Tolvane {

// Layout asks for the font of a run of code points through this; it is
// copied into each layout call.
using FontResolver = std::function<FontSlot*(const std::vector<std::uint32_t>&)>;

// Null only for an empty list or an empty pool. Called with InsertTextMutex
// held.
FontSlot* ResolveFontForText(const TolInsertTextTask& task, const std::vector<std::uint32_t>& code_points);

// Resolves, and marks the chosen slot used: the call embeds it.
struct RecordingFontResolver {
  const TolInsertTextTask& task;
  FontSlot* operator()(const std::vector<std::uint32_t>& code_points) const;
};

// Resolves and records nothing.
struct PlainFontResolver {
  const TolInsertTextTask& task;
  FontSlot* operator()(const std::vector<std::uint32_t>& code_points) const {
    return ResolveFontForText(task, code_points);
  }
};

}  // namespace Tolvane
