// Width of a text shaped in one font file, for Python's measure_text_width.
#pragma once

#include <string>

namespace Tolvane {

// The sum of the glyph advances, in points, of the UTF-8 text (up to its
// first zero byte, runs of combining marks cut as CapNonStarterRuns does)
// shaped with the font file at font_size. Reads the file on every call and
// holds ShapingMutex while shaping. 0.0 for an empty text or path, a size
// that is not a positive number, a path that is not a regular file (or holds
// a NUL byte), or a file FreeType cannot open. is_bold and is_italic take no
// part.
float MeasureTextWidth(const std::string& text, const std::string& font_path, float font_size, bool is_bold,
                       bool is_italic);

}  // namespace Tolvane
