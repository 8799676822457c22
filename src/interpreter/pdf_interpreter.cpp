/*
 * Runs page content streams for text and image extraction: TolPdfInterpreter::run hands each
 * stream to run_content, which checks the form depth and the thread's page budget and then drives
 * a ContentRun over the bytes. ContentRun::execute tokenizes the stream into a bounded operand
 * stack, finds each operator word in a compile-time hash table and dispatches it. Dispatch keeps
 * the CTM, an axis-aligned clip box, colours, the text state and marked-content text, and passes
 * shown text and placed images to the shared ContentSink. A form XObject starts a nested run that
 * inherits CTM, clip and colours through a RunStart. Budget state lives in a thread-local
 * PageBudget; a depth-0 run resets it, so a page's run has to begin before its forms' runs on the
 * same thread.
 */
#include "interpreter/pdf_interpreter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "document/safety_limits.h"
#include "fonts/fonts.h"
#include "interpreter/color_conversion.h"
#include "interpreter/color_space.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/inline_image.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/text_showing.h"

namespace TolExtract {

// Composes two affine matrices in the [a b c d e f] row-vector form, so applying the result equals
// applying m first and then n. With m a translation [1 0 0 1 10 0] and n a scale [2 0 0 2 0 0], e
// = 10*2 + 0 + 0 = 20 and the result is [2 0 0 2 20 0]: the origin lands at (20, 0).
AffineMatrix ConcatMatrix(const AffineMatrix& m, const AffineMatrix& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
          m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
          m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Reorders the corners so that x0 <= x1 and y0 <= y1; the clip intersections below take max of the
// lower edges and min of the upper edges and need that order.
Rect normalized_rect(const Rect& r) {
  return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

namespace {

// Form runs started since the last page run on this thread, and what the
// page run may still do.
thread_local PageBudget t_page_budget;

// Declared ahead because draw_xobject starts nested runs through it.
void run_content(std::span<const std::uint8_t> content, ContentSink& sink, const PageResources& res,
                 const RunStart& start);

// Infinite or NaN numbers count as non-numbers, so an operator given one ignores its operands
// rather than computing with them.
bool is_number(const ContentOperand& op) {
  return op.kind == ContentOperand::kNumber && std::isfinite(op.number);
}

// A finite operand as the float the interpreter computes with.
float to_float(double v) { return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX))); }

// Every painting operator maps to kPaint, and W and W* both to kClip: the run tracks only a path's
// bounding box, so fill rule and stroke make no difference here.
enum class Op {
  kSave, kRestore, kConcat, kBeginText, kEndText, kInlineImage,
  kMoveTo, kLineTo, kCurveTo, kCurveToV, kCurveToY, kClosePath, kRectangle, kClip, kPaint,
  kXObject, kBeginMarkedProps, kBeginMarked, kMarkPointProps, kEndMarked,
  kFont, kCharSpacing, kWordSpacing, kHorizontalScaling, kLeading, kRise, kRenderMode,
  kFillSpace, kStrokeSpace, kFillColor, kStrokeColor, kFillGray, kStrokeGray, kFillRgb, kStrokeRgb,
  kFillCmyk, kStrokeCmyk, kTextMatrix, kTextMove, kTextMoveLeading, kNextLine, kShow, kShowArray,
  kNextLineShow, kSpacingNextLineShow, kGraphicsState,
};

struct OperatorName {
  std::string_view word;
  Op op;
};

// Words absent from this table are read as operators but do nothing except clear the operand
// stack.
constexpr OperatorName kOperators[] = {
      {"q", Op::kSave}, {"Q", Op::kRestore}, {"cm", Op::kConcat}, {"BT", Op::kBeginText},
      {"ET", Op::kEndText}, {"BI", Op::kInlineImage}, {"m", Op::kMoveTo}, {"l", Op::kLineTo},
      {"c", Op::kCurveTo}, {"v", Op::kCurveToV}, {"y", Op::kCurveToY}, {"h", Op::kClosePath},
      {"re", Op::kRectangle}, {"W", Op::kClip}, {"W*", Op::kClip}, {"S", Op::kPaint}, {"s", Op::kPaint},
      {"f", Op::kPaint}, {"F", Op::kPaint}, {"f*", Op::kPaint}, {"B", Op::kPaint}, {"B*", Op::kPaint},
      {"b", Op::kPaint}, {"b*", Op::kPaint}, {"n", Op::kPaint}, {"Do", Op::kXObject},
      {"BDC", Op::kBeginMarkedProps}, {"BMC", Op::kBeginMarked}, {"DP", Op::kMarkPointProps},
      {"EMC", Op::kEndMarked}, {"Tf", Op::kFont}, {"Tc", Op::kCharSpacing}, {"Tw", Op::kWordSpacing},
      {"Tz", Op::kHorizontalScaling}, {"TL", Op::kLeading}, {"Ts", Op::kRise}, {"Tr", Op::kRenderMode},
      {"cs", Op::kFillSpace}, {"CS", Op::kStrokeSpace}, {"sc", Op::kFillColor}, {"scn", Op::kFillColor},
      {"SC", Op::kStrokeColor}, {"SCN", Op::kStrokeColor}, {"g", Op::kFillGray}, {"G", Op::kStrokeGray},
      {"rg", Op::kFillRgb}, {"RG", Op::kStrokeRgb}, {"k", Op::kFillCmyk}, {"K", Op::kStrokeCmyk},
      {"Tm", Op::kTextMatrix}, {"Td", Op::kTextMove}, {"TD", Op::kTextMoveLeading}, {"T*", Op::kNextLine},
      {"Tj", Op::kShow}, {"TJ", Op::kShowArray}, {"'", Op::kNextLineShow}, {"\"", Op::kSpacingNextLineShow},
      {"gs", Op::kGraphicsState},
};

// Operator words are one to three bytes: a word packs into an integer, which
// a small open-addressed table maps to its operator.
class OperatorTable {
 public:
  // Built at compile time: each word's bytes are packed high byte first, and collisions probe
  // linearly to the next slot. With far fewer words than slots, free slots always remain, which is
  // what ends the probe loop in find.
  constexpr OperatorTable() {
    for (const OperatorName& o : kOperators) {
      std::uint32_t bytes = 0;
      for (const char c : o.word) bytes = bytes << 8 | static_cast<std::uint8_t>(c);
      const std::uint32_t key = pack(bytes, o.word.size());
      std::size_t i = index(key);
      while (slots_[i].key != 0) i = (i + 1) % kSize;
      slots_[i] = {key, o.op};
    }
  }

