// Types of the form and image XObject maps that the document caches.
//
// Forms and images inside forms. A form whose resources differ from those of
// whatever names it has a nested form map (empty when it names no forms), and
// the image map names the images of its resources "<form>_<image>", with the
// names of the enclosing forms that have resources of their own in front
// ("Fm0_Fm2_Im3" for Im3 of Fm2 drawn by Fm0). A form without resources of
// its own (nested_forms null) uses those of whatever draws it. So a content
// run keeps an image-name prefix, "" on the page:
// - Do of an image: find_image_xobject(page images, prefix, name);
// - Do of a form N: run it with form_run_forms(form, this run's forms) and the
//   prefix form_image_prefix(prefix, N, form).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/pdf_document.h"
#include "document/shared_bytes.h"
#include "fonts/font_types.h"
#include "interpreter/resource_types.h"

namespace TolExtract {

class TolPdfDocument;

// An image XObject as the text extractor and the image list need it. A value
// type: copies share the byte buffers, which are never modified.
struct TolImageXObject {
  int object_number = 0;
  int width = 0;               // /Width
  int height = 0;              // /Height
  int bits_per_component = 8;  // /BitsPerComponent
  std::string color_space;     // a name without slash, or the colour-space array or object text
  std::string filter;          // a name without slash, or the filter array text
  std::vector<float> decode;   // /Decode
  // Decoded samples (raw when undecodable) and /SMask samples (or null),
  // decoded at their first use.
  DeferredBytes data;
  DeferredBytes smask;
  std::vector<std::uint8_t> lookup;  // palette of an Indexed colour space as RGB, entry by entry
};

// The fonts a form's content selects by name. Shared: a form whose own
// resources name no font holds the fonts of whatever names it, not a copy.
struct TolFormFonts {
  PageFontUnicodeMap unicode_maps;
  PageFontWidthMap width_maps;
  PageFontCodeBytesMap code_bytes;
  PageFontCodeSpaceMap codespace_maps;
  PageFontMatrixMap font_matrices;
  PageFontVerticalMetricsMap vertical_metrics;
  // Null entries stand for fonts without /W2 that replace one inherited
  // under the same name.
  PageFontW2Map w2_maps;

  std::size_t size() const {
    return unicode_maps.size() + width_maps.size() + code_bytes.size() + codespace_maps.size() +
           font_matrices.size() + vertical_metrics.size() + w2_maps.size();
  }
};
using TolFormFontsPtr = std::shared_ptr<const TolFormFonts>;

// A form XObject ready to run: its content and the resource maps its content
// is read with (those of whatever names it, overlaid with the fonts and colour
// spaces of its own resources). Forms are not clipped to their /BBox, which
// is not kept.
struct TolFormXObject {
  std::shared_ptr<const std::vector<std::uint8_t>> content;  // decoded stream
  bool content_whole = true;  // false: content is raw or partly decoded bytes
  TolFormFontsPtr fonts;      // null: none
  TolColorSpaceMap color_spaces;
  PageExtGStateFontMap gs_fonts;  // the fonts its ExtGStates set
  TolFontMatrix matrix{1, 0, 0, 1, 0, 0};  // /Matrix
  int object_number = 0;
  // Forms named by the form's own resources; null when the form has none of
  // its own.
  TolFormXObjectMapPtr nested_forms;
};

// Stream object id (a form, or a form-like stream: a tiling pattern, a
// transparency group) as a form record, named by the resources text
// resources and read with the maps of parent: its content, its own fonts and
// colour spaces over parent's, its /Matrix and the forms it names. False when
// it has no content.
bool build_form_record(TolPdfDocument& doc, int id, const std::string& resources, const TolFormXObject& parent,
                       TolFormXObject& out);

// The fonts of form; empty when it has none.
const TolFormFonts& form_fonts(const TolFormXObject& form);

// The forms that Do inside a run of form draws from: its own nested forms, or,
// for a form without resources of its own, the map its caller draws from.
const TolFormXObjectMapPtr& form_run_forms(const TolFormXObject& form, const TolFormXObjectMapPtr& caller_forms);
// The image-name prefix of a run of form, drawn under form_name by a run whose
// prefix is caller_prefix.
std::string form_image_prefix(std::string_view caller_prefix, std::string_view form_name,
                              const TolFormXObject& form);
// The image that Do name draws in a run with prefix: the entry prefix + name,
// else the entry name; null when there is neither.
const TolImageXObject* find_image_xobject(const TolImageXObjectMap& images, std::string_view prefix,
                                          std::string_view name);

// The page's forms and images by resource name, shared and read-only; never
// null, empty for an index that is not in the page list. Made once per
// page and per resources dictionary, kept in the document's interpreter
// caches (resource_caches.h) under their lock.
TolFormXObjectMapPtr get_page_form_xobject_map(TolPdfDocument& doc, int page_index);
TolImageXObjectMapPtr get_page_image_xobject_map(TolPdfDocument& doc, int page_index);

}  // namespace TolExtract
