#include "bindings/bindings.h"
#include "bindings/pdfium_editor.h"

namespace tolvane_bindings {

void DefineModuleBindings(py::module_& m) {
  m.doc() = "Tolvane Python bridge (Pybind11)";
  DefinePdfiumEditorDoc(m);
}

}  // namespace tolvane_bindings

// pybind11's entry checks the interpreter version and turns set-up failures
// into ImportError ("initialization failed" for a Python error).
PYBIND11_MODULE(tolvane_core, m) {
  tolvane_bindings::DefineModuleBindings(m);
}
