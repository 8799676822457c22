#include "bindings/image_list.h"

#include "bindings/text_outputs.h"
#include "interpreter/xobject_types.h"

namespace tolvane_bindings {

namespace py = pybind11;

// Names and texts are the file's bytes (the binary palette of an Indexed
// colour space is not UTF-8): invalid bytes read as U+FFFD, as in the page
// dictionaries and JSON, so one such image does not fail the whole list.
py::list GetPageImages(PyTolDocument& self, int page_index) {
  TolExtract::TolImageXObjectMapPtr images;
  {
    py::gil_scoped_release release;
    images = get_page_image_xobject_map(*self.doc, page_index);
  }
  py::list out;
  if (images == nullptr) return out;
  for (const auto& [name, image] : *images) {
    py::dict d;
    d["id"] = Utf8ToStr(name);
    d["width"] = image.width;
    d["height"] = image.height;
    d["bpc"] = image.bits_per_component;
    d["colorspace"] = Utf8ToStr(image.color_space);
    d["filter"] = Utf8ToStr(image.filter);
    d["stream"] = image.data != nullptr
                      ? py::bytes(reinterpret_cast<const char*>(image.data->data()), image.data->size())
                      : py::bytes();
    out.append(std::move(d));
  }
  return out;
}

}  // namespace tolvane_bindings
