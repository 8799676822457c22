#include "bindings/bindings.h"
#include "bindings/docstrings.h"
#include "bindings/py_document.h"
#include "bindings/drawings.h"
#include "bindings/editing.h"
#include "bindings/font_basenames.h"
#include "bindings/image_list.h"
#include "bindings/json_outputs.h"
#include "bindings/pdfium_documents.h"
#include "bindings/pdfium_editor.h"
#include "bindings/redaction.h"
#include "bindings/render.h"
#include "bindings/text_outputs.h"
#include "insert_text/text_width.h"

namespace tolvane_bindings {

py::bytes BytesObject(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  PyObject* object =
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(object);
}

void DefineModuleBindings(py::module_& m) {
  m.doc() = "Tolvane Python bridge (Pybind11)";
  // With PDFium loaded into the process and its symbols global, the C++
  // runtime inside PDFium serves this module's operator new too, and a failed
  // allocation throws an exception of that runtime, which this module's
  // runtime sees as an exception it cannot name (no exception_ptr). Nothing
  // else throws such an exception here: it is reported as out of memory
  // instead of leaving the call without an error set.
  py::register_exception_translator([](std::exception_ptr caught) {
    if (caught) std::rethrow_exception(caught);
    PyErr_SetString(PyExc_MemoryError, "out of memory");
  });
  m.def("measure_text_width", &MeasureTextWidth,
        "Measure the horizontal pixel width of a text string using HarfBuzz and FreeType.", py::arg("text"),
        py::arg("font_path"), py::arg("font_size"), py::arg("is_bold") = false, py::arg("is_italic") = false);

  // Overloads are tried in order: bytes open from memory; str, and a
  // bytearray, are paths. Every method body runs through InputChecked: a file
  // shortened on disk while open raises an error instead of giving results
  // made from zeros.
  namespace doc = docstrings;
  py::class_<PyTolDocument>(m, "Document",
                            "A PDF opened from a path or from bytes (a bytearray is taken as a path).")
      .def(py::init(&MakeDocumentFromBytes), py::arg("data"), py::pos_only())
      .def(py::init(&MakeDocumentFromPath), py::arg("path"), py::pos_only())
      .def("page_count", &InputChecked<&DocumentPageCount>::call, doc::kPageCountDoc)
      .def("is_encrypted", &InputChecked<&DocumentIsEncrypted>::call, doc::kIsEncryptedDoc)
      .def("clear_page_cache", &DocumentClearPageCache, "Clear document cache to release memory after processing a page.")
      .def("page_rect", &InputChecked<&ComputePageRect>::call, doc::kPageRectDoc, py::arg("page_index") = 0)
      .def("get_text_plain", &InputChecked<&DocumentPlainText>::call, doc::kGetTextPlainDoc,
           py::arg("page_index") = 0, py::arg("sort") = false)
      .def("get_dict", &InputChecked<&GetPageDict>::call, doc::kGetDictDoc, py::arg("page_index") = 0,
           py::arg("sort") = false)
      .def("get_rawdict", &InputChecked<&GetPageRawDict>::call, doc::kGetRawdictDoc, py::arg("page_index") = 0,
           py::arg("sort") = false)
      .def("get_blocks", &InputChecked<&BuildPageBlocks>::call, doc::kGetBlocksDoc, py::arg("page_index") = 0,
           py::arg("sort") = false)
      .def("extract_text", &InputChecked<&ExtractPageText>::call, doc::kExtractTextDoc, py::arg("page_index") = 0)
      .def("get_images", &InputChecked<&GetPageImages>::call, doc::kGetImagesDoc, py::arg("page_index") = 0)
      .def("get_all_text", &InputChecked<&GetAllText>::call, doc::kGetAllTextDoc)
      .def("get_json", &InputChecked<&GetPageJson>::call, doc::kGetJsonDoc, py::arg("page_index") = 0,
           py::arg("include_chars") = false, py::arg("sort") = false)
      .def("get_images_json", &InputChecked<&GetPageImagesJson>::call, doc::kGetImagesJsonDoc,
           py::arg("page_index") = 0)
      .def("get_all_dicts_json", &InputChecked<&GetAllDictsJson>::call, doc::kGetAllDictsJsonDoc,
           py::arg("include_chars") = false, py::arg("sort") = false)
      .def("get_drawings", &InputChecked<&BuildDrawingsList>::call, doc::kGetDrawingsDoc, py::arg("page_index") = 0)
      .def("redact_pages_bytes", &InputChecked<&RedactPagesBytes>::call, doc::kRedactPagesBytesDoc,
           py::arg("page_rects_map"), py::arg("min_overlap_ratio") = 0.0f)
      .def("redact_pages", &InputChecked<&RedactPagesToFile>::call, doc::kRedactPagesDoc, py::arg("output_pdf"),
           py::arg("page_rects_map"), py::arg("min_overlap_ratio") = 0.0f)
      .def("redact_rects", &InputChecked<&RedactRects>::call, doc::kRedactRectsDoc, py::arg("output_pdf"),
           py::arg("page_index"), py::arg("rects"), py::arg("min_overlap_ratio") = 0.0f)
      .def("insert_text_to_pages_json", &InputChecked<&InsertTextToPagesJson>::call, doc::kInsertTextToPagesJsonDoc,
           py::arg("json_str"), py::arg("fonts_dir") = "")
      .def("insert_text_to_pages_fit_spacing_json", &InputChecked<&InsertTextToPagesFitSpacingJson>::call,
           doc::kInsertTextToPagesFitSpacingJsonDoc, py::arg("json_str"), py::arg("fonts_dir") = "")
      .def("insert_rects_to_pages_json", &InputChecked<&InsertRectsToPagesJson>::call,
           doc::kInsertRectsToPagesJsonDoc, py::arg("json_str"))
      .def("get_page_font_basenames", &InputChecked<&PageFontBasenamesToDict>::call, doc::kGetPageFontBasenamesDoc,
           py::arg("page_index") = 0)
      .def("render_page", &InputChecked<&RenderPageToDict>::call, doc::kRenderPageDoc, py::arg("page_index") = 0,
           py::arg("scale") = 1.0f, py::arg("clip") = py::none());
  DefinePdfiumEditorDoc(m);
  pdfium::RegisterExitHandler();
}

}  // namespace tolvane_bindings

// pybind11's entry checks the interpreter version and turns set-up failures
// into ImportError ("initialization failed" for a Python error).
PYBIND11_MODULE(tolvane_core, m) {
  tolvane_bindings::DefineModuleBindings(m);
}
