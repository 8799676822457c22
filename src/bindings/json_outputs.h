// Bodies of the Document methods that return text made without Python
// objects: one page's JSON and image-block JSON, and every page's plain text
// or JSON from worker threads. The page work runs without the interpreter
// lock; the results become str with it held.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

pybind11::str GetPageJson(PyTolDocument& self, int page_index, bool include_chars, bool sort);
pybind11::str GetPageImagesJson(PyTolDocument& self, int page_index);
pybind11::str GetAllText(PyTolDocument& self);
pybind11::str GetAllDictsJson(PyTolDocument& self, bool include_chars, bool sort);

}  // namespace tolvane_bindings
