// The per-page work of a text insertion call: each worker takes the next page
// of the call, gives its dictionary the call's fonts, draws the page's text
// tasks into one compressed content stream, and hands both to the pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "insert_text/font_pool.h"
#include "insert_text/page_font_resources.h"
#include "insert_text/page_requests.h"
#include "insert_text/rect_insertion.h"
#include "insert_text/text_layout.h"
#include "insert_text/text_task.h"
#include "document/page_transform.h"

namespace Tolvane {

using TextTaskMap = std::map<int, std::vector<TolInsertTextTask>>;

// Sizes are written with three decimals and horizontal scales with four:
// below these, they are written as 0 and draw nothing.
inline constexpr float kSmallestDrawnSize = 0.0005f;
inline constexpr float kSmallestDrawnScale = 0.00005f;

// Shared by the workers of one call; everything is owned by the call.
struct PageWorkerContext {
  const std::vector<std::pair<int, const std::vector<TolInsertTextTask>*>>& entries;
  std::mutex& document_lock;
  TolExtract::TolPdfDocument& document;
  const std::string& font_resources;
  // Edits of each page's own dictionary that take the fonts; pages without
  // one get theirs through shared objects the pipeline writes.
  const std::map<int, FontEntryEdit>& page_font_edits;
  std::mutex& results_lock;
  std::map<int, std::string>& changed_objects;
  const std::map<int, std::vector<FontSlot*>>& primary_fonts;
  // Each task's text as the call shaped it, one per task of the page.
  const std::map<int, std::vector<ShapedText>>& shaped_texts;
  bool fit_spacing;
  std::map<int, std::string>& page_contents;  // deflated
  std::atomic<int>& done;
  const PageProgressCallback& progress;
  int total;
};

// The work of one entry of the call, on any worker thread of the call's
// pool: several run at once.
void PageTextWorker(PageWorkerContext& context, std::size_t entry);

// The size and lines a task is set in: one line per line feed, or wrapped
// at the rectangle's width when the task is multiline; the size is reduced
// until the widest line fits the width (unless fit_spacing squeezes it) and
// the lines' ink, one above the other, fits the height. Empty for a
// rectangle or size that is empty.
struct FittedText {
  float size = 0;
  std::vector<LayoutLine> lines;
};
FittedText FitText(const TolInsertTextTask& task, const ShapedText& text, bool fit_spacing);

// The visible page (the media box within the crop box) in the top-down
// space of the request's rectangles; empty when the boxes do not overlap.
TolExtract::Rect VisiblePageView(const TolExtract::PageGeometry& geometry);

// The content that draws one task: BT .. ET with the task's lines. The
// glyphs' codes are set: the call's fonts are embedded. A task that cannot
// draw anything (no glyph or no font for its text, a rectangle without
// area, a text that fits at no size or scale that is written as more than
// 0, or, when visible is given and not empty, a text set wholly outside
// it) raises RequestError with the reason.
std::string DrawTextTask(const TolInsertTextTask& task, const ShapedText& text, const FontSlot* primary,
                         const tolvane::PageMatrix& inverse, bool fit_spacing,
                         const TolExtract::Rect* visible = nullptr);

// The page's content stream text: the text state reset, then every task.
// RequestError names the page and the task that cannot be drawn.
std::string PageTextContent(int page, const std::vector<TolInsertTextTask>& tasks,
                            const std::vector<ShapedText>& texts, const std::vector<FontSlot*>& primary,
                            const tolvane::PageMatrix& inverse, bool fit_spacing,
                            const TolExtract::Rect* visible = nullptr);

}  // namespace Tolvane
