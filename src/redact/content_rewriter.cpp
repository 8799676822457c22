#include "redact/content_rewriter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "interpreter/pdf_interpreter.h"
#include "interpreter/xobject_types.h"
#include "redact/content_lexer.h"

namespace tolvane {

using TolExtract::ConcatMatrix;
using TolExtract::ContentOperand;
using TolExtract::Rect;
using TolExtract::TolFormXObject;

namespace {

constexpr AffineMatrix kIdentity = TolExtract::kIdentityMatrix;

bool is_number(const ContentOperand& op) { return op.kind == ContentOperand::kNumber && std::isfinite(op.number); }

std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// --- Glyphs ----------------------------------------------------------------------

// The device-space box of a glyph whose text-space box is [x0, x1] x [y0, y1],
// shrunk by a tenth of its width and height on each side.
Rect glyph_box(const RewriteState& state, float x0, float x1, float y0, float y1) {
  const AffineMatrix m = ConcatMatrix(state.tm, state.ctm);
  Rect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool finite = true;
  for (const float x : {x0, x1}) {
    for (const float y : {y0, y1}) {
      const float px = x * m[0] + y * m[2] + m[4];
      const float py = x * m[1] + y * m[3] + m[5];
      finite = finite && std::isfinite(px) && std::isfinite(py);
      box.x0 = std::min(box.x0, px);
      box.y0 = std::min(box.y0, py);
      box.x1 = std::max(box.x1, px);
      box.y1 = std::max(box.y1, py);
    }
  }
  // A glyph that cannot be placed could be anywhere: it meets every zone.
  if (!finite) return {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
  const float dx = (box.x1 - box.x0) / 10.0f;
  const float dy = (box.y1 - box.y0) / 10.0f;
  return {box.x0 + dx, box.y0 + dy, box.x1 - dx, box.y1 - dy};
}

// Edges included: a box that only touches a zone meets it.
bool meets_zone(const Rect& box, std::span<const Rect> zones) {
  for (const Rect& z : zones) {
    if (std::max(z.x0, box.x0) <= std::min(z.x1, box.x1) && std::max(z.y0, box.y0) <= std::min(z.y1, box.y1))
      return true;
  }
  return false;
}

// The box of a rectangle under a matrix.
Rect transformed_box(const Rect& r, const AffineMatrix& m) {
  Rect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const float x : {r.x0, r.x1}) {
    for (const float y : {r.y0, r.y1}) {
      const float px = x * m[0] + y * m[2] + m[4];
      const float py = x * m[1] + y * m[3] + m[5];
      if (!std::isfinite(px) || !std::isfinite(py)) return {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};
      box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
    }
  }
  return box;
}

void move_text(RewriteState& state, float t) {
  // Horizontal text moves along Tm's first row, vertical text along its second.
  const int row = state.font.wmode == 1 ? 2 : 0;
  state.tm[4] += t * state.tm[row];
  state.tm[5] += t * state.tm[row + 1];
}

// --- Output ------------------------------------------------------------------------

void append_piece(std::string& body, const ShowPiece& piece) {
  if (!body.empty()) body += ' ';
  if (piece.kind == ShowPiece::kAdjustment)
    body += FormatCompactNumber(piece.number);
  else
    WriteHexString(body, piece.bytes);
}

void emit_body(std::string& out, const std::string& body) {
  if (body.empty()) return;
  out += '[';
  out += body;
  out += "] TJ\n";
}

// --- One content stream --------------------------------------------------------------

// The operands read since the last operator. Operators use the last ones, so
// the oldest give way when too many pile up, by count or by the array
// elements they hold.
class OperandList {
 public:
  void push(ContentOperand&& op) {
    const std::size_t weight = weight_of(op);
    while (!items_.empty() && (items_.size() >= TolExtract::limits::kMaxContentOperands ||
                               held_ + weight > TolExtract::limits::kMaxContentArrayElements)) {
      held_ -= weight_of(items_.front());
      items_.pop_front();
    }
    held_ += weight;
    items_.push_back(std::move(op));
  }
  void clear() {
    items_.clear();
    held_ = 0;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const ContentOperand& back() const { return items_.back(); }
  const ContentOperand& from_end(std::size_t k) const { return items_[items_.size() - 1 - k]; }  // 0: last
  const std::deque<ContentOperand>& items() const { return items_; }

  // The last n operands when there are at least n and all are numbers.
  bool numbers(std::size_t n, float* out) const {
    if (items_.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const ContentOperand& op = items_[items_.size() - n + i];
      if (!is_number(op)) return false;
      out[i] = ToFiniteFloat(op.number);
    }
    return true;
  }

 private:
  static std::size_t weight_of(const ContentOperand& op) {
    std::size_t weight = 1;
    for (const ContentOperand& e : op.elements) weight += weight_of(e);
    return weight;
  }

  std::deque<ContentOperand> items_;
  std::size_t held_ = 0;
};

// An open marked-content sequence. One whose property list carries
// replacement text (/ActualText, /Alt or /E) loses it, BDC turning into BMC,
// when content inside it is removed: the replacement would tell what the
// removed glyphs said.
struct MarkedSequence {
  bool replacement = false;
  std::size_t line_start = 0;  // the BDC line in the output
  std::size_t line_end = 0;
  std::string tag;
  std::uint64_t removals_at_open = 0;
};

struct Patch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// Marked-content sequences one stream keeps open at once; deeper ones are only
// counted, and a deeper BDC with replacement text loses it at once.
constexpr std::size_t kMaxOpenMarkedSequences = 4096;

// Whether a BDC's property list may carry replacement text. One written
// inline is read; one named from the resources' /Properties is not seen here
// and is taken to carry it, except that of optional content (tag /OC), whose
// membership decides whether the content is drawn at all.
bool may_carry_replacement_text(std::string_view tag, const ContentOperand& properties) {
  if (properties.kind == ContentOperand::kName) return tag != "OC";
  if (properties.kind != ContentOperand::kDictionary) return false;
  for (const char* key : {"/ActualText", "/Alt", "/E"})
    if (TolExtract::find_dict_entry(properties.raw, key) != std::string::npos) return true;
  return false;
}

// Past the data of the inline image whose "BI" ends just before pos: its
// dictionary up to "ID", then the data up to an "EI" between white space and
// a delimiter (or the end). The end of the data when either is missing.
std::size_t inline_image_end(std::span<const std::uint8_t> content, std::size_t pos);

class StreamRewriter {
 public:
  StreamRewriter(const AffineMatrix& matrix, const RedactFontMaps& fonts, const TolExtract::TolFormXObjectMapPtr& forms,
                 RedactionContext& context, int depth)
      : fonts_(fonts), forms_(forms), context_(context), depth_(depth) {
    state_.ctm = matrix;
  }