  // The operator a word names, or null. bytes holds the word's last bytes,
  // the first of them highest.
  const Op* find(std::uint32_t bytes, std::size_t length) const {
    // The scanner keeps only the last bytes of a long word, so lengths over three are refused here
    // rather than matched on their tail.
    if (length == 0 || length > 3) return nullptr;
    // The key carries the length, so "cm" (bytes 0x636D, length 2) cannot match any one- or
    // three-byte word with the same low bytes.
    const std::uint32_t key = pack(bytes, length);
    for (std::size_t i = index(key);; i = (i + 1) % kSize) {
      if (slots_[i].key == key) return &slots_[i].op;
      if (slots_[i].key == 0) return nullptr;
    }
  }

 private:
  static constexpr std::size_t kSize = 256;  // over four times the operators
  struct Slot {
    std::uint32_t key = 0;  // 0: free; words hold no NUL, which is white space
    Op op = Op::kSave;
  };

  // Length sits in the top byte above the 24 word bits, keeping every key nonzero and distinct
  // from the free marker.
  static constexpr std::uint32_t pack(std::uint32_t bytes, std::size_t length) {
    return (bytes & 0xFFFFFFu) | static_cast<std::uint32_t>(length) << 24;
  }
  // Multiplicative hash: the top 8 bits of the 32-bit product give an index from 0 to 255, exactly
  // the slot count.
  static constexpr std::size_t index(std::uint32_t key) { return (key * 0x9E3779B1u) >> 24; }

  Slot slots_[kSize];
};

constexpr OperatorTable kOperatorTable;

// One run over one content stream.
class ContentRun {
 public:
  // clip_a is the outermost clip, handed down unchanged to every nested form, and clip_b the
  // caller's current clip; when both are given the run starts with their intersection. For clip_a
  // [0 0 100 100] and clip_b [50 50 200 200] the clip becomes [50 50 100 100]. Absent or empty
  // colour spaces fall back to DeviceGray, and an inherited render mode is clamped to 0..7.
  ContentRun(ContentSink& sink, const PageResources& res, const RunStart& start)
      : state_(sink, t_page_budget), res_(res), depth_(start.depth), image_prefix_(start.image_prefix) {
    GraphicsState& gs = state_.gs;
    if (start.initial_ctm != nullptr) gs.ctm = *start.initial_ctm;
    if (start.clip_a != nullptr) {
      clip_a_ = normalized_rect(*start.clip_a);
      has_clip_a_ = true;
      gs.has_clip = true;
      gs.clip = clip_a_;
      if (start.clip_b != nullptr) {
        const Rect b = normalized_rect(*start.clip_b);
        gs.clip = {std::max(gs.clip.x0, b.x0), std::max(gs.clip.y0, b.y0), std::min(gs.clip.x1, b.x1),
                   std::min(gs.clip.y1, b.y1)};
      }
    } else if (start.clip_b != nullptr) {
      gs.has_clip = true;
      gs.clip = normalized_rect(*start.clip_b);
    }
    if (start.fill_color != nullptr) gs.fill_color = *start.fill_color;
    if (start.stroke_color != nullptr) gs.stroke_color = *start.stroke_color;
    gs.fill_space = start.fill_space != nullptr && *start.fill_space ? *start.fill_space
                                                                     : device_color_space(color_kind::kGray);
    gs.stroke_space = start.stroke_space != nullptr && *start.stroke_space ? *start.stroke_space
                                                                           : device_color_space(color_kind::kGray);
    if (start.render_mode != nullptr) gs.render_mode = std::clamp(*start.render_mode, 0, 7);
  }

