#include "redact/content_rewriter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>
#include <stdexcept>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "extract/text_page.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/inline_image.h"
#include "interpreter/pdf_interpreter.h"
#include "redact/content_lexer.h"

namespace tolvane {

using TolExtract::ConcatMatrix;
using TolExtract::ContentOperand;
using TolExtract::Rect;
using TolExtract::TolFormXObject;

// A path as straight edges: its subpaths' points in order, each subpath
// closed for filling, in one space.
struct PathGeometry {
  struct Point {
    double x = 0, y = 0;
  };
  std::vector<Point> points;
  std::vector<std::size_t> starts;  // the first point of each subpath
  bool known = true;  // false: curves, or more points than are followed
};

struct ClipPath {
  PathGeometry path;
  bool even_odd = false;
  std::shared_ptr<const ClipPath> next;
  std::size_t depth = 1;   // paths in the chain from here
  std::size_t points = 0;  // their points
};

namespace {

constexpr AffineMatrix kIdentity = TolExtract::kIdentityMatrix;
constexpr Rect kEverywhere{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX};

bool is_number(const ContentOperand& op) { return op.kind == ContentOperand::kNumber && std::isfinite(op.number); }

std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- Glyphs ----------------------------------------------------------------------

// The box of a rectangle under a matrix; everywhere when a corner cannot be
// placed.
Rect transformed_box(const Rect& r, const AffineMatrix& m) {
  Rect box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const float x : {r.x0, r.x1}) {
    for (const float y : {r.y0, r.y1}) {
      const float px = x * m[0] + y * m[2] + m[4];
      const float py = x * m[1] + y * m[3] + m[5];
      if (!std::isfinite(px) || !std::isfinite(py)) return kEverywhere;
      box = {std::min(box.x0, px), std::min(box.y0, py), std::max(box.x1, px), std::max(box.y1, py)};
    }
  }
  return box;
}

// The device-space box of a placed glyph as text extraction gives it. A
// glyph that cannot be placed could be anywhere.
Rect glyph_bounds(const TolExtract::GlyphPlacement& g, int wmode, float ascent, float descent) {
  const Rect box =
      TolExtract::QuadBounds(TolExtract::ShownGlyphExtent(g.trm, wmode, g.advance, g.spacing, ascent, descent).quad());
  if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1))
    return kEverywhere;
  return box;
}

// The box a glyph meets zones with: shrunk by a tenth of its width and
// height on each side; everywhere stays everywhere.
Rect shrunk_box(const Rect& box) {
  if (box.x0 == -FLT_MAX) return box;
  const float dx = (box.x1 - box.x0) / 10.0f;
  const float dy = (box.y1 - box.y0) / 10.0f;
  return {box.x0 + dx, box.y0 + dy, box.x1 - dx, box.y1 - dy};
}

// Whether [lo, hi] moved by some whole number of steps meets [zlo, zhi].
bool meets_on_lattice(float lo, float hi, float zlo, float zhi, float step) {
  if (step == 0.0f || !std::isfinite(step)) return std::max(lo, zlo) <= std::min(hi, zhi);
  const double s = std::fabs(static_cast<double>(step));
  // k s in [zlo - hi, zhi - lo] for some integer k.
  const double first = std::ceil((static_cast<double>(zlo) - hi) / s);
  return first * s <= static_cast<double>(zhi) - lo;
}

// Inverse of an affine matrix; nullopt when it has none.
std::optional<AffineMatrix> inverse(const AffineMatrix& m) {
  const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  const double e = -(m[4] * a + m[5] * c), f = -(m[4] * b + m[5] * d);
  const double values[6] = {a, b, c, d, e, f};
  AffineMatrix out{};
  for (int i = 0; i < 6; ++i) {
    if (!(std::fabs(values[i]) <= FLT_MAX)) return std::nullopt;  // also NaN
    out[static_cast<std::size_t>(i)] = static_cast<float>(values[i]);
  }
  return out;
}

// --- Paths -------------------------------------------------------------------------

using Point = PathGeometry::Point;

Point transformed_point(const AffineMatrix& m, double x, double y) {
  return {x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]};
}

PathGeometry transformed_path(const PathGeometry& path, const AffineMatrix& m) {
  PathGeometry out;
  out.known = path.known;
  out.starts = path.starts;
  out.points.reserve(path.points.size());
  for (const Point& p : path.points) {
    const Point q = transformed_point(m, p.x, p.y);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) out.known = false;
    out.points.push_back(q);
  }
  return out;
}

// The path of a rectangle under a matrix.
PathGeometry rect_path(const Rect& r, const AffineMatrix& m) {
  PathGeometry path;
  path.starts.push_back(0);
  for (const auto& [x, y] : {std::pair{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}) {
    const Point p = transformed_point(m, x, y);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) path.known = false;
    path.points.push_back(p);
  }
  return path;
}

Rect path_bounds(const PathGeometry& path) {
  double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
  for (const Point& p : path.points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {ToFiniteFloat(x0), ToFiniteFloat(y0), ToFiniteFloat(x1), ToFiniteFloat(y1)};
}

// Whether the segment from p to q meets the closed box.
bool segment_meets_box(const Point& p, const Point& q, const Rect& box) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = q.x - p.x, dy = q.y - p.y;
  // d t <= n for each side.
  const std::pair<double, double> sides[4] = {
      {-dx, p.x - box.x0}, {dx, box.x1 - p.x}, {-dy, p.y - box.y0}, {dy, box.y1 - p.y}};
  for (const auto& [d, n] : sides) {
    if (d == 0.0) {
      if (n < 0.0) return false;
    } else if (d < 0.0) {
      t0 = std::max(t0, n / d);
    } else {
      t1 = std::min(t1, n / d);
    }
  }
  return t0 <= t1;
}

// Whether the area the path fills by its rule holds every point of the box:
// no edge meets the box, so the winding number is the same all over it, and
// its centre is inside.
bool covers(const PathGeometry& path, bool even_odd, const Rect& box) {
  if (!path.known || path.points.empty() || !(box.x0 <= box.x1 && box.y0 <= box.y1)) return false;
  const double cx = (static_cast<double>(box.x0) + box.x1) / 2, cy = (static_cast<double>(box.y0) + box.y1) / 2;
  int winding = 0;
  for (std::size_t s = 0; s < path.starts.size(); ++s) {
    const std::size_t begin = path.starts[s];
    const std::size_t end = s + 1 < path.starts.size() ? path.starts[s + 1] : path.points.size();
    for (std::size_t i = begin; i < end; ++i) {
      const Point& p = path.points[i];
      const Point& q = path.points[i + 1 < end ? i + 1 : begin];
      if (segment_meets_box(p, q, box)) return false;
      const double side = (q.x - p.x) * (cy - p.y) - (cx - p.x) * (q.y - p.y);
      if (p.y <= cy) {
        if (q.y > cy && side > 0) ++winding;
      } else if (q.y <= cy && side < 0) {
        --winding;
      }
    }
  }
  return even_odd ? (winding & 1) != 0 : winding != 0;
}

// Whether the clip lets every point of the box show.
bool clip_shows(const ClipChain& clip, const Rect& box) {
  if (!clip.followed || !clip.top) return false;
  for (const ClipPath* c = clip.top.get(); c != nullptr; c = c->next.get())
    if (!covers(c->path, c->even_odd, box)) return false;
  return true;
}

