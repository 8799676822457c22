// Text showing: the strings of Tj, TJ, ' and " cut into character codes by the
// current font's codespace ranges, mapped to code points and widths, placed by
// their text rendering matrix, tested against the clip and reported to the
// extractor; and marked-content replacement text (/ActualText), matched glyph
// by glyph against the shown code points or reported on its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "interpreter/color_space_types.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/interpreter_state.h"

namespace TolExtract {

// The bidi flag after reporting cp: right-to-left letters and Arabic digits
// set it, neutrals and marks keep it, anything else clears it.
int bidi_flag_after(int flag, std::uint32_t cp);

// Shows one string operand: reports its code points and moves the text
// matrix past it. Does nothing for an empty string.
void show_text_string(InterpreterState& state, std::span<const std::uint8_t> bytes);

// Reports a replacement text at the current text position, unless that lies
// outside the clip, and empties entry. The text matrix does not move.
void emit_actual_text(InterpreterState& state, std::vector<std::uint32_t>& entry);

// The /ActualText code points of the topmost property-list dictionary among
// operands that has a non-empty one; empty when none has.
std::vector<std::uint32_t> decode_actual_text(std::span<const ContentOperand> operands);

// Whether a glyph drawn with text rendering matrix m, advancing by advance em,
// lies wholly outside clip; a box that only touches an edge counts as
// outside. False for a degenerate or non-finite matrix.
bool glyph_outside_clip(const AffineMatrix& m, int wmode, const Rect& clip, float advance, float ascent,
                        float descent);

// The space cs or CS selects: a family name, else the resource of that name,
// else the current space unchanged.
TolColorSpacePtr resolve_color_space_name(const TolColorSpaceMap& spaces, std::string_view name,
                                          const TolColorSpacePtr& current);

}  // namespace TolExtract
