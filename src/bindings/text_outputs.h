// Bodies of the text methods of Document: page dictionaries, block lists
// and plain text. The page analysis runs without the interpreter lock where
// the method allows it; Python objects are built with the lock held.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "bindings/py_document.h"
#include "extract/page_analysis.h"

namespace tolvane_bindings {

// Bodies of get_dict, get_rawdict and get_blocks: the page is analysed
// without the interpreter lock, the result built with it. Raise
// "page_index out of range".
pybind11::object GetPageDict(PyTolDocument& self, int page_index, bool sort);
pybind11::object GetPageRawDict(PyTolDocument& self, int page_index, bool sort);
pybind11::object BuildPageBlocks(PyTolDocument& self, int page_index, bool sort);
// get_text_plain: the whole body without the interpreter lock.
pybind11::str DocumentPlainText(PyTolDocument& self, int page_index, bool sort);
// extract_text: the page in analysis order, with the interpreter lock held
// throughout.
pybind11::str ExtractPageText(PyTolDocument& self, int page_index);

// The page dictionary of an analysed page: "page_num", "width", "height",
// "blocks"; with raw, every span also lists its characters.
pybind11::dict BuildPageDict(const TolExtract::AnalyzedPage& page, int page_index, bool raw, bool sort);

// The block list of an analysed page: "bbox", "text", "block_no", "type".
pybind11::list BuildBlockList(const TolExtract::AnalyzedPage& page, bool sort);

// UTF-8 text as a Python str; bytes that are not UTF-8 become U+FFFD.
pybind11::str Utf8ToStr(const std::string& text);

}  // namespace tolvane_bindings
