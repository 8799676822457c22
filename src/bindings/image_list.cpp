#include "bindings/image_list.h"

#include <string_view>

#include "interpreter/xobject_types.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// Names and texts are the file's bytes: the binary palette of an Indexed
// colour space is not UTF-8. Invalid bytes become U+FFFD, as in the page
// dictionaries and JSON, so one such image does not fail the whole list.
py::str text_str(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace

py::list GetPageImages(PyTolDocument& self, int page_index) {
  TolExtract::TolImageXObjectMapPtr images;
  {
    py::gil_scoped_release release;
    images = self.doc->get_page_image_xobject_map(page_index);
  }
  py::list out;
  if (images == nullptr) return out;
  for (const auto& [name, image] : *images) {
    py::dict d;
    d["id"] = text_str(name);
    d["width"] = image.width;
    d["height"] = image.height;
    d["bpc"] = image.bits_per_component;
    d["colorspace"] = text_str(image.color_space);
    d["filter"] = text_str(image.filter);
    d["stream"] = image.data != nullptr
                      ? py::bytes(reinterpret_cast<const char*>(image.data->data()), image.data->size())
                      : py::bytes();
    out.append(std::move(d));
  }
  return out;
}

}  // namespace tolvane_bindings