  // Alternates operand reading and operator words until the end of the bytes. Operators read the
  // operands left on the stack, and every word, known or not, clears the stack, so operands never
  // carry over to a later operator.
  void execute(std::span<const std::uint8_t> content) {
    const std::size_t size = content.size();
    std::size_t pos = 0;
    while (true) {
      pos = skip_content_space(content, pos);
      if (pos >= size) break;
      const std::uint8_t klass = content_byte_class(content[pos]);
      // The byte class decides the path: number start, other operand start, stray delimiter, or
      // else an operator word.
      if (klass & content_class::kNumberStart) {
        // Numbers, most operands, read straight into a slot that holds no
        // array, as next_content_token reads them.
        ContentOperand& slot = free_slot(false);
        slot.kind = ContentOperand::kNumber;
        slot.name.clear();
        slot.bytes.clear();
        slot.raw.clear();
        slot.number = read_content_number(content, pos);
        push_operand(1);
        continue;
      }
      if (klass & content_class::kOperandStart) {
        std::size_t weight = 0;
        // An array is read into a slot that kept array storage; weight comes back as the number of
        // elements read plus one for the operand itself.
        if (next_content_token(content, pos, free_slot(content[pos] == '['), weight, spare_elements_)) {
          push_operand(weight);
          continue;
        }
        if (pos >= size) break;  // an unterminated dictionary ran to the end
      }
      if (klass & content_class::kDelimiter) {
        ++pos;  // a stray ")", "]", ">", "{" or "}"
        continue;
      }
      // The word's bytes gather as it is scanned, for the operator lookup.
      const std::size_t word_start = pos;
      std::size_t word_end = pos;  // pos itself is passed by address: kept out of the loop
      std::uint32_t bytes = 0;
      while (word_end < size && !IsContentSeparator(content[word_end])) bytes = bytes << 8 | content[word_end++];
      pos = word_end;
      // The byte at pos is a separator that starts nothing, so it is stepped over to guarantee
      // progress.
      if (pos == word_start) {
        ++pos;
        continue;
      }
      if (const Op* op = kOperatorTable.find(bytes, pos - word_start)) {
        // An inline image's binary data is skipped as a whole, so its bytes are never tokenized as
        // operators.
        if (*op == Op::kInlineImage)
          pos = inline_image_end(content, pos);
        else
          dispatch(*op);
      }
      clear_operands();
    }
    // Marked-content entries still open at the end of the stream are emitted innermost first, as
    // EMC would have done.
    while (!state_.actual_text.empty()) {
      std::vector<std::uint32_t> entry = std::move(state_.actual_text.back());
      state_.actual_text.pop_back();
      emit_actual_text(state_, entry);
    }
  }

 private:
  struct Point {
    float x = 0;
    float y = 0;
  };

  // --- Operands ---------------------------------------------------------------

  // The operand stack is the first count_ of slots_; the slots past it are
  // kept, with the storage of their strings and arrays, for the operands
  // read next.
  std::span<const ContentOperand> operands() const { return {slots_.data(), count_}; }

  // The slot the next operand is read into: one that kept an array's
  // elements when the operand is an array, else one that kept none, so that
  // names and numbers between shown arrays leave the arrays' storage alone.
  ContentOperand& free_slot(bool array) {
    // Fast path: the slot just past the stack already has the wanted kind of storage.
    if (count_ < slots_.size() && holds_array(slots_[count_]) == array) return slots_[count_];
    return fit_free_slot(array);
  }

  // Capacity, not size, is tested, so a cleared slot that once held an array still counts as
  // keeping array storage.
  static bool holds_array(const ContentOperand& o) { return o.elements.capacity() != 0; }

  // When the slot at count_ has the wrong kind of storage, a later slot of the right kind is
  // sought and only the elements vectors are swapped. Wanting a number with no array-free slot
  // left, an empty slot is appended and its empty elements swapped in, moving the array storage to
  // the end. Wanting an array with no array slot left, the slot is used as it is and its elements
  // grow from empty.
  ContentOperand& fit_free_slot(bool array) {
    if (count_ == slots_.size()) slots_.emplace_back();
    if (holds_array(slots_[count_]) != array) {
      std::size_t j = count_ + 1;
      while (j < slots_.size() && holds_array(slots_[j]) != array) ++j;
      if (j == slots_.size()) {
        if (array) return slots_[count_];
        slots_.emplace_back();
      }
      // Only the elements move: a slot's other storage serves any operand.
      slots_[count_].elements.swap(slots_[j].elements);
    }
    return slots_[count_];
  }

  // Operators use the last operands, so the oldest give way when the stack is
  // full, whether by count or by the array elements it holds. weight counts
  // the elements the operand read into the free slot holds at every depth,
  // plus its own slot.
  void push_operand(std::size_t weight) {
    // Called after the new operand has been read into slots_[count_], so the check counts it
    // before it joins the stack.
    if (count_ >= limits::kMaxContentOperands || held_elements_ + weight > limits::kMaxContentArrayElements)
      drop_oldest(weight);
    ++count_;
    weights_.push_back(weight);
    held_elements_ += weight;
  }

  // Drops the oldest operands until the stack has room for one of weight.
  void drop_oldest(std::size_t weight) {
    // Drops from the bottom until at most half the operand limit remains and the held elements
    // plus the new weight fit, freeing room for many more pushes at once.
    std::size_t drop = 0;
    std::size_t freed = 0;
    while (drop < count_ && (count_ - drop > limits::kMaxContentOperands / 2 ||
                             held_elements_ - freed + weight > limits::kMaxContentArrayElements)) {
      freed += weights_[drop];
      ++drop;
    }
    // Dropped slots are reset to release their storage; the rotation includes the just-read slot
    // at count_, which moves down to index count_ - drop and becomes the top after the caller's
    // increment.
    for (std::size_t i = 0; i < drop; ++i) slots_[i] = ContentOperand{};
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(drop),
                slots_.begin() + static_cast<std::ptrdiff_t>(count_ + 1));
    weights_.erase(weights_.begin(), weights_.begin() + static_cast<std::ptrdiff_t>(drop));
    count_ -= drop;
    held_elements_ -= freed;
  }

  void clear_operands() {
    // Slots that held large arrays or strings give their storage back, and
    // only a few slots are kept, so that a run keeps little between operators.
    for (std::size_t i = 0; i < count_; ++i)
      if (weights_[i] > limits::kKeptOperandElements || slots_[i].bytes.capacity() > limits::kKeptOperandBytes)
        slots_[i] = ContentOperand{};
    // Slots past the kept count are destroyed with their storage, which also keeps a run's idle
    // memory bounded.
    if (slots_.size() > limits::kKeptOperandSlots) slots_.resize(limits::kKeptOperandSlots);
    count_ = 0;
    weights_.clear();
    held_elements_ = 0;
  }

