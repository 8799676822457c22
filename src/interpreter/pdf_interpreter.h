// The content interpreter: runs a page's content stream, and recursively the
// form XObjects it draws, with a graphics state, and reports every shown code
// point inside the clip, every BT and every image XObject drawn to a text
// extractor. It keeps no path geometry beyond the box that W and W* need to
// narrow the clip rectangle.
#pragma once

#include <cstdint>
#include <span>

#include "document/pdf_document.h"
#include "document/resource_types.h"
#include "interpreter/graphics_state.h"

namespace TolExtract {

class TolTextExtractor;

class TolPdfInterpreter {
 public:
  // Forms nested deeper below the page than this are not run.
  static constexpr int kMaxFormDepth = 32;
  // Form runs one page run may start on its thread, counted over every form
  // and every level.
  static constexpr int kMaxFormRunsPerPage = 1999;

  // Runs content against extractor. The font maps are keyed by font resource
  // name; the maps and the form and image maps must outlive the call. Null
  // arguments take their defaults: identity CTM, no clip, black, DeviceGray,
  // render mode 0. With both clips the run clips to their intersection; each
  // clip is normalised first. depth is 0 for a page; a page run resets the
  // per-thread count of form runs.
  static void run(std::span<const std::uint8_t> content, TolTextExtractor& extractor,
                  const PageFontUnicodeMap& unicode_maps, const PageFontWidthMap& width_maps,
                  const PageFontCodeBytesMap& code_bytes, const PageFontCodeSpaceMap& codespace_maps,
                  const PageFontMatrixMap& font_matrices, const PageFontVerticalMetricsMap& vertical_metrics,
                  const PageFontW2Map& w2_maps, const TolColorSpaceMap& color_spaces,
                  const TolFormXObjectMapPtr& forms, const TolImageXObjectMapPtr& images,
                  const AffineMatrix* initial_ctm, int depth, const Rect* clip_a, const Rect* clip_b,
                  const std::uint32_t* fill_color, const std::uint32_t* stroke_color,
                  const TolColorSpacePtr* fill_space, const TolColorSpacePtr* stroke_space,
                  const int* render_mode);
};

}  // namespace TolExtract
