// Body of Document.get_images: the image XObjects of a page's resources
// (forms' own included), with their attributes and decoded bytes.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"

namespace tolvane_bindings {

// One dictionary per entry of the page's image map: "id", "width",
// "height", "bpc", "colorspace", "filter", "stream". A page index out of
// range gives an empty list.
pybind11::list GetPageImages(PyTolDocument& self, int page_index);

}  // namespace tolvane_bindings