  std::string run(std::span<const std::uint8_t> content) {
    std::size_t pos = 0;
    while (pos < content.size()) {
      ContentToken token;
      const std::size_t before = pos;
      const std::size_t after = ReadContentToken(content, pos, token);
      if (after <= before) break;
      pos = after;
      if (token.kind == ContentToken::kNone) continue;
      if (token.kind != ContentToken::kOperator) {
        operands_.push(std::move(token.operand));
        continue;
      }
      if (token.op == "BI") {
        // Copied as it stands, from the end of the token before it.
        const std::size_t end = inline_image_end(content, pos);
        out_.append(bytes_text(content.subspan(before, end - before)));
        out_ += '\n';
        pos = end;
      } else {
        dispatch(token.op);
      }
      operands_.clear();
    }
    while (!marked_.empty()) close_marked();
    return apply_patches();
  }

 private:
  void write_operands() {
    for (const ContentOperand& op : operands_.items()) WriteContentOperand(out_, op);
  }
  void pass_through(std::string_view op) {
    write_operands();
    WriteOperatorLine(out_, op);
  }

  const ContentOperand* top(int kind) const {
    return !operands_.empty() && operands_.back().kind == kind ? &operands_.back() : nullptr;
  }

  void dispatch(const std::string& op) {
    float v[6];
    if (op == "q") {
      if (saved_.size() < TolExtract::limits::kMaxGraphicsStateSaves)
        saved_.push_back(state_);
      else
        ++unsaved_;
      pass_through(op);
    } else if (op == "Q") {
      if (unsaved_ > 0) {
        --unsaved_;
      } else if (!saved_.empty()) {
        state_ = saved_.back();
        saved_.pop_back();
      }
      pass_through(op);
    } else if (op == "cm") {
      if (operands_.numbers(6, v)) state_.ctm = ConcatMatrix({v[0], v[1], v[2], v[3], v[4], v[5]}, state_.ctm);
      pass_through(op);
    } else if (op == "BT") {
      state_.tm = state_.tlm = kIdentity;
      WriteBareOperator(out_, op);
    } else if (op == "ET") {
      WriteBareOperator(out_, op);
    } else if (op == "Tf") {
      if (operands_.size() >= 2 && operands_.from_end(1).kind == ContentOperand::kName && is_number(operands_.back())) {
        state_.font_size = ToFiniteFloat(operands_.back().number);
        state_.font = SelectRewriteFont(fonts_, operands_.from_end(1).name, context_);
      }
      pass_through(op);
    } else if (op == "Tm") {
      if (operands_.numbers(6, v)) state_.tm = state_.tlm = {v[0], v[1], v[2], v[3], v[4], v[5]};
      pass_through(op);
    } else if (op == "Td" || op == "TD") {
      if (operands_.numbers(2, v)) {
        if (op == "TD") state_.leading = -v[1];
        move_line(v[0], v[1]);
      }
      pass_through(op);
    } else if (op == "T*") {
      move_line(0.0f, -state_.leading);
      WriteBareOperator(out_, op);
    } else if (op == "TL" || op == "Tc" || op == "Tw" || op == "Tz" || op == "Ts") {
      if (operands_.numbers(1, v)) text_parameter(op) = v[0];
      pass_through(op);
    } else if (op == "Tj") {
      if (const ContentOperand* s = top(ContentOperand::kString))
        emit_body(out_, show_string(s->bytes));
      else
        pass_through(op);
    } else if (op == "TJ") {
      if (const ContentOperand* a = top(ContentOperand::kArray))
        emit_body(out_, show_array(*a));
      else
        pass_through(op);
    } else if (op == "'") {
      move_line(0.0f, -state_.leading);
      if (const ContentOperand* s = top(ContentOperand::kString)) {
        const std::string body = show_string(s->bytes);
        WriteBareOperator(out_, "T*");
        emit_body(out_, body);
      } else {
        pass_through(op);
      }
    } else if (op == "\"") {
      next_line_show(op);
    } else if (op == "Do") {
      draw_xobject();
    } else if (op == "BDC") {
      open_marked(true);
    } else if (op == "BMC") {
      open_marked(false);
    } else if (op == "EMC") {
      if (unclosed_marked_ > 0)
        --unclosed_marked_;
      else if (!marked_.empty())
        close_marked();
      pass_through(op);
    } else {
      pass_through(op);
    }
  }

