#include "bindings/render.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <pybind11/stl.h>

#include "bindings/pdfium_api.h"

namespace {

// NaN and infinity are refused along with zero and negative scales.
bool ValidScale(float scale) { return std::isfinite(scale) && scale > 0; }

}  // namespace

namespace tolvane {
namespace {

using namespace tolvane_bindings::pdfium;

std::once_flag render_init_flag;
bool render_ready = false;

// Runs after the interpreter has gone, when every document of the module is
// closed (pdfium_documents.h); found directly, since PDFium calls through the
// usual path are stopped by then.
void DestroyPdfiumAtExit() {
  if (auto destroy = reinterpret_cast<void (*)()>(FindSymbol("FPDF_DestroyLibrary"))) destroy();
}

void InitPdfiumOnce() {
  FPDF_InitLibrary();
  std::atexit(DestroyPdfiumAtExit);
  render_ready = true;
}

// A lookup that fails leaves the guard unset, so a library loaded later starts.
void StartPdfiumForRendering() {
  try {
    std::call_once(render_init_flag, InitPdfiumOnce);
  } catch (const std::runtime_error&) {
  }
}

// Float to int without undefined behaviour: NaN is 0, out-of-range values saturate.
int SaturatedInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// Pixels along one axis for a page extent: lroundf(scale * extent), at least 1.
int BitmapExtent(float scale, float extent) { return std::max(1, SaturatedInt(std::round(scale * extent))); }

// The [start, end) pixel range of one clip axis.
struct Span {
  int start = 0;
  int end = 0;
};

Span ClipSpan(float a, float b, float page_extent, float scale, int bitmap_extent) {
  auto cut = [page_extent](float v) { return v < 0 ? 0.0f : std::min(v, page_extent); };
  a = cut(a);
  b = cut(b);
  const float lo = std::min(a, b);
  const float hi = std::max(a, b);
  Span s;
  s.start = std::max(0, SaturatedInt(std::floor(lo * scale)));
  const int c = SaturatedInt(std::ceil(hi * scale));
  s.end = std::min(bitmap_extent, c) > s.start ? c : s.start + 1;
  s.end = std::min(s.end, bitmap_extent);
  // Keeps the window inside the bitmap whatever the rounding did.
  s.start = std::min(s.start, s.end);
  return s;
}

// Pixels of page rendered on each side of a clipped window. PDFium draws
// glyph bitmaps and resamples images differently next to the edge of its
// bitmap; with this much of the page around the window, the window's pixels
// are those of the whole page rendered at once, but for a level or two of
// anti-aliasing here and there, where shifting the page by the window's
// offset rounds a coordinate the other way.
constexpr int kWindowMargin = 64;

// The span widened by the margin on both sides, within [0, extent).
Span WithMargin(Span s, int extent) {
  Span wide;
  wide.start = std::max(0, s.start - kWindowMargin);
  wide.end = s.end > extent - kWindowMargin ? extent : s.end + kWindowMargin;
  return wide;
}

// B, G, R, A to R, G, B, A. Blocks of a fixed size let the compiler
// vectorize the swap at -O2.
void SwapRedBlue(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t pixels) {
  for (std::size_t k = 0; k < pixels * 4; k += 4) {
    dst[k] = src[k + 2];
    dst[k + 1] = src[k + 1];
    dst[k + 2] = src[k];
    dst[k + 3] = src[k + 3];
  }
}

void BgraToRgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  constexpr std::size_t kBlock = 16;
  std::size_t k = 0;
  for (; k + kBlock <= pixels; k += kBlock) SwapRedBlue(src + 4 * k, dst + 4 * k, kBlock);
  SwapRedBlue(src + 4 * k, dst + 4 * k, pixels - k);
}

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Only the loaded page loses them: without a content update the document
// keeps its text for every later load of the page.
void RemoveTextObjects(Page page) {
  for (int i = FPDFPage_CountObjects(page) - 1; i >= 0; --i) {
    PageObject object = FPDFPage_GetObject(page, i);
    if (object != nullptr && FPDFPageObj_GetType(object) == kObjectText &&
        FPDFPage_RemoveObject(page, object)) {
      FPDFPageObj_Destroy(object);
    }
  }
}

}  // namespace

