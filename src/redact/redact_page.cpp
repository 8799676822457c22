/*
 * Redacts pages. The caller's top-down zones become user-space rectangles, the page's content is
 * decoded whole and rewritten by RedactStream within a scope holding the page's font and form
 * maps, and every rewritten stream is gathered with the page's own first. DocumentResources
 * answers the rewriter's resource lookups, reading each dictionary and object once. RedactPages
 * groups indices by page object and runs one job per object on worker threads, merging results
 * afterwards.
 */
#include "redact/redact_page.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "document/safety_limits.h"
#include "document/scanners.h"
#include "document/page_transform.h"
#include "extract/page_workers.h"
#include "fonts/fonts.h"
#include "interpreter/value_text.h"
#include "interpreter/xobject_reading.h"
#include "interpreter/xobject_types.h"
#include "redact/content_lexer.h"
#include "redact/content_rewriter.h"

namespace tolvane {

using TolExtract::Rect;
using TolExtract::TolFormXObject;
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
  // A null matrix, or one whose determinant is exactly zero, sends every zone through the
  // media-box flip below.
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
      // Without a matrix, x only shifts by the media box's left edge and y flips against its top,
      // so the zone's lower edge ys[1] gives the smaller user y: with a media y1 of 792, a zone
      // from y 100 to 200 becomes 592 to 692.
      const double x0 = xs[0] + media.x0, x1 = xs[1] + media.x0;
      const double y0 = media.y1 - ys[1], y1 = media.y1 - ys[0];
      out.push_back({ToFiniteFloat(std::min(x0, x1)), ToFiniteFloat(std::min(y0, y1)), ToFiniteFloat(std::max(x0, x1)),
                     ToFiniteFloat(std::max(y0, y1))});
      continue;
    }
    // All four corners go through the inverse because a quarter turn swaps or reverses the axes,
    // so no fixed pair of corners gives the extremes; with the unrotated inverse (1, 0, 0, -1, 0,
    // 792), corners (10, 100) and (50, 200) give x 10..50 and y 592..692.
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

// What the page shows of its user space: the media box within the crop box
// (either written with its corners in any order); a point when they do not
// meet.
Rect visible_box(const TolExtract::PageGeometry& geometry) {
  const Rect& m = geometry.media_box;
  const Rect& c = geometry.crop_box;
  // Each box is ordered by min and max before the cut, so a crop box written (612, 792, 0, 0) acts
  // as (0, 0, 612, 792); media 0..612 against crop 700..800 gives x0 700 above x1 612, and the
  // result collapses to a point.
  const float x0 = std::max(std::min(m.x0, m.x1), std::min(c.x0, c.x1));
  const float y0 = std::max(std::min(m.y0, m.y1), std::min(c.y0, c.y1));
  const float x1 = std::min(std::max(m.x0, m.x1), std::max(c.x0, c.x1));
  const float y1 = std::min(std::max(m.y0, m.y1), std::max(c.y0, c.y1));
  return x0 <= x1 && y0 <= y1 ? Rect{x0, y0, x1, y1} : Rect{x0, y0, x0, y0};
}

