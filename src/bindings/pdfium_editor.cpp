#include "bindings/pdfium_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <pybind11/stl.h>

#include "bindings/bindings.h"
#include "bindings/docstrings.h"
#include "document/file_replace.h"
#include "document/pdf_document.h"
#include "interpreter/content_tokenizer.h"

namespace tolvane_bindings {
namespace {

using namespace pdfium;

// Starts PDFium for the editor once per process. When PDFium is not loaded the
// lookup throws, the flag stays unset and the next constructor tries again.
std::once_flag editor_init_flag;

void InitPdfiumForEditorOnce() {
  std::call_once(editor_init_flag, [] { FPDF_InitLibrary(); });
}

// Collects what FPDF_SaveAsCopy writes. The header must stay the first member:
// PDFium hands it back to WriteBlockToVector.
struct VectorFileWriter {
  FileWrite header{1, &WriteBlockToVector};
  std::vector<std::uint8_t> bytes;

  static int WriteBlockToVector(FileWrite* self, const void* data, unsigned long size) {
    auto* writer = reinterpret_cast<VectorFileWriter*>(self);
    // No exception may cross PDFium's frames: a failed allocation fails the
    // save. It may be thrown by the C++ runtime inside PDFium (see the
    // module's exception translator), which only catch (...) catches.
    try {
      const auto* p = static_cast<const std::uint8_t*>(data);
      writer->bytes.insert(writer->bytes.end(), p, p + size);
    } catch (...) {
      return 0;
    }
    return 1;
  }
};
static_assert(std::is_standard_layout_v<VectorFileWriter>);

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// The document saved whole into writer; false when PDFium fails.
bool SaveInto(Document document, VectorFileWriter& writer) { return FPDF_SaveAsCopy(document, &writer.header, 0); }

// Removes every object of the loaded page and writes its content anew.
void RemoveAllObjects(Page page) {
  for (int i = FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    PageObject object = FPDFPage_GetObject(page, i);
    // A removed object is ours to destroy; one still on the page is not.
    if (object != nullptr && FPDFPage_RemoveObject(page, object)) FPDFPageObj_Destroy(object);
  }
  FPDFPage_GenerateContent(page);
}

// Whether content left on a page leaves what PDFium adds after it as it would
// be on an empty page. Each stream PDFium adds starts from a saved state with
// the inverse of the content's final transformation, its own colours, line
// style and blending; so saves and restores, invertible transformations,
// colours, line styles, marked-content brackets and graphics-state
// dictionaries that a restore undoes are inert. A clip, a text object, an
// unterminated string, array or dictionary, a singular transformation and
// anything that may paint are not.
bool LeftoverIsInert(std::span<const std::uint8_t> content) {
  using TolExtract::ContentOperand;
  static constexpr std::string_view kInert[] = {
      "w",   "J",   "j",   "M",  "d",  "ri", "i",                                 // line style
      "G",   "g",   "RG",  "rg", "K",  "k",  "CS", "cs", "SC", "SCN", "sc", "scn",  // colour
      "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX"};  // marked content, compatibility
  if (!TolExtract::content_ends_cleanly(content)) return false;
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::size_t depth = 0;
  // The lowest save depth at which a graphics-state dictionary was set and
  // not yet restored; 0 for none.
  std::size_t unrestored = 0;
  // The operands since the last operator while all are numbers, up to six.
  double numbers[6] = {};
  std::size_t operands = 0;
  bool all_numbers = true;
  ContentOperand operand;
  std::size_t pos = 0;
  while (true) {
    if (TolExtract::next_content_token(content, pos, operand)) {
      all_numbers = all_numbers && operand.kind == ContentOperand::kNumber && operands < 6;
      if (all_numbers) numbers[operands] = operand.number;
      ++operands;
      continue;
    }
    if (pos >= content.size()) break;
    std::size_t end = pos;
    while (end < content.size() && !TolExtract::IsContentSeparator(content[end])) ++end;
    if (end == pos) return false;  // a stray delimiter
    const std::string_view op = text.substr(pos, end - pos);
    pos = end;
    if (op == "q") {
      ++depth;
    } else if (op == "Q") {
      if (depth > 0) --depth;
      if (depth < unrestored) unrestored = 0;
    } else if (op == "cm") {
      if (operands != 6 || !all_numbers) return false;
      for (const double v : numbers)
        if (!std::isfinite(v)) return false;
      const double det = numbers[0] * numbers[3] - numbers[1] * numbers[2];
      if (!std::isfinite(det) || det == 0) return false;
    } else if (op == "gs") {
      if (depth == 0) return false;
      unrestored = unrestored == 0 ? depth : std::min(unrestored, depth);
    } else if (std::find(std::begin(kInert), std::end(kInert), op) == std::end(kInert)) {
      return false;
    }
    operands = 0;
    all_numbers = true;
  }
  return unrestored == 0;
}

// Whether removing every object leaves content on the page that could still
// clip, hide or swallow what is drawn afterwards. PDFium rewrites only the
// content streams it found objects in, so a stream without one stays as it
// is: a clip set up for the next stream, the first half of a text object cut
// at the stream's end, an unterminated string. Tried on a copy of the page in
// a document of its own, whose content the document reader then reads; a page
// PDFium cannot copy or save counts as keeping content.
bool EmptyingLeavesContent(Document document, int page_index) {
  OwnedDocument copy(FPDF_CreateNewDocument());
  if (!copy) return true;
  const int indices[1] = {page_index};
  if (!FPDF_ImportPagesByIndex(copy.get(), document, indices, 1, 0)) return true;
  {
    OwnedPage page(FPDF_LoadPage(copy.get(), 0));
    if (!page) return true;
    RemoveAllObjects(page.get());
  }
  VectorFileWriter writer;
  if (!SaveInto(copy.get(), writer)) return true;
  const auto reader = TolExtract::TolPdfDocument::open_from_memory(writer.bytes);
  if (reader->page_object_ids().size() != 1) return true;
  bool whole = true;
  const std::vector<std::uint8_t> content = reader->get_page_content(0, &whole);
  return !whole || !LeftoverIsInert(content);
}

// What Document(path) refuses is refused here too: PDFium would open the name
// cut at a NUL byte, and would wait for a writer on a FIFO for ever, with the
// interpreter lock held. Empty when path names a readable regular file, else
// the reason.
std::string UnreadablePathReason(const std::string& path) {
  if (path.empty()) return "empty path";
  if (path.find('\0') != std::string::npos) return "the path holds a NUL byte";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = TolExtract::not_regular_file_reason(st.st_mode);
  }
  ::close(fd);
  return reason;
}

// PDFium's reason for the last failed load (FPDF_ERR_* of fpdfview.h).
std::string LoadErrorReason() {
  const unsigned long code = FPDF_GetLastError();
  const char* what = "unknown error";
  switch (code) {
    case 2:
      what = "file not found or could not be opened";
      break;
    case 3:
      what = "not a PDF file, or damaged beyond repair";
      break;
    case 4:
      what = "password required or incorrect";
      break;
    case 5:
      what = "unsupported security scheme";
      break;
    case 6:
      what = "page not found or content error";
      break;
  }
  return std::string(what) + " (PDFium error " + std::to_string(code) + ")";
}

// The page at page_index, loaded; raises "Failed to load page" with the
// reason for an index the document does not have and a page PDFium cannot load.
OwnedPage LoadPageOrFail(Document document, int page_index) {
  const int count = FPDF_GetPageCount(document);
  if (page_index < 0 || page_index >= count) {
    Fail("Failed to load page: page_index " + std::to_string(page_index) + " out of range, the document has " +
         std::to_string(count) + (count == 1 ? " page" : " pages"));
  }
  OwnedPage page(FPDF_LoadPage(document, page_index));
  if (!page) Fail("Failed to load page: PDFium cannot load page " + std::to_string(page_index));
  return page;
}

}  // namespace