bool RenderPdfPagePreview(Document document, int page_index, float scale, const float* clip, PreviewImage& out,
                          std::string* error, bool remove_text) {
  out = PreviewImage{};
  if (!ValidScale(scale)) return Fail(error, "scale must be > 0");
  if (page_index < 0 || page_index >= FPDF_GetPageCount(document)) return Fail(error, "page_index out of range");
  OwnedPage page(FPDF_LoadPage(document, page_index));
  if (!page) return Fail(error, "FPDF_LoadPage failed, error=" + std::to_string(FPDF_GetLastError()));
  if (remove_text) RemoveTextObjects(page.get());

  const float page_width = FPDF_GetPageWidthF(page.get());
  const float page_height = FPDF_GetPageHeightF(page.get());
  const int bitmap_width = BitmapExtent(scale, page_width);
  const int bitmap_height = BitmapExtent(scale, page_height);
  Span columns{0, bitmap_width};
  Span rows{0, bitmap_height};
  if (clip != nullptr) {
    columns = ClipSpan(clip[0], clip[2], page_width, scale, bitmap_width);
    rows = ClipSpan(clip[1], clip[3], page_height, scale, bitmap_height);
  }
  out.width = columns.end - columns.start;
  out.height = rows.end - rows.start;
  out.stride = out.width * 4;
  out.channels = 4;
  // A window without pixels (a clip on the page's right or bottom edge).
  if (out.width == 0 || out.height == 0) return true;

  // Only the window and a margin around it are rendered: the page is laid
  // out at its whole scaled size and shifted so that the rendered area's
  // corner falls on the bitmap's, so memory and time follow the window.
  const Span area_columns = WithMargin(columns, bitmap_width);
  const Span area_rows = WithMargin(rows, bitmap_height);
  const int area_width = area_columns.end - area_columns.start;
  const int area_height = area_rows.end - area_rows.start;
  OwnedBitmap bitmap(FPDFBitmap_CreateEx(area_width, area_height, kBitmapBGRA, nullptr, 0));
  if (!bitmap) {
    out = PreviewImage{};
    return Fail(error, "FPDFBitmap_CreateEx failed");
  }
  const int format = FPDFBitmap_GetFormat(bitmap.get());
  const int stride = FPDFBitmap_GetStride(bitmap.get());
  auto* buffer = static_cast<const std::uint8_t*>(FPDFBitmap_GetBuffer(bitmap.get()));
  // Every pixel read later lies inside rows of at least area_width * 4 bytes.
  if (buffer == nullptr || stride <= 0 || format != kBitmapBGRA ||
      static_cast<std::int64_t>(stride) < static_cast<std::int64_t>(area_width) * 4) {
    out = PreviewImage{};
    return Fail(error, "FPDFBitmap_GetBuffer failed");
  }
  FPDFBitmap_FillRect(bitmap.get(), 0, 0, area_width, area_height, 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap.get(), page.get(), -area_columns.start, -area_rows.start, bitmap_width,
                        bitmap_height, 0, kRenderFlags);
  buffer += static_cast<std::size_t>(rows.start - area_rows.start) * static_cast<std::size_t>(stride) +
            static_cast<std::size_t>(columns.start - area_columns.start) * 4;

  out.bitmap_stride_ = static_cast<std::size_t>(stride);
  out.first_pixel_ = buffer;
  out.bitmap_ = std::move(bitmap);
  return true;
}

void PreviewImage::CopyRgba(std::uint8_t* out) const {
  if (first_pixel_ == nullptr) return;
  for (std::int32_t r = 0; r < height; ++r) {
    BgraToRgba(first_pixel_ + static_cast<std::size_t>(r) * bitmap_stride_,
               out + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride),
               static_cast<std::size_t>(width));
  }
}

bool IsPdfiumPreviewEnabled() { return true; }

}  // namespace tolvane

namespace tolvane_bindings {

namespace py = pybind11;

py::dict RenderPageToDict(PyTolDocument& self, int page_index, float scale, const py::object& clip) {
  if (!ValidScale(scale)) throw std::runtime_error("scale must be > 0");
  std::array<float, 4> box{};
  const bool clipped = !clip.is_none();
  if (clipped) box = clip.cast<std::array<float, 4>>();

  const auto fail = [](const std::string& why) { throw std::runtime_error("render_page_to_bytes failed: " + why); };
  pdfium::ThrowIfClosed();
  tolvane::StartPdfiumForRendering();
  if (!tolvane::render_ready) fail("FPDF_InitLibrary failed");
  unsigned long load_error = 0;
  pdfium::Document document = self.pdfium.get(self.doc, &load_error);
  if (document == nullptr) fail("FPDF_LoadDocument failed, error=" + std::to_string(load_error));

  tolvane::PreviewImage image;
  std::string error;
  if (!tolvane::RenderPdfPagePreview(document, page_index, scale, clipped ? box.data() : nullptr, image, &error,
                                     false)) {
    fail(error);
  }
  // The pixels go straight into the bytes object, converted on the way.
  const std::size_t size = image.size_bytes();
  if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
  auto samples =
      py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!samples) throw py::error_already_set();
  image.CopyRgba(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(samples.ptr())));

  py::dict result;
  result["width"] = image.width;
  result["height"] = image.height;
  result["channels"] = image.channels;
  result["stride"] = image.stride;
  result["samples"] = std::move(samples);
  return result;
}

}  // namespace tolvane_bindings
