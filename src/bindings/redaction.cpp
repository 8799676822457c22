/*
 * Turns Python redaction requests into one incremental update of the open document. Each entry
 * point checks page indices, then checks rectangles for NaN through to_zones, then refuses
 * encrypted documents. Only after all of that does it redact and write, so a bad request raises
 * before any output is produced. The two multi-page entry points share redacted_bytes and release
 * the interpreter lock while pages are redacted and while the file is replaced. RedactRects
 * handles a single page with the lock held and also reports counts.
 */
#include "bindings/redaction.h"

#include <cmath>
#include <stdexcept>

#include "bindings/bindings.h"
#include "document/file_replace.h"
#include "document/incremental_writer.h"
#include "document/page_transform.h"
#include "redact/redact.h"

namespace tolvane_bindings {

namespace py = pybind11;

namespace {

// Raised alone or as "message: reason"; the file message also prefixes path failures in write_file
// and RedactRects.
constexpr char kBytesFailed[] = "save_multiple_pages_content_incremental_to_bytes failed";
constexpr char kFileFailed[] = "save_multiple_pages_content_incremental failed";

// The negative test runs first, so the cast to size_t never turns -1 into a huge index that would
// pass.
void check_page(const TolExtract::TolPdfDocument& doc, int page_index) {
  if (page_index < 0 || static_cast<std::size_t>(page_index) >= doc.count_pages())
    throw std::runtime_error("page_index out of range");
}

// A zone with a NaN coordinate would meet nothing: the call would report
// success and leave the text in place.
std::vector<tolvane::TolRedactZone_TopDown> to_zones(const RedactRectList& rects) {
  std::vector<tolvane::TolRedactZone_TopDown> zones;
  zones.reserve(rects.size());
  for (const auto& r : rects) {
    for (const float v : r)
      if (std::isnan(v)) throw std::runtime_error("redaction rectangle has a NaN coordinate");
    zones.push_back({r[0], r[1], r[2], r[3]});
  }
  return zones;
}

// failure, with the writer's reason when it gave one.
[[noreturn]] void fail(const char* failure, const std::string& reason) {
  throw std::runtime_error(reason.empty() ? std::string(failure) : std::string(failure) + ": " + reason);
}

// The document with every page of the map redacted; raises failure when
// nothing can be written.
std::vector<std::uint8_t> redacted_bytes(PyTolDocument& self, const RedactPageRects& page_rects_map,
                                         const char* failure) {
  // Each page appears once, because page_rects_map is itself a map.
  std::map<int, std::vector<tolvane::TolRedactZone_TopDown>> zones;
  for (const auto& [page, rects] : page_rects_map) {
    // Every page is checked before any redaction starts, so one bad index among several pages
    // raises with nothing redacted.
    check_page(*self.doc, page);
    zones.emplace(page, to_zones(rects));
  }
  // An empty request raises the bare message, with no reason appended.
  if (zones.empty()) throw std::runtime_error(failure);
  // The encryption refusal happens while the lock is still held, before any worker-side work
  // starts.
  if (self.doc->is_encrypted()) fail(failure, TolExtract::kEncryptedUpdateRefusal);
  std::string reason;
  std::vector<std::uint8_t> out;
  {
    // No Python object is touched inside this block; only self.doc and the C++ containers are.
    py::gil_scoped_release release;
    out = tolvane::WriteRedactionUpdate(*self.doc, tolvane::RedactPages(*self.doc, zones), &reason);
  }
  // An empty result is the writer's failure signal; the reason is appended only if the writer set
  // one.
  if (out.empty()) fail(failure, reason);
  return out;
}

// Raises kFileFailed with the path and the system's reason when the file
// cannot be written.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) throw std::runtime_error(kFileFailed);
  std::string reason;
  bool written = false;
  {
    py::gil_scoped_release release;
    // Anything other than kOk counts as failure, and reason carries the system's explanation.
    written = TolExtract::replace_file_contents(path, bytes, &reason) == TolExtract::FileReplaceResult::kOk;
  }
  if (!written) throw std::runtime_error(PathFailure(kFileFailed, path, reason));
}

}  // namespace

py::bytes RedactPagesBytes(PyTolDocument& self, const RedactPageRects& page_rects_map, float) {
  const std::vector<std::uint8_t> out = redacted_bytes(self, page_rects_map, kBytesFailed);
  if (out.empty()) throw std::runtime_error(kBytesFailed);
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

py::dict RedactPagesToFile(PyTolDocument& self, const std::string& output_pdf, const RedactPageRects& page_rects_map,
                           float) {
  // The bytes are fully built before write_file runs, so a redaction failure never touches
  // output_pdf.
  write_file(output_pdf, redacted_bytes(self, page_rects_map, kFileFailed));
  return py::dict();
}

py::dict RedactRects(PyTolDocument& self, const std::string& output_pdf, int page_index, const RedactRectList& rects,
                     float) {
  check_page(*self.doc, page_index);
  const std::vector<tolvane::TolRedactZone_TopDown> zones = to_zones(rects);
  if (self.doc->is_encrypted()) fail(kFileFailed, TolExtract::kEncryptedUpdateRefusal);
  // The page matrix comes from the page's own geometry and is passed to Tolvane_RedactPage as raw
  // data.
  const tolvane::PageMatrix matrix = tolvane::PageMatrixFromGeometry(self.doc->get_page_geometry(page_index),
                                                                     tolvane::VisibleBoxRule::kUnitBoxWhenSmall);
  tolvane::RedactionCounts counts;
  const tolvane::RedactedPage page =
      tolvane::Tolvane_RedactPage(*self.doc, page_index, zones, matrix.data(), &counts);
  std::string reason;
  const std::vector<std::uint8_t> out = tolvane::WriteRedactionUpdate(*self.doc, {page}, &reason);
  if (out.empty()) fail(kFileFailed, reason);
  std::string write_reason;
  // This runs with the interpreter lock held, unlike write_file; an empty out has already raised
  // above.
  if (TolExtract::replace_file_contents(output_pdf, out, &write_reason) != TolExtract::FileReplaceResult::kOk)
    throw std::runtime_error(PathFailure(kFileFailed, output_pdf, write_reason));
  py::dict result;
  // This counts the rectangles given, not the objects on the page: three rectangles give 3.
  // removed_annotations is always 0.
  result["scanned_objects"] = rects.size();
  result["removed_text_objects"] = counts.shows_with_removals;
  result["removed_annotations"] = 0;
  return result;
}

}  // namespace tolvane_bindings