  // The last n operands when there are at least n and all are finite numbers.
  const ContentOperand* numbers(std::size_t n) const {
    if (count_ < n) return nullptr;
    // Points into the slots, so the result is valid only until the next operand is pushed.
    const ContentOperand* last = slots_.data() + (count_ - n);
    for (std::size_t i = 0; i < n; ++i)
      if (!is_number(last[i])) return nullptr;
    return last;
  }

  // Only the last operand is checked, so for "/F1 12 Tf" top(kName) finds nothing; operators with
  // mixed operands inspect the slots themselves.
  const ContentOperand* top(int kind) const {
    return count_ != 0 && slots_[count_ - 1].kind == kind ? &slots_[count_ - 1] : nullptr;
  }

  const ContentOperand* top_number() const { return numbers(1); }

  // The caller has checked that the six operands are finite numbers.
  AffineMatrix matrix_operands(const ContentOperand* o) const {
    return {to_float(o[0].number), to_float(o[1].number), to_float(o[2].number),
            to_float(o[3].number), to_float(o[4].number), to_float(o[5].number)};
  }

  // --- Dispatch ---------------------------------------------------------------

  void dispatch(Op op) {
    // Each case first checks the count and kind of operands it needs; with the wrong operands the
    // operator does nothing and the state stays as it was.
    GraphicsState& gs = state_.gs;
    switch (op) {
      case Op::kSave: save(); break;
      case Op::kRestore: restore(); break;
      case Op::kConcat:
        // cm pre-multiplies: the operand matrix applies before the current CTM.
        if (const ContentOperand* o = numbers(6)) gs.ctm = ConcatMatrix(matrix_operands(o), gs.ctm);
        break;
      case Op::kBeginText:
        gs.tm = gs.tlm = kIdentityMatrix;
        gs.bidi = 0;
        state_.sink.begin_text_object();
        break;
      // Text shown outside BT and ET is shown with the text state as it stands.
      case Op::kEndText: break;
      case Op::kInlineImage: break;  // handled by the main loop, which moves the position
      case Op::kMoveTo:
        // A move starts a subpath: its point joins the path box and becomes both the current point
        // and the point h returns to.
        if (const ContentOperand* o = numbers(2)) {
          const Point p = device_point(o[0], o[1]);
          extend_path_box(p);
          current_ = start_ = p;
          has_current_ = true;
        }
        break;
      case Op::kLineTo:
        if (const ContentOperand* o = numbers(2)) path_to({device_point(o[0], o[1])});
        break;
      case Op::kCurveTo:
        // Control points join the box too, so the box can be larger than the curve itself.
        if (const ContentOperand* o = numbers(6))
          path_to({device_point(o[0], o[1]), device_point(o[2], o[3]), device_point(o[4], o[5])});
        break;
      case Op::kCurveToV:
      case Op::kCurveToY:
        // v and y both take four operands; which end doubles as a control point does not change
        // the box.
        if (const ContentOperand* o = numbers(4)) path_to({device_point(o[0], o[1]), device_point(o[2], o[3])});
        break;
      case Op::kClosePath:
        // The start point is already in the box; closing only moves the current point back to it.
        if (has_current_) {
          extend_path_box(start_);
          current_ = start_;
        }
        break;
      case Op::kRectangle:
        if (const ContentOperand* o = numbers(4)) rectangle(o);
        break;
      // W only marks the clip; it is applied at the next painting operator, which ends the path.
      case Op::kClip: pending_clip_ = true; break;
      // Painting is not drawn; it only applies any pending clip and ends the path.
      case Op::kPaint: apply_pending_clip(); break;
      case Op::kXObject:
        if (const ContentOperand* name = top(ContentOperand::kName)) draw_xobject(name->name);
        break;
      case Op::kBeginMarkedProps:
        // Text of the innermost open entry that has some is emitted first, then a new entry is
        // pushed so that EMC pops this one.
        emit_pending_actual_text();
        state_.actual_text.push_back(decode_actual_text(operands()));
        break;
      // BMC pushes an empty entry so that its EMC pops its own entry and not an enclosing one.
      case Op::kBeginMarked: state_.actual_text.emplace_back(); break;
      case Op::kMarkPointProps: {
        // DP has no matching EMC, so its text is emitted at once.
        emit_pending_actual_text();
        std::vector<std::uint32_t> text = decode_actual_text(operands());
        emit_actual_text(state_, text);
        break;
      }
      case Op::kEndMarked:
        if (!state_.actual_text.empty()) {
          std::vector<std::uint32_t> entry = std::move(state_.actual_text.back());
          state_.actual_text.pop_back();
          emit_actual_text(state_, entry);
        }
        break;
      case Op::kFont:
        // Tf takes the font name as the second-last operand and the size as the last.
        if (count_ >= 2 && slots_[count_ - 2].kind == ContentOperand::kName && is_number(slots_[count_ - 1]))
          select_font(slots_[count_ - 2].name, to_float(slots_[count_ - 1].number));
        break;
      case Op::kGraphicsState:
        // An ExtGState's /Font sets the font and size as Tf does.
        if (const ContentOperand* name = top(ContentOperand::kName); name != nullptr && res_.gs_fonts != nullptr)
          if (const auto it = res_.gs_fonts->find(name->name); it != res_.gs_fonts->end())
            select_font(it->second.font, it->second.size);
        break;
      case Op::kCharSpacing:
        if (const ContentOperand* o = top_number()) gs.char_spacing = to_float(o->number);
        break;
      case Op::kWordSpacing:
        if (const ContentOperand* o = top_number()) gs.word_spacing = to_float(o->number);
        break;
      case Op::kHorizontalScaling:
        if (const ContentOperand* o = top_number()) gs.horizontal_scaling = to_float(o->number);
        break;
      case Op::kLeading:
        if (const ContentOperand* o = top_number()) gs.leading = to_float(o->number);
        break;
      case Op::kRise:
        if (const ContentOperand* o = top_number()) gs.rise = to_float(o->number);
        break;
      case Op::kRenderMode:
        if (const ContentOperand* o = top_number())
          gs.render_mode = static_cast<int>(std::clamp(std::round(o->number), 0.0, 7.0));
        break;
      case Op::kFillSpace:
        if (const ContentOperand* name = top(ContentOperand::kName))
          gs.fill_space = resolve_color_space_name(res_.color_spaces, name->name, gs.fill_space);
        break;
      case Op::kStrokeSpace:
        if (const ContentOperand* name = top(ContentOperand::kName))
          gs.stroke_space = resolve_color_space_name(res_.color_spaces, name->name, gs.stroke_space);
        break;
      // All operands go to the conversion, which reads them in the current fill space.
      case Op::kFillColor: color_operands_to_rgb(*gs.fill_space, operands(), gs.fill_color); break;
      case Op::kStrokeColor: color_operands_to_rgb(*gs.stroke_space, operands(), gs.stroke_color); break;
      case Op::kFillGray:
      case Op::kStrokeGray:
        if (const ContentOperand* o = top_number())
          set_color(op == Op::kFillGray, color_channel_byte(channel_value(o->number)) * 0x010101u, color_kind::kGray);
        break;
      case Op::kFillRgb:
      case Op::kStrokeRgb:
        // Packed as 0xRRGGBB, red in the high byte.
        if (const ContentOperand* o = numbers(3))
          set_color(op == Op::kFillRgb,
                    (color_channel_byte(channel_value(o[0].number)) << 16) |
                        (color_channel_byte(channel_value(o[1].number)) << 8) |
                        color_channel_byte(channel_value(o[2].number)),
                    color_kind::kRgb);
        break;
      case Op::kFillCmyk:
      case Op::kStrokeCmyk:
        if (const ContentOperand* o = numbers(4))
          set_color(op == Op::kFillCmyk,
                    cmyk_to_rgb(to_float(o[0].number), to_float(o[1].number), to_float(o[2].number),
                                to_float(o[3].number)),
                    color_kind::kCmyk);
        break;
      case Op::kTextMatrix:
        if (const ContentOperand* o = numbers(6)) gs.tm = gs.tlm = matrix_operands(o);
        break;
      case Op::kTextMove:
        if (const ContentOperand* o = numbers(2)) move_text_line(to_float(o[0].number), to_float(o[1].number));
        break;
      case Op::kTextMoveLeading:
        if (const ContentOperand* o = numbers(2)) {
          // TD also sets the leading to minus ty: "0 -14 TD" leaves a leading of 14 for later T*
          // moves.
          gs.leading = -to_float(o[1].number);
          move_text_line(to_float(o[0].number), to_float(o[1].number));
        }
        break;
      // T* moves down by the leading, as "0 -TL Td" would.
      case Op::kNextLine: move_text_line(0.0f, -gs.leading); break;
      case Op::kShow:
        if (const ContentOperand* s = top(ContentOperand::kString); s != nullptr)
          show_text_string(state_, s->bytes);
        break;
      case Op::kShowArray:
        if (const ContentOperand* a = top(ContentOperand::kArray); a != nullptr) show_array(*a);
        break;
      case Op::kNextLineShow:
        move_text_line(0.0f, -gs.leading);
        if (const ContentOperand* s = top(ContentOperand::kString); s != nullptr)
          show_text_string(state_, s->bytes);
        break;
      case Op::kSpacingNextLineShow:
        // The " operator takes word spacing, then character spacing, then the string; the spacings
        // are set before the line moves and the string is shown.
        if (count_ >= 3 && is_number(slots_[count_ - 3]) && is_number(slots_[count_ - 2])) {
          gs.word_spacing = to_float(slots_[count_ - 3].number);
          gs.char_spacing = to_float(slots_[count_ - 2].number);
          move_text_line(0.0f, -gs.leading);
          if (const ContentOperand* s = top(ContentOperand::kString); s != nullptr)
            show_text_string(state_, s->bytes);
        }
        break;
    }
  }