std::unique_ptr<PyPdfiumEditorDoc> PyPdfiumEditorDoc::Create() {
  InitPdfiumForEditorOnce();
  auto editor = std::make_unique<PyPdfiumEditorDoc>();
  editor->doc.reset(FPDF_CreateNewDocument());
  return editor;
}

std::unique_ptr<PyPdfiumEditorDoc> PyPdfiumEditorDoc::FromBytes(std::span<const std::uint8_t> bytes) {
  InitPdfiumForEditorOnce();
  auto editor = std::make_unique<PyPdfiumEditorDoc>();
  editor->buffer.assign(bytes.begin(), bytes.end());
  editor->doc.reset(FPDF_LoadMemDocument64(editor->buffer.data(), editor->buffer.size(), ""));
  if (editor->doc.get() == nullptr) Fail("FPDF_LoadMemDocument64 failed: " + LoadErrorReason());
  return editor;
}

std::unique_ptr<PyPdfiumEditorDoc> PyPdfiumEditorDoc::FromPath(const std::string& path) {
  InitPdfiumForEditorOnce();
  auto editor = std::make_unique<PyPdfiumEditorDoc>();
  constexpr char kFailed[] = "FPDF_LoadDocument failed";
  if (const std::string reason = UnreadablePathReason(path); !reason.empty()) {
    Fail(PathFailure(kFailed, path, reason));
  }
  editor->doc.reset(FPDF_LoadDocument(path.c_str(), ""));
  if (editor->doc.get() == nullptr) Fail(PathFailure(kFailed, path, LoadErrorReason()));
  return editor;
}

