/*
 * Turns the vector paths PDFium finds on a page into drawing records, then into Python dicts.
 * GetDrawingsFromPdfium walks the page's objects in order. It sends each path object to
 * AddPathRecords, and each form object to AddFormRecords, which recurses into nested forms with
 * their matrices concatenated. AddPathRecords reads the segments through ReadPath, with y flipped
 * against one media-box top for the whole page, and emits a fill record, a stroke record, both or
 * neither. BuildDrawingsList starts PDFium once, loads the page through the document's PDFium
 * handle, takes the top from the document's own page geometry when it can, and converts each
 * record with RecordDict.
 */
#include "bindings/drawings.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "document/safety_limits.h"

namespace Tolvane {
namespace {

using namespace tolvane_bindings::pdfium;

// Points used by commands 0 to 3; commands 4 and above use none.
constexpr int kPointsPerCommand[4] = {1, 1, 2, 3};

// The top of the media box as PDFium reads it, for a page that the document's
// page list does not give: only the page's own /MediaBox counts there, and
// without one PDFium's page height stands in.
float PdfiumMediaBoxTop(Page page) {
  // Takes the larger of bottom and top, so a box given upside down still yields its upper edge.
  float left = 0, bottom = 0, right = 0, top = 0;
  if (FPDFPage_GetMediaBox(page, &left, &bottom, &right, &top)) return std::max(bottom, top);
  return FPDF_GetPageHeightF(page);
}

// Converts one path object's segments to commands: 0 move, 1 line, 3 curve with three points, 4
// close. Points are in page space with y measured down from top. A segment that is null or whose
// point cannot be read is skipped whole, its close flag included.
std::vector<DrawingPathItem> ReadPath(PageObject object, float top) {
  std::vector<DrawingPathItem> items;
  // One curve record is reused: pending counts how many of its three points are filled.
  DrawingPathItem curve{3, {}};
  int pending = 0;
  const int count = FPDFPath_CountSegments(object);
  for (int j = 0; j < count; ++j) {
    PathSegment segment = FPDFPath_GetPathSegment(object, j);
    float x = 0, y = 0;
    if (segment == nullptr || !FPDFPathSegment_GetPoint(segment, &x, &y)) continue;
    // y is flipped against top, so with a top of 842 a point at y 800 becomes 42.
    const std::pair<float, float> point{x, top - y};
    switch (FPDFPathSegment_GetType(segment)) {
      case kSegmentLine:
        items.push_back({1, {point}});
        pending = 0;
        break;
      case kSegmentMove:
        items.push_back({0, {point}});
        pending = 0;
        break;
      // Three Bezier segments in a row fill points 0, 1 and 2, and only then push one curve; two
      // Bezier points followed by a line are dropped, because the line resets pending.
      case kSegmentBezier:
        curve.points[pending++] = point;
        if (pending == 3) {
          items.push_back(curve);
          pending = 0;
        }
        break;
      // Any other segment type emits nothing and discards a half-collected curve.
      default:
        pending = 0;
        break;
    }
    // A close is recorded after the segment's own command, and it too abandons a partial curve.
    if (FPDFPathSegment_GetClose(segment)) {
      items.push_back({4, {}});
      pending = 0;
    }
  }
  return items;
}

// An RGBA colour as PDFium returns it, with components 0..255; read records whether the getter
// succeeded.
struct Color {
  bool read = false;
  unsigned r = 0, g = 0, b = 0, a = 0;