  float& text_parameter(std::string_view op) {
    if (op == "TL") return state_.leading;
    if (op == "Tc") return state_.char_spacing;
    if (op == "Tw") return state_.word_spacing;
    if (op == "Tz") return state_.horizontal_scaling;
    return state_.rise;
  }

  void move_line(float tx, float ty) {
    AffineMatrix& l = state_.tlm;
    l[4] += tx * l[0] + ty * l[2];
    l[5] += tx * l[1] + ty * l[3];
    state_.tm = l;
  }

  // --- Text -------------------------------------------------------------------------

  // The joined pieces of one string.
  std::string show_string(const std::vector<std::uint8_t>& bytes) {
    std::string body;
    note_removed(append_string(body, bytes));
    return body;
  }

  // Appends the string's pieces; the glyphs it lost.
  std::size_t append_string(std::string& body, const std::vector<std::uint8_t>& bytes) {
    std::size_t removed = 0;
    for (const ShowPiece& piece : SplitShowString(bytes, state_, context_.zones, &removed)) append_piece(body, piece);
    return removed;
  }

  std::string show_array(const ContentOperand& array) {
    std::string body;
    std::size_t removed = 0;
    for (const ContentOperand& e : array.elements) {
      if (e.kind == ContentOperand::kNumber) {
        const float n = ToFiniteFloat(e.number);
        float t = static_cast<float>(static_cast<double>(state_.font_size) * n * -0.001);
        if (state_.font.wmode != 1) t *= state_.horizontal_scaling / 100.0f;
        move_text(state_, t);
        if (!body.empty()) body += ' ';
        body += FormatCompactNumber(n);
      } else if (e.kind == ContentOperand::kString) {
        removed += append_string(body, e.bytes);
      }
    }
    note_removed(removed);
    return body;
  }