  // --- Graphics state ---------------------------------------------------------

  // Saves beyond the depth limit are only counted, so that their Q restores
  // nothing and the saves below stay paired with their own Q.
  void save() {
    if (saved_.size() < limits::kMaxGraphicsStateSaves)
      saved_.push_back(state_.gs);
    else
      ++unsaved_;
  }

  // Counted saves are undone first, so the Q that pairs with a save past the limit leaves the
  // saved states below it alone.
  void restore() {
    if (unsaved_ > 0) {
      --unsaved_;
    } else if (!saved_.empty()) {
      state_.gs = std::move(saved_.back());
      saved_.pop_back();
    }
  }

  // A gray or RGB operand in single precision; the byte rule clamps it.
  static double channel_value(double v) { return to_float(v); }

  // Device colour operators also switch the space to the matching device space, so later sc or scn
  // operands are read in it.
  void set_color(bool fill, std::uint32_t rgb, int kind) {
    GraphicsState& gs = state_.gs;
    (fill ? gs.fill_color : gs.stroke_color) = rgb;
    (fill ? gs.fill_space : gs.stroke_space) = device_color_space(kind);
  }

  // --- Paths and clip ---------------------------------------------------------

  Point device_point(const ContentOperand& x, const ContentOperand& y) const {
    // Maps the user-space point through the CTM: x' = a*x + c*y + e, y' = b*x + d*y + f.
    const AffineMatrix& m = state_.gs.ctm;
    const float px = to_float(x.number);
    const float py = to_float(y.number);
    return {m[0] * px + m[2] * py + m[4], m[1] * px + m[3] * py + m[5]};
  }

