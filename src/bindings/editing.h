// Bodies of the editing methods of Document and of measure_text_width.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

// Reads the request with the interpreter lock held, checks it against the
// document, and inserts without the lock. Raises "JSON parse error: ...",
// "page_index out of range" or the encrypted-document refusal.
pybind11::bytes InsertRectsToPagesJson(PyTolDocument& self, const std::string& json_str);

}  // namespace tolvane_bindings
