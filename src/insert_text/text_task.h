// One text to insert, as the text insertion request gives it.
#pragma once

#include <cstdint>
#include <string>

namespace Tolvane {

struct TolInsertTextTask {
  std::string text;                  // UTF-8
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // top-down page coordinates
  float size = 12.0f;
  std::uint32_t r = 0, g = 0, b = 0;
  bool bold = false;
  bool italic = false;
  bool multiline = false;
  std::string font_family;
};

}  // namespace Tolvane
