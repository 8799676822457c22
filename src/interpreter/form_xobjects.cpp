// The form XObjects of a page, ready to run: content, resource maps, matrix
// and the forms each names in turn, cached per page and per resources text.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "document/pdf_document.h"
#include "document/safety_limits.h"
#include "document/scanners.h"
#include "fonts/fonts.h"
#include "interpreter/color_space.h"
#include "interpreter/xobject_reading.h"
#include "interpreter/xobject_types.h"
#include "interpreter/resource_caches.h"

namespace TolExtract {

namespace {

// Entries of the colour-space and ExtGState font maps a record holds as its
// own copy; its fonts are shared.
std::size_t map_entries(const TolFormXObject& form) { return form.color_spaces.size() + form.gs_fonts.size(); }

// fonts, overlaid with own (whose entries replace those of the same name).
TolFormFontsPtr overlaid_fonts(const TolFormFontsPtr& fonts, TolFormFonts&& own) {
  if (own.size() == 0) return fonts;
  if (!fonts) return std::make_shared<const TolFormFonts>(std::move(own));
  auto merged = std::make_shared<TolFormFonts>(*fonts);
  const auto overlay = [](auto& to, auto& from) {
    for (auto& [name, value] : from) to.insert_or_assign(name, std::move(value));
  };
  overlay(merged->unicode_maps, own.unicode_maps);
  overlay(merged->width_maps, own.width_maps);
  overlay(merged->code_bytes, own.code_bytes);
  overlay(merged->codespace_maps, own.codespace_maps);
  overlay(merged->font_matrices, own.font_matrices);
  overlay(merged->vertical_metrics, own.vertical_metrics);
  overlay(merged->w2_maps, own.w2_maps);
  return merged;
}

const TolFormXObjectMapPtr& empty_form_map() {
  static const TolFormXObjectMapPtr empty = std::make_shared<const TolFormXObjectMap>();
  return empty;
}

// One build of one page's form map. The per-build cache points at each form
// as first built, with the maps of the place it was first reached from; a
// form reached again is a copy of that record. Whether a form has resources
// of its own depends on what names it, so the cache keeps the two cases apart.
// A form whose nested forms were cut at the nesting limit is built again when
// it is reached nearer the page, so every form the interpreter can run is
// there.
class FormMapBuild {
 public:
  explicit FormMapBuild(TolPdfDocument& doc)
      : doc_(doc), budget_(limits::kFormRecordMapEntries + doc.bytes().size()) {}

  // fill gives page its font maps before the first form copies them: a page
  // that draws no form never needs them.
  void fill_before_first_form(TolFormXObject& page, std::function<void(TolFormXObject&)> fill) {
    unfilled_page_ = &page;
    fill_page_ = std::move(fill);
  }

  // The record of stream id, named by resources, read as a form.
  bool build_record(int id, const std::string& resources, const TolFormXObject& parent, TolFormXObject& out) {
    const TolPdfObject obj = doc_.read_obj(id);
    const std::string dict = xobject_dict_text(obj);
    if (!obj.has_stream || obj.stream.empty() || dict.empty()) return false;
    Built built;
    on_path_.insert(id);
    const bool ok = build(id, obj, dict, resources, form_resources_text(doc_, dict, resources), parent, 1, built);
    on_path_.erase(id);
    if (ok) out = std::move(built.form);
    return ok;
  }

  // The forms named by resources, read with the maps of parent. level is 1
  // for the forms a page names. Records stay where they are put: the cache
  // points into the maps this returns.
  TolFormXObjectMap collect_form_xobjects(const std::string& resources, const TolFormXObject& parent, int level) {
    TolFormXObjectMap result;
    for (const auto& [name, id] : resources_xobject_entries(doc_, resources)) {
      if (id <= 0 || on_path_.count(id)) continue;
      const TolPdfObject obj = doc_.read_obj(id);
      const std::string dict = xobject_dict_text(obj);
      if (!obj.has_stream || obj.stream.empty() || dict.empty() || name_after_key(dict, "/Subtype") != "Form")
        continue;
      const std::string own = form_resources_text(doc_, dict, resources);
      const std::pair key{id, own != resources};
      if (const auto cached = cache_.find(key); cached != cache_.end() && reusable(cached->second, level)) {
        cut_ = cut_ || cached->second.cut;
        if (charge(map_entries(*cached->second.form))) result.emplace(name, *cached->second.form);
        continue;
      }
      Built built;
      if (!build(id, obj, dict, resources, own, parent, level, built)) continue;
      const auto placed = result.emplace(name, std::move(built.form)).first;
      cache_.insert_or_assign(key, Cached{&placed->second, built.level, built.cut});
    }
    return result;
  }

 private:
  struct Built {
    TolFormXObject form;
    int level = 0;
    bool cut = false;  // forms below it were left out at the nesting limit
  };
  struct Cached {
    const TolFormXObject* form = nullptr;
    int level = 0;
    bool cut = false;
  };

  static bool reusable(const Cached& cached, int level) { return !cached.cut || cached.level <= level; }

  // Takes entries from the document's budget; false when it is spent.
  bool charge(std::size_t entries) {
    return take_from_budget(resource_caches(doc_).form_record_map_entries, entries, budget_);
  }