  void extend_path_box(Point p) {
    // The first point of a path sets the box to that single point.
    if (!has_path_box_) {
      path_box_ = {p.x, p.y, p.x, p.y};
      has_path_box_ = true;
      return;
    }
    path_box_.x0 = std::min(path_box_.x0, p.x);
    path_box_.y0 = std::min(path_box_.y0, p.y);
    path_box_.x1 = std::max(path_box_.x1, p.x);
    path_box_.y1 = std::max(path_box_.y1, p.y);
  }

  void path_to(std::initializer_list<Point> points) {
    for (Point p : points) extend_path_box(p);
    // The last point given becomes the current point.
    current_ = *(points.end() - 1);
    has_current_ = true;
  }

  void rectangle(const ContentOperand* o) {
    const float x = to_float(o[0].number);
    const float y = to_float(o[1].number);
    const float w = to_float(o[2].number);
    const float h = to_float(o[3].number);
    const AffineMatrix& m = state_.gs.ctm;
    // All four corners are mapped because under a rotated or skewed CTM any corner can be the
    // extreme one.
    auto map = [&](float px, float py) { return Point{m[0] * px + m[2] * py + m[4], m[1] * px + m[3] * py + m[5]}; };
    const Point corner = map(x, y);
    for (Point p : {corner, map(x + w, y), map(x + w, y + h), map(x, y + h)}) extend_path_box(p);
    // Like a move, re starts a subpath at its first corner.
    current_ = start_ = corner;
    has_current_ = true;
  }

  void apply_pending_clip() {
    GraphicsState& gs = state_.gs;
    // The clip becomes the intersection of the current clip and the path box: clip [0 0 100 100]
    // with box [50 -10 150 60] gives [50 0 100 60]. A W without a path changes nothing.
    if (pending_clip_ && has_path_box_) {
      if (gs.has_clip) {
        gs.clip = {std::max(gs.clip.x0, path_box_.x0), std::max(gs.clip.y0, path_box_.y0),
                   std::min(gs.clip.x1, path_box_.x1), std::min(gs.clip.y1, path_box_.y1)};
      } else {
        gs.clip = path_box_;
      }
      gs.has_clip = true;
    }
    // The path ends here whether or not a clip was pending, so the next path starts a fresh box.
    pending_clip_ = has_path_box_ = has_current_ = false;
    path_box_ = {};
    current_ = start_ = {};
  }

  // --- Text -------------------------------------------------------------------

  void move_text_line(float tx, float ty) { MoveTextLine(state_.gs.tlm, state_.gs.tm, tx, ty); }

  void show_array(const ContentOperand& array) {
    GraphicsState& gs = state_.gs;
    // Strings are shown and numbers move the text matrix by their adjustment; other elements are
    // skipped.
    for (const ContentOperand& e : array.elements) {
      if (e.kind == ContentOperand::kString)
        show_text_string(state_, e.bytes);
      else if (is_number(e))
        MoveByAdjustment(gs.tm, e.number, gs.font_size, gs.horizontal_scaling, gs.wmode);
    }
  }

  // What select_font sets for a font name: the same each time within a run,
  // as the run's resources do not change.
  struct SelectedFont {
    std::string name;
    std::string font_name;
    const TolUnicodeMap* unicode = nullptr;
    const TolWidthMap* widths = nullptr;
    const TolW2Map* w2 = nullptr;
    const TolCodeSpaceList* codespace = nullptr;
    const GlyphInkSource* ink = nullptr;
    int bytes_per_code = 1;
    int wmode = 0;
    float default_width = 0.55f;
    float ascent = 0.8f;
    float descent = -0.2f;
    float em_scale = 1.0f;
    bool italic = false;
    bool bold = false;
    bool serif = true;
    bool monospace = false;
  };

  // The size is set on every call; the other text state comes from the cache when the name was
  // selected before, else from look_up_font, whose result is then cached. Up to kSelectedFonts
  // entries are appended; after that next_selected_ cycles from slot 0, so the ninth new font
  // replaces the first and the tenth the second.
  void select_font(const std::string& name, float size) {
    GraphicsState& gs = state_.gs;
    gs.font_size = size;
    for (const SelectedFont& f : selected_) {
      if (f.name != name) continue;
      gs.font_name = f.font_name;
      gs.unicode = f.unicode;
      gs.widths = f.widths;
      gs.w2 = f.w2;
      gs.codespace = f.codespace;
      gs.ink = f.ink;
      gs.bytes_per_code = f.bytes_per_code;
      gs.wmode = f.wmode;
      gs.default_width = f.default_width;
      gs.ascent = f.ascent;
      gs.descent = f.descent;
      gs.em_scale = f.em_scale;
      gs.italic = f.italic;
      gs.bold = f.bold;
      state_.serif = f.serif;
      state_.monospace = f.monospace;
      return;
    }
    look_up_font(name);
    SelectedFont f{name,         gs.font_name,  gs.unicode, gs.widths,        gs.w2,         gs.codespace,
                   gs.ink,       gs.bytes_per_code, gs.wmode, gs.default_width, gs.ascent,    gs.descent,
                   gs.em_scale,  gs.italic,     gs.bold,    state_.serif,     state_.monospace};
    if (selected_.size() < kSelectedFonts)
      selected_.push_back(std::move(f));
    else
      selected_[next_selected_++ % kSelectedFonts] = std::move(f);
  }

