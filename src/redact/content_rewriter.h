// The redaction rewriter: turns the content of a page, or of a form, tiling
// pattern or soft-mask group it draws, into content that draws the same
// except the glyphs whose boxes meet a redaction zone. Text state is followed
// as the content interpreter follows it; every shown string becomes a TJ
// array in which each removed glyph is a position adjustment, so the kept
// glyphs stay where they were. Each placement of a form (and each use of a
// pattern or soft mask) that loses something gets a rewritten copy of its
// own; placements that lose nothing keep the original. What paints with the
// copy of a tiling pattern keeps the original outside the zones only where
// every glyph the copy lost shows whole outside them anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "fonts/font_types.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/graphics_state.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/resource_types.h"
#include "interpreter/xobject_types.h"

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
  const TolExtract::PageExtGStateFontMap* gs_fonts = nullptr;
};

// Where glyphs are removed: zones in the space of the rewritten stream, and
// for the content of a tiling pattern the lattice of its cells (every copy
// of a glyph one step apart counts).
struct ZoneSet {
  std::vector<TolExtract::Rect> zones;
  float xstep = 0.0f;  // 0: no lattice on that axis
  float ystep = 0.0f;
  bool everywhere = false;  // every glyph goes

  // Edges included: a box that only touches a zone meets it.
  bool meets(const TolExtract::Rect& box) const;
};

// Resource dictionaries that redaction rewrites entries of.
enum class ResourceKind : std::uint8_t { kXObject, kPattern, kExtGState, kProperties };

// One entry of a rewritten stream's resources that differs from the
// original's: name points at the copy child (for kExtGState: an ExtGState
// whose soft mask draws child), or, for kProperties, the property list source
// without its replacement text.
struct ResourceLink {
  ResourceKind kind = ResourceKind::kXObject;
  std::string name;    // decoded
  std::string source;  // the original entry it stands for, decoded
  int child = -1;      // index into the page's streams; -1 for kProperties
};

// One rewritten content stream.
struct RewrittenStream {
  int object = 0;           // the form, pattern or group copied; 0 for page content
  int resources_owner = 0;  // the object whose resources it is read with; 0: the page's
  std::vector<std::uint8_t> content;
  std::vector<ResourceLink> links;
  // Page content read from several streams: where the part of content that
  // stands for each ends (each operator goes with the part its keyword is
  // in); empty for one stream.
  std::vector<std::size_t> part_ends;
};

// A tiling pattern ready to rewrite: its content as a form record (matrix:
// the pattern's /Matrix), its cell steps and the cell's /BBox.
struct TilingPattern {
  TolExtract::TolFormXObject form;
  float xstep = 0.0f;
  float ystep = 0.0f;
  std::optional<TolExtract::Rect> bbox;  // pattern space; none when unreadable
};

// What the rewriter asks of the resources a stream is read with. owner: 0
// for the page's resources, else the object number of the stream that has
// them; scope: the record of the stream asking (its font maps are those of
// the resources).
class RedactionResources {
 public:
  virtual ~RedactionResources() = default;
  // The transparency group that ExtGState name sets as soft mask; null when
  // it sets none.
  virtual const TolExtract::TolFormXObject* soft_mask_group(int owner, const std::string& name,
                                                            const TolExtract::TolFormXObject& scope) = 0;
  virtual const TilingPattern* tiling_pattern(int owner, const std::string& name,
                                              const TolExtract::TolFormXObject& scope) = 0;
  // The property list name of /Properties as dictionary text; null when none.
  virtual const std::string* property_list(int owner, const std::string& name) = 0;
  virtual bool has_entry(int owner, ResourceKind kind, const std::string& name) = 0;
  // Whether XObject name is an image mask, which paints with the fill colour.
  virtual bool image_mask(int owner, const std::string& name) = 0;
  // The object number whose resources a stream read with those of owner has
  // when it has none of its own: object when it has its own.
  virtual int resources_owner(int object, int caller_owner) = 0;
};

// The glyphs the cell of a tiling pattern loses, while its copy is made: the
// boxes they take in the cell (pattern space), as far as each is shown whole
// there; unlisted when one is not (clipped, invisible, in a nested pattern,
// unknown place) or cannot be listed.
struct PatternRemovals {
  std::vector<TolExtract::Rect> boxes;
  bool unlisted = false;
};