PyPdfiumEditorDoc::~PyPdfiumEditorDoc() { close(); }

void PyPdfiumEditorDoc::close() noexcept {
  doc.reset();
  buffer.clear();
  buffer.shrink_to_fit();
}

Document PyPdfiumEditorDoc::valid_document() const {
  ThrowIfClosed();
  Document document = doc.get();
  if (document == nullptr) Fail("Invalid document");
  return document;
}

void PyPdfiumEditorDoc::import_pages(const PyPdfiumEditorDoc& source, const std::string& range) {
  Document target = valid_document();
  Document from = source.valid_document();
  // PDFium aborts the process when a document imports its own pages.
  if (from == target) Fail("FPDF_ImportPages failed");
  if (!FPDF_ImportPages(target, from, range.empty() ? nullptr : range.c_str(), 0)) {
    Fail("FPDF_ImportPages failed");
  }
}

std::vector<std::uint8_t> PyPdfiumEditorDoc::save() const {
  Document document = valid_document();
  VectorFileWriter writer;
  if (!SaveInto(document, writer)) Fail("FPDF_SaveAsCopy failed");
  return std::move(writer.bytes);
}

void PyPdfiumEditorDoc::save_to_file(const std::string& path) const {
  const std::vector<std::uint8_t> bytes = save();
  std::string reason;
  switch (TolExtract::replace_file_contents(path, bytes, &reason)) {
    case TolExtract::FileReplaceResult::kOk:
      return;
    case TolExtract::FileReplaceResult::kCannotOpen:
      Fail(PathFailure("Cannot open file for writing", path, reason));
    case TolExtract::FileReplaceResult::kWriteFailed:
      Fail(PathFailure("Cannot write file", path, reason));
  }
}

void PyPdfiumEditorDoc::clean_contents(int page_index) {
  Document document = valid_document();
  bool leaves_content = false;
  {
    OwnedPage page = LoadPageOrFail(document, page_index);
    leaves_content = EmptyingLeavesContent(document, page_index);
    // The document writer cannot write into an encrypted file: refused before
    // anything changes.
    if (leaves_content && FPDF_GetSecurityHandlerRevision(document) != -1) {
      Fail("Cannot empty page " + std::to_string(page_index) +
           ": PDFium leaves part of its content, and the document is encrypted");
    }
    RemoveAllObjects(page.get());
  }
  if (leaves_content) give_page_empty_content(page_index);
}

// PDFium's interface sets no page's /Contents: the document is saved, the page
// given a new empty stream by an update of the document writer, and the result
// loaded in place of the document. Other pages keep the streams they had.
void PyPdfiumEditorDoc::give_page_empty_content(int page_index) {
  const std::string failure = "Cannot empty page " + std::to_string(page_index) + ": ";
  const std::vector<std::uint8_t> saved = save();
  const auto reader = TolExtract::TolPdfDocument::open_from_memory(saved);
  if (reader->page_object_ids().size() != static_cast<std::size_t>(FPDF_GetPageCount(doc.get()))) {
    Fail(failure + "the saved document's pages cannot be read back");
  }
  std::string error;
  std::vector<std::uint8_t> updated =
      reader->save_multiple_pages_content_incremental_to_bytes({{page_index, {}}}, {}, &error);
  if (updated.empty()) Fail(failure + (error.empty() ? "the update cannot be written" : error));
  Document loaded = FPDF_LoadMemDocument64(updated.data(), updated.size(), "");
  if (loaded == nullptr) Fail(failure + "PDFium cannot load the updated document");
  // The old document reads buffer until it is closed; a moved vector keeps
  // its storage, which the new document reads.
  doc.reset(loaded);
  buffer = std::move(updated);
}