// The /BBox of a form object, in form space.
std::optional<Rect> form_bounding_box(TolPdfDocument& doc, int object_number) {
  if (object_number < 1) return std::nullopt;
  const TolExtract::TolPdfObject form = doc.read_obj(object_number);
  std::string array;
  if (!TolExtract::array_after_key(doc, form.dict, "/BBox", array)) return std::nullopt;
  double v[4];
  // Exactly four numbers are read after the bracket; a missing, unparsable or infinite one drops
  // the whole box instead of reading as 0, and the corners are ordered, so [612 792 0 0] becomes
  // (0, 0, 612, 792).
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

// The resources of the page and of the streams it draws, read from the
// document once each.
class DocumentResources final : public RedactionResources {
 public:
  DocumentResources(TolPdfDocument& doc, int page_index) : doc_(doc), page_index_(page_index) {}

  // Follows the named ExtGState to its /SMask and then to that mask's /G; /SMask /None, or a mask
  // without a /G reference, gives a number below 1 and so no group.
  const TolFormXObject* soft_mask_group(int owner, const std::string& name, const TolFormXObject& scope) override {
    const std::string* state = entry(owner, ResourceKind::kExtGState, name);
    if (state == nullptr) return nullptr;
    const std::string dict = value_dict(*state);
    // /SMask /None, or a soft mask dictionary whose /G is the group.
    const std::string mask = TolExtract::dict_after_key(doc_, dict, "/SMask");
    const int group = TolPdfDocument::parse_ref_id_after_key(mask, "/G");
    if (group < 1) return nullptr;
    return record(group, owner, scope);
  }

  const TilingPattern* tiling_pattern(int owner, const std::string& name, const TolFormXObject& scope) override {
    const std::string* value = entry(owner, ResourceKind::kPattern, name);
    if (value == nullptr) return nullptr;
    int id = 0, generation = 0;
    if (!TolExtract::tv_parse_obj_ref(*value, id, generation) || id < 1) return nullptr;
    // Cached by pattern object and by the scope's address, since the form record is built against
    // that scope. The slot is created before the checks below, so a pattern that is not tiling, or
    // whose record fails, stays cached as null and is not read again.
    const auto key = std::make_pair(id, &scope);
    if (const auto it = patterns_.find(key); it != patterns_.end()) return it->second.get();
    std::unique_ptr<TilingPattern>& pattern = patterns_[key];
    const TolExtract::TolPdfObject obj = doc_.read_obj(id);
    // Only PatternType 1, a tiling pattern, is handled; any other type comes back as null.
    if (TolExtract::parse_int_after_key(obj.dict, "/PatternType", 0) != 1) return nullptr;
    const TolFormXObject* form = record(id, owner, scope);
    if (form == nullptr) return nullptr;
    pattern = std::make_unique<TilingPattern>();
    pattern->form = *form;
    // A missing or unreadable step is stored as 0, and a missing or unreadable /BBox as no box.
    pattern->xstep = number_after_key(obj.dict, "/XStep");
    pattern->ystep = number_after_key(obj.dict, "/YStep");
    pattern->bbox = form_bounding_box(doc_, id);
    return pattern.get();
  }

  bool image_mask(int owner, const std::string& name) override {
    const std::string* value = entry(owner, ResourceKind::kXObject, name);
    int id = 0, generation = 0;
    if (value == nullptr || !TolExtract::tv_parse_obj_ref(*value, id, generation) || id < 1) return false;
    // Whether an object is an image mask depends on the object alone, so this cache is keyed by
    // object number, not by owner; only /Subtype /Image together with /ImageMask true counts.
    auto it = image_masks_.find(id);
    if (it == image_masks_.end()) {
      const TolExtract::DictEntries entries = TolExtract::parse_dict_entries(doc_.read_obj(id).dict);
      const auto subtype = entries.find("Subtype");
      const auto mask = entries.find("ImageMask");
      it = image_masks_
               .emplace(id, subtype != entries.end() && subtype->second == "/Image" && mask != entries.end() &&
                                mask->second == "true")
               .first;
    }
    return it->second;
  }

  const std::string* property_list(int owner, const std::string& name) override {
    const std::string* value = entry(owner, ResourceKind::kProperties, name);
    if (value == nullptr) return nullptr;
    const auto key = std::make_pair(owner, name);
    auto it = property_lists_.find(key);
    // A value that is neither an inline dictionary nor a reference leaves empty text, which is
    // cached and reported as no list.
    if (it == property_lists_.end()) it = property_lists_.emplace(key, value_dict(*value)).first;
    return it->second.empty() ? nullptr : &it->second;
  }

  bool has_entry(int owner, ResourceKind kind, const std::string& name) override {
    return entry(owner, kind, name) != nullptr;
  }

  // An object with /Resources of its own owns the lookups made inside it; otherwise it inherits
  // its caller's owner, and numbers below 1 inherit without a read.
  int resources_owner(int object, int caller_owner) override {
    if (object < 1) return caller_owner;
    auto it = has_own_.find(object);
    if (it == has_own_.end()) {
      const TolExtract::TolPdfObject obj = doc_.read_obj(object);
      it = has_own_.emplace(object, !TolExtract::dict_after_key(doc_, TolExtract::xobject_dict_text(obj), "/Resources")
                                         .empty())
               .first;
    }
    return it->second ? object : caller_owner;
  }

 private:
  static const char* key_of(ResourceKind kind) {
    switch (kind) {
      case ResourceKind::kXObject: return "/XObject";
      case ResourceKind::kPattern: return "/Pattern";
      case ResourceKind::kExtGState: return "/ExtGState";
      default: return "/Properties";
    }
  }

  // Owner 0 is the page itself, read through the document's page lookup; any other owner is an
  // object whose /Resources entry is read. The reference returned stays valid after later inserts
  // because std::map never moves its nodes.
  const std::string& resources(int owner) {
    auto it = resources_.find(owner);
    if (it != resources_.end()) return it->second;
    std::string text;
    if (owner == 0) {
      text = doc_.get_page_resources(page_index_);
    } else {
      const TolExtract::TolPdfObject obj = doc_.read_obj(owner);
      text = TolExtract::dict_after_key(doc_, TolExtract::xobject_dict_text(obj), "/Resources");
    }
    return resources_.emplace(owner, std::move(text)).first->second;
  }

  // The value text of entry name of the kind's dictionary in owner's
  // resources (names compared decoded); null when there is none.
  const std::string* entry(int owner, ResourceKind kind, const std::string& name) {
    const auto key = std::make_pair(owner, kind);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      const std::string dict = TolExtract::dict_after_key(doc_, resources(owner), key_of(kind));
      it = entries_.emplace(key, TolExtract::parse_dict_entries(dict)).first;
    }
    const auto found = it->second.find(name);
    // An empty value counts as absent.
    return found == it->second.end() || found->second.empty() ? nullptr : &found->second;
  }

  // A value that is a dictionary, or a reference to one: the dictionary text.
  std::string value_dict(const std::string& value) {
    int id = 0, generation = 0;
    if (TolExtract::tv_parse_obj_ref(value, id, generation) && id >= 1) return doc_.read_obj(id).dict;
    return value.rfind("<<", 0) == 0 ? value : std::string();
  }

  static float number_after_key(std::string_view dict, std::string_view key) {
    const std::size_t at = TolExtract::find_dict_entry(dict, key);
    // A missing key, or anything but a finite number after it, reads as 0.
    if (at == std::string_view::npos) return 0.0f;
    std::size_t used = 0;
    const std::size_t pos = TolExtract::skip_white_space(dict, at + key.size());
    const double v = pos < dict.size() ? TolExtract::parse_pdf_number(dict.substr(pos), &used) : 0.0;
    return used > 0 && std::isfinite(v) ? ToFiniteFloat(v) : 0.0f;
  }

  const TolFormXObject* record(int id, int owner, const TolFormXObject& scope) {
    // Keyed like patterns_; the slot is reserved before building, so a failed build leaves a
    // cached null that later calls return without rebuilding.
    const auto key = std::make_pair(id, &scope);
    if (const auto it = records_.find(key); it != records_.end()) return it->second.get();
    std::unique_ptr<TolFormXObject>& slot = records_[key];
    auto built = std::make_unique<TolFormXObject>();
    if (!TolExtract::build_form_record(doc_, id, resources(owner), scope, *built)) return nullptr;
    slot = std::move(built);
    return slot.get();
  }

  TolPdfDocument& doc_;
  const int page_index_;
  // Caches filled on first use; each lives as long as the one page redaction that owns this
  // object.
  std::map<int, std::string> resources_;
  std::map<std::pair<int, ResourceKind>, TolExtract::DictEntries> entries_;
  std::map<std::pair<int, std::string>, std::string> property_lists_;
  std::map<int, bool> has_own_;
  std::map<int, bool> image_masks_;
  std::map<std::pair<int, const TolFormXObject*>, std::unique_ptr<TolFormXObject>> records_;
  std::map<std::pair<int, const TolFormXObject*>, std::unique_ptr<TilingPattern>> patterns_;
};

}  // namespace