// What one page's redaction shares across the page and the streams it draws.
struct RedactionContext {
  // In the space of the page's default user space.
  std::vector<TolExtract::Rect> zones;
  // What the page shows of that space (media box within crop box); none:
  // not known, and no glyph counts as shown.
  std::optional<TolExtract::Rect> visible;
  // Copies of forms, patterns and groups, indexed by ResourceLink::child,
  // each made once however many streams place it: by the hash of its content.
  std::vector<RewrittenStream> streams;
  std::unordered_multimap<std::size_t, int> copies_by_hash;
  // Marked content with an /MCID that lost glyphs: (stream object, 0 for the
  // page, MCID).
  std::set<std::pair<int, int>> marked_losses;
  // The /BBox of a form object, in form space; asked only for a form that
  // cannot be rewritten, which is dropped when its box meets a zone or is
  // unknown.
  std::function<std::optional<TolExtract::Rect>(int)> form_box;
  RedactionResources* resources = nullptr;  // null: no patterns, masks or property lists
  // Set while the copy of a pattern's cell is made.
  PatternRemovals* pattern_removals = nullptr;

  // The work of the page's runs, spent on the streams rewritten as the
  // interpreter spends it on the streams it runs, so that redaction follows
  // every form text extraction reads.
  TolExtract::PageBudget budget;
  int form_runs = 0;                      // streams rewritten so far on this page
  std::uint64_t shows_with_removals = 0;  // text-showing operations that lost glyphs
  std::uint64_t removed_glyphs = 0;
  std::uint64_t dropped_forms = 0;        // Do operators dropped
  std::uint64_t copy_bytes = 0;           // content bytes of the copies so far
  std::uint64_t copy_budget = UINT64_MAX;
  // Work left for finding the lost glyphs of patterns shown whole elsewhere.
  std::uint64_t shown_checks_left = TolExtract::limits::kPatternShownChecks;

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

// One path the clip was intersected with, and the ones before it.
struct ClipPath;

// The clip as far as it is followed: the paths it is the intersection of, in
// the zones' space, newest first. Not followed: some part of it is unknown.
struct ClipChain {
  std::shared_ptr<const ClipPath> top;
  bool followed = false;
};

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
  int render_mode = 0;  // Tr
  RewriteFont font;
  // While the fill (stroke) colour is the redacted copy of a tiling pattern:
  // the line that sets the original instead, as written, and its name; else
  // empty.
  struct PatternColour {
    std::string line;
    std::string name;  // decoded
  };
  PatternColour fill_original;
  PatternColour stroke_original;
  ClipChain clip;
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
// the glyphs taken out, removed_boxes gets their boxes (not shrunk).
std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state, const ZoneSet& zones,
                                       std::size_t* removed = nullptr,
                                       std::vector<TolExtract::Rect>* removed_boxes = nullptr);
std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state,
                                       std::span<const TolExtract::Rect> zones, std::size_t* removed = nullptr);

// The rewritten stream: content is that of object (0 for the page) read with
// the maps and forms of scope, matrix its initial CTM (the identity for a
// page), zones where glyphs go, depth 0 for a page and one more for each
// level below; owner names the resources it is read with. Copies of what it
// draws are added to context.streams. part_ends: where the parts of content
// joined from several streams end, for the result's part_ends.
RewrittenStream RedactStream(std::span<const std::uint8_t> content, int object, int owner, const AffineMatrix& matrix,
                             const TolExtract::TolFormXObject& scope, const ZoneSet& zones, RedactionContext& context,
                             int depth, std::span<const std::size_t> part_ends = {});

// The page form of RedactStream: the page's content with its font maps and
// forms, zones from the context; the page's own stream comes back.
RewrittenStream RedactContentStream(std::span<const std::uint8_t> content, const AffineMatrix& matrix,
                                    const RedactFontMaps& fonts, const TolExtract::TolFormXObjectMapPtr& forms,
                                    RedactionContext& context, int depth);

// The name as written after "/": bytes outside "!".."~", "#" and delimiters as
// "#xx" escapes.
std::string EscapedName(std::string_view name);

// A property-list dictionary text without its /ActualText, /Alt and /E
// entries (keys compared decoded); other entries kept as written.
std::string WithoutReplacementText(std::string_view dict);
// Whether the dictionary text has one of those entries.
bool HasReplacementText(std::string_view dict);
// Calls fn(value start, value end, value) for each of those entries of the
// dictionary text (positions in dict).
void ForEachReplacementText(std::string_view dict,
                            const std::function<void(std::size_t, std::size_t, const TolExtract::ContentOperand&)>& fn);

}  // namespace tolvane