void PyPdfiumEditorDoc::insert_image_rgba(int page_index, int width, int height, std::string_view rgba,
                                          const std::array<float, 4>& rect) {
  Document document = valid_document();
  // The matrix is written into the page content: an infinity or NaN there
  // (a float overflow included) would make it unreadable.
  const float a = rect[2] - rect[0];
  const float d = rect[3] - rect[1];
  if (!std::isfinite(a) || !std::isfinite(d) || !std::isfinite(rect[0]) || !std::isfinite(rect[1])) {
    Fail("rect must hold four finite numbers");
  }
  OwnedPage page = LoadPageOrFail(document, page_index);

  // Until the page takes it, the image object is ours.
  Owned<PageObject, FPDFPageObj_Destroy> image(FPDFPageObj_NewImageObj(document));
  if (!image) Fail("Failed to create image object");

  {
    OwnedBitmap bitmap(FPDFBitmap_CreateEx(width, height, kBitmapBGRA, nullptr, 0));
    if (!bitmap) Fail("Failed to create bitmap");

    // CreateEx succeeded, so both sides are positive and the product fits 64 bits.
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * 4;
    if (rgba.size() < row_bytes * static_cast<std::uint64_t>(height)) Fail("RGBA buffer too small");

    auto* pixels = static_cast<std::uint8_t*>(FPDFBitmap_GetBuffer(bitmap.get()));
    const int stride = FPDFBitmap_GetStride(bitmap.get());
    if (pixels == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < row_bytes) {
      Fail("Failed to create bitmap");
    }
    const auto* source = reinterpret_cast<const std::uint8_t*>(rgba.data());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = source + static_cast<std::uint64_t>(y) * row_bytes;
      std::uint8_t* out = pixels + static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(stride);
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    }
    Page pages[1] = {page.get()};
    if (!FPDFImageObj_SetBitmap(pages, 1, image.get(), bitmap.get())) Fail("Failed to set bitmap");
  }

  FPDFPageObj_Transform(image.get(), a, 0, 0, d, rect[0], rect[1]);
  if (!FPDFPage_InsertObject(page.get(), image.get())) Fail("FPDFPage_InsertObject failed");
  image.release();
  FPDFPage_GenerateContent(page.get());
}

void DefinePdfiumEditorDoc(py::module_& m) {
  namespace doc = docstrings;
  // Every argument is positional only.
  py::class_<PyPdfiumEditorDoc>(m, "PdfiumEditorDoc",
                                "A whole document edited through PDFium: empty, or loaded from bytes or a path.")
      .def(py::init(&PyPdfiumEditorDoc::Create))
      .def(py::init([](const py::bytes& data) {
             const std::string_view view(data);
             return PyPdfiumEditorDoc::FromBytes(
                 {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
           }),
           py::arg("data"), py::pos_only())
      .def(py::init(&PyPdfiumEditorDoc::FromPath), py::arg("path"), py::pos_only())
      .def("close", &PyPdfiumEditorDoc::close, doc::kCloseDoc)
      .def("import_pages", &PyPdfiumEditorDoc::import_pages, doc::kImportPagesDoc, py::arg("source"),
           py::arg("page_range"), py::pos_only())
      .def(
          "save", [](const PyPdfiumEditorDoc& self) { return BytesObject(self.save()); }, doc::kSaveDoc)
      .def("save_to_file", &PyPdfiumEditorDoc::save_to_file, doc::kSaveToFileDoc, py::arg("path"), py::pos_only())
      .def("clean_contents", &PyPdfiumEditorDoc::clean_contents, doc::kCleanContentsDoc, py::arg("page_index"),
           py::pos_only())
      .def(
          "insert_image_rgba",
          [](PyPdfiumEditorDoc& self, int page_index, int width, int height, const py::bytes& rgba,
             const std::array<float, 4>& rect) {
            self.insert_image_rgba(page_index, width, height, std::string_view(rgba), rect);
          },
          doc::kInsertImageRgbaDoc, py::arg("page_index"), py::arg("width"), py::arg("height"), py::arg("rgba"),
          py::arg("rect"), py::pos_only())
      .def(
          "show_pdf_page",
          [](PyPdfiumEditorDoc&, int, const PyPdfiumEditorDoc&, int, const std::array<float, 4>&, bool) {},
          doc::kShowPdfPageDoc, py::arg("page_index"), py::arg("source"), py::arg("source_page_index"),
          py::arg("rect"), py::arg("flag"), py::pos_only());
}

}  // namespace tolvane_bindings