// The clip intersected with path; not followed past the limit.
ClipChain clipped(const ClipChain& clip, PathGeometry path, bool even_odd) {
  if (!clip.followed || !path.known || (clip.top && clip.top->depth >= TolExtract::limits::kMaxFollowedClipPaths))
    return {};
  auto node = std::make_shared<ClipPath>();
  node->path = std::move(path);
  node->even_odd = even_odd;
  node->next = clip.top;
  node->depth = clip.top ? clip.top->depth + 1 : 1;
  node->points = node->path.points.size() + (clip.top ? clip.top->points : 0);
  return {std::move(node), true};
}

std::size_t clip_points(const ClipChain& clip) { return clip.top ? clip.top->points : 0; }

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

bool is_replacement_key(std::string_view key) { return key == "ActualText" || key == "Alt" || key == "E"; }

// Calls fn(key, entry start, entry end, value) for every entry of the
// dictionary text; an entry runs from its key to the end of its value (an
// indirect reference "N G R" taken whole).
template <class Fn>
void for_each_entry(std::string_view dict, Fn&& fn) {
  const std::span<const std::uint8_t> text = text_bytes(dict);
  std::size_t pos = TolExtract::skip_content_space(text, 0);
  if (pos + 1 >= text.size() || text[pos] != '<' || text[pos + 1] != '<') return;
  pos += 2;
  const auto skip_word = [&](std::size_t p) {
    while (p < text.size() && !TolExtract::IsContentWhiteSpace(text[p]) && !TolExtract::IsContentDelimiter(text[p]))
      ++p;
    return p;
  };
  while (true) {
    pos = TolExtract::skip_content_space(text, pos);
    if (pos >= text.size() || (text[pos] == '>' && pos + 1 < text.size() && text[pos + 1] == '>')) return;
    const std::size_t start = pos;
    ContentOperand key;
    if (!TolExtract::next_content_token(text, pos, key) || key.kind != ContentOperand::kName) {
      const std::size_t after = skip_word(pos);
      pos = after > pos ? after : pos + 1;
      continue;
    }
    std::size_t end = TolExtract::skip_content_space(text, pos);
    const std::size_t value_start = end;
    ContentOperand value;
    if (!TolExtract::next_content_token(text, end, value)) {
      const std::size_t after = skip_word(end);
      if (after == end) {  // a delimiter: no value
        pos = end;
        continue;
      }
      end = after;
    } else if (value.kind == ContentOperand::kNumber) {
      // "N G R"
      std::size_t p = end;
      ContentOperand generation;
      if (TolExtract::next_content_token(text, p, generation) && generation.kind == ContentOperand::kNumber) {
        p = TolExtract::skip_content_space(text, p);
        if (p < text.size() && text[p] == 'R' && skip_word(p) == p + 1) end = p + 1;
      }
    }
    fn(key.name, start, value_start, end, value);
    pos = end;
  }
}

}  // namespace

bool ZoneSet::meets(const Rect& box) const {
  if (everywhere) return true;
  for (const Rect& z : zones) {
    if (meets_on_lattice(box.x0, box.x1, z.x0, z.x1, xstep) && meets_on_lattice(box.y0, box.y1, z.y0, z.y1, ystep))
      return true;
  }
  return false;
}

