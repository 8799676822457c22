// libFuzzer entry: the bytes as the JSON request of the rectangle and the
// text insertion methods. A request that cannot be read raises
// std::runtime_error; nothing else may escape.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "insert_text/rect_insertion.h"
#include "insert_text/text_insertion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    Tolvane::ReadRectInsertionRequest(text);
  } catch (const std::runtime_error&) {
  }
  try {
    Tolvane::ReadTextInsertionRequest(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
