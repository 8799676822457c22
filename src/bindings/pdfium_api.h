// PDFium's C interface, found by name in the host process.
//
// The module neither links PDFium nor defines any of its symbols. Each
// function is looked up with dlsym(RTLD_DEFAULT, name) at its first call, so
// the host must have loaded a PDFium library with its symbols visible
// process-wide (RTLD_GLOBAL) before a PDFium-backed method runs. A function
// that cannot be found raises std::runtime_error naming it; no null pointer is
// ever called. Every call is made with the interpreter lock held.
//
// The declarations follow PDFium's public documentation (fpdfview.h,
// fpdf_edit.h, fpdf_ppo.h, fpdf_save.h): handles are opaque pointers, FPDF_BOOL
// is int (0 is failure), and a null handle means failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane_bindings::pdfium {

struct DocumentRec;
struct PageRec;
struct PageObjectRec;
struct PathSegmentRec;
struct BitmapRec;
using Document = DocumentRec*;
using Page = PageRec*;
using PageObject = PageObjectRec*;
using PathSegment = PathSegmentRec*;
using Bitmap = BitmapRec*;

// FS_MATRIX: a, b, c, d, e, f.
struct Matrix {
  float a, b, c, d, e, f;
};

// FPDF_FILEWRITE: version 1 and the block sink; WriteBlock returns non-zero on
// success.
struct FileWrite {
  int version;
  int (*WriteBlock)(FileWrite* self, const void* data, unsigned long size);
};

inline constexpr int kObjectText = 1;
inline constexpr int kObjectPath = 2;
inline constexpr int kObjectForm = 5;
inline constexpr int kSegmentLine = 0;
inline constexpr int kSegmentBezier = 1;
inline constexpr int kSegmentMove = 2;
inline constexpr int kBitmapBGRA = 4;
// FPDF_ANNOT | FPDF_NO_CATCH.
inline constexpr int kRenderFlags = 0x101;

// The address of a symbol in the process, or null.
void* FindSymbol(const char* name) noexcept;
[[noreturn]] void ThrowMissing(const char* name);

// Set at interpreter exit once every document the module holds is closed
// (pdfium_documents.h): other PDFium users may tear the library down from
// then on, so no PDFium function is called any more.
inline std::atomic<bool> library_closed{false};
[[noreturn]] void ThrowClosed();

template <typename Signature>
class Function;

// One PDFium function, resolved on first use. A failed lookup is not cached, so
// a library loaded later is still found.
template <typename R, typename... Args>
class Function<R(Args...)> {
 public:
  using Pointer = R (*)(Args...);

  constexpr explicit Function(const char* name) : name_(name) {}
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  R operator()(Args... args) const { return get()(args...); }

  // The function, or null when the host has not loaded it or the module has
  // closed its use of PDFium.
  Pointer find() const noexcept {
    if (library_closed.load(std::memory_order_acquire)) return nullptr;
    Pointer p = pointer_.load(std::memory_order_acquire);
    if (p == nullptr) {
      p = reinterpret_cast<Pointer>(FindSymbol(name_));
      if (p != nullptr) pointer_.store(p, std::memory_order_release);
    }
    return p;
  }

  Pointer get() const {
    Pointer p = find();
    if (p == nullptr) {
      if (library_closed.load(std::memory_order_acquire)) ThrowClosed();
      ThrowMissing(name_);
    }
    return p;
  }

 private:
  const char* name_;
  mutable std::atomic<Pointer> pointer_{nullptr};
};

#define TOLVANE_PDFIUM_FUNCTION(name, signature) inline constinit Function<signature> name{#name}

// Start and stop.
TOLVANE_PDFIUM_FUNCTION(FPDF_InitLibrary, void());
TOLVANE_PDFIUM_FUNCTION(FPDF_DestroyLibrary, void());
// Documents.
TOLVANE_PDFIUM_FUNCTION(FPDF_LoadDocument, Document(const char* path, const char* password));
TOLVANE_PDFIUM_FUNCTION(FPDF_LoadMemDocument64,
                        Document(const void* data, std::size_t size, const char* password));
TOLVANE_PDFIUM_FUNCTION(FPDF_CreateNewDocument, Document());
TOLVANE_PDFIUM_FUNCTION(FPDF_GetLastError, unsigned long());
TOLVANE_PDFIUM_FUNCTION(FPDF_CloseDocument, void(Document));
// -1 when the document has no security handler.
TOLVANE_PDFIUM_FUNCTION(FPDF_GetSecurityHandlerRevision, int(Document));
// Pages.
TOLVANE_PDFIUM_FUNCTION(FPDF_GetPageCount, int(Document));
TOLVANE_PDFIUM_FUNCTION(FPDF_LoadPage, Page(Document, int index));
TOLVANE_PDFIUM_FUNCTION(FPDF_ClosePage, void(Page));
TOLVANE_PDFIUM_FUNCTION(FPDF_GetPageWidthF, float(Page));
TOLVANE_PDFIUM_FUNCTION(FPDF_GetPageHeightF, float(Page));
TOLVANE_PDFIUM_FUNCTION(FPDFPage_GetMediaBox,
                        int(Page, float* left, float* bottom, float* right, float* top));