std::string EscapedName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || c == '#' || TolExtract::IsContentDelimiter(c)) {
      out += '#';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool HasReplacementText(std::string_view dict) {
  bool found = false;
  for_each_entry(dict, [&](const std::string& key, std::size_t, std::size_t, std::size_t, const ContentOperand&) {
    found = found || is_replacement_key(key);
  });
  return found;
}

std::string WithoutReplacementText(std::string_view dict) {
  std::string out = "<<";
  for_each_entry(dict, [&](const std::string& key, std::size_t start, std::size_t, std::size_t end,
                           const ContentOperand&) {
    if (is_replacement_key(key)) return;
    out += ' ';
    out.append(dict.substr(start, end - start));
  });
  out += " >>";
  return out;
}

void ForEachReplacementText(std::string_view dict,
                            const std::function<void(std::size_t, std::size_t, const ContentOperand&)>& fn) {
  for_each_entry(dict, [&](const std::string& key, std::size_t, std::size_t value_start, std::size_t end,
                           const ContentOperand& value) {
    if (is_replacement_key(key)) fn(value_start, end, value);
  });
}

namespace {

// The MCID of a property-list dictionary text, or -1.
int mcid_of(std::string_view dict) {
  int mcid = -1;
  for_each_entry(dict, [&](const std::string& key, std::size_t, std::size_t, std::size_t, const ContentOperand& value) {
    if (key == "MCID" && is_number(value) && value.number >= 0 && value.number <= 1e9)
      mcid = static_cast<int>(value.number);
  });
  return mcid;
}

// --- One content stream --------------------------------------------------------------

// An operand read since the last operator. Arrays are not read into
// elements: they keep their place in the content and are read element by
// element when used, so an array of any length costs no memory.
struct Operand {
  ContentOperand value;
  std::size_t array_begin = 0;  // kArray: the "[" .. past the "]"
  std::size_t array_end = 0;
};

// The operands read since the last operator. Operators use the last ones, so
// the oldest give way when too many pile up.
class OperandList {
 public:
  void push(Operand&& op) {
    if (items_.size() >= TolExtract::limits::kMaxContentOperands) items_.pop_front();
    items_.push_back(std::move(op));
  }
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Operand& back() const { return items_.back(); }
  const Operand& from_end(std::size_t k) const { return items_[items_.size() - 1 - k]; }  // 0: last
  const std::deque<Operand>& items() const { return items_; }

  // The last n operands when there are at least n and all are numbers.
  bool numbers(std::size_t n, float* out) const {
    if (items_.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const ContentOperand& op = items_[items_.size() - n + i].value;
      if (!is_number(op)) return false;
      out[i] = ToFiniteFloat(op.number);
    }
    return true;
  }

 private:
  std::deque<Operand> items_;
};

// Calls fn(element) for each element of the array at [begin, end) of content,
// as the operand reader reads them; words inside are passed over.
template <class Fn>
void for_each_element(std::span<const std::uint8_t> content, std::size_t begin, std::size_t end, Fn&& fn) {
  const std::span<const std::uint8_t> array = content.subspan(0, end);
  std::size_t pos = begin + 1;
  while (true) {
    pos = TolExtract::skip_content_space(array, pos);
    if (pos >= array.size() || array[pos] == ']') return;
    ContentOperand element;
    const std::size_t before = pos;
    if (TolExtract::next_content_token(array, pos, element))
      fn(element);
    else if (pos == before && pos < array.size())
      ++pos;
  }
}

// An open marked-content sequence. One whose property list carries
// replacement text (/ActualText, /Alt or /E) loses it when content inside it
// is removed: the replacement would tell what the removed glyphs said.
struct MarkedSequence {
  bool replacement = false;
  std::size_t line_start = 0;  // the BDC line in the output
  std::size_t line_end = 0;
  std::string tag;         // as written
  std::string properties;  // the property list's text
  std::string named;       // a property list named from the resources, decoded
  int mcid = -1;
  std::uint64_t removals_at_open = 0;
};

struct Patch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// Where a resource is used in the output, and which stream it draws there
// (-1: the original).
struct Placement {
  ResourceKind kind = ResourceKind::kXObject;
  std::string name;  // decoded
  std::size_t at = 0;  // " /Name" in the output
  std::size_t end = 0;
  int child = -1;
};

// Coordinates a clip around the zones reaches out to.
constexpr float kFar = 1.0e6f;

// Marked-content sequences one stream keeps open at once; deeper ones are only
// counted, and a deeper BDC with replacement text loses it at once.
constexpr std::size_t kMaxOpenMarkedSequences = 4096;

class StreamRewriter {
 public:
  StreamRewriter(std::span<const std::uint8_t> content, int object, int owner, const AffineMatrix& matrix,
                 const TolFormXObject& scope, const TolExtract::TolFormXObjectMapPtr& forms, const ZoneSet& zones,
                 RedactionContext& context, int depth, const ClipChain& clip,
                 std::span<const std::size_t> part_ends = {})
      : content_(content),
        part_ends_(part_ends),
        object_(object),
        owner_(owner),
        matrix_(matrix),
        scope_(scope),
        forms_(forms),
        fonts_{&TolExtract::form_fonts(scope).width_maps,       &TolExtract::form_fonts(scope).code_bytes,
               &TolExtract::form_fonts(scope).codespace_maps,   &TolExtract::form_fonts(scope).vertical_metrics,
               &TolExtract::form_fonts(scope).w2_maps,  &scope.gs_fonts},
        zones_(zones),
        context_(context),
        depth_(depth) {
    state_.ctm = matrix;
    state_.clip = clip;
  }

  RewrittenStream run() {
    const std::span<const std::uint8_t> content = content_;
    std::size_t pos = 0;
    while (pos < content.size()) {
      const std::size_t token_start = pos;  // white space and comments before the token included
      pos = TolExtract::skip_content_space(content, pos);
      if (pos >= content.size()) break;
      if (content[pos] == '[') {
        Operand array;
        array.value.kind = ContentOperand::kArray;
        array.array_begin = pos;
        array.array_end = pos = TolExtract::skip_content_array(content, pos);
        operands_.push(std::move(array));
        continue;
      }
      ContentToken token;
      const std::size_t before = pos;
      const std::size_t after = ReadContentToken(content, pos, token);
      if (after <= before) break;
      pos = after;
      if (token.kind == ContentToken::kNone) continue;
      if (token.kind != ContentToken::kOperator) {
        operands_.push({std::move(token.operand)});
        continue;
      }
      end_parts_before(before);
      if (token.op == "BI") {
        // Copied as it stands, from the end of the token before it.
        bool mask = false;
        const std::size_t end = TolExtract::inline_image_end(content, pos, nullptr, &mask);
        const std::size_t start = out_.size();
        out_.append(bytes_text(content.subspan(token_start, end - token_start)));
        out_ += '\n';
        if (mask) note_mask_painted(start);
        pos = end;
      } else {
        dispatch(token.op);
      }
      operands_.clear();
    }
    while (!marked_.empty()) close_marked();
    paint_originals();
    name_copies();
    RewrittenStream result;
    result.object = object_;
    result.resources_owner = owner_;
    if (part_ends_.size() > 1) {
      end_parts_before(content.size());
      part_ends_out_.resize(part_ends_.size() - 1);
      result.part_ends = patched_offsets(part_ends_out_);
      result.part_ends.push_back(0);  // the last part ends with the result, set below
    }
    const std::string out = apply_patches();
    if (!result.part_ends.empty()) result.part_ends.back() = out.size();
    result.content.assign(out.begin(), out.end());
    result.links = std::move(links_);
    return result;
  }

 private:
  // A path: whether one is being built, and where its first operator was
  // written.
  struct Path {
    bool open = false;
    std::size_t start = 0;
  };

  void write_operand(const Operand& op) {
    if (op.value.kind != ContentOperand::kArray) {
      WriteContentOperand(out_, op.value);
      return;
    }
    out_ += " [";
    for_each_element(content_, op.array_begin, op.array_end,
                     [&](const ContentOperand& element) { WriteContentOperand(out_, element); });
    out_ += ']';
  }
  void write_operands() {
    for (const Operand& op : operands_.items()) write_operand(op);
  }
  void pass_through(std::string_view op) {
    write_operands();
    WriteOperatorLine(out_, op);
  }

  const ContentOperand* top(int kind) const {
    return !operands_.empty() && operands_.back().value.kind == kind ? &operands_.back().value : nullptr;
  }

  void dispatch(const std::string& op) {
    // A path is painted twice only when nothing but path operators came
    // between its start and its painting.
    static const std::set<std::string, std::less<>> kPathOperators{
        "m", "re", "l", "c", "v", "y", "h", "W", "W*", "f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "n"};
    if (path_.open && kPathOperators.count(op) == 0) path_ = {};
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
      clip_text_ = {};
      in_text_ = true;
      WriteBareOperator(out_, op);
    } else if (op == "ET") {
      WriteBareOperator(out_, op);
      // A text object that clips adds its glyphs to the clip at ET: when
      // every one of them went, the clip is empty, not gone.
      if (clip_text_.removed && !clip_text_.kept) WriteOperatorLine(out_, "0 0 0 0 re W n");
      if (clip_text_.removed || clip_text_.kept) state_.clip = {};
      clip_text_ = {};
      in_text_ = false;
    } else if (op == "Tr") {
      if (operands_.numbers(1, v)) state_.render_mode = static_cast<int>(std::clamp(v[0], -1.0f, 8.0f));
      pass_through(op);
    } else if (op == "Tf") {
      if (operands_.size() >= 2 && operands_.from_end(1).value.kind == ContentOperand::kName &&
          is_number(operands_.back().value)) {
        state_.font_size = ToFiniteFloat(operands_.back().value.number);
        state_.font = SelectRewriteFont(fonts_, operands_.from_end(1).value.name, context_);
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
      if (const ContentOperand* s = top(ContentOperand::kString)) {
        const AffineMatrix at = state_.tm;
        emit_shown(show_string(s->bytes), at);
      } else {
        pass_through(op);
      }
    } else if (op == "TJ") {
      if (top(ContentOperand::kArray) != nullptr) {
        const AffineMatrix at = state_.tm;
        emit_shown(show_array(operands_.back()), at);
      } else {
        pass_through(op);
      }
    } else if (op == "'") {
      move_line(0.0f, -state_.leading);
      if (const ContentOperand* s = top(ContentOperand::kString)) {
        const AffineMatrix at = state_.tm;
        const std::string body = show_string(s->bytes);
        WriteBareOperator(out_, "T*");
        emit_shown(body, at);
      } else {
        pass_through(op);
      }
    } else if (op == "\"") {
      next_line_show(op);
    } else if (op == "Do") {
      draw_xobject();
    } else if (op == "gs") {
      set_graphics_state();
    } else if (op == "scn" || op == "SCN") {
      set_pattern(op);
    } else if (op == "g" || op == "rg" || op == "k" || op == "sc" || op == "cs") {
      state_.fill_original = {};
      pass_through(op);
    } else if (op == "G" || op == "RG" || op == "K" || op == "SC" || op == "CS") {
      state_.stroke_original = {};
      pass_through(op);
    } else if (op == "m" || op == "re" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h") {
      build_path(op);
      pass_through(op);
    } else if (op == "W" || op == "W*") {
      clip_pending_ = true;
      clip_even_odd_ = op == "W*";
      pass_through(op);
    } else if (op == "f" || op == "F" || op == "f*" || op == "S" || op == "s" || op == "B" || op == "B*" ||
               op == "b" || op == "b*") {
      paint_path(op);
    } else if (op == "n") {
      const Path path = path_;
      path_ = {};
      const std::size_t end = out_.size();
      pass_through(op);
      apply_clip(path, end);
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

  void move_line(float tx, float ty) { TolExtract::MoveTextLine(state_.tlm, state_.tm, tx, ty); }

  // --- Text -------------------------------------------------------------------------

  // The joined pieces of one string.
  std::string show_string(const std::vector<std::uint8_t>& bytes) {
    std::string body;
    note_removed(append_string(body, bytes));
    return body;
  }

  // Appends the string's pieces; the glyphs it lost.
  std::size_t append_string(std::string& body, std::span<const std::uint8_t> bytes) {
    std::size_t removed = 0;
    bool kept = false;
    PatternRemovals* const listed = context_.pattern_removals;
    removed_boxes_.clear();
    for (const ShowPiece& piece :
         SplitShowString(bytes, state_, zones_, &removed, listed != nullptr ? &removed_boxes_ : nullptr)) {
      append_piece(body, piece);
      kept = kept || piece.kind == ShowPiece::kGlyphs;
    }
    if (listed != nullptr && !listed->unlisted && !removed_boxes_.empty()) {
      // A glyph counts as shown in the cell when it is painted and the clip
      // shows all of its box.
      const int mode = state_.render_mode;
      const bool painted = mode >= 0 && mode <= 6 && mode != 3;
      for (const Rect& box : removed_boxes_) {
        if (!painted || listed->boxes.size() >= TolExtract::limits::kMaxListedPatternGlyphs ||
            !spend_checks(clip_points(state_.clip)) || !clip_shows(state_.clip, box)) {
          listed->unlisted = true;
          break;
        }
        listed->boxes.push_back(box);
      }
    }
    if (state_.render_mode >= 4 && state_.render_mode <= 7) {
      clip_text_.removed = clip_text_.removed || removed > 0;
      clip_text_.kept = clip_text_.kept || kept;
    }
    return removed;
  }

  std::string show_array(const Operand& array) {
    std::string body;
    std::size_t removed = 0;
    for_each_element(content_, array.array_begin, array.array_end, [&](const ContentOperand& e) {
      if (e.kind == ContentOperand::kNumber) {
        const float n = ToFiniteFloat(e.number);
        if (std::isfinite(e.number))
          TolExtract::MoveByAdjustment(state_.tm, e.number, state_.font_size, state_.horizontal_scaling,
                                       state_.font.wmode);
        if (!body.empty()) body += ' ';
        body += FormatCompactNumber(n);
      } else if (e.kind == ContentOperand::kString) {
        removed += append_string(body, e.bytes);
      }
    });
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
    if (operands_.size() < 3 || !is_number(operands_.from_end(2).value) || !is_number(operands_.from_end(1).value)) {
      pass_through(op);
      return;
    }
    const double word = operands_.from_end(2).value.number;
    const double chars = operands_.from_end(1).value.number;
    state_.word_spacing = ToFiniteFloat(word);
    state_.char_spacing = ToFiniteFloat(chars);
    move_line(0.0f, -state_.leading);
    const ContentOperand* s = top(ContentOperand::kString);
    if (s == nullptr) {
      pass_through(op);
      return;
    }
    const AffineMatrix at = state_.tm;
    const std::string body = show_string(s->bytes);
    WriteNumberOperand(out_, word);
    WriteOperatorLine(out_, "Tw");
    WriteNumberOperand(out_, chars);
    WriteOperatorLine(out_, "Tc");
    WriteBareOperator(out_, "T*");
    emit_shown(body, at);
  }

  // --- Forms, patterns and soft masks ------------------------------------------------

  std::uint64_t removals_so_far() const { return context_.removed_glyphs + context_.dropped_forms; }

  // Whether content may be rewritten one level below this one, within the
  // page's budget of work (which it takes from).
  bool may_enter(std::span<const std::uint8_t> content) {
    return depth_ + 1 <= TolExtract::TolPdfInterpreter::kMaxFormDepth && context_.budget.take_run(content, depth_ + 1);
  }

  // The copy of record's stream rewritten with matrix and zones, as an index
  // into the context's streams; -1 when it loses nothing.
  int rewrite_child(const TolFormXObject& record, const TolExtract::TolFormXObjectMapPtr& forms,
                    const AffineMatrix& matrix, const ZoneSet& zones, const ClipChain& clip) {
    if (!record.content_whole)
      throw std::runtime_error("redaction cannot decode object " + std::to_string(record.object_number) +
                               " whole, so it cannot rewrite it");
    ++context_.form_runs;
    const int owner = context_.resources != nullptr
                          ? context_.resources->resources_owner(record.object_number, owner_)
                          : (record.nested_forms ? record.object_number : owner_);
    const std::uint64_t before = removals_so_far();
    RewrittenStream child = StreamRewriter(*record.content, record.object_number, owner, matrix, record, forms, zones,
                                           context_, depth_ + 1, clip)
                                .run();
    if (removals_so_far() == before) return -1;
    if (record.object_number <= 0) throw std::runtime_error("redaction cannot copy a stream that is no object");
    // A copy that equals one made before from the same stream, by this
    // stream or another, is that one.
    const std::size_t hash = std::hash<std::string_view>{}(bytes_text(child.content));
    const auto [first, last] = context_.copies_by_hash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      const int k = it->second;
      const RewrittenStream& other = context_.streams[static_cast<std::size_t>(k)];
      if (other.object == child.object && other.content == child.content && other.links.size() == child.links.size() &&
          std::equal(other.links.begin(), other.links.end(), child.links.begin(), [](const auto& a, const auto& b) {
            return a.kind == b.kind && a.name == b.name && a.source == b.source && a.child == b.child;
          }))
        return k;
    }
    context_.copy_bytes += child.content.size();
    if (context_.copy_bytes > context_.copy_budget)
      throw std::runtime_error("redaction of this page would write more than its budget of copied content");
    context_.streams.push_back(std::move(child));
    const int index = static_cast<int>(context_.streams.size() - 1);
    context_.copies_by_hash.emplace(hash, index);
    return index;
  }

  // Writes the operands with the name operand last noted as a placement of
  // child, then the operator.
  void write_placement(ResourceKind kind, const std::string& name, int child, std::string_view op) {
    for (std::size_t i = 0; i + 1 < operands_.size(); ++i) write_operand(operands_.items()[i]);
    Placement p{kind, name, out_.size(), 0, child};
    write_operand(operands_.back());
    p.end = out_.size();
    if (child >= 0) placements_.push_back(std::move(p));
    else originals_.insert({kind, name});
    WriteOperatorLine(out_, op);
  }

  void draw_xobject() {
    const ContentOperand* name = top(ContentOperand::kName);
    const TolFormXObject* form = nullptr;
    if (name != nullptr && forms_) {
      if (const auto it = forms_->find(name->name); it != forms_->end()) form = &it->second;
    }
    if (form == nullptr || !form->content || form->content->empty()) {
      const std::size_t start = out_.size();
      pass_through("Do");
      if (name != nullptr && !state_.fill_original.line.empty() && context_.resources != nullptr &&
          context_.resources->image_mask(owner_, name->name))
        note_mask_painted(start);
      return;
    }
    const AffineMatrix matrix = ConcatMatrix(form->matrix, state_.ctm);
    if (!may_enter(*form->content)) {
      // Too deep, or past the page's budget of work: what the form draws is
      // not known, so it goes when it may reach a zone.
      const std::optional<Rect> box = context_.form_box ? context_.form_box(form->object_number) : std::nullopt;
      if (!box || zones_.meets(transformed_box(*box, matrix))) {
        ++context_.dropped_forms;
        if (context_.pattern_removals != nullptr) context_.pattern_removals->unlisted = true;
        return;
      }
      pass_through("Do");
      return;
    }
    // The form starts with this clip, cut to its box.
    ClipChain clip;
    if (state_.clip.followed && context_.form_box)
      if (const std::optional<Rect> box = context_.form_box(form->object_number))
        clip = clipped(state_.clip, rect_path(*box, matrix), false);
    const int child = rewrite_child(*form, TolExtract::form_run_forms(*form, forms_), matrix, zones_, clip);
    write_placement(ResourceKind::kXObject, name->name, child, "Do");
  }

  // gs with an ExtGState whose soft mask is a group: the group's content is
  // drawn with the CTM of this moment.
  void set_graphics_state() {
    const ContentOperand* name = top(ContentOperand::kName);
    // An ExtGState's /Font sets the font and size as Tf does.
    if (name != nullptr && fonts_.gs_fonts != nullptr)
      if (const auto it = fonts_.gs_fonts->find(name->name); it != fonts_.gs_fonts->end()) {
        state_.font_size = it->second.size;
        state_.font = SelectRewriteFont(fonts_, it->second.font, context_);
      }
    const TolFormXObject* group =
        name != nullptr && context_.resources != nullptr
            ? context_.resources->soft_mask_group(owner_, name->name, scope_)
            : nullptr;
    if (group == nullptr || !group->content || group->content->empty()) {
      pass_through("gs");
      return;
    }
    if (!may_enter(*group->content))
      throw std::runtime_error("redaction cannot follow soft masks nested this deep");
    const int child = rewrite_child(*group, TolExtract::form_run_forms(*group, forms_),
                                    ConcatMatrix(group->matrix, state_.ctm), zones_, {});
    write_placement(ResourceKind::kExtGState, name->name, child, "gs");
    // What shows through the mask is not followed.
    state_.clip = {};
  }

  // scn or SCN naming a tiling pattern: its cell is drawn in the pattern
  // matrix's space over this stream's initial space, repeated on its lattice.
  void set_pattern(std::string_view op) {
    const ContentOperand* name = top(ContentOperand::kName);
    const TilingPattern* pattern =
        name != nullptr && context_.resources != nullptr
            ? context_.resources->tiling_pattern(owner_, name->name, scope_)
            : nullptr;
    if (pattern == nullptr || !pattern->form.content || pattern->form.content->empty()) {
      pass_through(op);
      return;
    }
    auto done = patterns_.find(name->name);
    if (done == patterns_.end()) {
      if (!may_enter(*pattern->form.content))
        throw std::runtime_error("redaction cannot follow patterns nested this deep");
      PatternUse use;
      use.to_zones = ConcatMatrix(pattern->form.matrix, matrix_);
      use.from_zones = inverse(use.to_zones);
      use.xstep = pattern->xstep;
      use.ystep = pattern->ystep;
      ZoneSet cell;
      if (zones_.xstep != 0.0f || zones_.ystep != 0.0f || zones_.everywhere || !use.from_zones) {
        // A pattern within a pattern's cell: every copy could be anywhere.
        cell.everywhere = true;
      } else {
        for (const Rect& z : zones_.zones) cell.zones.push_back(transformed_box(z, *use.from_zones));
        cell.xstep = pattern->xstep;
        cell.ystep = pattern->ystep;
      }
      // Every cell is clipped to the box.
      ClipChain cell_clip;
      if (pattern->bbox) cell_clip = clipped({nullptr, true}, rect_path(*pattern->bbox, kIdentity), false);
      PatternRemovals* const outer = context_.pattern_removals;
      context_.pattern_removals = &use.removed;
      try {
        use.child = rewrite_child(pattern->form, TolExtract::form_run_forms(pattern->form, forms_), kIdentity, cell,
                                  cell_clip);
      } catch (...) {
        context_.pattern_removals = outer;
        throw;
      }
      context_.pattern_removals = outer;
      // What a pattern inside a cell loses shows only where the cell shows.
      if (outer != nullptr && use.child >= 0) outer->unlisted = true;
      use.shown.assign(use.removed.boxes.size(), false);
      use.unshown = use.removed.boxes.size();
      done = patterns_.emplace(name->name, std::move(use)).first;
    }
    const int child = done->second.child;
    const std::size_t line_start = out_.size();
    write_placement(ResourceKind::kPattern, name->name, child, op);
    // The line as written names the original: the copy's name is patched in
    // at the end.
    RewriteState::PatternColour& colour = op == "scn" ? state_.fill_original : state_.stroke_original;
    colour = {};
    if (child >= 0) colour = {out_.substr(line_start), name->name};
  }

  // --- Painting with the copy of a tiling pattern --------------------------------------
  //
  // Whatever paints with the copy of a pattern that lost glyphs is written
  // painted with the copy. Painted twice instead, with the original outside
  // the zones and the copy inside them, it keeps the cells outside as they
  // were; but the original then stays in the file. So that happens only when
  // every glyph the copy lost is shown whole outside the zones anyway: by a
  // fill of this stream whose path, and clip, the rewriter follows and that
  // holds a copy of the glyph on the cells' lattice meeting no zone.

  bool may_paint_twice() const {
    return !zones_.everywhere && zones_.xstep == 0.0f && zones_.ystep == 0.0f && !zones_.zones.empty() &&
           inverse(state_.ctm).has_value();
  }

  bool spend_checks(std::uint64_t cost) {
    if (context_.shown_checks_left < cost) {
      context_.shown_checks_left = 0;
      return false;
    }
    context_.shown_checks_left -= cost;
    return true;
  }

  // Path construction: where the path starts in the output.
  void build_path(std::string_view op) {
    if (!path_.open && (op == "m" || op == "re")) path_ = {true, out_.size()};
  }

  // The edges of the path written from path.start to end, in the zones'
  // space; the matrix cannot change while a path is built. Read back only
  // when a fill or a clip needs them.
  PathGeometry path_shape(const Path& path, std::size_t end) const {
    PathGeometry shape;
    const std::span<const std::uint8_t> text = text_bytes(std::string_view(out_).substr(0, end));
    std::vector<float> numbers;
    bool closed = true;  // the last subpath
    const auto add = [&](float x, float y) {
      const Point p = transformed_point(state_.ctm, x, y);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) shape.known = false;
      shape.points.push_back(p);
    };
    for (std::size_t pos = path.start; pos < end && shape.known;) {
      ContentToken token;
      const std::size_t after = ReadContentToken(text, pos, token);
      if (after <= pos) break;
      pos = after;
      if (token.kind == ContentToken::kNone) continue;
      if (token.kind == ContentToken::kNumber) {
        numbers.push_back(ToFiniteFloat(token.operand.number));
        continue;
      }
      if (token.kind != ContentToken::kOperator) {
        shape.known = false;
        break;
      }
      const std::string& op = token.op;
      const std::size_t needed = op == "re" ? 4 : op == "m" || op == "l" ? 2 : 0;
      if (numbers.size() < needed || op == "c" || op == "v" || op == "y" ||
          shape.points.size() + 4 > TolExtract::limits::kMaxFollowedPathPoints) {
        shape.known = false;
        break;
      }
      const float* v = numbers.data() + numbers.size() - needed;
      if (op == "m") {
        shape.starts.push_back(shape.points.size());
        add(v[0], v[1]);
        closed = false;
      } else if (op == "re") {
        shape.starts.push_back(shape.points.size());
        add(v[0], v[1]);
        add(v[0] + v[2], v[1]);
        add(v[0] + v[2], v[1] + v[3]);
        add(v[0], v[1] + v[3]);
        closed = true;
      } else if (op == "l") {
        // A line after a closed subpath starts one of its own: not followed.
        if (closed) shape.known = false;
        add(v[0], v[1]);
      } else if (op == "h") {
        closed = true;
      }
      numbers.clear();
    }
    return shape;
  }

  // The clip W or W* asked for takes effect once the path is painted or
  // ended.
  void apply_clip(const Path& path, std::size_t end) {
    if (!clip_pending_) return;
    clip_pending_ = false;
    state_.clip = path.open && state_.clip.followed ? clipped(state_.clip, path_shape(path, end), clip_even_odd_)
                                                    : ClipChain{};
  }

  void paint_path(std::string_view op) {
    const bool fills = op != "S" && op != "s";
    const bool strokes = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
    const Path path = path_;
    path_ = {};
    const std::size_t paint_at = out_.size();
    pass_through(op);
    if (fills && !state_.fill_original.line.empty() && path.open)
      note_shown(state_.fill_original.name, path, paint_at, op == "f*" || op == "B*" || op == "b*");
    const bool fill = fills && !state_.fill_original.line.empty();
    const bool stroke = strokes && !state_.stroke_original.line.empty();
    // A path is painted twice only when nothing but path operators came
    // between its start and its painting, all in one part of the content.
    if ((fill || stroke) && path.open && may_paint_twice() &&
        (part_ends_out_.empty() || part_ends_out_.back() <= path.start)) {
      Painting p = painting(Painting::kPath, path.start, fill, stroke);
      p.paint_at = paint_at;
      p.clips = clip_pending_;
      paintings_.push_back(std::move(p));
    }
    apply_clip(path, paint_at);
  }

  // A shown string's TJ line, and its painting when it paints with a copy.
  void emit_shown(const std::string& body, const AffineMatrix& tm_before) {
    const std::size_t start = out_.size();
    emit_body(out_, body);
    const int mode = state_.render_mode;
    const bool fill = (mode == 0 || mode == 2) && !state_.fill_original.line.empty();
    const bool stroke = (mode == 1 || mode == 2) && !state_.stroke_original.line.empty();
    // Painting twice ends the text object and starts it again, which text
    // that clips would not survive.
    if (out_.size() == start || (!fill && !stroke) || !in_text_ || clip_text_.removed || clip_text_.kept ||
        !may_paint_twice())
      return;
    // Started again, the text object is taken back to where the string left
    // it: the line matrix set, then the text matrix moved along the line.
    const double size = state_.font_size;
    const double ux = state_.font.wmode != 0 ? state_.tlm[2] : state_.tlm[0] * state_.horizontal_scaling / 100.0;
    const double uy = state_.font.wmode != 0 ? state_.tlm[3] : state_.tlm[1] * state_.horizontal_scaling / 100.0;
    const double dx = static_cast<double>(state_.tm[4]) - state_.tlm[4];
    const double dy = static_cast<double>(state_.tm[5]) - state_.tlm[5];
    const double unit = size * -0.001;
    const double norm = (ux * ux + uy * uy) * unit * unit;
    double number = 0.0;
    if (dx != 0.0 || dy != 0.0) {
      if (!(norm > 0.0) || !std::isfinite(norm)) return;
      number = (dx * ux + dy * uy) * unit / norm;
    }
    AffineMatrix back_at = state_.tlm;
    TolExtract::MoveByAdjustment(back_at, ToFiniteFloat(number), state_.font_size, state_.horizontal_scaling,
                                 state_.font.wmode);
    if (!(std::fabs(back_at[4] - state_.tm[4]) <= 0.001f && std::fabs(back_at[5] - state_.tm[5]) <= 0.001f))
      return;
    Painting p = painting(Painting::kText, start, fill, stroke);
    p.tm = tm_before;
    p.tlm = state_.tlm;
    p.restore = ToFiniteFloat(number);
    paintings_.push_back(std::move(p));
  }

  // An image mask, drawn by the output from start on, paints with the fill
  // colour.
  void note_mask_painted(std::size_t start) {
    if (state_.fill_original.line.empty() || !may_paint_twice() ||
        (!part_ends_out_.empty() && part_ends_out_.back() > start))
      return;
    paintings_.push_back(painting(Painting::kImage, start, true, false));
  }

  // What paints, from start to the end of the output, with the copies of the
  // fill and stroke patterns.
  struct Painting {
    enum Kind : std::uint8_t { kPath, kText, kImage };
    Kind kind = kPath;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t paint_at = 0;  // kPath: the painting operator
    bool clips = false;        // kPath: the path also clips
    RewriteState::PatternColour fill, stroke;  // the originals, when painted with copies
    AffineMatrix ctm = kIdentity;
    AffineMatrix back = kIdentity;  // its inverse
    AffineMatrix tm = kIdentity;    // kText: where the string starts
    AffineMatrix tlm = kIdentity;
    float restore = 0.0f;  // kText: the TJ number that takes the line matrix to where the string ends
  };

  Painting painting(Painting::Kind kind, std::size_t start, bool fill, bool stroke) const {
    Painting p;
    p.kind = kind;
    p.start = start;
    p.end = out_.size();
    if (fill) p.fill = state_.fill_original;
    if (stroke) p.stroke = state_.stroke_original;
    p.ctm = state_.ctm;
    p.back = *inverse(state_.ctm);
    return p;
  }

  // A fill of the path with the copy of pattern name: the glyphs the copy
  // lost that it shows whole, on a copy of the cell outside the zones.
  void note_shown(const std::string& name, const Path& painted, std::size_t end, bool even_odd) {
    const auto it = patterns_.find(name);
    if (it == patterns_.end()) return;
    PatternUse& use = it->second;
    if (use.child < 0 || use.removed.unlisted || use.unshown == 0 || !use.from_zones || !state_.clip.followed ||
        !state_.clip.top || zones_.everywhere || zones_.xstep != 0.0f || zones_.ystep != 0.0f)
      return;
    const PathGeometry shape = path_shape(painted, end);
    if (!shape.known) return;
    // The path and the clip in pattern space, where the cells' lattice is
    // axis-aligned.
    if (!spend_checks(shape.points.size() + clip_points(state_.clip))) return;
    const PathGeometry path = transformed_path(shape, *use.from_zones);
    std::vector<std::pair<PathGeometry, bool>> clips;
    for (const ClipPath* c = state_.clip.top.get(); c != nullptr; c = c->next.get())
      clips.emplace_back(transformed_path(c->path, *use.from_zones), c->even_odd);
    const Rect bounds = path_bounds(path);
    const std::uint64_t cost = shape.points.size() + clip_points(state_.clip) + zones_.zones.size() + 1;
    // Steps along one axis that keep [lo, hi] within [bound_lo, bound_hi],
    // tried at a few places spread over the range.
    const auto steps = [](float lo, float hi, float bound_lo, float bound_hi, float step) {
      std::vector<double> out;
      const double s = std::fabs(static_cast<double>(step));
      if (s == 0.0 || !std::isfinite(s)) {
        out.push_back(0.0);
        return out;
      }
      const double first = std::ceil((static_cast<double>(bound_lo) - lo) / s) - 1;
      const double last = std::floor((static_cast<double>(bound_hi) - hi) / s) + 1;
      if (!(first <= last) || !std::isfinite(first) || !std::isfinite(last)) return out;
      const int count = static_cast<int>(std::min<double>(last - first + 1, TolExtract::limits::kPatternCopiesTriedPerAxis));
      for (int i = 0; i < count; ++i)
        out.push_back((count == 1 ? first : std::round(first + (last - first) * i / (count - 1))) * s);
      return out;
    };
    for (std::size_t i = 0; i < use.removed.boxes.size() && use.unshown > 0; ++i) {
      if (use.shown[i]) continue;
      const Rect& g = use.removed.boxes[i];
      const std::vector<double> xs = steps(g.x0, g.x1, bounds.x0, bounds.x1, use.xstep);
      const std::vector<double> ys = steps(g.y0, g.y1, bounds.y0, bounds.y1, use.ystep);
      bool found = false;
      for (std::size_t a = 0; a < xs.size() && !found; ++a) {
        for (std::size_t b = 0; b < ys.size() && !found; ++b) {
          if (!spend_checks(cost)) return;
          const Rect copy{ToFiniteFloat(g.x0 + xs[a]), ToFiniteFloat(g.y0 + ys[b]), ToFiniteFloat(g.x1 + xs[a]),
                          ToFiniteFloat(g.y1 + ys[b])};
          found = covers(path, even_odd, copy) &&
                  std::all_of(clips.begin(), clips.end(),
                              [&](const auto& c) { return covers(c.first, c.second, copy); }) &&
                  !zones_.meets(transformed_box(copy, use.to_zones));
        }
      }
      if (found) {
        use.shown[i] = true;
        --use.unshown;
      }
    }
  }

  static void append_rect(std::string& out, float x0, float y0, float x1, float y1) {
    for (const float v : {x0, y0, x1 - x0, y1 - y0}) {
      out += ' ';
      out += FormatCompactNumber(v);
    }
    out += " re";
  }

  static void append_matrix(std::string& out, const AffineMatrix& m, std::string_view op = "cm") {
    for (const float v : m) {
      out += ' ';
      out += FormatCompactNumber(v);
    }
    out += ' ';
    out += op;
    out += '\n';
  }

  // The clip to what lies outside every zone: outside each, one after the
  // other, so that any number of zones, overlapping or not, costs a line
  // each.
  const std::string& outside_zones_clip() {
    if (outside_zones_.empty()) {
      for (const Rect& z : zones_.zones) {
        append_rect(outside_zones_, -kFar, -kFar, kFar, kFar);
        append_rect(outside_zones_, std::clamp(z.x0, -kFar, kFar), std::clamp(z.y0, -kFar, kFar),
                    std::clamp(z.x1, -kFar, kFar), std::clamp(z.y1, -kFar, kFar));
        outside_zones_ += " W* n\n";
      }
    }
    return outside_zones_;
  }

  const std::string& inside_zones_clip() {
    if (inside_zones_.empty()) {
      for (const Rect& z : zones_.zones) append_rect(inside_zones_, z.x0, z.y0, z.x1, z.y1);
      inside_zones_ += " W n\n";
    }
    return inside_zones_;
  }

  // Each painting with the copy of a pattern whose original may stay is
  // painted twice: with the original outside the zones and with the copy
  // inside them. The original then needs its own name.
  void paint_originals() {
    if (paintings_.empty()) return;
    const auto original_stays = [&](const RewriteState::PatternColour& colour) {
      if (colour.line.empty()) return false;
      const auto it = patterns_.find(colour.name);
      return it != patterns_.end() && it->second.child >= 0 && !it->second.removed.unlisted &&
             it->second.unshown == 0;
    };
    for (const Painting& p : paintings_) {
      const bool fill = original_stays(p.fill);
      const bool stroke = original_stays(p.stroke);
      if (!fill && !stroke) continue;
      std::string text = painted_twice(p, fill, stroke);
      // What painting twice adds counts against the page's budget of copied
      // content; past it the copy paints alone.
      const std::uint64_t added = text.size() - (p.end - p.start);
      if (context_.copy_bytes + added > context_.copy_budget) continue;
      context_.copy_bytes += added;
      if (fill) originals_.insert({ResourceKind::kPattern, p.fill.name});
      if (stroke) originals_.insert({ResourceKind::kPattern, p.stroke.name});
      patches_.push_back({p.start, p.end, std::move(text)});
    }
  }

  std::string painted_twice(const Painting& p, bool fill, bool stroke) {
    const std::string_view drawn(out_.data() + p.start, p.end - p.start);
    const bool text = p.kind == Painting::kText;
    std::string out;
    if (text) out += "ET\n";
    for (const bool outside : {true, false}) {
      out += "q\n";
      append_matrix(out, p.back);
      out += outside ? outside_zones_clip() : inside_zones_clip();
      append_matrix(out, p.ctm);
      if (outside) {
        if (fill) out += p.fill.line;
        if (stroke) out += p.stroke.line;
      }
      if (text) {
        out += "BT\n";
        append_matrix(out, p.tm, "Tm");
      }
      out += drawn;
      if (text) out += "ET\n";
      out += "Q\n";
    }
    if (p.kind == Painting::kPath && p.clips) {
      // The path still clips what follows.
      out.append(out_, p.start, p.paint_at - p.start);
      WriteOperatorLine(out, "n");
    }
    if (text) {
      out += "BT\n";
      append_matrix(out, p.tlm, "Tm");
      if (p.restore != 0.0f) {
        out += '[';
        out += FormatCompactNumber(p.restore);
        out += "] TJ\n";
      }
    }
    return out;
  }

  // Gives each copy the name it is drawn under: the original's name when
  // every use of that name draws the same copy, else a new name.
  void name_copies() {
    std::map<std::pair<ResourceKind, std::string>, std::vector<const Placement*>> by_name;
    for (const Placement& p : placements_) by_name[{p.kind, p.name}].push_back(&p);
    for (const auto& [key, uses] : by_name) {
      const bool one = originals_.count(key) == 0 &&
                       std::all_of(uses.begin(), uses.end(),
                                   [first = uses[0]->child](const Placement* p) { return p->child == first; });
      if (one) {
        links_.push_back({key.first, key.second, key.second, uses[0]->child});
        continue;
      }
      std::map<int, std::string> names;
      for (const Placement* p : uses) {
        auto it = names.find(p->child);
        if (it == names.end()) {
          it = names.emplace(p->child, new_name(key.first, key.second)).first;
          links_.push_back({key.first, it->second, key.second, p->child});
        }
        patches_.push_back({p->at, p->end, " /" + EscapedName(it->second)});
      }
    }
  }

  // base + "_r" + a number, for an entry that neither the resources nor
  // this stream has; each try takes a number no try took before.
  std::string new_name(ResourceKind kind, const std::string& base) {
    for (int& k = next_suffix_[{kind, base}];;) {
      std::string name = base + "_r" + std::to_string(++k);
      if (taken_.count({kind, name}) != 0) continue;
      if (context_.resources != nullptr && context_.resources->has_entry(owner_, kind, name)) continue;
      taken_.insert({kind, name});
      return name;
    }
  }

  // --- Marked content ----------------------------------------------------------------

  void open_marked(bool with_properties) {
    const std::string_view op = with_properties ? "BDC" : "BMC";
    MarkedSequence seq;
    seq.line_start = out_.size();
    if (with_properties && !operands_.empty()) {
      const bool tagged = operands_.size() >= 2 && operands_.from_end(1).value.kind == ContentOperand::kName;
      const ContentOperand& properties = operands_.back().value;
      seq.tag = tagged ? operands_.from_end(1).value.raw.empty() ? operands_.from_end(1).value.name
                                                                 : operands_.from_end(1).value.raw
                       : "Span";
      if (properties.kind == ContentOperand::kDictionary) {
        seq.properties = properties.raw;
      } else if (properties.kind == ContentOperand::kName && context_.resources != nullptr) {
        if (const std::string* named = context_.resources->property_list(owner_, properties.name)) {
          seq.properties = *named;
          seq.named = properties.name;
        }
      }
      seq.replacement = HasReplacementText(seq.properties);
      seq.mcid = mcid_of(seq.properties);
    }
    if (marked_.size() >= kMaxOpenMarkedSequences) {
      ++unclosed_marked_;
      if (seq.replacement) {
        // Not followed: its replacement text goes whatever happens inside.
        strip(seq);
        out_ += seq_line(seq);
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
    if (removals_so_far() == seq.removals_at_open) return;
    if (seq.mcid >= 0) context_.marked_losses.insert({object_, seq.mcid});
    if (!seq.replacement) return;
    strip(seq);
    patches_.push_back({seq.line_start, seq.line_end, seq_line(seq)});
  }

  // The sequence's property list loses its replacement text, here and, when
  // it is named, in the resources.
  void strip(MarkedSequence& seq) {
    seq.properties = WithoutReplacementText(seq.properties);
    if (!seq.named.empty() && stripped_.insert(seq.named).second)
      links_.push_back({ResourceKind::kProperties, seq.named, seq.named, -1});
  }

  // BDC with the property list written inline, /MCID and all.
  static std::string seq_line(const MarkedSequence& seq) { return " /" + seq.tag + " " + seq.properties + " BDC\n"; }

  // The parts whose ends come before offset of the content end here in the
  // output.
  void end_parts_before(std::size_t offset) {
    while (part_ends_out_.size() + 1 < part_ends_.size() && part_ends_[part_ends_out_.size()] <= offset)
      part_ends_out_.push_back(out_.size());
  }

  // Offsets of the output as they fall once the patches are applied.
  std::vector<std::size_t> patched_offsets(const std::vector<std::size_t>& offsets) {
    std::sort(patches_.begin(), patches_.end(), [](const Patch& a, const Patch& b) { return a.start < b.start; });
    std::vector<std::size_t> out;
    out.reserve(offsets.size());
    std::size_t p = 0;
    std::ptrdiff_t shift = 0;
    for (const std::size_t at : offsets) {  // ascending
      while (p < patches_.size() && patches_[p].start < at) {
        shift += static_cast<std::ptrdiff_t>(patches_[p].text.size()) -
                 static_cast<std::ptrdiff_t>(patches_[p].end - patches_[p].start);
        ++p;
      }
      out.push_back(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift));
    }
    return out;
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

  const std::span<const std::uint8_t> content_;
  const std::span<const std::size_t> part_ends_;
  std::vector<std::size_t> part_ends_out_;  // in the output before patches
  const int object_;
  const int owner_;
  const AffineMatrix matrix_;
  const TolFormXObject& scope_;
  const TolExtract::TolFormXObjectMapPtr forms_;
  const RedactFontMaps fonts_;
  const ZoneSet& zones_;
  RedactionContext& context_;
  const int depth_;

  Path path_;  // the path being built
  bool clip_pending_ = false;  // W or W* since the last painting
  bool clip_even_odd_ = false;
  std::string outside_zones_;  // clips to what lies outside the zones, and inside them; made once
  std::string inside_zones_;
  RewriteState state_;
  bool in_text_ = false;
  std::vector<Rect> removed_boxes_;
  // Glyphs the current text object adds to the clip: some removed, some kept.
  struct ClipText {
    bool removed = false;
    bool kept = false;
  } clip_text_;
  std::vector<RewriteState> saved_;
  std::size_t unsaved_ = 0;
  OperandList operands_;
  std::vector<MarkedSequence> marked_;
  std::size_t unclosed_marked_ = 0;
  std::vector<Patch> patches_;
  std::string out_;

  std::vector<Placement> placements_;                          // uses of copies
  std::set<std::pair<ResourceKind, std::string>> originals_;  // names also drawn as they stand
  std::set<std::pair<ResourceKind, std::string>> taken_;      // new names given
  std::map<std::pair<ResourceKind, std::string>, int> next_suffix_;
  // A tiling pattern as this stream uses it.
  struct PatternUse {
    int child = -1;  // its copy
    AffineMatrix to_zones = kIdentity;  // pattern space to the zones' space
    std::optional<AffineMatrix> from_zones;
    float xstep = 0.0f;
    float ystep = 0.0f;
    PatternRemovals removed;  // what the copy lost
    std::vector<bool> shown;  // of those, shown whole outside the zones by a fill
    std::size_t unshown = 0;
  };
  std::map<std::string, PatternUse> patterns_;                 // by name
  std::vector<Painting> paintings_;                            // with copies of patterns
  std::set<std::string> stripped_;                             // property lists stripped
  std::vector<ResourceLink> links_;
};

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

std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state, const ZoneSet& zones,
                                       std::size_t* removed, std::vector<Rect>* removed_boxes) {
  std::vector<ShowPiece> pieces;
  const RewriteFont& font = state.font;
  const float size = state.font_size;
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

  const TolExtract::TextPlacement placement(state.tm, state.ctm, size, state.horizontal_scaling, state.char_spacing,
                                            state.word_spacing, state.rise, font.wmode);
  float at_x = state.tm[4], at_y = state.tm[5];
  for (std::size_t i = 0; i < bytes.size();) {
    const TolExtract::ShownCode code = TolExtract::next_shown_code(font.bytes_per_code, font.codespace, bytes, i);
    TolExtract::TolW2Metrics vertical;
    float width = 0;
    if (font.wmode == 1)
      vertical = TolExtract::code_vertical_metrics(font.w2, font.default_width, code.value);
    else
      width = TolExtract::code_width(font.widths, font.default_width, code.value);
    const TolExtract::GlyphPlacement g = placement.place(code, width, vertical, at_x, at_y);
    const Rect box = glyph_bounds(g, font.wmode, font.ascent, font.descent);
    if (zones.meets(shrunk_box(box))) {
      if (removed_boxes != nullptr) removed_boxes->push_back(box);
      close_run();
      pending -= static_cast<double>(g.width) +
                 static_cast<double>(g.spacing_move) / static_cast<double>(spacing_scale);
      ++count;
    } else {
      if (pending != 0.0) {
        close_run();
        flush_adjustment();
      }
      run.append(bytes_text(bytes.subspan(i, code.length)));
    }
    i += code.length;
  }
  state.tm[4] = at_x;
  state.tm[5] = at_y;
  close_run();
  flush_adjustment();
  if (removed != nullptr) *removed = count;
  return pieces;
}

std::vector<ShowPiece> SplitShowString(std::span<const std::uint8_t> bytes, RewriteState& state,
                                       std::span<const Rect> zones, std::size_t* removed) {
  ZoneSet set;
  set.zones.assign(zones.begin(), zones.end());
  return SplitShowString(bytes, state, set, removed);
}

RewrittenStream RedactStream(std::span<const std::uint8_t> content, int object, int owner, const AffineMatrix& matrix,
                             const TolFormXObject& scope, const ZoneSet& zones, RedactionContext& context, int depth,
                             std::span<const std::size_t> part_ends) {
  if (depth == 0) context.budget.take_run(content, 0);
  // The page shows what lies in its visible box.
  ClipChain clip;
  if (context.visible) clip = clipped({nullptr, true}, rect_path(*context.visible, kIdentity), false);
  return StreamRewriter(content, object, owner, matrix, scope, scope.nested_forms, zones, context, depth, clip,
                        part_ends)
      .run();
}

RewrittenStream RedactContentStream(std::span<const std::uint8_t> content, const AffineMatrix& matrix,
                                    const RedactFontMaps& fonts, const TolExtract::TolFormXObjectMapPtr& forms,
                                    RedactionContext& context, int depth) {
  TolFormXObject page;
  auto page_fonts = std::make_shared<TolExtract::TolFormFonts>();
  if (fonts.widths != nullptr) page_fonts->width_maps = *fonts.widths;
  if (fonts.code_bytes != nullptr) page_fonts->code_bytes = *fonts.code_bytes;
  if (fonts.codespace != nullptr) page_fonts->codespace_maps = *fonts.codespace;
  if (fonts.vertical_metrics != nullptr) page_fonts->vertical_metrics = *fonts.vertical_metrics;
  if (fonts.w2 != nullptr) page_fonts->w2_maps = *fonts.w2;
  page.fonts = std::move(page_fonts);
  if (fonts.gs_fonts != nullptr) page.gs_fonts = *fonts.gs_fonts;
  page.nested_forms = forms;
  ZoneSet zones;
  zones.zones = context.zones;
  return RedactStream(content, 0, 0, matrix, page, zones, context, depth);
}

}  // namespace tolvane