  // Sets the text state of font name from the run's maps and font source.
  void look_up_font(const std::string& name) {
    // Every value is reset first so that a font with no data in the maps does not keep the
    // previous font's values.
    GraphicsState& gs = state_.gs;
    gs.font_name = name;
    gs.unicode = nullptr;
    gs.widths = nullptr;
    gs.w2 = nullptr;
    gs.codespace = nullptr;
    gs.bytes_per_code = 1;
    gs.default_width = 0.55f;
    gs.italic = gs.bold = false;
    state_.monospace = false;
    state_.serif = true;
    gs.ascent = 0.8f;
    gs.descent = -0.2f;
    gs.ink = nullptr;
    gs.wmode = 0;

    // Each value from its map, else from the page's source.
    const TolPageFontValues* source = nullptr;
    bool looked = false;
    // The page's font source is searched at most once per lookup, and only when some per-font map
    // lacks the name.
    const auto from_source = [&]() {
      if (!looked && res_.font_source != nullptr) source = res_.font_source->find(name);
      looked = true;
      return source;
    };
    // Each value comes from the run's own map for the name when present, else from the page
    // source's record through member; null when neither has it.
    const auto pick = [&](const auto& map, auto member) -> const auto* {
      using Value = typename std::decay_t<decltype(map)>::mapped_type;
      if (const auto it = map.find(name); it != map.end()) return &it->second;
      const TolPageFontValues* values = from_source();
      return values != nullptr ? static_cast<const Value*>(member(*values)) : nullptr;
    };
    const TolFontMatrix* matrix = pick(res_.font_matrices, [](const TolPageFontValues& v) { return &v.matrix; });
    const int* code_bytes = pick(res_.code_bytes, [](const TolPageFontValues& v) { return &v.code_bytes; });
    const TolCodeSpaceListPtr* codespace = pick(res_.codespace_maps, [](const TolPageFontValues& v) {
      return v.codespace ? &*v.codespace : nullptr;
    });
    const TolUnicodeMapPtr* unicode = pick(res_.unicode_maps, [](const TolPageFontValues& v) { return &v.unicode; });
    const TolFontVerticalMetrics* metrics =
        pick(res_.vertical_metrics, [](const TolPageFontValues& v) { return &v.metrics; });
    const TolWidthMapPtr* width_map = pick(res_.width_maps, [](const TolPageFontValues& v) { return &v.widths; });
    const TolW2MapPtr* w2 =
        pick(res_.w2_maps, [](const TolPageFontValues& v) { return v.w2 ? &v.w2 : nullptr; });

    const std::string lower = to_lower_ascii(strip_subset_prefix(name));
    // Weight words in the lower-cased name, subset prefix removed, mark the font bold.
    for (const char* weight : {"bold", "black", "heavy", "demi"})
      if (lower.find(weight) != std::string::npos) gs.bold = true;
    // A nonzero skew entry in the font matrix marks the font italic.
    if (matrix != nullptr) gs.italic = std::fabs((*matrix)[2]) > 0.0001f;
    gs.em_scale = 1.0f;
    // Code length is capped at four bytes; each codespace range can raise it to its own byte
    // count, also clamped to 1..4.
    if (code_bytes != nullptr && *code_bytes > 0) gs.bytes_per_code = std::min(*code_bytes, 4);
    if (codespace != nullptr && *codespace && !(*codespace)->empty()) {
      gs.codespace = codespace->get();
      for (const TolCodeSpaceRange& r : **codespace)
        gs.bytes_per_code = std::max(gs.bytes_per_code, std::clamp(r.byte_count, 1, 4));
    }
    if (unicode != nullptr) gs.unicode = unicode->get();
    std::string display_name;
    // Vertical metrics, when present, replace the bold and italic guesses from the name and
    // matrix.
    if (metrics != nullptr) {
      const TolFontVerticalMetrics& v = *metrics;
      gs.ascent = v.ascent;
      gs.descent = v.descent;
      gs.bold = v.bold;
      gs.italic = v.italic;
      state_.serif = v.serif;
      state_.monospace = v.monospace;
      gs.wmode = v.wmode;
      gs.ink = v.ink.get();
      display_name = v.font_name;
    }
    if (width_map != nullptr && *width_map) {
      const TolWidthMap& widths = **width_map;
      gs.widths = &widths;
      gs.em_scale = font_em_scale(*width_map);
      // Negative keys in the width map hold font-wide values: -1 the default width, -2 an italic
      // mark and -3 a bold mark when positive.
      const auto def = widths.find(-1);
      gs.default_width = def != widths.end() ? def->second : 0.55f;
      if (const auto mark = widths.find(-2); mark != widths.end() && mark->second > 0) gs.italic = true;
      if (const auto mark = widths.find(-3); mark != widths.end() && mark->second > 0) gs.bold = true;
    }
    if (w2 != nullptr) gs.w2 = w2->get();
    if (!display_name.empty()) gs.font_name = std::move(display_name);
  }

  void emit_pending_actual_text() {
    // Only the innermost open entry with text is emitted; empty entries pushed by BMC are passed
    // over.
    for (auto it = state_.actual_text.rbegin(); it != state_.actual_text.rend(); ++it) {
      if (it->empty()) continue;
      emit_actual_text(state_, *it);
      return;
    }
  }

  // --- XObjects ---------------------------------------------------------------