  // One text-showing operation lost removed glyphs.
  void note_removed(std::size_t removed) {
    if (removed == 0) return;
    context_.removed_glyphs += removed;
    ++context_.shows_with_removals;
  }

  void next_line_show(std::string_view op) {
    if (operands_.size() < 3 || !is_number(operands_.from_end(2)) || !is_number(operands_.from_end(1))) {
      pass_through(op);
      return;
    }
    const double word = operands_.from_end(2).number;
    const double chars = operands_.from_end(1).number;
    state_.word_spacing = ToFiniteFloat(word);
    state_.char_spacing = ToFiniteFloat(chars);
    move_line(0.0f, -state_.leading);
    const ContentOperand* s = top(ContentOperand::kString);
    if (s == nullptr) {
      pass_through(op);
      return;
    }
    const std::string body = show_string(s->bytes);
    WriteNumberOperand(out_, word);
    WriteOperatorLine(out_, "Tw");
    WriteNumberOperand(out_, chars);
    WriteOperatorLine(out_, "Tc");
    WriteBareOperator(out_, "T*");
    emit_body(out_, body);
  }

  // --- Forms ------------------------------------------------------------------------

  void draw_xobject() {
    const ContentOperand* name = top(ContentOperand::kName);
    const TolFormXObject* form = nullptr;
    if (name != nullptr && forms_) {
      if (const auto it = forms_->find(name->name); it != forms_->end()) form = &it->second;
    }
    if (form == nullptr || !form->content || form->content->empty()) {
      pass_through("Do");
      return;
    }
    const AffineMatrix matrix = ConcatMatrix(form->matrix, state_.ctm);
    if (depth_ + 1 > TolExtract::TolPdfInterpreter::kMaxFormDepth ||
        context_.form_runs >= TolExtract::TolPdfInterpreter::kMaxFormRunsPerPage) {
      // Too deep, or past the page's budget of forms: what the form draws is
      // not known, so it goes when it may reach a zone.
      const std::optional<Rect> box = context_.form_box ? context_.form_box(form->object_number) : std::nullopt;
      if (!box || meets_zone(transformed_box(*box, matrix), context_.zones)) {
        ++context_.dropped_forms;
        return;
      }
      pass_through("Do");
      return;
    }
    ++context_.form_runs;
    // A form drawn again on this page is rewritten from its last result.
    const auto done = context_.rewritten_forms.find(form->object_number);
    const std::vector<std::uint8_t> input =
        done != context_.rewritten_forms.end() ? done->second : *form->content;
    const RedactFontMaps fonts{&form->width_maps, &form->code_bytes, &form->codespace_maps, &form->vertical_metrics,
                               &form->w2_maps};
    std::vector<std::uint8_t> result = RedactContentStream(
        input, matrix, fonts, TolExtract::form_run_forms(*form, forms_), context_, depth_ + 1);
    if (form->object_number > 0) context_.rewritten_forms[form->object_number] = std::move(result);
    pass_through("Do");
  }

  // --- Marked content ----------------------------------------------------------------

  std::uint64_t removals_so_far() const { return context_.removed_glyphs + context_.dropped_forms; }

