#include "redact/redact_page.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "document/scanners.h"
#include "extract/page_workers.h"
#include "redact/content_lexer.h"
#include "redact/content_rewriter.h"
#include "interpreter/xobject_types.h"
#include "document/page_transform.h"

namespace tolvane {

using TolExtract::Rect;
using TolExtract::TolPdfDocument;

namespace {

// A coordinate that can go through the page matrix without becoming NaN.
double finite_coordinate(float v) { return std::clamp(static_cast<double>(v), -double{FLT_MAX}, double{FLT_MAX}); }

// Zones in the page's user space: the bounding box of each zone's corners
// through the inverse page matrix, or, without a usable matrix, the zone
// flipped against the media box.
std::vector<Rect> user_space_zones(const std::vector<TolRedactZone_TopDown>& zones, const float* page_matrix,
                                   const TolExtract::PageGeometry& geometry) {
  std::vector<Rect> out;
  out.reserve(zones.size());
  PageMatrix inverse{};
  bool use_matrix = false;
  if (page_matrix != nullptr) {
    const PageMatrix m{page_matrix[0], page_matrix[1], page_matrix[2], page_matrix[3], page_matrix[4], page_matrix[5]};
    const float det = m[0] * m[3] - m[1] * m[2];
    use_matrix = det != 0.0f;  // NaN counts as not zero
    if (use_matrix) inverse = InvertPageMatrix(m);
  }
  for (const TolRedactZone_TopDown& z : zones) {
    const double xs[2] = {finite_coordinate(z.x0), finite_coordinate(z.x1)};
    const double ys[2] = {finite_coordinate(z.y0), finite_coordinate(z.y1)};
    if (!use_matrix) {
      const Rect& media = geometry.media_box;
      const double x0 = xs[0] + media.x0, x1 = xs[1] + media.x0;
      const double y0 = media.y1 - ys[1], y1 = media.y1 - ys[0];
      out.push_back({ToFiniteFloat(std::min(x0, x1)), ToFiniteFloat(std::min(y0, y1)), ToFiniteFloat(std::max(x0, x1)),
                     ToFiniteFloat(std::max(y0, y1))});
      continue;
    }
    double lo_x = DBL_MAX, lo_y = DBL_MAX, hi_x = -DBL_MAX, hi_y = -DBL_MAX;
    for (const double x : xs) {
      for (const double y : ys) {
        const PagePoint p = MapPagePoint(inverse, x, y);
        lo_x = std::min(lo_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_x = std::max(hi_x, p.x);
        hi_y = std::max(hi_y, p.y);
      }
    }
    out.push_back({ToFiniteFloat(lo_x), ToFiniteFloat(lo_y), ToFiniteFloat(hi_x), ToFiniteFloat(hi_y)});
  }
  return out;
}

// The /BBox of a form object, in form space.
std::optional<Rect> form_bounding_box(TolPdfDocument& doc, int object_number) {
  if (object_number < 1) return std::nullopt;
  const TolExtract::TolPdfObject form = doc.read_obj(object_number);
  std::string array;
  if (!TolExtract::array_after_key(doc, form.dict, "/BBox", array)) return std::nullopt;
  double v[4];
  std::size_t pos = array.find('[');
  if (pos == std::string::npos) return std::nullopt;
  ++pos;
  for (double& value : v) {
    pos = TolExtract::skip_white_space(array, pos);
    std::size_t used = 0;
    value = pos < array.size() ? TolExtract::parse_pdf_number(std::string_view(array).substr(pos), &used) : 0.0;
    if (used == 0 || !std::isfinite(value)) return std::nullopt;
    pos += used;
  }
  return Rect{ToFiniteFloat(std::min(v[0], v[2])), ToFiniteFloat(std::min(v[1], v[3])),
              ToFiniteFloat(std::max(v[0], v[2])), ToFiniteFloat(std::max(v[1], v[3]))};
}

}  // namespace

std::vector<std::uint8_t> Tolvane_RedactPage(TolPdfDocument& doc, int page_index,
                                             const std::vector<TolRedactZone_TopDown>& zones,
                                             std::map<int, std::vector<std::uint8_t>>& rewritten_forms,
                                             const float* page_matrix, RedactionCounts* counts) {
  const TolExtract::PageGeometry geometry = doc.get_page_geometry(page_index);
  RedactionContext context;
  context.zones = user_space_zones(zones, page_matrix, geometry);
  const std::vector<std::uint8_t> content = doc.get_page_content(page_index);
  if (content.empty()) return {};

  const TolExtract::PageFontWidthMap widths = doc.get_page_font_width_map(page_index);
  const TolExtract::PageFontCodeBytesMap code_bytes = doc.get_page_font_code_bytes_map(page_index);
  const TolExtract::PageFontCodeSpaceMap codespace = doc.get_page_font_codespace_map(page_index);
  const TolExtract::PageFontVerticalMetricsMap vertical = doc.get_page_font_vertical_metrics_map(page_index);
  const TolExtract::PageFontW2Map w2 = doc.get_page_font_w2_map(page_index);
  const TolExtract::TolFormXObjectMapPtr forms = doc.get_page_form_xobject_map(page_index);

  context.rewritten_forms = std::move(rewritten_forms);
  context.form_box = [&doc](int number) { return form_bounding_box(doc, number); };
  const RedactFontMaps fonts{&widths, &code_bytes, &codespace, &vertical, &w2};
  std::vector<std::uint8_t> out =
      RedactContentStream(content, TolExtract::kIdentityMatrix, fonts, forms, context, 0);
  rewritten_forms = std::move(context.rewritten_forms);
  if (counts != nullptr) {
    counts->shows_with_removals += context.shows_with_removals;
    counts->removed_glyphs += context.removed_glyphs;
    counts->dropped_forms += context.dropped_forms;
  }
  return out;
}

std::vector<RedactedPage> RedactPages(TolPdfDocument& doc,
                                      const std::map<int, std::vector<TolRedactZone_TopDown>>& page_zones,
                                      RedactionCounts* counts) {
  // One job per page object: a page tree may list one page twice, and both
  // listings draw the one content stream.
  struct Job {
    int page_index = 0;
    std::vector<TolRedactZone_TopDown> zones;
  };
  std::vector<Job> jobs;
  std::unordered_map<int, std::size_t> job_of_object;
  for (const auto& [index, zones] : page_zones) {
    if (index >= 0 && static_cast<std::size_t>(index) < doc.page_ids.size()) {
      const int object = doc.page_ids[static_cast<std::size_t>(index)];
      if (const auto [it, added] = job_of_object.emplace(object, jobs.size()); !added) {
        std::vector<TolRedactZone_TopDown>& merged = jobs[it->second].zones;
        merged.insert(merged.end(), zones.begin(), zones.end());
        continue;
      }
    }
    jobs.push_back({index, zones});
  }

  std::vector<RedactedPage> results(jobs.size());
  std::vector<RedactionCounts> job_counts(jobs.size());
  const int job_count = static_cast<int>(jobs.size());  // at most one per page of the call's map
  const TolExtract::WorkerRun run = TolExtract::RunWorkers(
      job_count, TolExtract::PageWorkerCount(job_count, 0), [&](int k) {
        const Job& job = jobs[static_cast<std::size_t>(k)];
        const PageMatrix matrix =
            PageMatrixFromGeometry(doc.get_page_geometry(job.page_index), VisibleBoxRule::kUnitBoxWhenSmall);
        RedactedPage& page = results[static_cast<std::size_t>(k)];
        page.page_index = job.page_index;
        page.content = Tolvane_RedactPage(doc, job.page_index, job.zones, page.forms, matrix.data(),
                                          &job_counts[static_cast<std::size_t>(k)]);
      });
  if (run.start_failed) throw std::runtime_error("redaction could not start its worker threads");
  if (run.failure) std::rethrow_exception(run.failure);

  if (counts != nullptr) {
    for (const RedactionCounts& c : job_counts) {
      counts->shows_with_removals += c.shows_with_removals;
      counts->removed_glyphs += c.removed_glyphs;
      counts->dropped_forms += c.dropped_forms;
    }
  }
  std::sort(results.begin(), results.end(),
            [](const RedactedPage& a, const RedactedPage& b) { return a.page_index < b.page_index; });
  return results;
}

}  // namespace tolvane