  void draw_xobject(const std::string& name) {
    GraphicsState& gs = state_.gs;
    // Image XObjects are tried first; a name found there is never run as a form.
    if (res_.images) {
      if (const TolImageXObject* image = find_image_xobject(*res_.images, image_prefix_, name)) {
        const AffineMatrix& m = gs.ctm;
        // The corners of the unit square, (0,0), (1,0), (0,1) and (1,1), mapped through the CTM;
        // the image's box is their bounds.
        const float xs[4] = {m[4], m[0] + m[4], m[2] + m[4], m[0] + m[2] + m[4]};
        const float ys[4] = {m[5], m[1] + m[5], m[3] + m[5], m[1] + m[3] + m[5]};
        const Rect box{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                       *std::max_element(ys, ys + 4)};
        // An overflowed CTM places the image nowhere.
        if (state_.needs.images && std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) &&
            std::isfinite(box.y1))
          state_.sink.draw_image({box, *image});
        return;
      }
    }
    if (!res_.forms) return;
    const auto it = res_.forms->find(name);
    if (it == res_.forms->end()) return;
    const TolFormXObject& form = it->second;
    if (!form.content || form.content->empty()) return;
    const TolFormFonts& fonts = form_fonts(form);
    // The form's own font maps and colour spaces replace the page's, while images stay the page's
    // and nested forms are chosen by form_run_forms.
    const PageResources inner{fonts.unicode_maps,  fonts.width_maps,     fonts.code_bytes,
                             fonts.codespace_maps, fonts.font_matrices, fonts.vertical_metrics,
                             fonts.w2_maps,        form.color_spaces,   form_run_forms(form, res_.forms),
                             res_.images,          &form.gs_fonts};
    // The form matrix applies before the current CTM.
    const AffineMatrix ctm = ConcatMatrix(form.matrix, gs.ctm);
    const std::string prefix = form_image_prefix(image_prefix_, name, form);
    RunStart start;
    start.initial_ctm = &ctm;
    start.depth = depth_ + 1;
    // The outermost clip passes down unchanged; the current clip becomes the nested run's clip_b.
    start.clip_a = has_clip_a_ ? &clip_a_ : nullptr;
    start.clip_b = gs.has_clip ? &gs.clip : nullptr;
    start.fill_color = &gs.fill_color;
    start.stroke_color = &gs.stroke_color;
    start.fill_space = &gs.fill_space;
    start.stroke_space = &gs.stroke_space;
    start.render_mode = &gs.render_mode;
    start.image_prefix = prefix;
    // The nested run shares the sink and the thread's page budget; prefix and ctm are locals that
    // outlive it because run_content returns before they go.
    run_content(*form.content, state_.sink, inner, start);
  }

  InterpreterState state_;
  const PageResources& res_;
  // Form nesting level of this run; a page run is 0.
  const int depth_;
  // A view of the caller's string, which lives until this run ends.
  const std::string_view image_prefix_;
  // The outermost clip from the run's start, kept to hand down to forms.
  bool has_clip_a_ = false;
  Rect clip_a_;

  // Path state: the device-space box of the current path, its current point and its subpath start.
  bool has_path_box_ = false;
  Rect path_box_;
  bool has_current_ = false;
  Point current_;
  Point start_;
  bool pending_clip_ = false;

  std::vector<ContentOperand> slots_;
  std::size_t count_ = 0;
  std::vector<std::size_t> weights_;  // the weight of each operand on the stack
  std::size_t held_elements_ = 0;
  std::vector<ContentOperand> spare_elements_;  // elements arrays dropped, for the next arrays

  std::vector<GraphicsState> saved_;
  std::size_t unsaved_ = 0;  // saves past the limit, undone first by Q

  // The fonts selected last, the oldest replaced first.
  static constexpr std::size_t kSelectedFonts = 8;
  std::vector<SelectedFont> selected_;
  std::size_t next_selected_ = 0;
};

void run_content(std::span<const std::uint8_t> content, ContentSink& sink, const PageResources& res,
                 const RunStart& start) {
  // Runs nested deeper than kMaxFormDepth are skipped silently.
  if (start.depth > TolPdfInterpreter::kMaxFormDepth) return;
  // A depth-0 run starts a page, so the thread's budget is reset for it.
  if (start.depth == 0) t_page_budget.reset();
  if (!t_page_budget.take_run(content, start.depth)) return;
  ContentRun run(sink, res, start);
  run.execute(content);
}

}  // namespace

void PageBudget::reset() {
  bytes_left = limits::kPageWorkBaseBytes;
  glyphs_left = limits::kPageWorkBaseGlyphs;
  streams.clear();
  codes_of_text.clear();
}

// A stream seen for the first time, keyed by its data pointer, adds allowance in proportion to its
// size, so a form drawn many times raises the budget once but pays for each run. The cost is the
// larger of the stream size and kPageWorkPerRunBytes, times the depth with 0 counted as 1: a
// 1000-byte form at depth 3 costs 3000 when the per-run minimum is below 1000. A run that does not
// fit takes nothing and is refused.
bool PageBudget::take_run(std::span<const std::uint8_t> content, int depth) {
  if (streams.insert(content.data()).second) {
    bytes_left += limits::kPageWorkPerByte * content.size();
    glyphs_left += limits::kPageWorkPerByte * content.size();
  }
  // A run costs more the deeper it lies: forms that draw forms multiply.
  const std::uint64_t levels = static_cast<std::uint64_t>(std::max(depth, 1));
  const std::uint64_t cost = std::max<std::uint64_t>(content.size(), limits::kPageWorkPerRunBytes) * levels;
  if (cost > bytes_left) return false;
  bytes_left -= cost;
  return true;
}

void TolPdfInterpreter::run(std::span<const std::uint8_t> content, ContentSink& sink, const PageResources& resources,
                            const RunStart& start) {
  // The public entry; depth, clip and colours come from start.
  run_content(content, sink, resources, start);
}

}  // namespace TolExtract