  // The record of form id (obj, with dictionary text dict), named by
  // resources, whose own resources text is own.
  bool build(int id, const TolPdfObject& obj, const std::string& dict, const std::string& resources,
             const std::string& own, const TolFormXObject& parent, int level, Built& built) {
    bool whole = true;
    SharedStreamBytes content = shared_stream_bytes(doc_, id, obj, dict, &whole);
    if (!content || content->empty()) return false;
    if (unfilled_page_ != nullptr && &parent == unfilled_page_) fill_page_(*std::exchange(unfilled_page_, nullptr));
    if (!charge(map_entries(parent))) return false;

    TolFormXObject& form = built.form;
    form.content = std::move(content);
    form.content_whole = whole;
    form.object_number = id;
    form.fonts = parent.fonts;
    form.color_spaces = parent.color_spaces;
    form.gs_fonts = parent.gs_fonts;
    built.level = level;

    const bool has_own = own != resources;
    if (has_own) {
      const std::size_t before = map_entries(form);
      TolFormFonts own_fonts;
      load_resource_fonts(doc_, own, own_fonts.unicode_maps, own_fonts.width_maps, own_fonts.code_bytes,
                          own_fonts.codespace_maps, own_fonts.font_matrices, own_fonts.vertical_metrics,
                          own_fonts.w2_maps);
      const std::size_t font_entries = own_fonts.size();
      // A copy of the inherited fonts is charged like any copied entry.
      if (font_entries > 0 && form.fonts && !charge(form.fonts->size())) return false;
      form.fonts = overlaid_fonts(form.fonts, std::move(own_fonts));
      parse_color_space_dict(&doc_, resources_color_space_dict(doc_, own), form.color_spaces);
      for (auto& [name, font] : resources_extgstate_fonts(doc_, own)) form.gs_fonts.insert_or_assign(name, font);
      // The form's own entries are few, and always kept.
      resource_caches(doc_).form_record_map_entries += map_entries(form) - before + font_entries;
    }

    std::string matrix_text;
    TolFontMatrix matrix;
    if (array_after_key(doc_, dict, "/Matrix", matrix_text) && parse_font_matrix(matrix_text, matrix))
      form.matrix = matrix;

    if (has_own) {
      if (level < limits::kMaxXObjectNesting) {
        const bool outer_cut = cut_;
        cut_ = false;
        on_path_.insert(id);
        form.nested_forms = std::make_shared<const TolFormXObjectMap>(collect_form_xobjects(own, form, level + 1));
        on_path_.erase(id);
        built.cut = cut_;
        cut_ = cut_ || outer_cut;
      } else {
        // Forms it names would run below the interpreter's depth limit.
        form.nested_forms = empty_form_map();
        built.cut = cut_ = true;
      }
    }
    return true;
  }

  TolPdfDocument& doc_;
  const std::size_t budget_;
  std::map<std::pair<int, bool>, Cached> cache_;
  std::set<int> on_path_;
  bool cut_ = false;
  TolFormXObject* unfilled_page_ = nullptr;
  std::function<void(TolFormXObject&)> fill_page_;
};

}  // namespace

const TolFormFonts& form_fonts(const TolFormXObject& form) {
  static const TolFormFonts* const none = new TolFormFonts();
  return form.fonts ? *form.fonts : *none;
}

const TolFormXObjectMapPtr& form_run_forms(const TolFormXObject& form, const TolFormXObjectMapPtr& caller_forms) {
  return form.nested_forms ? form.nested_forms : caller_forms;
}

std::string form_image_prefix(std::string_view caller_prefix, std::string_view form_name,
                              const TolFormXObject& form) {
  std::string prefix(caller_prefix);
  if (form.nested_forms) prefix.append(form_name).append("_");
  return prefix;
}

bool build_form_record(TolPdfDocument& doc, int id, const std::string& resources, const TolFormXObject& parent,
                       TolFormXObject& out) {
  return FormMapBuild(doc).build_record(id, resources, parent, out);
}

TolFormXObjectMapPtr get_page_form_xobject_map(TolPdfDocument& doc, int page_index) {
  ResourceCaches& caches = resource_caches(doc);
  return cached_page_map(doc, caches.lock, page_index, caches.form_map_by_page, caches.form_map_by_resources,
                         caches.resources_without_xobjects, empty_form_map(),
                         [&](const std::string& resources) {
                           TolFormXObject page;
                           page.color_spaces = get_page_color_space_map(doc, page_index);
                           page.gs_fonts = page_extgstate_fonts(doc, page_index);
                           FormMapBuild build(doc);
                           build.fill_before_first_form(page, [&](TolFormXObject& record) {
                             record.fonts = std::make_shared<const TolFormFonts>(
                                 TolFormFonts{get_page_font_unicode_map(doc, page_index),
                                              get_page_font_width_map(doc, page_index),
                                              get_page_font_code_bytes_map(doc, page_index),
                                              get_page_font_codespace_map(doc, page_index),
                                              get_page_font_matrix_map(doc, page_index),
                                              get_page_font_vertical_metrics_map(doc, page_index),
                                              get_page_font_w2_map(doc, page_index)});
                           });
                           return std::make_shared<const TolFormXObjectMap>(
                               build.collect_form_xobjects(resources, page, 1));
                         });
}

}  // namespace TolExtract