  void open_marked(bool with_properties) {
    const std::string_view op = with_properties ? "BDC" : "BMC";
    MarkedSequence seq;
    seq.line_start = out_.size();
    if (with_properties && !operands_.empty()) {
      const bool named = operands_.size() >= 2 && operands_.from_end(1).kind == ContentOperand::kName;
      const std::string tag = named ? operands_.from_end(1).name : "Span";
      if (may_carry_replacement_text(tag, operands_.back())) {
        seq.replacement = true;
        seq.tag = tag;
      }
    }
    if (marked_.size() >= kMaxOpenMarkedSequences) {
      ++unclosed_marked_;
      if (seq.replacement) {
        out_ += " /" + seq.tag + " BMC\n";
        return;
      }
      pass_through(op);
      return;
    }
    pass_through(op);
    seq.line_end = out_.size();
    seq.removals_at_open = removals_so_far();
    marked_.push_back(std::move(seq));
  }

  void close_marked() {
    MarkedSequence seq = std::move(marked_.back());
    marked_.pop_back();
    if (seq.replacement && removals_so_far() != seq.removals_at_open)
      patches_.push_back({seq.line_start, seq.line_end, " /" + seq.tag + " BMC\n"});
  }

  std::string apply_patches() {
    if (patches_.empty()) return std::move(out_);
    std::sort(patches_.begin(), patches_.end(), [](const Patch& a, const Patch& b) { return a.start < b.start; });
    std::string result;
    result.reserve(out_.size());
    std::size_t copied = 0;
    for (const Patch& p : patches_) {
      result.append(out_, copied, p.start - copied);
      result += p.text;
      copied = p.end;
    }
    result.append(out_, copied, std::string::npos);
    return result;
  }

  const RedactFontMaps& fonts_;
  const TolExtract::TolFormXObjectMapPtr& forms_;
  RedactionContext& context_;
  const int depth_;