RedactedPage Tolvane_RedactPage(TolPdfDocument& doc, int page_index, const std::vector<TolRedactZone_TopDown>& zones,
                                const float* page_matrix, RedactionCounts* counts) {
  RedactedPage page;
  page.page_index = page_index;
  const TolExtract::PageGeometry geometry = doc.get_page_geometry(page_index);
  RedactionContext context;
  context.zones = user_space_zones(zones, page_matrix, geometry);
  context.visible = visible_box(geometry);
  bool whole = true;
  std::vector<std::size_t> part_ends;
  // part_ends receives where each /Contents part ends within the joined bytes, so the rewritten
  // content can be split into parts again.
  const std::vector<std::uint8_t> content = doc.get_page_content(page_index, &whole, &part_ends);
  // Rewriting raw or cut bytes would write a page that has lost its text.
  if (!whole)
    throw std::runtime_error("redaction cannot decode the content of page " + std::to_string(page_index) +
                             " whole, so it cannot rewrite it");
  // An empty page still yields one empty stream, so streams[0] is the page's own content in both
  // branches.
  if (content.empty()) {
    page.streams.emplace_back();
    return page;
  }

  // The scope the page's own content is read in: the page's font maps, the fonts its ExtGStates
  // name, and its form XObjects.
  TolFormXObject scope;
  auto scope_fonts = std::make_shared<TolExtract::TolFormFonts>();
  scope_fonts->width_maps = get_page_font_width_map(doc, page_index);
  scope_fonts->code_bytes = get_page_font_code_bytes_map(doc, page_index);
  scope_fonts->codespace_maps = get_page_font_codespace_map(doc, page_index);
  scope_fonts->vertical_metrics = get_page_font_vertical_metrics_map(doc, page_index);
  scope_fonts->w2_maps = get_page_font_w2_map(doc, page_index);
  scope.fonts = std::move(scope_fonts);
  scope.gs_fonts = TolExtract::page_extgstate_fonts(doc, page_index);
  scope.nested_forms = get_page_form_xobject_map(doc, page_index);

  DocumentResources resources(doc, page_index);
  context.resources = &resources;
  context.form_box = [&doc](int number) { return form_bounding_box(doc, number); };
  // The budget for copied bytes grows with the input: a fixed allowance plus a share per input
  // byte.
  context.copy_budget =
      TolExtract::limits::kRedactionCopyBytes + TolExtract::limits::kRedactionCopyBytesPerInputByte * doc.bytes().size();
  ZoneSet page_zones;
  page_zones.zones = context.zones;
  RewrittenStream own =
      RedactStream(content, 0, 0, TolExtract::kIdentityMatrix, scope, page_zones, context, 0, part_ends);
  page.streams.reserve(context.streams.size() + 1);
  page.streams.push_back(std::move(own));
  for (RewrittenStream& s : context.streams) page.streams.push_back(std::move(s));
  // Links count from 1 now: the page took index 0.
  for (RewrittenStream& s : page.streams)
    for (ResourceLink& link : s.links)
      if (link.child >= 0) ++link.child;
  page.marked_losses = std::move(context.marked_losses);
  // Counts are added to, not overwritten, so one RedactionCounts can gather several pages.
  if (counts != nullptr) {
    counts->shows_with_removals += context.shows_with_removals;
    counts->removed_glyphs += context.removed_glyphs;
    counts->dropped_forms += context.dropped_forms;
  }
  return page;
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
  // The map visits indices in ascending order, so a page object listed twice keeps the lower index
  // as its job and takes in the zones of the higher one. An index outside the page list is not
  // merged and becomes a job of its own.
  for (const auto& [index, zones] : page_zones) {
    if (index >= 0 && static_cast<std::size_t>(index) < doc.page_object_ids().size()) {
      const int object = doc.page_object_id(static_cast<std::size_t>(index));
      if (const auto [it, added] = job_of_object.emplace(object, jobs.size()); !added) {
        std::vector<TolRedactZone_TopDown>& merged = jobs[it->second].zones;
        merged.insert(merged.end(), zones.begin(), zones.end());
        continue;
      }
    }
    jobs.push_back({index, zones});
  }

  // Each worker writes only its own slot of results and job_counts, so the workers share no
  // counts; the sums are taken after the run.
  std::vector<RedactedPage> results(jobs.size());
  std::vector<RedactionCounts> job_counts(jobs.size());
  const int job_count = static_cast<int>(jobs.size());  // at most one per page of the call's map
  const TolExtract::WorkerRun run = TolExtract::RunWorkers(
      job_count, TolExtract::PageWorkerCount(job_count, 0), [&](int k) {
        const Job& job = jobs[static_cast<std::size_t>(k)];
        const PageMatrix matrix =
            PageMatrixFromGeometry(doc.get_page_geometry(job.page_index), VisibleBoxRule::kUnitBoxWhenSmall);
        results[static_cast<std::size_t>(k)] = Tolvane_RedactPage(doc, job.page_index, job.zones, matrix.data(),
                                                                  &job_counts[static_cast<std::size_t>(k)]);
      });
  // A thread that could not start and an exception from a job are both reported here, after
  // RunWorkers has returned.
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
