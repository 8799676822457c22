// Bodies of the editing methods of Document and of measure_text_width.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

// Reads the request with the interpreter lock held, its pages checked
// against the document, and inserts without the lock; the input unchanged
// for a request without rectangles. Raises "JSON parse error: ..." (a page
// the document does not have among them), the refusal of a request whose
// every rectangle is empty, or the encrypted-document refusal.
pybind11::bytes InsertRectsToPagesJson(PyTolDocument& self, const std::string& json_str);

// Text insertion: the request read and checked as for rectangles, the text
// inserted without the interpreter lock, and the result saved whole through
// PDFium; the incremental result itself when PDFium cannot load or save it,
// and the input unchanged for a request without tasks. Raises the
// missing-fonts message when no font is available and the writer's refusal
// when the update cannot be written; ValueError for a fonts_dir with a NUL
// byte.
pybind11::bytes InsertTextToPagesJson(PyTolDocument& self, const std::string& json_str, const std::string& fonts_dir);
pybind11::bytes InsertTextToPagesFitSpacingJson(PyTolDocument& self, const std::string& json_str,
                                                const std::string& fonts_dir);

// measure_text_width: ValueError for a path with a NUL byte, which the
// system would cut there and so open another file.
float MeasureTextWidth(const std::string& text, const std::string& font_path, float font_size, bool is_bold,
                       bool is_italic);

}  // namespace tolvane_bindings