  RewriteState state_;
  std::vector<RewriteState> saved_;
  std::size_t unsaved_ = 0;
  OperandList operands_;
  std::vector<MarkedSequence> marked_;
  std::size_t unclosed_marked_ = 0;
  std::vector<Patch> patches_;
  std::string out_;
};

bool is_separator(std::uint8_t c) { return TolExtract::IsContentWhiteSpace(c) || TolExtract::IsContentDelimiter(c); }

// What the dictionary of an inline image tells of where its data ends.
struct InlineImageDict {
  std::string filter;  // the first filter's name
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bits = 0;
  std::int64_t components = 0;
  bool mask = false;
};

std::int64_t components_of(const ContentOperand& cs) {
  const std::string_view name = cs.kind == ContentOperand::kName ? std::string_view(cs.name)
                                : cs.kind == ContentOperand::kArray && !cs.elements.empty() &&
                                          cs.elements[0].kind == ContentOperand::kName
                                    ? std::string_view(cs.elements[0].name)
                                    : std::string_view();
  if (name == "G" || name == "DeviceGray" || name == "I" || name == "Indexed") return 1;
  if (name == "RGB" || name == "DeviceRGB") return 3;
  if (name == "CMYK" || name == "DeviceCMYK") return 4;
  return 0;
}

void note_entry(InlineImageDict& dict, std::string_view key, const ContentOperand& value, std::string_view word) {
  const auto number = [&] {
    return value.kind == ContentOperand::kNumber && value.number >= 0 && value.number < 1e9
               ? static_cast<std::int64_t>(value.number)
               : 0;
  };
  if (key == "F" || key == "Filter") {
    if (value.kind == ContentOperand::kName) dict.filter = value.name;
    if (value.kind == ContentOperand::kArray && !value.elements.empty() &&
        value.elements[0].kind == ContentOperand::kName)
      dict.filter = value.elements[0].name;
  } else if (key == "W" || key == "Width") {
    dict.width = number();
  } else if (key == "H" || key == "Height") {
    dict.height = number();
  } else if (key == "BPC" || key == "BitsPerComponent") {
    dict.bits = number();
  } else if (key == "CS" || key == "ColorSpace") {
    dict.components = components_of(value);
  } else if (key == "IM" || key == "ImageMask") {
    dict.mask = word == "true";
  }
}

// Where the search for "EI" starts: past the end that the data's own
// encoding marks ("~>" of ASCII85, ">" of ASCIIHex) or past the bytes an
// unfiltered image holds, so that "EI" inside the data is not taken for the
// end; the data start when neither is known.
std::size_t data_end_hint(std::span<const std::uint8_t> content, std::size_t data, const InlineImageDict& dict) {
  const std::string_view text = bytes_text(content);
  if (dict.filter == "A85" || dict.filter == "ASCII85Decode") {
    const std::size_t end = text.find("~>", data);
    return end == std::string_view::npos ? data : end + 2;
  }
  if (dict.filter == "AHx" || dict.filter == "ASCIIHexDecode") {
    const std::size_t end = text.find('>', data);
    return end == std::string_view::npos ? data : end + 1;
  }
  if (!dict.filter.empty()) return data;
  const std::int64_t bits = dict.mask ? 1 : dict.bits;
  const std::int64_t components = dict.mask ? 1 : dict.components;
  if (dict.width <= 0 || dict.height <= 0 || bits <= 0 || bits > 16 || components <= 0) return data;
  // Each factor is below 1e9: the product of the row and the height fits.
  const std::int64_t row = (dict.width * components * bits + 7) / 8;
  if (row > static_cast<std::int64_t>(content.size()) ||
      dict.height > static_cast<std::int64_t>(content.size()) / std::max<std::int64_t>(row, 1))
    return data;
  const std::size_t length = static_cast<std::size_t>(row * dict.height);
  return length <= content.size() - data ? data + length : data;
}

// The first "EI" at or after from that has white space before it and white
// space, a delimiter or the end after it; npos when there is none.
std::size_t find_end_keyword(std::span<const std::uint8_t> content, std::size_t from) {
  const std::size_t size = content.size();
  for (std::size_t i = std::max<std::size_t>(from, 1); i + 1 < size; ++i) {
    if (content[i] == 'E' && content[i + 1] == 'I' && TolExtract::IsContentWhiteSpace(content[i - 1]) &&
        (i + 2 >= size || is_separator(content[i + 2])))
      return i + 2;
  }
  return std::string_view::npos;
}

std::size_t inline_image_end(std::span<const std::uint8_t> content, std::size_t pos) {
  const std::size_t size = content.size();
  InlineImageDict dict;
  std::string key;
  while (true) {
    pos = TolExtract::skip_content_space(content, pos);
    if (pos >= size) return size;
    if (TolExtract::take_inline_image_data_start(content, pos)) break;
    ContentOperand value;
    std::string_view word;
    if (!TolExtract::next_content_token(content, pos, value)) {
      if (pos >= size) return size;
      const std::size_t start = pos;
      while (pos < size && !is_separator(content[pos])) ++pos;
      if (pos == start) ++pos;
      word = bytes_text(content.subspan(start, pos - start));
      value = ContentOperand{};
      value.kind = -1;
    }
    if (key.empty() && value.kind == ContentOperand::kName) {
      key = value.name;
    } else {
      if (!key.empty()) note_entry(dict, key, value, word);
      key.clear();
    }
  }
  const std::size_t end = find_end_keyword(content, data_end_hint(content, pos, dict));
  if (end != std::string_view::npos) return end;
  const std::size_t first = find_end_keyword(content, pos);
  return first != std::string_view::npos ? first : size;
}

}  // namespace

const TolExtract::CodespaceIndex* RedactionContext::codespace_index(const TolExtract::TolCodeSpaceList* ranges) {
  if (ranges == nullptr || ranges->empty()) return nullptr;
  auto& index = indexes_[ranges];
  if (!index) index = std::make_unique<TolExtract::CodespaceIndex>(*ranges);
  return index.get();
}

RewriteFont SelectRewriteFont(const RedactFontMaps& fonts, const std::string& name, RedactionContext& context) {
  RewriteFont font;
  if (fonts.code_bytes != nullptr) {
    if (const auto it = fonts.code_bytes->find(name); it != fonts.code_bytes->end() && it->second > 0)
      font.bytes_per_code = std::min(it->second, 4);
  }
  if (fonts.codespace != nullptr) {
    if (const auto it = fonts.codespace->find(name);
        it != fonts.codespace->end() && it->second && !it->second->empty()) {
      font.codespace = context.codespace_index(it->second.get());
      for (const TolExtract::TolCodeSpaceRange& r : *it->second)
        font.bytes_per_code = std::max(font.bytes_per_code, std::clamp(r.byte_count, 1, 4));
    }
  }
  if (fonts.vertical_metrics != nullptr) {
    if (const auto it = fonts.vertical_metrics->find(name); it != fonts.vertical_metrics->end()) {
      font.ascent = it->second.ascent;
      font.descent = it->second.descent;
      font.wmode = it->second.wmode;
    }
  }
  if (fonts.widths != nullptr) {
    if (const auto it = fonts.widths->find(name); it != fonts.widths->end() && it->second) {
      font.widths = it->second.get();
      const auto def = font.widths->find(-1);
      font.default_width = def != font.widths->end() ? def->second : 0.55f;
    }
  }
  if (fonts.w2 != nullptr) {
    if (const auto it = fonts.w2->find(name); it != fonts.w2->end()) font.w2 = it->second.get();
  }
  return font;
}

std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state,
                                       std::span<const Rect> zones, std::size_t* removed) {
  std::vector<ShowPiece> pieces;
  const RewriteFont& font = state.font;
  const float size = state.font_size;
  const float th = state.horizontal_scaling / 100.0f;
  // A zero font size leaves TJ numbers no power to move anything; the
  // removed glyph's spacing is then taken as it stands.
  const float spacing_scale = size != 0.0f ? size : 1.0f;
  // The advance of the glyphs removed since the last kept one, in thousandths
  // of text space per unit of font size (negated, as in TJ); summed in double
  // so that a run of removed glyphs gives the number its widths add up to.
  double pending = 0.0;
  std::string run;
  std::size_t count = 0;

  const auto close_run = [&] {
    if (run.empty()) return;
    pieces.push_back({ShowPiece::kGlyphs, std::move(run), 0.0f});
    run.clear();
  };
  const auto flush_adjustment = [&] {
    if (pending == 0.0) return;
    pieces.push_back({ShowPiece::kAdjustment, {}, ToFiniteFloat(pending * 1000.0)});
    pending = 0.0;
  };

  for (std::size_t i = 0; i < bytes.size();) {
    const TolExtract::ShownCode code = TolExtract::next_shown_code(font.bytes_per_code, font.codespace, bytes, i);
    const float w0 = TolExtract::code_width(font.widths, font.default_width, code.value);
    // Word spacing applies to the single-byte code 32 only (ISO 32000-1, 9.3.3).
    const float word = code.value == 32 && code.length == 1 ? state.word_spacing : 0.0f;

    float advance = w0;  // in em, along the writing direction
    Rect box;
    if (font.wmode == 1) {
      const TolExtract::TolW2Metrics v = TolExtract::code_vertical_metrics(font.w2, font.default_width, code.value);
      advance = v.w1y;
      box = glyph_box(state, -v.vx * size * th, (w0 - v.vx) * size * th, (font.descent - v.vy) * size + state.rise,
                      (font.ascent - v.vy) * size + state.rise);
    } else {
      box = glyph_box(state, 0.0f, w0 * size * th, font.descent * size + state.rise,
                      font.ascent * size + state.rise);
    }

    if (meets_zone(box, zones)) {
      close_run();
      pending -= static_cast<double>(advance) +
                 (static_cast<double>(state.char_spacing) + word) / static_cast<double>(spacing_scale);
      ++count;
    } else {
      if (pending != 0.0) {
        close_run();
        flush_adjustment();
      }
      run.append(bytes_text(bytes.subspan(i, code.length)));
    }

    if (font.wmode == 1)
      move_text(state, advance * size + state.char_spacing + word);
    else
      move_text(state, (advance * size + state.char_spacing + word) * th);
    i += code.length;
  }
  close_run();
  flush_adjustment();
  if (removed != nullptr) *removed = count;
  return pieces;
}

std::vector<std::uint8_t> RedactContentStream(std::span<const std::uint8_t> content, const AffineMatrix& matrix,
                                              const RedactFontMaps& fonts,
                                              const TolExtract::TolFormXObjectMapPtr& forms,
                                              RedactionContext& context, int depth) {
  if (content.empty()) return {};
  StreamRewriter rewriter(matrix, fonts, forms, context, depth);
  const std::string out = rewriter.run(content);
  return {out.begin(), out.end()};
}

}  // namespace tolvane
