// The bindings layer, the top of the library: the objects behind Document and
// PdfiumEditorDoc and the bodies that convert between Python and the layers
// below, releasing the interpreter lock around long calls; PDFium is reached
// from here only. Nothing below depends on this folder.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "document/pdf_document.h"

namespace tolvane_bindings {

namespace py = pybind11;

// Registers every function and class, in the module's fixed order.
void DefineModuleBindings(py::module_& m);

// A bytes object holding the bytes; MemoryError when Python cannot allocate it.
py::bytes BytesObject(std::span<const std::uint8_t> bytes);

// A path as messages quote it, always valid UTF-8: in single quotes, with
// backslashes and quotes escaped, and control bytes and bytes of no valid
// UTF-8 sequence written as "\xNN".
std::string QuotedPath(std::string_view path);
// message + ": " + the quoted path, then ": " + reason when there is one.
std::string PathFailure(std::string_view message, std::string_view path, std::string_view reason);

}  // namespace tolvane_bindings