// Page objects.
TOLVANE_PDFIUM_FUNCTION(FPDFPage_CountObjects, int(Page));
TOLVANE_PDFIUM_FUNCTION(FPDFPage_GetObject, PageObject(Page, int index));
TOLVANE_PDFIUM_FUNCTION(FPDFPage_RemoveObject, int(Page, PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_Destroy, void(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPage_InsertObject, int(Page, PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPage_GenerateContent, int(Page));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetType, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFFormObj_CountObjects, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFFormObj_GetObject, PageObject(PageObject, unsigned long index));
// Paths.
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetBounds,
                        int(PageObject, float* left, float* bottom, float* right, float* top));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetMatrix, int(PageObject, Matrix*));
TOLVANE_PDFIUM_FUNCTION(FPDFPath_GetDrawMode, int(PageObject, int* fill_mode, int* stroke));
TOLVANE_PDFIUM_FUNCTION(FPDFPath_CountSegments, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPath_GetPathSegment, PathSegment(PageObject, int index));
TOLVANE_PDFIUM_FUNCTION(FPDFPathSegment_GetPoint, int(PathSegment, float* x, float* y));
TOLVANE_PDFIUM_FUNCTION(FPDFPathSegment_GetType, int(PathSegment));
TOLVANE_PDFIUM_FUNCTION(FPDFPathSegment_GetClose, int(PathSegment));
// Style.
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetFillColor,
                        int(PageObject, unsigned* r, unsigned* g, unsigned* b, unsigned* a));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetStrokeColor,
                        int(PageObject, unsigned* r, unsigned* g, unsigned* b, unsigned* a));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetStrokeWidth, int(PageObject, float* width));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetLineCap, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetLineJoin, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetDashPhase, int(PageObject, float* phase));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetDashCount, int(PageObject));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_GetDashArray, int(PageObject, float* dashes, std::size_t count));
// Bitmaps and rendering.
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_CreateEx,
                        Bitmap(int width, int height, int format, void* first_scan, int stride));
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_FillRect,
                        int(Bitmap, int left, int top, int width, int height, unsigned long color));
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_GetBuffer, void*(Bitmap));
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_GetStride, int(Bitmap));
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_GetFormat, int(Bitmap));
TOLVANE_PDFIUM_FUNCTION(FPDFBitmap_Destroy, void(Bitmap));
TOLVANE_PDFIUM_FUNCTION(FPDF_RenderPageBitmap, void(Bitmap, Page, int start_x, int start_y, int size_x,
                                                    int size_y, int rotate, int flags));
// Images.
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_NewImageObj, PageObject(Document));
TOLVANE_PDFIUM_FUNCTION(FPDFImageObj_SetBitmap, int(Page* pages, int count, PageObject, Bitmap));
TOLVANE_PDFIUM_FUNCTION(FPDFPageObj_Transform,
                        void(PageObject, double a, double b, double c, double d, double e, double f));
// Whole-document editing.
TOLVANE_PDFIUM_FUNCTION(FPDF_ImportPages, int(Document dest, Document src, const char* range, int index));
TOLVANE_PDFIUM_FUNCTION(FPDF_ImportPagesByIndex, int(Document dest, Document src, const int* page_indices,
                                                      unsigned long length, int index));
TOLVANE_PDFIUM_FUNCTION(FPDF_SaveAsCopy, int(Document, FileWrite*, unsigned long flags));

#undef TOLVANE_PDFIUM_FUNCTION

// Owners that close a handle when they go out of scope. Closing never throws:
// a handle exists only if PDFium is loaded, and a closer that cannot be found
// leaves the handle open rather than failing in a destructor.
template <typename Handle, auto& Close>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle h) : handle_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~Owned() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership, for a handle that PDFium now owns.
  Handle release() noexcept {
    Handle h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset() noexcept {
    if (handle_ != nullptr) {
      if (auto close = Close.find()) close(handle_);
      handle_ = nullptr;
    }
  }

 private:
  Handle handle_ = nullptr;
};

using OwnedDocument = Owned<Document, FPDF_CloseDocument>;
using OwnedPage = Owned<Page, FPDF_ClosePage>;
using OwnedBitmap = Owned<Bitmap, FPDFBitmap_Destroy>;


}  // namespace tolvane_bindings::pdfium