  // A colour that was not read, or is fully transparent, produces no record.
  bool visible() const { return read && a != 0; }
  // Each channel is scaled to 0..1: for example 255 gives 1.0 and 128 gives about 0.502.
  std::vector<float> components() const { return {r / 255.0f, g / 255.0f, b / 255.0f}; }
  float alpha() const { return a / 255.0f; }
};

// PDFium reports 1 and 2 for the round and square/bevel styles.
std::int32_t StyleCode(int value) { return value == 1 || value == 2 ? value : 0; }

// The one cap PDFium reports is copied to the start, dash and end caps alike. Dashes are kept only
// when both the count is positive and the array read succeeds.
void ReadStrokeStyle(PageObject object, DrawingRecord& record) {
  float width = 0;
  if (FPDFPageObj_GetStrokeWidth(object, &width)) record.line_width = width;
  const std::int32_t cap = StyleCode(FPDFPageObj_GetLineCap(object));
  record.start_cap = record.dash_cap = record.end_cap = cap;
  record.line_join = StyleCode(FPDFPageObj_GetLineJoin(object));
  float phase = 0;
  if (FPDFPageObj_GetDashPhase(object, &phase)) record.dash_phase = phase;
  const int dash_count = FPDFPageObj_GetDashCount(object);
  if (dash_count > 0) {
    std::vector<float> dashes(static_cast<std::size_t>(dash_count));
    if (FPDFPageObj_GetDashArray(object, dashes.data(), dashes.size())) record.dashes = std::move(dashes);
  }
}

// The product of two matrices, the first applied first.
Matrix Concat(const Matrix& m, const Matrix& n) {
  // Row-vector convention: a point goes through m, then n. For example, m scaling by 2 and n
  // translating by e 10 give e = 10, so (1, 0) maps to (12, 0).
  return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

bool IsIdentity(const Matrix& m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0; }

// The box of a rectangle's four corners under m.
void TransformBounds(const Matrix& m, float& left, float& bottom, float& right, float& top) {
  const float xs[2] = {left, right};
  const float ys[2] = {bottom, top};
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Bit 0 of i picks left or right and bit 1 picks bottom or top, so the four corners are visited
  // in the order (l,b), (r,b), (l,t), (r,t); i == 0 seeds the extremes.
  for (int i = 0; i < 4; ++i) {
    const float x = xs[i & 1], y = ys[i >> 1];
    const float tx = m.a * x + m.c * y + m.e;
    const float ty = m.b * x + m.d * y + m.f;
    if (i == 0 || tx < x0) x0 = tx;
    if (i == 0 || ty < y0) y0 = ty;
    if (i == 0 || tx > x1) x1 = tx;
    if (i == 0 || ty > y1) y1 = ty;
  }
  left = x0;
  bottom = y0;
  right = x1;
  top = y1;
}

// The drawings of one path object; outer maps the object's own space (that
// of the form holding it) to the page, identity at the top level.
void AddPathRecords(PageObject object, float top, const Matrix& outer, std::vector<DrawingRecord>& records) {
  // The clip is the object's bounds on the page. An object without bounds yields no records at
  // all.
  float left = 0, bottom = 0, right = 0, upper = 0;
  if (!FPDFPageObj_GetBounds(object, &left, &bottom, &right, &upper)) return;
  if (!IsIdentity(outer)) TransformBounds(outer, left, bottom, right, upper);
  // The flip reverses the order of the y edges, so min and max put the smaller flipped value
  // first.
  const std::array<float, 4> clip{left, std::min(top - upper, top - bottom), right,
                                  std::max(top - upper, top - bottom)};

  std::vector<DrawingPathItem> path = ReadPath(object, top);
  Matrix m{1, 0, 0, 1, 0, 0};
  // A failed matrix read falls back to identity, since the getter may have partly written m.
  if (!FPDFPageObj_GetMatrix(object, &m)) m = Matrix{1, 0, 0, 1, 0, 0};
  // The object's own matrix is applied before the matrices of the forms around it.
  m = Concat(m, outer);
  const std::array<float, 6> ctm{m.a, m.b, m.c, m.d, m.e, m.f};

  int fill_mode = 0;
  int stroke = 0;
  FPDFPath_GetDrawMode(object, &fill_mode, &stroke);
  Color fill, line;
  fill.read = FPDFPageObj_GetFillColor(object, &fill.r, &fill.g, &fill.b, &fill.a) != 0;
  line.read = FPDFPageObj_GetStrokeColor(object, &line.r, &line.g, &line.b, &line.a) != 0;

  // The fill record copies path, and the stroke record below moves it, so the fill must be built
  // first.
  if (fill_mode != 0 && fill.visible()) {
    DrawingRecord& record = records.emplace_back();
    record.type = "fill";
    record.path = path;
    record.ctm = ctm;
    record.fill_color = fill.components();
    record.fill_alpha = fill.alpha();
    record.scissor_clip = clip;
  }
  // A path both filled and stroked yields two records sharing one path, matrix and clip.
  if (stroke != 0 && line.visible()) {
    DrawingRecord& record = records.emplace_back();
    record.type = "stroke";
    record.path = std::move(path);
    record.ctm = ctm;
    record.stroke_color = line.components();
    record.stroke_alpha = line.alpha();
    record.scissor_clip = clip;
    ReadStrokeStyle(object, record);
  }
}

// The paths of a form object and of the forms inside it, in drawing order,
// each under the matrices of the forms around it.
void AddFormRecords(PageObject form, float top, const Matrix& outer, int depth,
                    std::vector<DrawingRecord>& records) {
  // Deeper nesting is dropped silently, which also stops a form that contains itself.
  if (depth > TolExtract::limits::kMaxXObjectNesting) return;
  Matrix m{1, 0, 0, 1, 0, 0};
  if (!FPDFPageObj_GetMatrix(form, &m)) m = Matrix{1, 0, 0, 1, 0, 0};
  const Matrix inner = Concat(m, outer);
  // The form's children are visited in index order, which keeps drawing order inside the form.
  const int count = FPDFFormObj_CountObjects(form);
  for (int i = 0; i < count; ++i) {
    PageObject object = FPDFFormObj_GetObject(form, static_cast<unsigned long>(i));
    if (object == nullptr) continue;
    const int type = FPDFPageObj_GetType(object);
    if (type == kObjectPath)
      AddPathRecords(object, top, inner, records);
    else if (type == kObjectForm)
      AddFormRecords(object, top, inner, depth + 1, records);
  }
}

}  // namespace

// Returns the page's path drawings in object order. When media_box_top is absent, the top comes
// from PDFium's own view of the page.
std::vector<DrawingRecord> GetDrawingsFromPdfium(Page page, std::optional<float> media_box_top) {
  std::vector<DrawingRecord> records;
  if (page == nullptr) return records;
  const float top = media_box_top ? *media_box_top : PdfiumMediaBoxTop(page);
  const int count = FPDFPage_CountObjects(page);
  if (count <= 0) return records;
  // Reserves one record per object; a path may add two records, and a form several, so this is
  // only a starting size.
  records.reserve(static_cast<std::size_t>(count));
  const Matrix identity{1, 0, 0, 1, 0, 0};
  for (int i = 0; i < count; ++i) {
    PageObject object = FPDFPage_GetObject(page, i);
    if (object == nullptr) continue;
    const int type = FPDFPageObj_GetType(object);
    if (type == kObjectPath)
      AddPathRecords(object, top, identity, records);
    else if (type == kObjectForm)
      AddFormRecords(object, top, identity, 1, records);
  }
  return records;
}

}  // namespace Tolvane

namespace tolvane_bindings {
namespace {

namespace py = pybind11;
using namespace pdfium;

// drawings_ready is set only inside the call_once body, after FPDF_InitLibrary returns.
std::once_flag drawings_init_flag;
bool drawings_ready = false;

void InitPdfiumForDrawingsOnce() {
  FPDF_InitLibrary();
  drawings_ready = true;
}

// A lookup that fails leaves the guard unset, so a library loaded later starts.
void StartPdfiumForDrawings() {
  try {
    std::call_once(drawings_init_flag, InitPdfiumForDrawingsOnce);
  } catch (const std::runtime_error&) {
  }
}

py::list FloatList(const std::vector<float>& values) {
  py::list list;
  for (float v : values) list.append(py::float_(v));
  return list;
}

template <std::size_t N>
py::tuple FloatTuple(const std::array<float, N>& values) {
  py::tuple tuple(N);
  for (std::size_t i = 0; i < N; ++i) tuple[i] = py::float_(values[i]);
  return tuple;
}

py::dict ColorDict(const std::vector<float>& components, float alpha) {
  py::dict color;
  color["components"] = FloatList(components);
  color["alpha"] = py::float_(alpha);
  return color;
}

py::list PathList(const std::vector<Tolvane::DrawingPathItem>& path) {
  py::list list;
  for (const auto& item : path) {
    // The table gives how many of the fixed point slots are real: a line uses 1 and a curve 3,
    // while a close or any unknown command shows an empty list.
    const int used = item.cmd >= 0 && item.cmd < 4 ? Tolvane::kPointsPerCommand[item.cmd] : 0;
    py::list points;
    for (int k = 0; k < used; ++k) {
      points.append(py::make_tuple(py::float_(item.points[k].first), py::float_(item.points[k].second)));
    }
    py::dict command;
    command["cmd"] = item.cmd;
    command["pts"] = points;
    list.append(command);
  }
  return list;
}

py::dict RecordDict(const Tolvane::DrawingRecord& record) {
  py::dict d;
  d["type"] = record.type;
  d["scissor_clip"] = FloatTuple(record.scissor_clip);
  // The fill colour is added only for fill records, and the stroke colour only for stroke records,
  // since each is left empty otherwise.
  if (!record.fill_color.empty()) d["fill_color"] = ColorDict(record.fill_color, record.fill_alpha);
  if (!record.stroke_color.empty()) d["stroke_color"] = ColorDict(record.stroke_color, record.stroke_alpha);
  d["ctm"] = FloatTuple(record.ctm);
  d["path"] = PathList(record.path);
  // miter_limit is passed on as the record holds it; ReadStrokeStyle does not set it.
  if (record.type == "stroke") {
    py::dict stroke;
    stroke["line_width"] = py::float_(record.line_width);
    stroke["start_cap"] = record.start_cap;
    stroke["dash_cap"] = record.dash_cap;
    stroke["end_cap"] = record.end_cap;
    stroke["line_join"] = record.line_join;
    stroke["miter_limit"] = py::float_(record.miter_limit);
    stroke["dash_phase"] = py::float_(record.dash_phase);
    stroke["dashes"] = FloatList(record.dashes);
    d["stroke"] = stroke;
  }
  return d;
}

}  // namespace

// Returns an empty list, rather than raising, when PDFium did not start, the document does not
// load, the index is out of range or the page fails to load.
py::list BuildDrawingsList(PyTolDocument& self, int page_index) {
  ThrowIfClosed();
  py::list result;
  StartPdfiumForDrawings();
  if (!drawings_ready) return result;

  unsigned long load_error = 0;
  // The PDFium document comes from self.pdfium, handed the extracted document; load_error is not
  // inspected here.
  Document document = self.pdfium.get(self.doc, &load_error);
  if (document == nullptr || page_index < 0 || page_index >= FPDF_GetPageCount(document)) return result;
  OwnedPage page(FPDF_LoadPage(document, page_index));
  if (!page) return result;
  // y is flipped against the page's media box as the document's own page tree
  // gives it, inherited from a parent when the page has none.
  std::optional<float> top;
  // The document's own geometry is used only for pages its page list holds; for any other page
  // PdfiumMediaBoxTop decides.
  if (static_cast<std::size_t>(page_index) < self.doc->page_object_ids().size()) {
    const TolExtract::Rect box = self.doc->get_page_geometry(page_index).media_box;
    top = std::max(box.y0, box.y1);
  }
  for (const auto& record : Tolvane::GetDrawingsFromPdfium(page.get(), top)) result.append(RecordDict(record));
  return result;
}

}  // namespace tolvane_bindings
