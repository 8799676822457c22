// The redaction rewriter: turns the content of a page, or of a form it draws,
// into content that draws the same except the glyphs whose boxes meet a
// redaction zone. Text state is followed as the content interpreter follows
// it; every shown string becomes a TJ array in which each removed glyph is a
// position adjustment, so the kept glyphs stay where they were. Forms drawn
// with Do are rewritten too, into a map by object number.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/pdf_document.h"
#include "document/resource_types.h"
#include "interpreter/graphics_state.h"
#include "interpreter/interpreter_state.h"

namespace tolvane {

using TolExtract::AffineMatrix;

// The font tables a content stream's text is placed with, keyed by font
// resource name; null maps are empty.
struct RedactFontMaps {
  const TolExtract::PageFontWidthMap* widths = nullptr;
  const TolExtract::PageFontCodeBytesMap* code_bytes = nullptr;
  const TolExtract::PageFontCodeSpaceMap* codespace = nullptr;
  const TolExtract::PageFontVerticalMetricsMap* vertical_metrics = nullptr;
  const TolExtract::PageFontW2Map* w2 = nullptr;
};

// What one page's redaction shares across the page and the forms it draws.
struct RedactionContext {
  // In the space of the page's default user space.
  std::vector<TolExtract::Rect> zones;
  // Form object number -> the form's rewritten content, the result of its
  // last rewriting on this page.
  std::map<int, std::vector<std::uint8_t>> rewritten_forms;
  // The /BBox of a form object, in form space; asked only for a form that
  // cannot be rewritten, which is dropped when its box meets a zone or is
  // unknown.
  std::function<std::optional<TolExtract::Rect>(int)> form_box;

  int form_runs = 0;                    // forms rewritten so far on this page
  std::uint64_t shows_with_removals = 0;  // text-showing operations that lost glyphs
  std::uint64_t removed_glyphs = 0;
  std::uint64_t dropped_forms = 0;      // Do operators dropped

  // Codespace ranges indexed once per range list for the page.
  const TolExtract::CodespaceIndex* codespace_index(const TolExtract::TolCodeSpaceList* ranges);

 private:
  std::unordered_map<const TolExtract::TolCodeSpaceList*, std::unique_ptr<TolExtract::CodespaceIndex>> indexes_;
};

// The current font as Tf selects it.
struct RewriteFont {
  const TolExtract::TolWidthMap* widths = nullptr;
  const TolExtract::TolW2Map* w2 = nullptr;
  const TolExtract::CodespaceIndex* codespace = nullptr;  // null: no ranges
  int bytes_per_code = 1;
  float default_width = 0.55f;  // em
  float ascent = 0.8f;
  float descent = -0.2f;
  int wmode = 0;  // 1: vertical
};

RewriteFont SelectRewriteFont(const RedactFontMaps& fonts, const std::string& name, RedactionContext& context);

// What q saves and Q restores.
struct RewriteState {
  AffineMatrix ctm = TolExtract::kIdentityMatrix;
  AffineMatrix tm = TolExtract::kIdentityMatrix;
  AffineMatrix tlm = TolExtract::kIdentityMatrix;
  float font_size = 12.0f;
  float horizontal_scaling = 100.0f;  // percent
  float char_spacing = 0.0f;
  float word_spacing = 0.0f;
  float rise = 0.0f;
  float leading = 0.0f;
  RewriteFont font;
};

// One element of a rewritten TJ array.
struct ShowPiece {
  enum Kind : std::uint8_t { kGlyphs = 0, kAdjustment = 1 };
  std::uint8_t kind = kGlyphs;
  std::string bytes;   // kGlyphs: kept codes
  float number = 0.0f;  // kAdjustment: thousandths of text space, as in TJ
};

// The pieces of one shown string: runs of kept codes, and in place of each
// stretch of removed glyphs the adjustment that moves the next glyph by their
// advance. Moves state.tm past every code, kept or removed; removed counts
// the glyphs taken out.
std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state,
                                       std::span<const TolExtract::Rect> zones, std::size_t* removed = nullptr);

// The rewritten content. matrix is the initial CTM (the identity for a page),
// depth 0 for a page and one more for each form level.
std::vector<std::uint8_t> RedactContentStream(std::span<const std::uint8_t> content, const AffineMatrix& matrix,
                                              const RedactFontMaps& fonts,
                                              const TolExtract::TolFormXObjectMapPtr& forms,
                                              RedactionContext& context, int depth);

}  // namespace tolvane
