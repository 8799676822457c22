/*
 * Builds the Python dictionaries and lists that describe a page's text, nested as blocks, then
 * lines, then spans, then optional per-character entries. Page analysis runs with the interpreter
 * lock released, and the Python objects are built afterwards with the lock held. Objects are
 * created through the C API and held by owning handles. Lists and tuples are created with empty
 * slots, and each slot is filled exactly once with a stolen reference. Every coordinate passes
 * through the page's PageViewTransform, and all dictionaries share one set of interned keys.
 */
#include "bindings/text_outputs.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "extract/page_view.h"
#include "extract/text_extractor.h"
#include "extract/text_outputs.h"

namespace tolvane_bindings {

namespace py = pybind11;
using TolExtract::AnalyzedPage;
using TolExtract::PageViewTransform;
using TolExtract::Rect;
using TolExtract::TextBlock;
using TolExtract::TextChar;
using TolExtract::TextLine;
using TolExtract::TextPoint;
using TolExtract::TextSpan;

namespace {

// Builders of new Python objects. Each returns an owning handle; a failure
// to create one raises the interpreter's error, and whatever was built so
// far is released on the way out.
py::object own(PyObject* o) {
  // A null result means the interpreter already has an error set; otherwise the new reference is
  // adopted without an extra increment.
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

py::object str_of(std::string_view text) {
  // The "replace" handler turns malformed UTF-8 into replacement characters instead of raising.
  return own(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

py::object int_of(std::int64_t v) { return own(PyLong_FromLongLong(v)); }

py::object float_of(float v) { return own(PyFloat_FromDouble(static_cast<double>(v))); }

py::object tuple_of(std::initializer_list<float> values) {
  // PyTuple_SET_ITEM steals the reference that release hands over, so the float ends up owned by
  // the tuple alone.
  py::object t = own(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  Py_ssize_t i = 0;
  for (float v : values) PyTuple_SET_ITEM(t.ptr(), i++, float_of(v).release().ptr());
  return t;
}

py::object box_of(const Rect& r) { return tuple_of({r.x0, r.y0, r.x1, r.y1}); }

py::object point_of(TextPoint p) { return tuple_of({p.x, p.y}); }

// The n slots start empty; put must fill every one before the list is handed to Python.
py::object list_of(std::size_t n) { return own(PyList_New(static_cast<Py_ssize_t>(n))); }

void put(py::object& list, std::size_t i, py::object value) {
  // The slot's previous content is not released, so each index must be filled only once.
  PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), value.release().ptr());
}

// Dictionary keys, made once and kept for the life of the process.
struct Keys {
  // These references are never released, so the keys live for the rest of the process.
  PyObject *page_num, *width, *height, *blocks, *type, *bbox, *lines, *wmode, *dir, *spans, *text, *origin, *font,
      *size, *ascender, *descender, *color, *flags, *chars, *c, *u, *bidi, *block_no;

  static const Keys& get() {
    // Created on the first call, which must hold the interpreter lock; later calls reuse the same
    // objects.
    static const Keys keys = make();
    return keys;
  }

 private:
  static Keys make() {
    auto key = [](const char* name) {
      PyObject* k = PyUnicode_InternFromString(name);
      if (k == nullptr) throw py::error_already_set();
      return k;
    };
    // The order must match the member declarations, because the struct is built by aggregate
    // initialisation.
    return {key("page_num"), key("width"),    key("height"), key("blocks"),    key("type"),   key("bbox"),
            key("lines"),    key("wmode"),    key("dir"),    key("spans"),     key("text"),   key("origin"),
            key("font"),     key("size"),     key("ascender"), key("descender"), key("color"), key("flags"),
            key("chars"),    key("c"),        key("u"),      key("bidi"),      key("block_no")};
  }
};

void set(py::dict& d, PyObject* key, py::object value) {
  // PyDict_SetItem adds its own reference, and value's handle drops the caller's reference on
  // return.
  if (PyDict_SetItem(d.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
}

py::dict char_dict(const Keys& k, const PageViewTransform& view, const TextSpan& span, const TextChar& ch) {
  py::dict d;
  std::string c;
  // "c" holds the code point as a one-character string, while "u" holds the same code point as an
  // integer.
  TolExtract::AppendCodePointUtf8(c, ch.c);
  set(d, k.c, str_of(c));
  set(d, k.u, int_of(ch.c));
  set(d, k.origin, point_of(view.map_point(ch.origin)));
  set(d, k.bbox, box_of(view.map_box(TolExtract::QuadBox(ch))));
  set(d, k.bidi, int_of(ch.bidi));
  set(d, k.wmode, int_of(span.wmode));
  set(d, k.flags, int_of(span.flags()));
  return d;
}

py::dict span_dict(const Keys& k, const PageViewTransform& view, const TextSpan& span, bool raw) {
  py::dict d;
  std::string text;
  for (const TextChar* ch : span.chars) TolExtract::AppendRunningTextUtf8(text, ch->c);
  set(d, k.text, str_of(text));
  set(d, k.bbox, box_of(view.map_box(span.bbox)));
  set(d, k.origin, point_of(view.map_point(span.chars.front()->origin)));
  set(d, k.font, str_of(span.font.str()));
  set(d, k.size, float_of(span.size));
  set(d, k.ascender, float_of(span.ascender));
  set(d, k.descender, float_of(span.descender));
  set(d, k.color, int_of(span.color));
  set(d, k.flags, int_of(span.flags()));
  // Only the raw form adds the per-character list.
  if (raw) {
    py::object chars = list_of(span.chars.size());
    for (std::size_t i = 0; i < span.chars.size(); ++i) put(chars, i, char_dict(k, view, span, *span.chars[i]));
    set(d, k.chars, std::move(chars));
  }
  return d;
}

py::dict line_dict(const Keys& k, const PageViewTransform& view, const TextLine& line, bool raw) {
  py::dict d;
  set(d, k.bbox, box_of(view.map_box(line.bbox)));
  set(d, k.wmode, int_of(line.wmode));
  set(d, k.dir, point_of(view.map_direction(line.dir)));
  // Spans are regrouped from the line on every call and are not stored on it.
  const std::vector<TextSpan> spans = TolExtract::GroupLineSpans(line);
  py::object list = list_of(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) put(list, i, span_dict(k, view, spans[i], raw));
  set(d, k.spans, std::move(list));
  return d;
}

py::dict block_dict(const Keys& k, const PageViewTransform& view, const TextBlock& block, bool raw) {
  py::dict d;
  set(d, k.type, int_of(block.type == 0 ? 0 : 1));
  set(d, k.bbox, box_of(view.map_box(block.bbox)));
  py::object lines = list_of(block.lines.size());
  for (std::size_t i = 0; i < block.lines.size(); ++i) put(lines, i, line_dict(k, view, block.lines[i], raw));
  set(d, k.lines, std::move(lines));
  return d;
}

AnalyzedPage analyze_without_lock(const PyTolDocument& self, int page_index) {
  // The lock comes back when the analysis returns or throws.
  py::gil_scoped_release release;
  // The returned analysis carries no Python objects, so building from it afterwards needs only the
  // restored lock.
  return TolExtract::AnalyzePage(self.doc, page_index, TolExtract::kLayoutOnly);
}

}  // namespace

py::object GetPageDict(PyTolDocument& self, int page_index, bool sort) {
  const AnalyzedPage page = analyze_without_lock(self, page_index);
  return BuildPageDict(page, page_index, false, sort);
}

py::object GetPageRawDict(PyTolDocument& self, int page_index, bool sort) {
  const AnalyzedPage page = analyze_without_lock(self, page_index);
  return BuildPageDict(page, page_index, true, sort);
}

py::object BuildPageBlocks(PyTolDocument& self, int page_index, bool sort) {
  const AnalyzedPage page = analyze_without_lock(self, page_index);
  return BuildBlockList(page, sort);
}

py::str DocumentPlainText(PyTolDocument& self, int page_index, bool sort) {
  std::string text;
  {
    py::gil_scoped_release release;
    // The text is gathered without the lock and converted to str only after the lock returns.
    text = TolExtract::GetPagePlainText(self.doc, page_index, sort);
  }
  return Utf8ToStr(text);
}

py::str ExtractPageText(PyTolDocument& self, int page_index) {
  std::string text;
  {
    py::gil_scoped_release release;
    // The analysed page lives only inside this block, so the text is copied out before the page is
    // destroyed.
    const AnalyzedPage page = TolExtract::AnalyzePage(self.doc, page_index, TolExtract::kLayoutOnly);
    text = TolExtract::TolTextExtractor::get_text(page.page);
  }
  return Utf8ToStr(text);
}

// Ownership moves from the generic handle to a py::str without touching the reference count.
py::str Utf8ToStr(const std::string& text) { return py::reinterpret_steal<py::str>(str_of(text).release()); }

py::dict BuildPageDict(const AnalyzedPage& page, int page_index, bool raw, bool sort) {
  const Keys& k = Keys::get();
  const PageViewTransform view = PageViewTransform::for_page(page);
  const TolExtract::ViewSize size = view.view_size(page);
  py::dict d;
  set(d, k.page_num, int_of(page_index));
  set(d, k.width, float_of(size.width));
  set(d, k.height, float_of(size.height));
  // With sort, blocks are reordered; each entry keeps the block's original index.
  const std::vector<TolExtract::BlockOrderEntry> order = TolExtract::OrderPageBlocks(page, view, sort);
  py::object blocks = list_of(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) put(blocks, i, block_dict(k, view, *order[i].block, raw));
  set(d, k.blocks, std::move(blocks));
  return d;
}

py::list BuildBlockList(const AnalyzedPage& page, bool sort) {
  const Keys& k = Keys::get();
  const PageViewTransform view = PageViewTransform::for_page(page);
  const std::vector<TolExtract::BlockOrderEntry> order = TolExtract::OrderPageBlocks(page, view, sort);
  py::object list = list_of(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TextBlock& block = *order[i].block;
    py::dict d;
    set(d, k.bbox, box_of(view.map_box(block.bbox)));
    set(d, k.text, str_of(TolExtract::BlockText(block)));
    set(d, k.block_no, int_of(order[i].index));
    set(d, k.type, int_of(block.type == 0 ? 0 : 1));
    put(list, i, std::move(d));
  }
  // Hands the list's single reference to a py::list handle, with no extra increment.
  return py::reinterpret_steal<py::list>(list.release());
}

}  // namespace tolvane_bindings
