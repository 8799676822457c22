// Body of Document.get_page_font_basenames.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

// Font resource name -> base font name without subset prefix, for the fonts of
// a page that have a name. Bytes that are not UTF-8 become U+FFFD. Raises
// "page_index out of range".
pybind11::dict PageFontBasenamesToDict(PyTolDocument& self, int page_index);

}  // namespace tolvane_bindings
