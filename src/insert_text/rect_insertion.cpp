#include "insert_text/rect_insertion.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "insert_text/contents_splice.h"
#include "insert_text/page_requests.h"
#include "document/pdf_format.h"
#include "insert_text/timing.h"
#include "document/page_transform.h"

namespace Tolvane {

namespace {

using TolExtract::TolPdfDocument;
using Clock = InsertClock;

TolInsertRectTask read_rect_task(const Json& given) {
  const Json empty_object = Json::object();
  const Json& task = given.is_null() ? empty_object : given;
  RequireTaskObject(task);
  const RequestRect rect = NormalizedRect(RequestRectCorners(task, true));
  const float pad = RequestNumberOr(task, "pad", 2.0f, true);
  // The pad moves each side outwards (inwards when negative). A pad that
  // takes more than half the width or height leaves an empty rectangle,
  // which draws nothing.
  TolInsertRectTask out;
  out.x0 = rect.x0 - pad;
  out.y0 = rect.y0 - pad;
  out.x1 = rect.x1 + pad;
  out.y1 = rect.y1 + pad;
  if (!std::isfinite(out.x0) || !std::isfinite(out.y0) || !std::isfinite(out.x1) || !std::isfinite(out.y1))
    throw RequestError("\"rect\" grown by \"pad\" leaves single-precision range");
  const std::array<std::uint32_t, 3> colour = RequestColour(task);
  out.r = colour[0];
  out.g = colour[1];
  out.b = colour[2];
  return out;
}

// The page's fill operations, rectangles mapped from top-down page
// coordinates back to user space.
std::string rects_content(TolPdfDocument& doc, int page, const std::vector<TolInsertRectTask>& tasks) {
  const tolvane::PageMatrix inverse = tolvane::InvertPageMatrix(tolvane::PageMatrixFromGeometry(doc.get_page_geometry(page)));
  std::string out;
  for (const TolInsertRectTask& t : tasks) {
    if (!(t.x1 > t.x0) || !(t.y1 > t.y0)) continue;
    const tolvane::PagePoint p = tolvane::MapPagePoint(inverse, t.x1, t.y0);
    const tolvane::PagePoint q = tolvane::MapPagePoint(inverse, t.x0, t.y1);
    out += FormatPdfText("%.3f %.3f %.3f rg\n%.3f %.3f %.3f %.3f re\nf\n", ColourFraction(t.r), ColourFraction(t.g),
                         ColourFraction(t.b), PdfWritableNumber(std::min(p.x, q.x)),
                         PdfWritableNumber(std::min(p.y, q.y)), PdfWritableNumber(std::fabs(p.x - q.x)),
                         PdfWritableNumber(std::fabs(p.y - q.y)));
  }
  return out;
}

}  // namespace

RectTaskMap ReadRectInsertionRequest(std::string_view json_text, std::size_t page_count) {
  return ReadPagedRequest<TolInsertRectTask>(json_text, read_rect_task, page_count);
}

std::vector<std::uint8_t> InsertRectsToMultiplePages(TolPdfDocument* doc, const RectTaskMap& tasks,
                                                     const PageProgressCallback& progress, std::ostream* report,
                                                     std::string* error) {
  if (doc == nullptr) return {};
  const Clock::time_point t0 = Clock::now();

  std::map<int, std::string> page_contents;
  const int total = static_cast<int>(tasks.size());
  bool asked = false;
  std::string no_area;  // the first task whose rectangle, grown by its pad, is empty
  for (const auto& [page, rects] : tasks) {
    asked = asked || !rects.empty();
    for (std::size_t k = 0; k < rects.size() && no_area.empty(); ++k) {
      const TolInsertRectTask& t = rects[k];
      if (!(t.x1 > t.x0) || !(t.y1 > t.y0))
        no_area = TaskLabel(std::to_string(page), k) + " draws nothing: its \"rect\" grown by its \"pad\" is " +
                  RectText(t.x0, t.y0, t.x1, t.y1) + ", which has no area";
    }
    if (rects.empty() || !IsDrawablePage(*doc, page)) continue;
    std::string content = rects_content(*doc, page, rects);
    if (content.empty()) continue;  // only empty rectangles
    page_contents[page] = std::move(content);
    if (progress) progress(page, total);
  }
  const Clock::time_point t1 = Clock::now();
  // No rectangle asked for: the input stays as it is.
  if (!asked) return {};
  if (page_contents.empty()) {
    // Every rectangle emptied by its pad: the first is named.
    if (!no_area.empty()) throw RequestError(no_area);
    // Rectangles asked for, none of them on a page object whose dictionary
    // reads (a document read through fallback pages): an update would draw
    // nothing.
    if (error != nullptr) *error = kNoDrawablePageError;
    return {};
  }

  // The two graphics-state streams, one content stream per page, and, where
  // old content does not end cleanly, a form per page and one stream drawing it.
  const std::optional<int> first_number =
      doc->new_object_numbers(3 + 2 * static_cast<std::int64_t>(page_contents.size()), error);
  if (!first_number) return {};
  std::map<int, std::string> changed_objects;
  std::map<int, std::string> new_objects;
  LinkPageContents(*doc, *first_number, page_contents, false, changed_objects, new_objects);
  const Clock::time_point t2 = Clock::now();

  std::vector<std::uint8_t> out = doc->save_incremental_update(changed_objects, new_objects, error);
  const Clock::time_point t3 = Clock::now();
  if (out.empty() && error != nullptr && error->empty()) *error = "the document's writer failed";

  if (report != nullptr) {
    *report << "Rect Insert Profiling:\n"
            << "  Streams Gen : " << SecondsBetween(t0, t1) << "s\n"
            << "  Dict Update : " << SecondsBetween(t1, t2) << "s\n"
            << "  Save Increm : " << SecondsBetween(t2, t3) << "s\n";
    report->flush();
  }
  return out;
}

}  // namespace Tolvane
