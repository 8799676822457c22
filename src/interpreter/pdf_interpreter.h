// The content interpreter: runs a page's content stream, and recursively the
// form XObjects it draws, with a graphics state, and reports every shown code
// point inside the clip, every BT and every image XObject drawn to a content
// sink. It keeps no path geometry beyond the box that W and W* need to
// narrow the clip rectangle.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "document/pdf_document.h"
#include "fonts/font_types.h"
#include "interpreter/content_sink.h"
#include "interpreter/graphics_state.h"
#include "interpreter/resource_types.h"

namespace TolExtract {

class PageFontSource;

// The resources a run reads its content with, keyed by resource name; all of
// them outlive the run.
struct PageResources {
  const PageFontUnicodeMap& unicode_maps;
  const PageFontWidthMap& width_maps;
  const PageFontCodeBytesMap& code_bytes;
  const PageFontCodeSpaceMap& codespace_maps;
  const PageFontMatrixMap& font_matrices;
  const PageFontVerticalMetricsMap& vertical_metrics;
  const PageFontW2Map& w2_maps;
  const TolColorSpaceMap& color_spaces;
  const TolFormXObjectMapPtr& forms;
  const TolImageXObjectMapPtr& images;
  // The fonts the resources' ExtGStates set, which gs selects like Tf; null:
  // none.
  const PageExtGStateFontMap* gs_fonts = nullptr;
  // Fonts that the font maps lack are looked up here, read as the content
  // names them; null: none.
  const PageFontSource* font_source = nullptr;
};

// How a run starts. Null members take their defaults: identity CTM, no clip,
// black, DeviceGray, render mode 0. With both clips the run clips to their
// intersection; each clip is normalised first.
struct RunStart {
  const AffineMatrix* initial_ctm = nullptr;
  // 0 for a page; a page run resets the per-thread count of form runs.
  int depth = 0;
  const Rect* clip_a = nullptr;
  const Rect* clip_b = nullptr;
  const std::uint32_t* fill_color = nullptr;
  const std::uint32_t* stroke_color = nullptr;
  const TolColorSpacePtr* fill_space = nullptr;
  const TolColorSpacePtr* stroke_space = nullptr;
  const int* render_mode = nullptr;
  // Prefix of the names under which the image map files the images of this
  // run's resources: "" on the page, built up by forms with resources of
  // their own.
  std::string_view image_prefix;
};

class TolPdfInterpreter {
 public:
  // Forms nested deeper below the page than this are not run.
  static constexpr int kMaxFormDepth = 32;

  // Runs content and reports to sink.
  static void run(std::span<const std::uint8_t> content, ContentSink& sink, const PageResources& resources,
                  const RunStart& start = {});
};

}  // namespace TolExtract
